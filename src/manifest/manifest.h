#pragma once
// The package manifest (package.oskpac): its decoded record, the reader and the opt-in rule
// for compiler markers.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace osk::manifest {

// Which .osk files under the manifest's directory belong to the package.
struct SourceConfig {
  std::string Root;                  // "" is read as "." by the driver
  std::vector<std::string> Include;  // shell patterns; when not empty a source must match one
  std::vector<std::string> Exclude;  // shell patterns; a match leaves the source out
  friend bool operator==(const SourceConfig&, const SourceConfig&) = default;
};

// The decoded manifest. Absent keys leave their fields empty: each reader applies its own
// default.
struct Manifest {
  std::string Name;
  std::string Version;
  std::string Lang;
  std::map<std::string, std::string> Deps;  // dependency name -> version
  bool HasBuiltInsField = false;
  bool HasInlineMarkersField = false;
  std::map<std::string, std::string> Entries;  // program name -> manifest-relative entry path
  std::optional<SourceConfig> Source;
  std::string Export;  // manifest-relative export path

  // Opt-ins of the markBuiltIn and markInline decorators: always on for a trusted package.
  bool HasBuiltIns() const;
  bool HasInlineMarkers() const;
  // Whether Deps lists `name`, one leading "@" removed.
  bool HasDep(std::string_view name) const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The same rules for a manifest that may be absent (false then).
bool HasBuiltIns(const Manifest* m);
bool HasInlineMarkers(const Manifest* m);
bool HasDep(const Manifest* m, std::string_view name);

// The trusted package names, made once: exactly "@core".
const std::set<std::string, std::less<>>& TrustedPackages();

// Reads and decodes the manifest at `path`. A missing file gives no manifest and no error;
// other read failures give "read manifest <path>: <cause>", bad YAML or a value of the wrong
// type "parse manifest <path>: <yaml error naming the line>". Unknown keys are ignored.
std::expected<std::optional<Manifest>, Error> Load(const FS& fs, std::string_view path);

}  // namespace osk::manifest
