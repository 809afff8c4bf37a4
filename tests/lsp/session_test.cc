// The session's program cache and document ownership: what is analysed again and when, which
// program serves a document, ad-hoc programs, a root that changes under a running analysis, and
// the compiled program's own lookups (node at an offset, URIs of paths).
#include "lsp/session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "ast/ast.h"
#include "lsp/positions.h"
#include "session_util.h"
#include "transform/context.h"

namespace osk::lsp {
namespace {

using testing::DocsOf;
using testing::Harness;
using testing::URI;

constexpr std::string_view kMain = "fn main() !u8 {\n  return Ok(0)\n}\n";

TEST(HashStrings, DigestOfPathTextPairs) {
  // SHA-256 of no bytes, and of "a\0x\0".
  EXPECT_EQ(HashStrings({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashStrings({{"a", "x"}}),
            "9702daf1994748818090bc1579c00984a67885e04aea8046fb1f1c5826564acb");
  // The pairs are told apart: moving a byte from the text to the next path changes the digest.
  EXPECT_NE(HashStrings({{"a", "xb"}, {"c", ""}}), HashStrings({{"a", "x"}, {"bc", ""}}));
}

TEST(Session, AnUnchangedDocumentIsServedFromTheCache) {
  Harness h;
  const Docs docs = DocsOf({{"main.osk", std::string(kMain)}});
  auto first = h.get(URI("main.osk"), docs);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Spec.Entry, "main.osk");
  EXPECT_EQ(first->Spec.Kind, transform::EntryProgram);
  const std::size_t compiles = h.compileCount(), statuses = h.statusCount();
  EXPECT_EQ(compiles, 1u);
  auto second = h.get(URI("main.osk"), docs);
  EXPECT_EQ(second, first);
  EXPECT_EQ(h.compileCount(), compiles);
  EXPECT_EQ(h.updateCount(), 0u);
  EXPECT_EQ(h.statusCount(), statuses);
}

TEST(Session, AnEditUpdatesWithExactlyTheChangedPath) {
  Harness h;
  Docs docs = DocsOf({{"main.osk", "import { f } from \"./util\"\n" + std::string(kMain)},
                      {"util.osk", "export fn f() i32 { return 1 }\n"}});
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  docs[URI("util.osk")] = "export fn f() i32 { return 2 }\n";
  auto c = h.get(URI("util.osk"), docs);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Spec.Entry, "main.osk");
  ASSERT_EQ(h.updateCount(), 1u);
  EXPECT_EQ(h.updates[0], std::vector<std::string>{"util.osk"});
  EXPECT_EQ(h.compileCount(), 1u);
}

TEST(Session, AFileLeavingTheSnapshotMeansAFullCompile) {
  Harness h;
  Docs docs = DocsOf({{"main.osk", "import { f } from \"./util\"\n" + std::string(kMain)},
                      {"util.osk", "export fn f() i32 { return 1 }\n"},
                      {"zz.osk", "fn unrelated() {}\n"}});
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  const std::size_t compiles = h.compileCount();
  docs.erase(URI("util.osk"));
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  EXPECT_EQ(h.updateCount(), 0u);
  EXPECT_EQ(h.compileCount(), compiles + 1);
}

TEST(Session, AnEditOutsideAProgramRediscoversWithoutReanalysingIt) {
  Harness h;
  Docs docs = DocsOf({{"a.osk", std::string(kMain)}, {"b.osk", "fn f() {}\n"}});
  ASSERT_NE(h.get(URI("a.osk"), docs), nullptr);
  h.session->Diagnostics(URI("a.osk"), docs);
  const std::size_t compiles = h.compileCount();
  docs[URI("b.osk")] = "fn g() {}\n";
  h.session->Diagnostics(URI("b.osk"), docs);
  // b.osk is analysed again; a.osk is not.
  EXPECT_EQ(h.compileCount() + h.updateCount(), compiles + 1);
}

// After an update fails, the context it shared with the earlier analysis may be half changed:
// that analysis is never served again, nor updated again.
TEST(Session, AFailedUpdateRetiresTheEarlierAnalysis) {
  Harness h;
  Docs docs = DocsOf({{"main.osk", std::string(kMain)}});
  auto before = h.get(URI("main.osk"), docs);
  ASSERT_NE(before, nullptr);

  h.onUpdate = []() -> std::optional<Error> { throw FatalError("intern: broken on purpose"); };
  docs[URI("main.osk")] = std::string(kMain) + "fn more() {}\n";
  auto after = h.get(URI("main.osk"), docs);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_NE(after->Res.Ctx, before->Res.Ctx);  // a fresh compile, not the half-updated context
  EXPECT_EQ(h.updateCount(), 1u);
  EXPECT_EQ(h.compileCount(), 2u);

  // When the full compile fails too, nothing is served until an analysis succeeds.
  h.onUpdate = []() -> std::optional<Error> { return Error("update failed"); };
  h.failCompile = [](std::string_view) -> std::optional<Error> { return Error("broken"); };
  docs[URI("main.osk")] = std::string(kMain) + "fn again() {}\n";
  EXPECT_EQ(h.get(URI("main.osk"), docs), nullptr);
  // The document is unchanged now, yet nothing earlier comes back, and the next analysis starts
  // afresh instead of updating a retired context.
  EXPECT_EQ(h.get(URI("main.osk"), docs), nullptr);
  h.failCompile = nullptr;
  const std::size_t updates = h.updateCount();
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  EXPECT_EQ(h.updateCount(), updates);
}

TEST(Session, AFailedProgramIsAnalysedAgainAtEveryEnsure) {
  Harness h;
  h.failCompile = [](std::string_view) -> std::optional<Error> { return Error("no luck"); };
  const Docs docs = DocsOf({{"main.osk", std::string(kMain)}});
  h.session->Diagnostics(URI("main.osk"), docs);
  h.session->Diagnostics(URI("main.osk"), docs);
  h.session->Diagnostics(URI("main.osk"), docs);
  EXPECT_EQ(h.compileCount(), 3u);
}

TEST(Session, AFatalErrorInACompileBecomesTheProgramsError) {
  Harness h;
  h.failCompile = [](std::string_view) -> std::optional<Error> {
    throw FatalError("intern: Get on IndexUnresolved");
  };
  const Docs docs = DocsOf({{"main.osk", std::string(kMain)}});
  const auto lists = h.session->Diagnostics(URI("main.osk"), docs);
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].Diagnostics.size(), 1u);
  EXPECT_EQ(lists[0].Diagnostics[0].Message,
            "program main.osk: solve panicked: intern: Get on IndexUnresolved");
}

