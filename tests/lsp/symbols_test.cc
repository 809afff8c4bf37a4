// Document outlines and workspace-wide symbol search.
#include "lsp/symbols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lsp/workspace_symbols.h"
#include "nav_fixture.h"

namespace osk::lsp {
namespace {

std::string outline(std::string_view text) {
  lsptest::Opened o = lsptest::Open(text);
  const auto syms = o->DocumentSymbols(o.uri, o.docs);
  if (!syms) return "null";
  std::string out;
  for (const DocumentSymbol& s : *syms) {
    out += (out.empty() ? "" : "; ") + s.Name + " " + std::to_string(s.Kind) + " " +
           lsptest::RenderRange(s.Range) + " " + lsptest::RenderRange(s.SelectionRange);
  }
  return out;
}

TEST(DocumentSymbols, KindsAndRanges) {
  EXPECT_EQ(outline("import { Writer } from \"@io\"\n"
                    "fn run() {}\n"
                    "con add = (x: i32) i32 => x\n"
                    "struct P {\n  pub x: i32,\n}\n"
                    "enum Color { red, green }\n"
                    "interface Shape {\n  fn area() f64,\n}\n"
                    "mut count = 1\n"
                    "error Oops { Bad \"bad\" }\n"),
            "run 12 2:1+11 2:4+3; add 12 3:1+27 3:5+3; P 23 4:1-6:2 4:8+1; "
            "Color 10 7:1+25 7:6+5; Shape 11 8:1-10:2 8:11+5; count 14 11:1+13 11:5+5; "
            "Oops 14 12:1+24 12:7+4");
  // The declarations of compile-time blocks are not the document's own.
  EXPECT_EQ(outline("con wide = 1\nif wide == 1 {\n  con inIf = 1\n}\n"
                    "for T in _[i32, bool] {\n  fn id(x: T) T {\n    return x\n  }\n}\n"
                    "fn last() {}\n"),
            "wide 14 1:1+12 1:5+4; last 12 10:1+12 10:4+4");
  // Nothing to list.
  EXPECT_EQ(outline("import { Writer } from \"@io\"\n"), "null");
}

// Renders each hit as name@uri:range/kind in the order SearchSymbols returns them, so the expected
// strings check the ordering too. The range covers the name alone.
std::string search(const std::vector<std::pair<std::string, std::string>>& files,
                   std::string_view query) {
  std::vector<SymbolSource> src;
  for (const auto& [uri, text] : files) src.push_back({uri, text});
  std::string out;
  for (const SymbolInformation& s : SearchSymbols(src, query)) {
    out += (out.empty() ? "" : " ") + s.Name + "@" + s.Location.URI + ":" +
           lsptest::RenderRange(s.Location.Range) + "/" + std::to_string(s.Kind);
  }
  return out;
}

TEST(WorkspaceSymbols, Search) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"b", "struct HashMap { n: i32 }\nfn mapKeys() {}\ncon other = 1\n"},
      {"a", "fn mapKeys() {}\nfn broken( {\nfn later() {}\n"},
  };
  // The query matches anywhere in a name, and a match at the start gets no precedence: HashMap
  // comes before mapKeys by name. Equal names are ordered by URI, so the hit in a precedes the one
  // in b although b was passed first. Upper case sorts before lower case, which puts HashMap ahead
  // of broken in the full listing below.
  EXPECT_EQ(search(files, "map"), "HashMap@b:1:8+7/23 mapKeys@a:1:4+7/12 mapKeys@b:2:4+7/12");
  EXPECT_EQ(search(files, "MAP"), search(files, "map"));
  // An empty query lists everything; a file with a syntax error keeps what its parse recovers.
  EXPECT_EQ(search(files, ""),
            "HashMap@b:1:8+7/23 broken@a:2:4+6/12 mapKeys@a:1:4+7/12 mapKeys@b:2:4+7/12 "
            "other@b:3:5+5/14");
  EXPECT_EQ(search(files, "zzz"), "");
  // Unicode lower-casing.
  EXPECT_EQ(search({{"u", "con Ärger = 1\n"}}, "äR"), "Ärger@u:1:5+5/14");
}

TEST(WorkspaceSymbols, AtMost256InNameOrder) {
  std::string text;
  // Names are added from item1300 down to item1001, so the limit must be applied after sorting:
  // cutting the first 256 as they arrive would keep item1045 to item1300. Adding 1000 gives every
  // number four digits, so text order equals numeric order.
  for (int i = 300; i > 0; --i) text += "con item" + std::to_string(1000 + i) + " = 1\n";
  const std::vector<SymbolInformation> got = SearchSymbols({{"u", text}}, "item");
  ASSERT_EQ(got.size(), kMaxWorkspaceSymbols);
  EXPECT_EQ(got.front().Name, "item1001");
  EXPECT_EQ(got.back().Name, "item1256");
}

// On disk under a root: unsaved documents are searched as sent, a new one too, and a document
// outside the root is answered with its own URI.
TEST(WorkspaceSymbols, TheWorkspaceOverlaidByTheOpenDocuments) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("osk-wsym-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "lib");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the search reads them.
  std::ofstream(root / "main.osk") << "fn onDisk() {}\n";
  std::ofstream(root / "lib" / "util.osk") << "fn utilOld() {}\n";
  const std::string r = root.string();
  Docs docs = {{"file://" + r + "/lib/util.osk", "fn utilNew() {}\n"},
               {"file://" + r + "/fresh.osk", "fn freshOne() {}\n"},
               {"file:///elsewhere/out.osk", "fn outside() {}\n"}};
  std::string out;
  for (const SymbolInformation& s : WorkspaceSymbolsIn(r, docs, "", "")) {
    out += s.Name + " " + s.Location.URI + "\n";
  }
  // `utilOld` must be absent, since the open text replaces the file on disk, while `main.osk` is
  // not open and is read from disk. Results from both sources are merged into one order by name.
  EXPECT_EQ(out, "freshOne file://" + r + "/fresh.osk\n" + "onDisk file://" + r + "/main.osk\n" +
                     "outside file:///elsewhere/out.osk\n" + "utilNew file://" + r +
                     "/lib/util.osk\n");
  // Reached even when the comparison fails, because EXPECT_EQ lets the test continue.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace osk::lsp
