// Reconcile and reload of an edited project file in an analysed context, and the revalidation of
// its importers. A case is the program, the file's new text and what the reconcile made of it:
// the edited, added and grafted declarations (with their byte deltas), or "declined".
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/imports/reconcile.h"

namespace osk::imports {
namespace {

using testsupport::Compile;
using testsupport::FileByKey;
using testsupport::Outcome;

std::string nameOf(ast::Decl d) {
  if (auto* f = ast::As<ast::FnDecl>(d)) return std::string(f->Name);
  if (auto* v = ast::As<ast::ValueDecl>(d)) return std::string(v->Name);
  if (auto* i = ast::As<ast::ImportDecl>(d)) return "import " + std::string(i->Path);
  return std::string(ast::KindName(d.kind()));
}

std::string summary(const std::optional<ReconcileResult>& r) {
  if (!r) return "declined";
  std::string out;
  auto list = [&](const char* what, const std::vector<ast::Decl>& ds) {
    if (ds.empty()) return;
    out += what;
    for (ast::Decl d : ds) out += " " + nameOf(d);
    out += "; ";
  };
  list("edited:", r->Edited);
  list("added:", r->Added);
  out += "grafted:";
  for (const auto& g : r->Grafted)
    out += " " + nameOf(g.Decl) + (g.Delta >= 0 ? "+" : "") + std::to_string(g.Delta);
  return out;
}

TEST(Reconcile, PairsDeclarations) {
  const std::string program = R"(fn a() i32 {
  return 1
}

fn b(x: i32) i32 {
  return x
}

mut counter: i32 = 0
con limit = 4
)";
  struct Case {
    std::string name, text, want;
  };
  const std::vector<Case> cases = {
      {"a body edit", "fn a() i32 {\n  return 100\n}\n" + program.substr(program.find("\nfn b")),
       "edited: a; grafted: b+2 counter+2 limit+2"},
      {"a doc comment", "/// first\n" + program, "edited: a; grafted: b+10 counter+10 limit+10"},
      {"only spacing", "\n\n" + program, "grafted: a+2 b+2 counter+2 limit+2"},
      {"a function added", program + "fn c() { }\n",
       "added: c; grafted: a+0 b+0 counter+0 limit+0"},
      {"a mut value",
       program.substr(0, program.find("mut")) + "mut counter: i32 = 5\ncon limit = 4\n",
       "edited: counter; grafted: a+0 b+0 limit+0"},
      {"a con value", program.substr(0, program.find("con limit")) + "con limit = 5\n", "declined"},
      {"a function removed", program.substr(program.find("\nfn b") + 1), "declined"},
      {"a function renamed",
       "fn z() i32 {\n  return 1\n}\n" + program.substr(program.find("\nfn b")), "declined"},
      {"a syntax error", program + "fn (", "declined"},
      {"a file-scope if", program + "if true {\n  con q = 1\n}\n", "declined"},
      // Same-file callers were elaborated against a function's head.
      {"a head edit",
       program.substr(0, program.find("fn b")) + "fn b(x: i64) i32 {\n  return 1\n}\n" +
           program.substr(program.find("\nmut")),
       "declined"},
      // Nothing declared a name the file used: an added declaration of it must be resolved at
      // every use.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Compile(program);
    ASSERT_NE(o.ctx, nullptr);
    EXPECT_EQ(summary(ReconcileFile(*o.ctx, "main.osk", c.text)), c.want);
  }
}

TEST(Reconcile, AddedNamesThatOtherCodeMayRead) {
  const std::string program = R"(fn a() i32 {
  return helper()
}
fn b(x: T) T {
  return x
}
fn c() i32 {
  return 1
}
)";
  struct Case {
    std::string name, added, want;
  };
  const std::vector<Case> cases = {
      {"reported undefined before", "fn helper() i32 {\n  return 2\n}\n", "declined"},
      {"an implicit type parameter's name", "fn T() { }\n", "declined"},
      {"a second declaration of a name", "mut c: i32 = 1\n", "declined"},
      {"a name of the builtin scope", "fn i32() { }\n", "declined"},
      {"a new name", "fn d() i32 {\n  return 3\n}\n", "added: d; grafted: a+0 b+0 c+0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Compile(program);
    ASSERT_NE(o.ctx, nullptr);
    EXPECT_EQ(summary(ReconcileFile(*o.ctx, "main.osk", program + c.added)), c.want);
  }
}

