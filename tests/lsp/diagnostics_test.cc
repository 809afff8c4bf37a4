// The diagnostics lists a call publishes: which documents get a list (empty ones included), the
// internal diagnostic of a failed program, diagnostics shared by programs listed once, and
// positions in UTF-16 units.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lsp/session.h"
#include "session_util.h"

namespace osk::lsp {
namespace {

using testing::DocsOf;
using testing::Harness;
using testing::URI;

// A program with no problems of its own, so a list that contains something got it from elsewhere
// in the test.
constexpr std::string_view kMain = "fn main() !u8 {\n  return Ok(0)\n}\n";

// One line per list: "<uri>:" then each diagnostic as code@line:char-line:char.
std::string render(const std::vector<PublishDiagnosticsParams>& lists,
                   std::string_view onlyCode = "") {
  std::string out;
  for (const PublishDiagnosticsParams& l : lists) {
    // The URI is written before the diagnostics are looked at, so a document with an empty list
    // still shows up as a line. That is how the tests tell an empty list from no list.
    out += l.URI + ":";
    for (const Diagnostic& d : l.Diagnostics) {
      // The filter drops diagnostics but keeps the document's line. With onlyCode set, a bare
      // "uri:" therefore means no diagnostic of that code, not that the list was empty.
      if (!onlyCode.empty() && d.Code != onlyCode) continue;
      out += " " + d.Code + "@" + std::to_string(d.Range.Start.Line) + ":" +
             std::to_string(d.Range.Start.Character) + "-" + std::to_string(d.Range.End.Line) +
             ":" + std::to_string(d.Range.End.Character);
    }
    out += "\n";
  }
  return out;
}

// Neither file imports the other, so they are two programs and the hook fails both. The request
// names a.osk alone, yet b.osk gets its list as well.
TEST(Diagnostics, AFailedProgramGetsOneInternalDiagnosticAtItsEntry) {
  Harness h;
  h.failCompile = [](std::string_view) -> std::optional<Error> {
    return Error("no @core package found; set OSK_STDLIB_PATH");
  };
  const Docs docs = DocsOf({{"a.osk", std::string(kMain)}, {"b.osk", std::string(kMain)}});
  const auto lists = h.session->Diagnostics(URI("a.osk"), docs);
  EXPECT_EQ(render(lists),
            "file:///w/a.osk: internal@0:0-0:0\nfile:///w/b.osk: internal@0:0-0:0\n");
  const Diagnostic& d = lists[0].Diagnostics[0];
  EXPECT_EQ(d.Severity, 1);
  EXPECT_EQ(d.Source, "osk");
  EXPECT_EQ(d.Message, "no @core package found; set OSK_STDLIB_PATH");
}

TEST(Diagnostics, CleanFilesGetAnEmptyListAtEveryCall) {
  Harness h;
  const Docs docs = DocsOf({{"main.osk", "import { f } from \"./u\"\n" + std::string(kMain)},
                            {"u.osk", "export fn f() {}\n"}});
  // The second round changes nothing in docs and still expects both lists, so empty lists are
  // repeated and not held back as already sent.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(render(h.session->Diagnostics(URI("main.osk"), docs)),
              "file:///w/main.osk:\nfile:///w/u.osk:\n");
  }
}

// The three calls must share one session, because the parting empty list depends on what an
// earlier call published.
TEST(Diagnostics, AFileThatLeavesGetsOneEmptyList) {
  Harness h;
  Docs docs = DocsOf({{"main.osk", "import { f } from \"./u\"\n" + std::string(kMain)},
                      {"u.osk", "export fn f() i32 { return nope }\n"}});
  EXPECT_EQ(render(h.session->Diagnostics(URI("main.osk"), docs), "undefinedName"),
            "file:///w/main.osk:\nfile:///w/u.osk: undefinedName@0:27-0:31\n");
  // The import has to go together with the file, or main.osk would report the missing module and
  // its own list would no longer be empty.
  docs.erase(URI("u.osk"));
  docs[URI("main.osk")] = std::string(kMain);
  // The empty list for u.osk makes the client clear the problem it still shows. The call after
  // this one no longer mentions the file.
  EXPECT_EQ(render(h.session->Diagnostics(URI("main.osk"), docs)),
            "file:///w/main.osk:\nfile:///w/u.osk:\n");
  EXPECT_EQ(render(h.session->Diagnostics(URI("main.osk"), docs)), "file:///w/main.osk:\n");
}

