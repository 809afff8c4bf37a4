#pragma once
// The standard package directory (the one holding @core) and the installed packages
// directory, and the package store and directory map made from them.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/install.h"

namespace osk::driver {

// What the package search reads of the running process; tests put in their own.
// A member left empty reads as "unknown".
struct Environment {
  // A variable's value; nullopt when unset. HOME gives the home directory.
  std::function<std::optional<std::string>(std::string_view)> Getenv;
  std::function<std::optional<std::string>()> Executable;  // the running executable's path
  std::function<std::optional<std::string>()> WorkingDir;
};

// The real process: its environment, /proc/self/exe and the current directory.
const Environment& ProcessEnvironment();

struct Packages {
  std::shared_ptr<const install::Map> Store;  // directory name (and name without "@") -> files
  std::map<std::string, std::string> Dirs;    // the same names -> directory path
};

// Finds the standard directory for the search root (the packages flag, may be empty) and the
// installed packages directory, and loads both; fails with "no @core package found; set
// OSK_STDLIB_PATH" when no candidate holds a core package.
std::expected<Packages, Error> LoadPackages(std::string_view searchRoot,
                                            const Environment& env = ProcessEnvironment());
// Loads the packages directory (may be empty), then the standard directory, whose entries
// win under equal names.
std::expected<Packages, Error> LoadPackagesAt(std::string_view stdlibDir,
                                              std::string_view packagesDir);
// Whether the directory lists a sub-directory (not a link to one) named "@core-...".
bool HasCorePackage(std::string_view dir);
// The first standard candidate holding a core package; "" when none.
std::string ResolveStdlibDir(std::string_view searchRoot,
                             const Environment& env = ProcessEnvironment());
// The first installed-packages candidate that is a directory (links followed); "" when none.
std::string ResolvePackagesDir(const Environment& env = ProcessEnvironment());

// The candidate lists in search order, each absolute and cleaned.
std::vector<std::string> StdlibCandidates(std::string_view searchRoot, const Environment& env);
std::vector<std::string> PackagesDirCandidates(const Environment& env);

}  // namespace osk::driver