// Grafted declarations keep their nodes and identities; new nodes get identities after the
// file's last one, also after a reload, so no identity is handed out twice in a file.
TEST(Reconcile, IdentitiesNeverRepeat) {
  const std::string program = "fn a() i32 {\n  return 1\n}\nfn b() i32 {\n  return 2\n}\n";
  Outcome o = Compile(program);
  ASSERT_NE(o.ctx, nullptr);
  transform::Context& ctx = *o.ctx;
  ast::File* before = FileByKey(ctx, "main.osk");
  ASSERT_NE(before, nullptr);
  const ast::Node* b = before->Decls[1].get();
  const ast::NodeID bID = b->NodeID();
  std::unordered_set<ast::NodeID> seen;
  ast::EachNode(before, [&](ast::Node* n) { seen.insert(n->NodeID()); });

  auto r =
      ReconcileFile(ctx, "main.osk", "fn a() i32 {\n  return 10\n}\nfn b() i32 {\n  return 2\n}\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->File->Decls[1].get(), b);
  EXPECT_EQ(b->NodeID(), bID);
  EXPECT_EQ(r->File->Decls[1]->Span.Start, 27);  // moved by the edit before it
  EXPECT_EQ(FileByKey(ctx, "main.osk"), r->File);
  ast::EachNode(r->Edited[0].get(), [&](ast::Node* n) {
    EXPECT_NE(n->NodeID(), 0u);
    EXPECT_TRUE(seen.insert(n->NodeID()).second) << "identity handed out twice";
  });

  Reloaded re = ReloadFile(ctx, "main.osk", "fn a() i32 {\n  return 3\n}\n");
  ASSERT_FALSE(re.Err.has_value());
  ASSERT_NE(re.File, nullptr);
  EXPECT_EQ(FileByKey(ctx, "main.osk"), re.File);
  EXPECT_EQ(ctx.Entry, re.File);
  ast::EachNode(re.File, [&](ast::Node* n) {
    EXPECT_TRUE(seen.insert(n->NodeID()).second) << "identity handed out twice";
  });

  Reloaded missing = ReloadFile(ctx, "nope.osk", "");
  ASSERT_TRUE(missing.Err.has_value());
  EXPECT_EQ(missing.Err->Message(), "reload nope.osk: not a loaded file");
}

// A file whose exports lost a name: each project file importing it gets one report per binding
// of that name, the earlier reports of the same import gone first.
TEST(Reconcile, RevalidateImporters) {
  Outcome o = Compile(R"(import { a, b, gone } from "./lib"
fn main() !u8 {
  return Ok(0)
}
// --- lib.osk
export con a = 1
export con b = 2
)");
  ASSERT_NE(o.ctx, nullptr);
  transform::Context& ctx = *o.ctx;
  auto unknown = [&] {
    std::string out;
    for (const transform::Diagnostic* d : ctx.Diagnostics) {
      if (d->Op() == "unknownImportMember") out += d->Message() + "; ";
    }
    return out;
  };
  ASSERT_EQ(unknown(), "\"./lib\" has no exported member \"gone\"; ");
  Reloaded re = ReloadFile(ctx, "lib.osk", "export con a = 1\ncon b = 2\n");
  ASSERT_FALSE(re.Err.has_value());
  RevalidateImporters(ctx, re.File);
  EXPECT_EQ(unknown(),
            "\"./lib\" has no exported member \"b\"; \"./lib\" has no exported member \"gone\"; ");
}

}  // namespace
}  // namespace osk::imports