TEST(Session, OwnershipPrefersTheNearestManifestProgram) {
  Harness h;
  const Docs docs = DocsOf({
      {"app/package.oskpac", "entries:\n  main: main.osk\n"},
      {"app/main.osk", "import { f } from \"./lib\"\n" + std::string(kMain)},
      {"app/lib.osk", "export fn f() {}\n"},
      {"tool.osk", "import { f } from \"./app/lib\"\nfn g() { f() }\n"},
  });
  h.session->Diagnostics("", docs);
  auto c = h.get(URI("app/lib.osk"), docs);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Spec.Entry, "app/main.osk");
  EXPECT_EQ(h.get(URI("tool.osk"), docs)->Spec.Entry, "tool.osk");
}

TEST(Session, OwnershipWithoutManifestsFallsToTheFirstProgram) {
  Harness h;
  const Docs docs = DocsOf({
      {"a.osk", "import { f } from \"./lib\"\nfn x() { f() }\n"},
      {"b.osk", "import { f } from \"./lib\"\nfn y() { f() }\n"},
      {"lib.osk", "export fn f() {}\n"},
  });
  h.session->Diagnostics("", docs);
  EXPECT_EQ(h.get(URI("lib.osk"), docs)->Spec.Entry, "a.osk");
  EXPECT_EQ(h.get(URI("b.osk"), docs)->Spec.Entry, "b.osk");
}

