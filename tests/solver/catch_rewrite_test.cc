// The catch rewrite: each catch and try of a processed frame becomes a two-arm switch over its
// subject, stored as its substitute (in the instance's overlays, and the context's where the
// frame stands for every use), with its binders, symbols and parent links, and typed in the
// frame's environment.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catchdef_util.h"
#include "solved_program.h"
#include "transform/symbols.h"

namespace osk::solver {
namespace {

using testing::Walked;

// The rewritten form of a catch (with the type recorded for the switch), or "not rewritten".
std::string rewritten(const Walked& w, const transform::Overlays& ov, ast::CatchExpr* c) {
  auto it = ov.CatchSubst.find(c);
  if (it == ov.CatchSubst.end()) return "not rewritten";
  auto t = ov.NodeType.find(it->second->NodeID());
  return w.render(it->second.get(), c->NodeID()) + " : " +
         (t == ov.NodeType.end() ? "untyped" : w.fmt(t->second));
}

TEST(CatchRewrite, EachFormBecomesASwitchOverItsSubject) {
  Walked w(R"(enum Opt {
  Some(i32),
  None,
}
fn h(e: bool) i32 { return 0 }
fn h0() i32 { return 1 }
fn f(o: ?i32, r: Result(bool, i32), u: Opt) Result(bool, i32) {
  con a = try r
  con b = try o
  con c = o catch 5
  con d = r catch h
  con e = o catch h0
  con g = r catch { 7 }
  con k = o catch { 8 }
  con m = u catch 9
  return Ok(a)
}
)");
  const std::vector<std::pair<std::string, std::string>> want = {
      // A propagated failure returns the failure variant, with its payload when it has one.
      {"try r", "switch `r` { Ok($q#v): $q#v; Err($q#e): { return Err($q#e) }; } : i32"},
      {"try o", "switch `o` { Some($q#v): $q#v; None: { return None }; } : i32"},
      // A plain default is the failure arm's value; a function is called with the payload.
      {"o catch 5", "switch `o` { Some($q#v): $q#v; None: `5`; } : i32"},
      {"r catch h", "switch `r` { Ok($q#v): $q#v; Err($q#e): `h`($q#e); } : i32"},
      {"o catch h0", "switch `o` { Some($q#v): $q#v; None: `h0`(); } : i32"},
      // A block is the failure arm's body itself; the payload is not bound.
      {"r catch { 7 }", "switch `r` { Ok($q#v): $q#v; Err(_): `{ 7 }`; } : i32"},
      {"o catch { 8 }", "switch `o` { Some($q#v): $q#v; None: `{ 8 }`; } : i32"},
      // A user enum with the same variant names is no Optional.
      {"u catch 9", "not rewritten"},
  };
  for (const auto& [text, form] : want) {
    EXPECT_EQ(rewritten(w, w.ctx(), w.find<ast::CatchExpr>(text)), form) << text;
  }
  EXPECT_TRUE(w.ctx().Diagnostics.empty());
}

TEST(CatchRewrite, BindersSymbolsAndParentLinks) {
  Walked w(R"(fn f(r: Result(bool, i32)) Result(bool, i32) {
  con g = () Result(bool, i32) => {
    con x = try r
    return Ok(x)
  }
  return g()
}
)");
  ast::CatchExpr* c = w.find<ast::CatchExpr>("try r");
  auto* sw = ast::As<ast::SwitchStmt>(w.ctx().CatchSubst.at(c));
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->Subject.get(), c->Subject.get());  // shared, not copied
  ASSERT_EQ(sw->Arms.size(), 2u);
  EXPECT_EQ(sw->Span, c->Span);

  // The synthesized nodes are stamped from the catch's file.
  ast::NodeID last = 0;
  ast::EachNode(sw, [&](ast::Node* n) {
    EXPECT_NE(n->NodeID(), 0u) << ast::KindName(n->kind);
    EXPECT_EQ(ast::FileOf(n->NodeID()), ast::FileOf(c->NodeID()));
    if (!w.own(n)) {
      EXPECT_EQ(n->Span, c->Span);
      last = std::max(last, n->NodeID());
    }
  });
  EXPECT_GT(last, c->NodeID());

  // Each binder: its match path into the variant, one local symbol for binder and uses.
  auto* okPat = ast::As<ast::CallPattern>(sw->Arms[0].Pattern);
  auto* errPat = ast::As<ast::CallPattern>(sw->Arms[1].Pattern);
  ASSERT_TRUE(okPat != nullptr && errPat != nullptr);
  auto* v = ast::As<ast::BindPattern>(okPat->Args[0]);
  auto* e = ast::As<ast::BindPattern>(errPat->Args[0]);
  ASSERT_TRUE(v != nullptr && e != nullptr);
  auto* vUse = ast::As<ast::Ident>(ast::As<ast::ExprStmt>(sw->Arms[0].Body)->Expr);
  auto* ret = ast::As<ast::ReturnStmt>(ast::As<ast::Block>(sw->Arms[1].Body)->Stmts[0]);
  auto* r = ast::As<ast::CallExpr>(ret->Value);
  ASSERT_TRUE(vUse != nullptr && r != nullptr);
  auto* eUse = ast::As<ast::Ident>(r->Args[0]);
  const std::vector<std::tuple<ast::BindPattern*, ast::Ident*, std::string>> binders = {
      {v, vUse, "Ok"}, {e, eUse, "Err"}};
  for (const auto& [binder, use, variant] : binders) {
    const MatchBindInfo& info = w.a->matchBind.at(binder->NodeID());
    EXPECT_EQ(info.subject.get(), c->Subject.get());
    EXPECT_FALSE(info.typeNode || info.iterable);
    ASSERT_EQ(info.path.size(), 1u);
    EXPECT_EQ(info.path[0].variant, variant);
    EXPECT_EQ(info.path[0].index, 0);
    EXPECT_TRUE(info.path[0].field.empty() && !info.path[0].tuple);
    transform::Symbol* sym = w.ctx().Symbols.Of.at(binder);
    EXPECT_EQ(sym->Name, binder->Name);
    EXPECT_EQ(sym->Kind, transform::SymLocal);
    EXPECT_EQ(sym->Decl, binder);
    EXPECT_EQ(w.ctx().Symbols.Of.at(use), sym);
  }

  // The switch takes the catch's place; the returned failure is typed against the closure.
  const ParentLink* own = w.a->parentOf(c->NodeID());
  const ParentLink* taken = w.a->parentOf(sw->NodeID());
  ASSERT_TRUE(own != nullptr && taken != nullptr);
  EXPECT_EQ(taken->role, roleDeclValue);
  EXPECT_EQ(taken->parent, own->parent);
  const ParentLink* rl = w.a->parentOf(r->NodeID());
  ASSERT_NE(rl, nullptr);
  EXPECT_EQ(rl->role, roleReturnValue);
  EXPECT_EQ(rl->parent, w.find<ast::ArrowExpr>("() Result(bool, i32) => {"));
  const ParentLink* el = w.a->parentOf(eUse->NodeID());
  ASSERT_NE(el, nullptr);
  EXPECT_EQ(el->role, roleCallArg);
  EXPECT_EQ(el->parent, r);
  EXPECT_EQ(el->index, 0);

  // The arms are typed in the frame: the payload, the failure payload, the returned failure.
  const auto typeOf = [&](const ast::Node* n) { return w.fmt(w.ctx().NodeType.at(n->NodeID())); };
  EXPECT_EQ(typeOf(vUse), "i32");
  EXPECT_EQ(typeOf(eUse), "bool");
  EXPECT_EQ(typeOf(r), "Result(bool, i32)");

  // Rewriting again makes fresh nodes under the same binder names; only a propagation of a
  // payload hands back an extra expression, the error binder's use.
  const std::optional<CatchRewrite> again = w.a->desugarCatch(c, emptyEnv, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->sw, sw);
  EXPECT_GT(again->sw->NodeID(), last);
  EXPECT_EQ(w.render(again->sw, c->NodeID()), w.render(sw, c->NodeID()));
  auto* againRet = ast::As<ast::ReturnStmt>(ast::As<ast::Block>(again->sw->Arms[1].Body)->Stmts[0]);
  EXPECT_EQ(again->extra.get(), ast::As<ast::CallExpr>(againRet->Value)->Args[0].get());
  EXPECT_EQ(w.a->parentOf(againRet->Value->NodeID()), nullptr);  // no enclosing arrow given
}

