// Manifest editing support: the diagnostics of package.oskpac texts (each rendered as
// "line:char-line:char severity code: message", 0-based as published), bad input that must end
// in a diagnostic and nothing worse, key completion, and both through the session.
#include "lsp/oskpac.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "actions_fixture.h"
#include "base/fs.h"
#include "driver/target.h"
#include "lsp/session.h"

namespace osk::lsp {
namespace {

// Checks the source and the absence of related information on each diagnostic while rendering it.
// A diagnostic takes exactly one line, and the alias tests rely on this when they count line ends.
std::string render(const std::vector<Diagnostic>& diags) {
  std::string out;
  for (const Diagnostic& d : diags) {
    EXPECT_EQ(d.Source, "oskpac");
    EXPECT_TRUE(d.RelatedInformation.empty());
    // Positions are printed as stored, from 0. Severity 1 is an error and 2 a warning.
    out += std::to_string(d.Range.Start.Line) + ":" + std::to_string(d.Range.Start.Character) +
           "-" + std::to_string(d.Range.End.Line) + ":" + std::to_string(d.Range.End.Character) +
           " " + std::to_string(d.Severity) + " " + d.Code + ": " + d.Message + "\n";
  }
  return out;
}

// Each file has a part in the cases: app.osk declares a main function, pkg/tool.osk binds main to
// a function value, lib.osk has no main, and src exists so that a source root can name a
// directory.
const std::map<std::string, std::string> kTree = {
    {"app.osk", "fn main() !u8 {\n  return Ok(0)\n}\n"},
    {"lib.osk", "export fn helper() i32 { return 1 }\n"},
    {"src/a.osk", "con a = 1\n"},
    {"pkg/package.oskpac", "name: inner\n"},
    {"pkg/tool.osk", "con main = () !u8 => { return Ok(0) }\n"},
};

// The directory is where the manifest lies inside the tree, and its paths are resolved from there:
// in "pkg", tool.osk means pkg/tool.osk and ../lib.osk means the top-level lib.osk.
std::string check(std::string_view text, std::string_view dir = ".") {
  const MapFS tree(kTree);
  return render(OskpacDiagnostics(text, tree, dir));
}

// The same keys in the same order stand in the completion test below; a new key has to be added to
// both.
constexpr std::string_view kKnown =
    "(known: name, version, lang, deps, entries, export, source, hasBuiltIns, hasInlineMarkers)";

// An unknown key is a warning; a wrong shape or a target that is not there is an error. An entry
// must point at a file with a main, an export just at a file that exists. Paths that are absolute
// or lead out of the workspace are reported as not existing, even where the machine has such a
// file.
TEST(OskpacDiagnostics, Table) {
  struct Case {
    std::string name, text, dir, want;
  };
  // A plain scalar's range covers its text: gone.osk after "export: " is 8 to 16. A list or
  // mapping gets an empty range at its start. For a quoted scalar the length is that of the value
  // without its quotes, so '*.osk' at column 11 ends at 16. A problem behind an alias is placed at
  // the alias, not at the anchored value.
  const Case cases[] = {
      {"empty", "", ".", ""},
      {"comments only", "# nothing yet\n", ".", ""},
      {"a document of null", "---\n", ".", ""},
      {"every key well formed",
       "name: p\nversion: 0.1.0\nlang: 0.0.1\ndeps:\n  json: ^1.2\nentries:\n  app: app.osk\n"
       "export: lib.osk\nsource:\n  root: src\n  include: ['*.osk']\n  exclude: []\n"
       "hasBuiltIns: false\nhasInlineMarkers: true\n",
       ".", ""},
      {"scalars are not examined", "version: not a version\nhasBuiltIns: maybe\n", ".", ""},
      {"a list", "- a\n- b\n", ".",
       "0:0-0:0 1 oskpacNotAMapping: package.oskpac must be a YAML mapping\n"},
      {"a scalar", "just text\n", ".",
       "0:0-0:9 1 oskpacNotAMapping: package.oskpac must be a YAML mapping\n"},
      {"an unknown key", "name: p\ndependencies: {}\n", ".",
       "1:0-1:12 2 oskpacUnknownKey: unknown key \"dependencies\" " + std::string(kKnown) + "\n"},
      {"a list where a scalar goes: an empty range at the list", "name:\n  - a\n", ".",
       "1:2-1:2 1 oskpacWrongType: name must be a scalar value\n"},
      {"a mapping where a scalar goes", "hasBuiltIns: {a: 1}\n", ".",
       "0:13-0:13 1 oskpacWrongType: hasBuiltIns must be a scalar value\n"},
      {"export not a path", "export: [a]\n", ".",
       "0:8-0:8 1 oskpacWrongType: export must be a path string\n"},
      {"export missing", "export: gone.osk\n", ".",
       "0:8-0:16 1 entryFileMissing: export points at \"gone.osk\", which does not exist\n"},
      {"export needs no main", "export: lib.osk\n", ".", ""},
      {"entries not a mapping", "entries: [app.osk]\n", ".",
       "0:9-0:9 1 oskpacWrongType: entries must be a map of bin name to entry path\n"},
      {"an entry not a path", "entries:\n  app: {file: app.osk}\n", ".",
       "1:7-1:7 1 oskpacWrongType: an entry path must be a string\n"},
      {"an entry missing", "entries:\n  app: gone.osk\n", ".",
       "1:7-1:15 1 entryFileMissing: entry \"app\" points at \"gone.osk\", which does not exist\n"},
      {"an entry without main", "entries:\n  app: lib.osk\n", ".",
       "1:7-1:14 1 entryFileNoMain: entry \"app\" points at a file that has no main: \"lib.osk\"\n"},
      {"an entry whose main is a bound function", "entries:\n  tool: pkg/tool.osk\n", ".", ""},
      {"deps not a mapping", "deps: [json]\n", ".",
       "0:6-0:6 1 oskpacWrongType: deps must be a map of name to version constraint\n"},
      {"source not a mapping", "source: src\n", ".",
       "0:8-0:11 1 oskpacWrongType: source must be a mapping of root, include, exclude\n"},
      {"source root not a string", "source:\n  root: [src]\n", ".",
       "1:8-1:8 1 oskpacWrongType: source.root must be a directory path string\n"},
      {"source root missing", "source:\n  root: assets\n", ".",
       "1:8-1:14 1 sourceRootMissing: source.root \"assets\" is not a directory\n"},
      {"source root a file", "source:\n  root: app.osk\n", ".",
       "1:8-1:15 1 sourceRootMissing: source.root \"app.osk\" is not a directory\n"},
      {"source include a single string", "source:\n  include: '*.osk'\n", ".",
       "1:11-1:16 1 oskpacWrongType: source.include must be an array of glob strings\n"},
      {"source exclude a mapping", "source:\n  exclude: {a: b}\n", ".",
       "1:11-1:11 1 oskpacWrongType: source.exclude must be an array of glob strings\n"},
      {"a glob not a string", "source:\n  include: ['*.osk', [a]]\n", ".",
       "1:21-1:21 1 oskpacWrongType: a glob must be a string\n"},
      {"an unknown source key", "source:\n  roots: src\n", ".",
       "1:2-1:7 2 oskpacUnknownKey: unknown source key \"roots\" (known: root, include, exclude)\n"},
      {"a key written twice is examined twice", "export: a.osk\nexport: b.osk\n", ".",
       "0:8-0:13 1 entryFileMissing: export points at \"a.osk\", which does not exist\n"
       "1:8-1:13 1 entryFileMissing: export points at \"b.osk\", which does not exist\n"},
      {"in a sub-directory, paths are its own", "entries:\n  tool: tool.osk\nexport: ../lib.osk\n",
       "pkg", ""},
      {"in a sub-directory, a top-level file is not its own", "entries:\n  app: app.osk\n", "pkg",
       "1:7-1:14 1 entryFileMissing: entry \"app\" points at \"app.osk\", which does not exist\n"},
      {"a path above the workspace", "entries:\n  app: ../../etc/passwd\n", ".",
       "1:7-1:23 1 entryFileMissing: entry \"app\" points at \"../../etc/passwd\", which does not "
       "exist\n"},
      {"an absolute path", "export: /etc/passwd\nsource:\n  root: /etc\n", ".",
       "0:8-0:19 1 entryFileMissing: export points at \"/etc/passwd\", which does not exist\n"
       "2:8-2:12 1 sourceRootMissing: source.root \"/etc\" is not a directory\n"},
      {"aliases stand for their anchored values", "export: &p lib.osk\nentries:\n  app: *p\n", ".",
       "2:7-2:8 1 entryFileNoMain: entry \"app\" points at a file that has no main: \"lib.osk\"\n"},
      {"an alias of the wrong shape is reported where it is used", "x: &l [a]\nname: *l\n", ".",
       "0:0-0:1 2 oskpacUnknownKey: unknown key \"x\" " + std::string(kKnown) +
           "\n"
           "1:6-1:7 1 oskpacWrongType: name must be a scalar value\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.text, c.dir), c.want) << c.name;
}

// Text that cannot be parsed yields a single diagnostic, and none of the checks on keys or paths
// adds to it.
TEST(OskpacDiagnostics, SyntaxErrors) {
  struct Case {
    std::string name, text, want;
  };
  const Case cases[] = {
      {"reported on the line the reader names", "name: p\nversion: 1\n  bad: [\n",
       "2:0-2:1 1 oskpacSyntax: yaml: line 3: mapping values are not allowed in this context\n"},
      {"binary bytes", std::string("\x00\xff\xfe name", 8),
       "0:0-0:1 1 oskpacSyntax: yaml: line 1: control characters are not allowed\n"},
      {"an unclosed flow mapping", "entries: {app: app.osk\n",
       "1:0-1:1 1 oskpacSyntax: yaml: line 2: did not find expected ',' or '}'\n"},
      {"a tab where indentation goes", "source:\n\troot: src\n",
       "1:0-1:1 1 oskpacSyntax: yaml: line 2: found character that cannot start any token\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.text), c.want) << c.name;
}

// Nested aliases multiply what they stand for, but the reader keeps them as references and the
// checks follow each collection once: the work and the diagnostics stay those of the text.
TEST(OskpacDiagnostics, AliasBombs) {
  // Written out in full, z would stand for 9^26 values: nine scalars in a, and nine times as many
  // with each further letter.
  std::string laughs = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char k = 'b'; k <= 'z'; ++k) {
    const char prev = static_cast<char>(k - 1);
    laughs += std::string(1, k) + ": &" + k + " [";
    // The first reference has no comma before it, so the second line reads "b: &b [*a, *a, ...]"
    // with nine references.
    for (int i = 0; i < 9; ++i) laughs += std::string(i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  // The same list is used in two places with different rules: as a name it is wrong once as a
  // whole, while as include it is a proper list whose elements are examined one by one.
  laughs += "name: *z\nsource:\n  include: *z\n";
  const std::string got = check(laughs);
  EXPECT_NE(got.find("name must be a scalar value"), std::string::npos);
  // 26 unknown keys, name, and each of z's nine elements, which are lists and no globs.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 26 + 1 + 9) << got;

  // One mapping of m missing entries, repeated by n aliases: m diagnostics, not n * m.
  constexpr int kEntries = 300;
  constexpr int kAliases = 300;
  // The key entries is repeated on purpose, since a repeated key is examined each time it occurs;
  // just the first carries the mapping itself.
  std::string fan = "entries: &m\n";
  for (int i = 0; i < kEntries; ++i) {
    fan += "  e" + std::to_string(i) + ": gone" + std::to_string(i) + ".osk\n";
  }
  for (int i = 0; i < kAliases; ++i) fan += "entries: *m\n";
  const std::string fanned = check(fan);
  // Following the mapping again for each alias would give over 90000 lines instead of 300.
  EXPECT_EQ(std::count(fanned.begin(), fanned.end(), '\n'), kEntries);

  // Nesting deeper than the reader takes is a syntax error, not a deep recursion.
  const std::string deep = "name: " + std::string(100000, '[');
  const std::string deepGot = check(deep);
  // Only the start of the message is compared, so the reader's wording for its depth limit may
  // change.
  EXPECT_NE(deepGot.find("oskpacSyntax: yaml: line 1:"), std::string::npos) << deepGot;
}

TEST(OskpacCompletions, MissingKeys) {
  struct Case {
    std::string name, text, want;
  };
  // This is the order in which completion offers the keys, whatever order the manifest has them
  // in.
  const std::string all =
      "name version lang deps entries export source hasBuiltIns hasInlineMarkers";
  // Only keys at the top level count as written, so a name inside source does not remove the
  // top-level one. Text that does not parse, or is not a mapping, counts as having no keys, and
  // every key is offered.
  const Case cases[] = {
      {"empty: every key in order", "", all},
      {"some written", "version: 1\nname: p\nsource: {root: src}\n",
       "lang deps entries export hasBuiltIns hasInlineMarkers"},
      {"nested keys are not offered, nor count", "source:\n  name: x\n",
       "name version lang deps entries export hasBuiltIns hasInlineMarkers"},
      {"not YAML: every key", "name: [\n", all},
      {"not a mapping: every key", "- name\n", all},
      {"every key written: none",
       "name: p\nversion: 1\nlang: 1\ndeps: {}\nentries: {}\nexport: a\nsource: {}\n"
       "hasBuiltIns: true\nhasInlineMarkers: true\n",
       ""},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const CompletionItem& it : OskpacCompletions(c.text)) {
      // Kind 5 is a field in the protocol's list of completion kinds.
      EXPECT_EQ(it.Kind, 5);
      EXPECT_EQ(it.Detail, "package.oskpac key");
      got += (got.empty() ? "" : " ") + it.Label;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The last element must equal the file name exactly, in letter case too; a slash after it makes no
// difference.
TEST(IsOskpacURI, LastElement) {
  EXPECT_TRUE(IsOskpacURI("file:///w/package.oskpac"));
  EXPECT_TRUE(IsOskpacURI("file:///w/sub/package.oskpac/"));
  // A URI that names no file has no path, hence no last element.
  EXPECT_FALSE(IsOskpacURI("untitled:package.oskpac"));
  EXPECT_FALSE(IsOskpacURI("file:///w/package.oskpac.bak"));
  EXPECT_FALSE(IsOskpacURI("file:///w/Package.oskpac"));
  EXPECT_FALSE(IsOskpacURI("file:///w/main.osk"));
}

// Through the session: an open manifest is checked against the workspace's files at every
// publication, and completion in it offers the keys.
TEST(OskpacSession, DiagnosticsAndCompletion) {
  // The session gets no workspace root, and no file is written: the targets of the manifests exist
  // only as open documents.
  auto an = NewAnalyzer(lsptest::Packages(), driver::Target{"wasm", "wasm32"});
  const std::string manifest = "file:///ws/package.oskpac";
  const std::string sub = "file:///ws/sub/package.oskpac";
  // One target is good and two are wrong: sub/tool.osk is there but has no main, and gone.osk is
  // not there. Both .osk texts must compile without diagnostics, because render expects the
  // manifest checker as the source of each one.
  Docs docs = {
      {manifest, "name: p\nentries:\n  app: app.osk\n  tool: sub/tool.osk\n"},
      {"file:///ws/app.osk", "fn main() !u8 {\n  return Ok(0)\n}\n"},
      {sub, "export: gone.osk\n"},
      {"file:///ws/sub/tool.osk", "con x = 1\n"},
  };
  std::map<std::string, std::string> lists;
  // One call publishes lists for several documents, so they are collected by URI; the second
  // manifest is checked although the request names the first.
  for (const PublishDiagnosticsParams& p : an->Diagnostics(manifest, docs)) {
    lists[p.URI] = render(p.Diagnostics);
  }
  // The range starts after "  tool: " at column 8 and spans the 12 characters of the path. The
  // entry app has a main and adds nothing.
  EXPECT_EQ(lists[manifest],
            "3:8-3:20 1 entryFileNoMain: entry \"tool\" points at a file that has no main: "
            "\"sub/tool.osk\"\n");
  EXPECT_EQ(lists[sub],
            "0:8-0:16 1 entryFileMissing: export points at \"gone.osk\", which does not exist\n");

  // Fixed: the list is published empty.
  docs[sub] = "export: tool.osk\n";
  // Without this the list of the first round would still be there and could hide that nothing was
  // published.
  lists.clear();
  for (const PublishDiagnosticsParams& p : an->Diagnostics(sub, docs))
    lists[p.URI] = render(p.Diagnostics);
  // An editor keeps the old diagnostics of a document until a new list arrives, so an empty one
  // has to be sent. The presence check must come first: the lookup below would create an empty
  // string for a missing list and pass.
  ASSERT_TRUE(lists.contains(sub));
  EXPECT_EQ(lists[sub], "");

  // The manifest already has name and entries, so the labels lack these two; the session reads the
  // open text to know that.
  const auto items = an->Completion(manifest, docs, 0, 0);
  ASSERT_TRUE(items.has_value());
  std::string labels;
  // Each label is followed by a blank, the last one too, hence the blank at the end of the
  // expected text.
  for (const CompletionItem& it : items->Items) labels += it.Label + " ";
  EXPECT_EQ(labels, "version lang deps export source hasBuiltIns hasInlineMarkers ");
}

}  // namespace
}  // namespace osk::lsp