TEST(Session, ADocumentNoProgramHoldsIsAnalysedOnItsOwn) {
  Harness h;
  Docs docs = DocsOf({
      {"package.oskpac", "source:\n  root: src\n"},
      {"src/a.osk", std::string(kMain)},
      {"other/x.osk", std::string(kMain)},
  });
  h.session->Diagnostics("", docs);
  auto c = h.get(URI("other/x.osk"), docs);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Spec, (ProgramSpec{"other/x.osk", transform::EntryProgram, ""}));
  auto programs = h.session->Programs();
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs.back().Entry, "other/x.osk");
  // The next ensure analyses it once more in full, then it is cached like any other.
  const std::size_t compiles = h.compileCount();
  h.session->Diagnostics("", docs);
  EXPECT_EQ(h.compileCount(), compiles + 1);
  h.session->Diagnostics("", docs);
  EXPECT_EQ(h.compileCount(), compiles + 1);
  // The next discovery drops it.
  docs[URI("src/a.osk")] = std::string(kMain) + "fn more() {}\n";
  h.session->Diagnostics("", docs);
  programs = h.session->Programs();
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0].Entry, "src/a.osk");
}

TEST(Session, ANewRootStartsAfresh) {
  Harness h;
  const Docs docs = DocsOf({{"main.osk", std::string(kMain)}});
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  h.session->SetWorkspaceRoot("relative/root");  // unusable: the documents alone, as before
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  EXPECT_EQ(h.compileCount(), 2u);
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  EXPECT_EQ(h.compileCount(), 2u);
}

// The root changes while a program compiles on another thread: SetWorkspaceRoot is not held up
// by the compile, and the compile's result is dropped.
TEST(Session, AnAnalysisUnderwayWhenTheRootChangesIsDiscarded) {
  Harness h;
  std::mutex m;
  std::condition_variable cv;
  bool inCompile = false, release = false;
  h.duringCompile = [&] {
    std::unique_lock l(m);
    inCompile = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  const Docs docs = DocsOf({{"main.osk", std::string(kMain)}});
  std::thread t([&] { h.session->Diagnostics(URI("main.osk"), docs); });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return inCompile; });
  }
  h.session->SetWorkspaceRoot("/no/such/root");
  EXPECT_EQ(h.session->WorkspaceRoot(), "/no/such/root");
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  t.join();
  h.duringCompile = nullptr;
  EXPECT_TRUE(h.session->Programs().empty());
  const std::size_t compiles = h.compileCount();
  ASSERT_NE(h.get(URI("main.osk"), docs), nullptr);
  EXPECT_EQ(h.compileCount(), compiles + 1);
}

// Requests and analyses from two threads over edits: every request gets the program of a
// consistent state, whole, and reads it under the analysis lock.
TEST(Session, RequestsAndAnalysesFromTwoThreads) {
  Harness h;
  const auto docsAt = [](int i) {
    return DocsOf({{"main.osk", "import { f } from \"./u\"\n" + std::string(kMain)},
                   {"u.osk", "export fn f() i32 { return " + std::to_string(i) + " }\n"}});
  };
  std::thread analyses([&] {
    for (int i = 0; i < 8; ++i) h.session->Diagnostics(URI("u.osk"), docsAt(i));
  });
  for (int i = 0; i < 8; ++i) {
    Session::Served s = h.session->Get(URI("main.osk"), docsAt(i));
    ASSERT_NE(s.C, nullptr);
    // The program is whole while the lock is held: its context and index agree.
    EXPECT_EQ(s.C->Eng().Node(s.C->Ctx().Entry->NodeID()), s.C->Ctx().Entry);
    EXPECT_EQ(s.C->Ctx().Sources.at(s.C->FileForURI(URI("u.osk"))).str(),
              docsAt(i).at(URI("u.osk")));
  }
  analyses.join();
}

TEST(Compiled, NodeAtPrefersDeclaredNames) {
  Harness h;
  const std::string text = "fn add(left: i32, right: i32) i32 {\n  return left + right\n}\n";
  const Docs docs = DocsOf({{"main.osk", text}});
  auto c = h.get(URI("main.osk"), docs);
  ASSERT_NE(c, nullptr);
  ast::Node* param = c->NodeAt(URI("main.osk"), static_cast<std::int64_t>(text.find("right")));
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->kind, ast::NodeKind::Param);
  ast::Node* operand = c->NodeAt(URI("main.osk"), static_cast<std::int64_t>(text.rfind("left")));
  ASSERT_NE(operand, nullptr);
  EXPECT_EQ(operand->kind, ast::NodeKind::Ident);
  // A document the program does not hold: the index's answer over every file.
  ast::Node* any = c->NodeAt("file:///elsewhere/x.osk", 2);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any, c->Eng().NodeAt(nullptr, 2));
}

