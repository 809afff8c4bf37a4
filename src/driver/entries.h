#pragma once
// Entry discovery: the programs and the library export that a package manifest declares, and
// which of them are usable (their file exists, and an entry declares a top-level main). Reads
// the manifest and the entry files through a read-only file system and never fails: problems
// with entries come back as records beside the usable ones.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "parser/parser.h"

namespace osk::ast {
struct File;
}

namespace osk::driver {

// A problem with a manifest's entry or export.
struct EntryDiag {
  std::string OpName;  // the code: "entryFileMissing" or "entryFileNoMain"
  std::string Msg;
  std::string Path;  // the manifest-relative path the manifest names

  const std::string& Op() const { return OpName; }
  const std::string& Message() const { return Msg; }
  friend bool operator==(const EntryDiag&, const EntryDiag&) = default;
};

struct Entries {
  std::map<std::string, std::string> Programs;  // entry name -> manifest-relative entry path
  std::string Export;                           // manifest-relative export path; "" when none
  std::vector<EntryDiag> Problems;              // in entry-name order, the export's last
};

// The usable entries and export of the manifest in directory `dir` ("." for the top of the
// tree). A manifest that is missing or does not load declares nothing and has no problems.
Entries DiscoverEntries(const FS& fsys, std::string_view dir);

// A file of the tree parsed on its own; nullopt when it cannot be read. Syntax errors do not
// matter to the callers and stay in the result.
std::optional<parser::Result> ParseEntryFile(const FS& fsys, std::string_view path);

// Whether a file declares a top-level main: a function declaration named "main", or a value
// binding named "main" whose value is a function literal. Signatures play no part.
bool HasTopLevelMain(const ast::File* file);

// Whether a manifest-given name (a dependency's name or version) can stand as one element of a
// directory path: not empty, not "." or "..", and without "/", "\" or a NUL byte.
bool IsPathSegment(std::string_view s);

// The package directory name of a dependency, name "-" version; nullopt unless both are single
// path segments, so that a manifest cannot point a package lookup at another directory.
std::optional<std::string> PackageDirName(std::string_view name, std::string_view version);

}  // namespace osk::driver