TEST(CatchRewrite, AGenericInstanceKeepsItsSubstituteToItself) {
  Walked w(R"(fn g(known T: type, o: ?T) ?T {
  con a = try o
  return Some(a)
}
fn plain(o: ?i32) ?i32 {
  con a = try o
  return Some(a)
}
fn main() {
  g(i32, None)
  g(bool, None)
  plain(None)
}
)");
  ast::CatchExpr* generic = w.find<ast::CatchExpr>("try o");
  ast::CatchExpr* nonGeneric = nullptr;
  for (const auto& [id, n] : w.byID) {
    if (auto* c = ast::As<ast::CatchExpr>(n); c != nullptr && c != generic) nonGeneric = c;
  }
  ASSERT_NE(nonGeneric, nullptr);
  EXPECT_FALSE(w.ctx().CatchSubst.contains(generic));
  EXPECT_EQ(rewritten(w, w.ctx(), nonGeneric),
            "switch `o` { Some($q#v): $q#v; None: { return None }; } : i32");

  // Each instance has its own switch, typed in its environment, under the same binder names.
  std::vector<std::string> forms;
  std::vector<const ast::Node*> switches;
  for (const auto& [key, inst] : w.ctx().Monomorphs) {
    if (inst->Decl == nullptr || inst->Decl->Name != "g") continue;
    forms.push_back(rewritten(w, *inst, generic));
    switches.push_back(inst->CatchSubst.at(generic).get());
  }
  std::sort(forms.begin(), forms.end());
  EXPECT_EQ(forms, (std::vector<std::string>{
                       "switch `o` { Some($q#v): $q#v; None: { return None }; } : bool",
                       "switch `o` { Some($q#v): $q#v; None: { return None }; } : i32"}));
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_NE(switches[0]->NodeID(), switches[1]->NodeID());
}

