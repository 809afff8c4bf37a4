// Program discovery over workspace trees: manifest entries and exports, standalone files, what
// relative imports take away, and the manifest directory of each program.
#include "lsp/programs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace osk::lsp {
namespace {

std::string render(const std::vector<ProgramSpec>& ps) {
  std::string out;
  for (const ProgramSpec& p : ps) {
    out += p.Entry + (p.Kind == transform::EntryProgram ? " program" : " library") + " [" +
           p.ManifestDir + "]\n";
  }
  return out;
}

std::vector<ProgramSpec> discover(const std::map<std::string, std::string>& files) {
  MapFS fs(files);
  std::vector<std::string> paths;
  for (const auto& [p, text] : files) paths.push_back(p);
  return DiscoverPrograms(fs, paths);
}

constexpr std::string_view kMain = "fn main() !u8 { return Ok(0) }\n";

TEST(DiscoverPrograms, Table) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::string want;
  };
  const Case cases[] = {
      {"one file without main and no manifest",
       {{"lib.osk", "fn f() {}\n"}},
       "lib.osk library []\n"},
      {"an imported file is no program of its own, with or without the extension",
       {{"a.osk", "import { f } from \"./util\"\n" + std::string(kMain)},
        {"b.osk", "import { g } from \"./sub/x.osk\"\n"},
        {"util.osk", "export fn f() {}\n"},
        {"sub/x.osk", "export fn g() {}\n"}},
       "a.osk program []\nb.osk library []\n"},
      {"imports are relative to the importer's directory",
       {{"sub/a.osk", "import { f } from \"../util\"\n"}, {"util.osk", "export fn f() {}\n"}},
       "sub/a.osk library []\n"},
      {"manifest entries and export, in name order, before the rest",
       {{"app/package.oskpac",
         "entries:\n  zed: bin/z.osk\n  alpha: bin/a.osk\n  gone: nope.osk\n  nomain: lib.osk\n"
         "export: lib.osk\n"},
        {"app/bin/z.osk", std::string(kMain)},
        {"app/bin/a.osk", std::string(kMain)},
        {"app/lib.osk", "fn f() {}\n"}},
       "app/bin/a.osk program [app]\napp/bin/z.osk program [app]\napp/lib.osk library [app]\n"},
      {"a manifest entry without main adds no record but may be standalone",
       {{"package.oskpac", "entries:\n  x: x.osk\n"}, {"x.osk", "fn f() {}\n"}},
       "x.osk library [.]\n"},
      {"the longest manifest directory that holds a standalone file",
       {{"package.oskpac", "name: top\n"},
        {"lib/package.oskpac", "name: lib\n"},
        {"lib/x.osk", std::string(kMain)},
        {"y.osk", "fn f() {}\n"},
        {"libx/z.osk", "fn f() {}\n"}},
       "lib/x.osk program [lib]\nlibx/z.osk library [.]\ny.osk library [.]\n"},
      {"files outside the source configuration drop out",
       {{"package.oskpac", "source:\n  root: src\n"},
        {"src/a.osk", std::string(kMain)},
        {"test/t.osk", std::string(kMain)}},
       "src/a.osk program [.]\n"},
      {"a value binding of a function literal counts as main; syntax errors do not matter",
       {{"m.osk", "con main = () !u8 => { return Ok(0) }\ncon = ;\n"}},
       "m.osk program []\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(discover(c.files)), c.want) << c.name;
}

// Discovery after each edit of a sequence, with the facts of the previous runs, finds what a
// discovery from nothing finds: a changed text is parsed again even when its size is unchanged,
// and a deleted file's facts neither linger nor come back with the same text.
TEST(DiscoverPrograms, TheFactsOfEarlierRunsNeverShowThrough) {
  const std::vector<std::map<std::string, std::string>> steps = {
      {{"a.osk", "import { f } from \"./b\"\n" + std::string(kMain)}, {"b.osk", "fn f() {}\n"}},
      // The import goes (same length), so b.osk becomes a program of its own.
      {{"a.osk", "import { f } from \"./c\"\n" + std::string(kMain)}, {"b.osk", "fn f() {}\n"}},
      // b.osk gains main; a.osk loses it.
      {{"a.osk", "fn f() {}\n"}, {"b.osk", std::string(kMain)}},
      // a.osk is deleted, then comes back with its first text.
      {{"b.osk", std::string(kMain)}},
      {{"a.osk", "import { f } from \"./b\"\n" + std::string(kMain)},
       {"b.osk", std::string(kMain)}},
  };
  SourceFactsCache cache;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    MapFS fs(steps[i]);
    std::vector<std::string> paths;
    for (const auto& [p, text] : steps[i]) paths.push_back(p);
    EXPECT_EQ(render(DiscoverPrograms(fs, paths, &cache)), render(discover(steps[i])))
        << "step " << i;
    EXPECT_EQ(cache.size(), steps[i].size()) << "step " << i;
  }
}

TEST(JoinRel, Table) {
  EXPECT_EQ(JoinRel("", "./a/../b.osk"), "b.osk");
  EXPECT_EQ(JoinRel(".", "a//b.osk"), "a/b.osk");
  EXPECT_EQ(JoinRel("app", "bin/./m.osk"), "app/bin/m.osk");
  EXPECT_EQ(JoinRel("app", "../x.osk"), "x.osk");
}

}  // namespace
}  // namespace osk::lsp
