// Entry discovery and source scoping: which programs a manifest declares, which workspace files
// belong to their package, and the shell patterns of a manifest's source configuration.
#include "driver/entries.h"
#include "driver/source_scope.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"

namespace osk::driver {
namespace {

TEST(GlobMatch, Table) {
  struct Case {
    std::string_view pattern, path;
    bool want;
  };
  // In the row with the two-byte character the literal is split after \xa9, because the c that
  // follows is a hex digit and would be read as part of the escape.
  const Case cases[] = {
      // "**" consumes zero or more whole segments.
      {"**/*.osk", "a.osk", true},
      {"**/*.osk", "x/y/a.osk", true},
      {"**/*.osk", "x/y/a.txt", false},
      {"gen/**", "gen/a.osk", true},
      {"gen/**", "gen/sub/b.osk", true},
      {"gen/**", "gen", true},
      {"gen/**", "src/gen/a.osk", false},
      {"a/**/b/**/c", "a/b/c", true},
      {"a/**/b/**/c", "a/x/b/y/z/c", true},
      {"a/**/b/**/c", "a/x/c", false},
      // "*" never crosses "/".
      {"src/*.osk", "src/a.osk", true},
      {"src/*.osk", "src/sub/a.osk", false},
      {"*", "", true},
      {"*x*y", "axbxcy", true},
      {"*x*y", "axbxc", false},
      // "?" is one character, also a multi-byte one.
      {"a?c.osk", "abc.osk", true},
      {"a?c.osk", "ac.osk", false},
      {"a?c.osk",
       "a\xc3\xa9"
       "c.osk",
       true},
      // Classes, ranges and negation.
      {"[abc].osk", "b.osk", true},
      {"[a-c].osk", "d.osk", false},
      {"[^a-c].osk", "d.osk", true},
      {"[^a-c].osk", "a.osk", false},
      {"[\\]].osk", "].osk", true},
      // Escapes.
      {"\\*.osk", "*.osk", true},
      {"\\*.osk", "a.osk", false},
      // Empty segments are kept.
      {"a//b", "a//b", true},
      {"a//b", "a/b", false},
      // Malformed patterns match nothing, wherever the fault lies.
      {"[", "[", false},
      {"[]", "]", false},
      {"[-a]", "a", false},
      {"a\\", "a\\", false},
      {"[a", "a", false},
      {"x/[", "y/z", false},
  };
  // The rows have no names, so the message gives the pattern and the path.
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.path), c.want) << c.pattern << " vs " << c.path;
  }
}

// The last segments, z and y, differ, so nothing can match. A matcher that tried every way of
// sharing 60 segments among 40 double stars would in practice not finish. No time is measured
// here: a loss of that bound shows up as a test that hangs.
TEST(GlobMatch, ManyDoubleStarsStayCheap) {
  std::string pattern, path;
  for (int i = 0; i < 40; ++i) pattern += "**/";
  pattern += "z";
  for (int i = 0; i < 60; ++i) path += "a/";
  path += "y";
  EXPECT_FALSE(GlobMatch(pattern, path));
}

// The root is compared by whole segments, so "src" does not admit "srcx/a.osk". Patterns apply to
// the path below the root: with root "src", "*.osk" admits "src/a.osk" but not "src/d/a.osk".
TEST(SourceAdmits, Table) {
  using manifest::SourceConfig;
  struct Case {
    SourceConfig cfg;
    std::string_view rel;
    bool want;
  };
  // Each configuration gives the root, the include patterns and the exclude patterns. Without
  // include patterns everything below the root is admitted, and an exclude pattern wins over an
  // include pattern, as for "gen/a.osk".
  const Case cases[] = {
      {{"src", {}, {}}, "src/a.osk", true},
      {{"src", {}, {}}, "src/sub/b.osk", true},
      {{"src", {}, {}}, "test/a.osk", false},
      {{"src", {}, {}}, "srcx/a.osk", false},
      {{".", {"*.osk"}, {}}, "a.osk", true},
      {{"", {"*.osk"}, {}}, "d/a.osk", false},
      {{"", {"**/*.osk"}, {"gen/**"}}, "gen/a.osk", false},
      {{"", {"**/*.osk"}, {"gen/**"}}, "lib/a.osk", true},
      {{"src", {"*.osk"}, {}}, "src/a.osk", true},
      {{"src", {"*.osk"}, {}}, "src/d/a.osk", false},
      {{"", {}, {"*_test.osk"}}, "a_test.osk", false},
      {{"", {}, {}}, "anything.osk", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceAdmits(c.cfg, c.rel), c.want) << c.cfg.Root << " " << c.rel;
  }
}

