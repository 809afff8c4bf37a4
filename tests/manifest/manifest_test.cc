/*
 * Feeds manifest texts to Load and checks the decoded record or the exact error that comes back.
 * Load has three outcomes: a Manifest, an empty optional when there is no file, and an Error whose
 * message starts with "read manifest" or "parse manifest" after the step that failed. loadText
 * hands on that raw outcome for the error tests, while mustLoad unwraps it and reports the other
 * two as test failures. Most texts live in a MapFS under one fixed path; only the size limit is
 * tested with a real file.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace osk::manifest {
namespace {

// This path is part of the expected parse messages, so the two have to change together.
constexpr std::string_view kPath = "app/package.oskpac";

// The file system is gone when this returns, so the result has to own its strings.
std::expected<std::optional<Manifest>, Error> loadText(const std::string& text) {
  MapFS fs({{std::string(kPath), text}});
  return Load(fs, kPath);
}

// Ten levels of ten aliases each: fully expanded, a billion nodes.
std::string laughs(const std::string& head) {
  std::string text = head + "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    const std::string name = std::string("l").append(std::to_string(i));
    const std::string prev = std::string("l").append(std::to_string(i - 1));
    text.append(name).append(": &").append(name).append(" [");
    // The first item writes "*l0", the later ones ", *l0", so the list has no trailing comma. Each
    // level adds only ten short aliases, which keeps the text tiny while its expansion grows
    // tenfold.
    for (int j = 0; j < 10; ++j) text.append(j ? ", *" : "*").append(prev);
    text += "]\n";
  }
  return text;
}

// For texts that must decode. A fatal gtest assertion cannot be used in a function that returns a
// value, so a failure is recorded and an empty record returned; the caller's own checks then go on
// and may fail too.
Manifest mustLoad(const std::string& text) {
  auto m = loadText(text);
  if (!m) {
    ADD_FAILURE() << m.error().Message();
    return {};
  }
  if (!*m) {
    ADD_FAILURE() << "no manifest";
    return {};
  }
  return **m;
}

TEST(Manifest, DecodesEveryKey) {
  const Manifest m = mustLoad(
      "name: app\n"
      "version: 1.0\n"
      "lang: 0.0.2\n"
      "deps:\n"
      "  json: 1.2.0\n"
      "  '@http': \"2\"\n"
      "hasBuiltIns: yes\n"
      "hasInlineMarkers: Off\n"
      "entries: {cli: src/main.osk, tool: tools/t.osk}\n"
      "source:\n"
      "  root: src\n"
      "  include: ['*.osk', 'lib/*.osk']\n"
      "  exclude:\n"
      "    - '*_test.osk'\n"
      "  extra: [ignored]\n"
      "export: src/lib.osk\n"
      "license: {any: [shape, {at: all}]}\n");
  // Scalars keep their spelling: version 1.0 is the text "1.0", not a number. The keys "extra" and
  // "license" must leave no trace and cause no error, whatever their values hold.
  Manifest want;
  want.Name = "app";
  want.Version = "1.0";
  want.Lang = "0.0.2";
  want.Deps = {{"json", "1.2.0"}, {"@http", "2"}};
  want.HasBuiltInsField = true;
  want.HasInlineMarkersField = false;
  want.Entries = {{"cli", "src/main.osk"}, {"tool", "tools/t.osk"}};
  want.Source = SourceConfig{"src", {"*.osk", "lib/*.osk"}, {"*_test.osk"}};
  want.Export = "src/lib.osk";
  EXPECT_EQ(m, want);
}

TEST(Manifest, AbsentAndNullKeysStayEmpty) {
  // An empty file, a file of comments, a null document and keys with null values must all give the
  // same record as no keys at all.
  for (const char* text : {"", "# comment only\n", "~\n",
                           "name:\nversion: ~\ndeps: null\nsource:\nhasBuiltIns: ~\n"}) {
    const Manifest m = mustLoad(text);
    EXPECT_EQ(m, Manifest{}) << text;
    EXPECT_FALSE(m.Source.has_value()) << text;
  }
  // An empty source mapping is present, with empty fields; the driver reads its root as ".".
  const Manifest m = mustLoad("source: {}\n");
  ASSERT_TRUE(m.Source.has_value());
  EXPECT_EQ(*m.Source, SourceConfig{});
}

TEST(Manifest, BooleanSpellings) {
  for (const char* t : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON",
                        "!!bool yes", "&b true"}) {
    // A spelling that is not accepted is already reported by mustLoad, with the parser's message.
    // The tag !!bool and an anchor in front of the word do not change its value.
    EXPECT_TRUE(mustLoad(std::string("hasBuiltIns: ") + t).HasBuiltInsField) << t;
  }
  for (const char* f :
       {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    // False is also what an absent key gives, so this comparison alone would not notice a rejected
    // spelling; the failure recorded in mustLoad does.
    EXPECT_FALSE(
        mustLoad(std::string("hasBuiltIns: true\nhasInlineMarkers: ") + f).HasInlineMarkersField)
        << f;
  }
  // A quoted, block or !!str-tagged word is a string, not a boolean.
  for (const char* bad : {"maybe", "1", "tRUE", "''", "[true]", "{a: b}", "'true'", "\"yes\"",
                          "!!str on", "|\n  true", ">\n  false"}) {
    auto m = loadText(std::string("hasBuiltIns: ") + bad + "\n");
    ASSERT_FALSE(m) << bad;
    EXPECT_TRUE(m.error().Message().starts_with(
        "parse manifest app/package.oskpac: yaml: line 1: cannot decode "))
        << m.error().Message();
  }
  EXPECT_EQ(loadText("name: x\nhasBuiltIns: maybe\n").error().Message(),
            "parse manifest app/package.oskpac: yaml: line 2: cannot decode \"maybe\" into bool");
  EXPECT_EQ(loadText("hasBuiltIns: \"true\"\n").error().Message(),
            "parse manifest app/package.oskpac: yaml: line 1: cannot decode \"true\" into bool");
}

TEST(Manifest, OptInRuleAndDeps) {
  const Manifest core = mustLoad("name: '@core'\n");
  // The name "@core" opts in to both without either key; "core" without the "@" does not.
  EXPECT_TRUE(core.HasBuiltIns());
  EXPECT_TRUE(core.HasInlineMarkers());
  const Manifest plainCore = mustLoad("name: core\n");
  EXPECT_FALSE(plainCore.HasBuiltIns());
  EXPECT_FALSE(plainCore.HasInlineMarkers());
  const Manifest builtIns = mustLoad("name: mylib\nhasBuiltIns: true\n");
  EXPECT_TRUE(HasBuiltIns(&builtIns));
  EXPECT_FALSE(HasInlineMarkers(&builtIns));
  // A null pointer stands for a package without a manifest and answers false instead of being
  // read.
  EXPECT_FALSE(HasBuiltIns(nullptr));
  EXPECT_FALSE(HasInlineMarkers(nullptr));
  EXPECT_EQ(TrustedPackages().size(), 1u);

  const Manifest deps = mustLoad("deps: {json: 1.0.0, '@io': 0.1}\n");
  EXPECT_TRUE(deps.HasDep("json"));
  // The name asked loses its "@" and matches the key "json". A key that itself starts with "@"
  // keeps it, so asking for "@io" looks up "io" and finds nothing.
  EXPECT_TRUE(deps.HasDep("@json"));
  EXPECT_FALSE(deps.HasDep("@io"));  // only one leading "@" is dropped from the name asked
  EXPECT_FALSE(deps.HasDep("xml"));
  EXPECT_FALSE(HasDep(nullptr, "json"));
}

TEST(Manifest, MissingFileIsNoManifest) {
  MapFS fs({{"other/package.oskpac", "name: x"}});
  auto m = Load(fs, "package.oskpac");
  // An absent file is a success with an empty optional, not an error, so callers have to check
  // both layers.
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_value());
  // Escaping paths are just as absent.
  auto up = Load(fs, "../package.oskpac");
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->has_value());
}

TEST(Manifest, UnreadableFileIsReadError) {
  // A file below this path makes the path itself a directory: it exists, so the outcome is an
  // error and not an absent manifest.
  MapFS fs({{"dir/package.oskpac/inner", "x"}});
  auto m = Load(fs, "dir/package.oskpac");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(),
            "read manifest dir/package.oskpac: read dir/package.oskpac: is a directory");
}

// Every malformed, huge or hostile manifest gives an error naming the path and the cause,
// and never crashes or hangs.
TEST(Manifest, HostileManifests) {
  const std::string bomb = laughs("name: ok\n");
  std::string manyDeps = "deps:\n";
  while (manyDeps.size() < (10u << 20))
    manyDeps += "  d" + std::to_string(manyDeps.size()) + ": v\n";
  std::string deepBlock;
  for (int i = 0; i < 1000; ++i)
    deepBlock += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";

  struct Case {
    std::string name;
    std::string text;
    std::string cause;  // the message after "parse manifest app/package.oskpac: "
  };
  // The binary text is built with an explicit length of 9, six for "name: " and three control
  // bytes, because its NUL would otherwise end the string.
  const Case cases[] = {
      {"bad yaml", "name: [app\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"tab indent", "deps:\n\tjson: 1\n",
       "yaml: line 2: found character that cannot start any token"},
      {"list at top", "- a\n- b\n", "yaml: line 1: cannot decode sequence into manifest"},
      {"scalar at top", "just text\n", "yaml: line 1: cannot decode \"just text\" into manifest"},
      {"name list", "name: [a]\n", "yaml: line 1: cannot decode sequence into string"},
      {"version map", "version:\n  major: 1\n", "yaml: line 2: cannot decode mapping into string"},
      {"deps list", "deps: [json]\n", "yaml: line 1: cannot decode sequence into map of strings"},
      {"deps scalar", "deps: json\n", "yaml: line 1: cannot decode \"json\" into map of strings"},
      {"dep version list", "deps:\n  json: [1]\n",
       "yaml: line 2: cannot decode sequence into string"},
      {"dep complex key", "deps: {? [a] : b}\n",
       "yaml: line 1: cannot decode sequence into string"},
      {"entry map", "entries: {a: {b: c}}\n", "yaml: line 1: cannot decode mapping into string"},
      {"source scalar", "source: src\n", "yaml: line 1: cannot decode \"src\" into source mapping"},
      {"include scalar", "source:\n  include: '*.osk'\n",
       "yaml: line 2: cannot decode \"*.osk\" into list of strings"},
      {"include nested", "source: {exclude: [[a]]}\n",
       "yaml: line 1: cannot decode sequence into string"},
      {"export bool list", "export: [true]\n", "yaml: line 1: cannot decode sequence into string"},
      {"duplicate key", "name: a\nname: b\n",
       "yaml: line 2: mapping key \"name\" already defined at line 1"},
      {"duplicate dep", "deps:\n  a: 1\n  a: 2\n",
       "yaml: line 3: mapping key \"a\" already defined at line 2"},
      {"unknown anchor", "name: *x\n", "yaml: line 1: unknown anchor \"x\" referenced"},
      {"self alias", "deps: &d {a: *d}\n", "yaml: line 1: anchor \"d\" value contains itself"},
      {"expanding alias", bomb + "deps: *l9\n",
       "yaml: line 12: cannot decode sequence into map of strings"},
      {"expanding alias in list", bomb + "source: {include: *l9}\n",
       "yaml: line 11: cannot decode sequence into string"},
      {"deep flow", "name: " + std::string(100000, '['),
       "yaml: line 1: nesting deeper than 128 levels"},
      {"deep block", deepBlock, "yaml: line 129: nesting deeper than 128 levels"},
      {"10 MB of deps", manyDeps, "yaml: line 131072: document has more than 262144 nodes"},
      {"binary", std::string("name: \x00\x01\x02", 9),
       "yaml: line 1: control characters are not allowed"},
      {"invalid utf-8", "name: \xc3\x28\n", "yaml: line 1: invalid trailing UTF-8 octet"},
  };
  for (const auto& c : cases) {
    auto m = loadText(c.text);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().Message(), "parse manifest app/package.oskpac: " + c.cause) << c.name;
  }
}

TEST(Manifest, OversizedFileOnDiskIsRefused) {
  namespace stdfs = std::filesystem;
  std::string tmpl = (stdfs::temp_directory_path() / "osk-manifest-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const stdfs::path dir = tmpl;
  std::ofstream(dir / "package.oskpac") << "name: big\n";
  // Grows the file with zero bytes to twice the limit. It still begins with a valid manifest, and
  // the expected message comes from the reading step, before any parsing.
  ASSERT_EQ(::truncate((dir / "package.oskpac").c_str(), kMaxFileSize * 2), 0);
  auto m = Load(DirFS(dir.string()), "package.oskpac");
  // Removed before the assertions, since a failing ASSERT leaves the test at once and would leave
  // the directory behind.
  stdfs::remove_all(dir);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Message().starts_with(
      "read manifest package.oskpac: read package.oskpac: file too large"))
      << m.error().Message();
}

TEST(Manifest, LargeButValidManifests) {
  // A 10 MB comment and a 10 MB value decode.
  std::string comment = "# " + std::string(10u << 20, 'c') + "\nname: big\n";
  EXPECT_EQ(mustLoad(comment).Name, "big");
  std::string value = "name: " + std::string(10u << 20, 'v') + "\n";
  EXPECT_EQ(mustLoad(value).Name.size(), 10u << 20);
  // Expanding aliases under keys the record does not name are never followed.
  EXPECT_EQ(mustLoad(laughs("name: fine\n")).Name, "fine");
  // Aliases to scalars are followed.
  const Manifest m = mustLoad("version: &v 1.2.0\nlang: *v\nentries: {a: *v, b: *v}\n");
  // An alias takes the text of its anchor, here and for both entries.
  EXPECT_EQ(m.Lang, "1.2.0");
  EXPECT_EQ(m.Entries.at("b"), "1.2.0");
}

}  // namespace
}  // namespace osk::manifest