// Enums made by hand: the rewrite reads only the variants of an instance of the well-known
// declarations.
TEST(CatchRewrite, VariantPayloadsDecideTheRewrite) {
  testing::Solved s(R"(fn f(x: i32) i32 {
  con a = try x
  return 0
}
)",
                    false);
  Analyzer& a = *s.a;
  ast::CatchExpr* c = s.find<ast::CatchExpr>("try x");
  const Index i32 = a.i32();
  const Index b = a.prim(intern::PrimBool);
  struct Case {
    std::vector<intern::VariantEntry> variants;
    std::string form;
  };
  const std::vector<Case> cases = {
      // Two payloads of the failure: matched with one wildcard, returned bare.
      {{{"Ok", {i32}}, {"Err", {b, b}}}, "switch `x` { Ok($q#v): $q#v; Err(_): { return Err }; }"},
      // Of several failure variants the last is taken.
      {{{"Ok", {i32}}, {"Err", {b}}, {"Gone", {}}},
       "switch `x` { Ok($q#v): $q#v; Gone: { return Gone }; }"},
      // A success variant with two payloads, or none at all, or no failure variant: none.
      {{{"Ok", {i32, i32}}, {"Err", {b}}}, "not rewritten"},
      {{{"Err", {b}}}, "not rewritten"},
      {{{"Ok", {i32}}}, "not rewritten"},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& k = cases[n];
    // Instances are interned by their arguments: one argument list per case.
    const std::vector<Index> args(n + 1, b);
    intern::OriginKey o{intern::OriginInstance, nullptr, s.ctx().WellKnown.Result,
                        s.pool().SeqIntern(args)};
    const Index t = s.pool().Intern(intern::EnumType{o, k.variants});
    // A fresh analyzer per case: the subject's type is memoised.
    s.a = NewAnalyzer(s.ctx());
    s.a->sol->Add(
        std::make_unique<testing::Probe>(Key{KindType, c->Subject->NodeID(), {}, emptyEnv},
                                         [t](Analyzer&) { return Step::Done(answerOf(t)); }));
    (void)s.a->sol->Run();
    const std::optional<CatchRewrite> rw = s.a->desugarCatch(c, emptyEnv, nullptr);
    std::string got = "not rewritten";
    if (rw) got = testing::RenderRewrite(s.o.ctx, rw->sw, c->NodeID());
    EXPECT_EQ(got, k.form);
  }
}

}  // namespace
}  // namespace osk::solver