TEST(FilterSourceFiles, TheNearestManifestJudges) {
  // app/src/start.osk shows that the manifests do not add up: it lies outside the top-level root
  // lib, yet it stays because the app manifest admits it. Likewise free/y.osk stays because the
  // manifest beside it sets no limits.
  MapFS fs{
      {"package.oskpac", "source:\n  root: lib\n"},
      {"app/package.oskpac", "source:\n  include: [\"src/*.osk\"]\n"},
      {"app/src/start.osk", ""},
      {"app/other.osk", ""},
      {"lib/x.osk", ""},
      {"top.osk", ""},
      {"notes.txt", ""},
      {"free/package.oskpac", "name: free\n"},
      {"free/y.osk", ""},
  };
  // Files that are not sources pass through: notes.txt and the manifests are kept although they
  // lie outside the root. The result keeps the order of this list.
  const std::vector<std::string> paths = {
      "app/other.osk",       "app/package.oskpac", "app/src/start.osk",
      "free/package.oskpac", "free/y.osk",         "lib/x.osk",
      "notes.txt",           "package.oskpac",     "top.osk"};
  // app/other.osk fails the app manifest's pattern; top.osk lies outside the top-level root;
  // free/ has a manifest without a source configuration.
  const std::vector<std::string> want = {
      "app/package.oskpac", "app/src/start.osk", "free/package.oskpac", "free/y.osk",
      "lib/x.osk",          "notes.txt",         "package.oskpac"};
  EXPECT_EQ(FilterSourceFiles(fs, paths), want);
}

// A manifest that fails to load limits nothing. The last two paths are not in the file system and
// are kept as well, so a listed path need not exist.
TEST(FilterSourceFiles, WithoutALoadableManifestTheListStays) {
  MapFS fs{{"package.oskpac", "source: [not, a, map"}, {"a.osk", ""}};
  const std::vector<std::string> paths = {"a.osk", "package.oskpac", "z.txt", "missing.osk"};
  EXPECT_EQ(FilterSourceFiles(fs, paths), paths);
}

// Usable programs come first, then the export, then the problems. An entry with a problem is
// expected only in the last group, so a table row shows both that it was reported and that it was
// left out.
std::string render(const Entries& e) {
  std::string out;
  for (const auto& [name, rel] : e.Programs) out += "entry " + name + " = " + rel + "\n";
  if (!e.Export.empty()) out += "export = " + e.Export + "\n";
  for (const EntryDiag& d : e.Problems) {
    out += d.Op() + " [" + d.Path + "]: " + d.Message() + "\n";
  }
  return out;
}

// Paths in the output are written as the manifest gives them, relative to its directory: with "p"
// as the directory, p/bin/cli.osk appears as bin/cli.osk.
TEST(DiscoverEntries, Table) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::string dir;
    std::string want;
  };
  // What counts as a main is the declaration: a function or a constant bound to a function will
  // do, while "con main = 3" will not. A manifest that is absent or does not load gives an empty
  // result without a problem being reported.
  const Case cases[] = {
      {"usable entries and an export",
       {{"p/package.oskpac", "entries:\n  cli: bin/cli.osk\n  tool: tool.osk\nexport: lib.osk\n"},
        {"p/bin/cli.osk", "fn main() !u8 { return Ok(0) }\n"},
        {"p/tool.osk", "con main = () !u8 => { return Ok(0) }\n"},
        {"p/lib.osk", "fn helper() {}\n"}},
       "p",
       "entry cli = bin/cli.osk\nentry tool = tool.osk\nexport = lib.osk\n"},
      {"a file with syntax errors that declares main is an entry",
       {{"package.oskpac", "entries:\n  a: a.osk\n"},
        {"a.osk", "fn main() !u8 { return Ok(0) }\ncon = = ;\n"}},
       ".",
       "entry a = a.osk\n"},
      {"missing and main-less entries, missing export",
       {{"package.oskpac", "entries:\n  gone: gone.osk\n  lib: lib.osk\nexport: nope.osk\n"},
        {"lib.osk", "con main = 3\n"}},
       ".",
       "entryFileMissing [gone.osk]: entry \"gone\" points at \"gone.osk\", which does not exist\n"
       "entryFileNoMain [lib.osk]: entry \"lib\" points at a file that has no main: \"lib.osk\"\n"
       "entryFileMissing [nope.osk]: export points at \"nope.osk\", which does not exist\n"},
      {"an entry that climbs out of the tree does not exist",
       {{"p/package.oskpac", "entries:\n  up: ../../etc/x.osk\n"}},
       "p",
       "entryFileMissing [../../etc/x.osk]: entry \"up\" points at \"../../etc/x.osk\", which does "
       "not exist\n"},
      {"no manifest", {{"a.osk", ""}}, ".", ""},
      {"a manifest that does not load", {{"package.oskpac", "entries: [1"}}, ".", ""},
  };
  for (const Case& c : cases) {
    MapFS fs(c.files);
    EXPECT_EQ(render(DiscoverEntries(fs, c.dir)), c.want) << c.name;
  }
}

// The name and the version are joined by a hyphen, "json" and "1.2.0" giving "json-1.2.0", but
// each part is judged on its own. The version "." is refused although "a-." would be a single
// segment.
TEST(PackageDirName, OnlySinglePathSegments) {
  struct Case {
    std::string_view name, version;
    std::optional<std::string> want;
  };
  // The last row passes the length 2 explicitly, since a string_view made from the literal alone
  // would stop before the zero byte and the row would test plain "1".
  const Case cases[] = {
      {"json", "1.2.0", "json-1.2.0"},
      {"@core", "0.0.1", "@core-0.0.1"},
      {"..", "1", std::nullopt},
      {"json", "../../etc", std::nullopt},
      {"a/b", "1", std::nullopt},
      {"a", "1\\2", std::nullopt},
      {"", "1", std::nullopt},
      {"a", ".", std::nullopt},
      {"a", std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackageDirName(c.name, c.version), c.want) << c.name << " " << c.version;
  }
}

}  // namespace
}  // namespace osk::driver
