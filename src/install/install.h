#pragma once
// Package stores: installed packages opened by name and version as read-only file systems.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace osk::install {

// Wrapped by every failure to find a package, so callers can tell an absent package from
// one that failed otherwise.
inline const Error ErrNotInstalled{"package not installed"};

class PackageFS {
 public:
  virtual ~PackageFS() = default;
  // The package's files, "/"-separated paths relative to its directory.
  virtual std::expected<std::shared_ptr<const FS>, Error> Open(std::string_view name,
                                                               std::string_view version) const = 0;
};

// The key of a package in a store: name, "-", version (json-1.2.0).
std::string Key(std::string_view name, std::string_view version);

// A store keyed by name "-" version; filled before a compile, only read afterwards.
class Map : public PackageFS {
 public:
  // Enters (or replaces) the file system under `key`.
  void Set(std::string key, std::shared_ptr<const FS> fs);
  // The entries in key order.
  const std::map<std::string, std::shared_ptr<const FS>, std::less<>>& Entries() const {
    return entries_;
  }

  // Fails with "package not installed: <key>" (wrapping ErrNotInstalled) for an absent key.
  std::expected<std::shared_ptr<const FS>, Error> Open(std::string_view name,
                                                       std::string_view version) const override;

 private:
  std::map<std::string, std::shared_ptr<const FS>, std::less<>> entries_;
};

}  // namespace osk::install
