#pragma once
// Source scoping: which workspace files belong to their package. A manifest's `source`
// configuration (root, include and exclude patterns) narrows the ".osk" files below its
// directory; the nearest manifest judges a file. Reads manifests through a read-only file system
// and never fails: an unreadable manifest scopes nothing and a malformed pattern matches nothing.
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "manifest/manifest.h"

namespace osk::driver {

// The paths of `paths` (workspace paths, "/"-separated) without the ".osk" files that the source
// configuration of their nearest loadable manifest leaves out; every other path stays, in list
// order. Manifests are the paths whose last element is "package.oskpac".
std::vector<std::string> FilterSourceFiles(const FS& fsys, const std::vector<std::string>& paths);

// Whether a source configuration admits a path relative to its manifest's directory.
bool SourceAdmits(const manifest::SourceConfig& cfg, std::string_view rel);

// Whether a "/"-separated path matches a pattern of shell-style segments ("*", "?", "[...]" with
// ranges and "^" for negation, "\" escaping), where a "**" segment stands for zero or more
// whole segments. A malformed pattern matches nothing.
bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace osk::driver