// Both a.osk and b.osk import lib.osk, so its undefined name turns up in the analysis of two
// programs. The empty URI asks on behalf of no particular document.
TEST(Diagnostics, AProblemTwoProgramsShareIsListedOnce) {
  Harness h;
  const Docs docs = DocsOf({
      {"a.osk", "import { f } from \"./lib\"\nfn x() i32 { return f() }\n"},
      {"b.osk", "import { f } from \"./lib\"\nfn y() i32 { return f() }\n"},
      {"lib.osk", "export fn f() i32 { return nope }\n"},
  });
  EXPECT_EQ(render(h.session->Diagnostics("", docs), "undefinedName"),
            "file:///w/a.osk:\nfile:///w/b.osk:\nfile:///w/lib.osk: undefinedName@0:27-0:31\n");
}

// The string holds a two-byte character and a four-byte one, which count as 1 and 2 UTF-16 units.
// That puts nope at character 20; counting bytes would give 23, and counting code points 19.
TEST(Diagnostics, CharactersCountUTF16Units) {
  Harness h;
  const Docs docs = DocsOf({{"main.osk",
                             "fn f(a: [*]u8, b: i32) i32 { return b }\n"
                             "con pair = f(\"\xc3\xa9\xf0\x9f\x98\x80\", nope)\n"}});
  EXPECT_EQ(render(h.session->Diagnostics(URI("main.osk"), docs), "undefinedName"),
            "file:///w/main.osk: undefinedName@1:20-1:24\n");
}

// The request names the manifest, but the program's document is listed too, and the lists come in
// URI order.
TEST(Diagnostics, OpenManifestsGetAList) {
  Harness h;
  const Docs docs = DocsOf({{"package.oskpac", "name: p\n"}, {"main.osk", std::string(kMain)}});
  EXPECT_EQ(render(h.session->Diagnostics(URI("package.oskpac"), docs)),
            "file:///w/main.osk:\nfile:///w/package.oskpac:\n");
}

TEST(Diagnostics, TheEmptyURIWithAndWithoutARoot) {
  Harness h;
  EXPECT_EQ(render(h.session->Diagnostics("", {})), "");
  char tmpl[] = "/tmp/osk-diag-XXXXXX";
  // mkdtemp writes the generated name over the X characters in place, so tmpl has to be a writable
  // array and root is copied from it afterwards.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  h.session->SetWorkspaceRoot(root);
  // With a root set but no documents, one empty list is published under the URI of the root
  // directory itself.
  EXPECT_EQ(render(h.session->Diagnostics("", {})), "file://" + root + ":\n");
  std::filesystem::remove_all(root);
}

// The answer must carry the URI as the client spelled it, with %20 still escaped, and not a path
// made relative to the root.
TEST(Diagnostics, ADocumentOutsideTheRootKeepsItsOwnURI) {
  Harness h;
  char tmpl[] = "/tmp/osk-diag-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  h.session->SetWorkspaceRoot(root);
  const Docs docs = {{"file:///elsewhere/q%20r.osk", "fn f() i32 { return nope }\n"}};
  EXPECT_EQ(render(h.session->Diagnostics("file:///elsewhere/q%20r.osk", docs), "undefinedName"),
            "file:///elsewhere/q%20r.osk: undefinedName@0:20-0:24\n");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace osk::lsp