TEST(Compiled, URIsOfPaths) {
  Harness h;
  const Docs docs = {{"file:///w/my%20app/main.osk", std::string(kMain)}};
  auto c = h.get("file:///w/my%20app/main.osk", docs);
  ASSERT_NE(c, nullptr);
  // The open document is named by its own URI, as the editor wrote it.
  EXPECT_EQ(c->URIOf("main.osk"), "file:///w/my%20app/main.osk");
  EXPECT_EQ(c->FileForURI("file:///w/my%20app/main.osk"), c->Ctx().Entry);
  EXPECT_EQ(c->URIOf(""), "");

  Compiled rooted;
  rooted.Root = "/w";
  rooted.Res = c->Res;
  EXPECT_EQ(rooted.URIOf("lib/a.osk"), "file:///w/lib/a.osk");
  EXPECT_EQ(rooted.URIOf("lib/a b.osk"), "file:///w/lib/a%20b.osk");
  EXPECT_EQ(rooted.URIForPath("lib/a.osk"), "file:///w/lib/a.osk");
  // Package files map through their package directory.
  const std::string coreDir = c->Ctx().PackageDirs.at("core-0.0.1");
  EXPECT_EQ(rooted.URIForPath("core:0.0.1:prelude.osk"), FileURI(coreDir + "/prelude.osk"));
  EXPECT_EQ(rooted.URIForPath("nopkg:1.0:package.osk"), "");
  EXPECT_EQ(rooted.URIForPath("core:../..:package.osk"), "");
  EXPECT_EQ(rooted.URIForPath("core:0.0.1:../../etc/passwd"), "");
}

TEST(Compiled, DeclarationsBehindNamesAndMethodCalls) {
  Harness h;
  const std::string text =
      "import { Counter } from \"./u\"\n"
      "fn use(c: Counter) i32 {\n  return c.get()\n}\n";
  const Docs docs = DocsOf({{"main.osk", text},
                            {"u.osk",
                             "export struct Counter {\n  pub n: i32,\n}\n"
                             "fn (c: Counter) get() i32 {\n  return c.n\n}\n"}});
  auto c = h.get(URI("main.osk"), docs);
  ASSERT_NE(c, nullptr);
  // The type named in the parameter is declared in the imported file.
  ast::Node* typeName =
      c->NodeAt(URI("main.osk"), static_cast<std::int64_t>(text.find("Counter)")));
  ASSERT_NE(typeName, nullptr);
  const ast::ValueDecl* decl = c->DeclBehind(typeName);
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->Name, "Counter");
  EXPECT_EQ(c->Ctx().FilePaths.at(c->Ctx().FileOfNode(decl)), "u.osk");
  // The member access of the call reaches the method.
  ast::Node* member = c->NodeAt(URI("main.osk"), static_cast<std::int64_t>(text.find("get")));
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(member->kind, ast::NodeKind::FieldExpr);
  const ast::ValueDecl* method = c->MethodTargetOf(static_cast<ast::FieldExpr*>(member));
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->Name, "get");
  EXPECT_EQ(c->DeclBehind(c->Ctx().Entry), nullptr);
}

TEST(Compiled, SourceForURI) {
  Harness h;
  const Docs docs = DocsOf({{"main.osk", "import { f } from \"./u\"\n" + std::string(kMain)},
                            {"u.osk", "export fn f() {}\n"}});
  auto c = h.get(URI("main.osk"), docs);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->SourceForURI(URI("u.osk"), {}), "export fn f() {}\n");
  EXPECT_EQ(c->SourceForURI(URI("u.osk"), {{URI("u.osk"), "newer"}}), "newer");
  EXPECT_EQ(c->SourceForURI("file:///nowhere.osk", {}), "");
}

}  // namespace
}  // namespace osk::lsp
