/*
 * Builds small syntax trees by hand, some sound and some broken, and compares the problems Verify
 * lists with the exact lines wanted; an empty text means a sound tree. Nodes are made by mk in an
 * arena the caller owns, and decorated and cfn build the shapes that several cases vary by one
 * span. Nodes live in that arena, so a tree has to be checked before its arena goes; each case is
 * therefore a builder that is handed a fresh arena, not a finished tree. The second test covers
 * depth and the limit on the number of problems.
 */
#include "ast/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ast/ast.h"

namespace osk::ast {
namespace {

template <class T>
T* mk(Arena& a, std::int64_t start, std::int64_t end) {
  return NewNode<T>(a, {start, end});
}

// Joins the problems with newlines in the order given, so a wanted text pins their number and
// order as well as their wording.
std::string verify(const Node* root) {
  std::string out;
  for (const std::string& p : Verify(root)) out += (out.empty() ? "" : "\n") + p;
  return out;
}

// `fn f(x) {}` at 10..22, decorated with a call at `deco`, inside a file of 0..30.
File* decorated(Arena& a, token::Span deco) {
  auto* fn = mk<FnDecl>(a, 10, 22);
  fn->NameSpan = {13, 14};
  Param p;
  p.Span = {15, 16};
  fn->Params = MakeList(a, std::vector<Param>{p});
  fn->Body = mk<Block>(a, 18, 22);
  // In the sound cases the decorator starts before the FnDecl's own 10..22, so only the root's
  // 0..30 holds both.
  fn->Decorators = MakeList(a, std::vector<CallExpr*>{mk<CallExpr>(a, deco.Start, deco.End)});
  auto* f = mk<File>(a, 0, 30);
  f->Decls = MakeList(a, std::vector<Decl>{fn});
  return f;
}

// `c_fn f(x: T)` at 0..6 (it ends at its name), its parameter at `param`, in a root of 0..root.
File* cfn(Arena& a, token::Span param, std::int64_t root) {
  auto* fn = mk<CFnDecl>(a, 0, 6);
  fn->NameSpan = {5, 6};
  Param p;
  p.Span = param;
  fn->Params = MakeList(a, std::vector<Param>{p});
  auto* f = mk<File>(a, 0, root);
  f->Decls = MakeList(a, std::vector<Decl>{fn});
  return f;
}

TEST(Verify, ReportsWhatBroke) {
  const struct {
    const char* name;
    // The lambdas return different node types; std::function converts each result to Node*, which
    // a plain function pointer type would not accept.
    std::function<Node*(Arena&)> build;
    const char* want;
  } cases[] = {
      {"nested spans and a shared operand are sound",
       [](Arena& a) {
         auto* b = mk<BinaryExpr>(a, 0, 5);
         // One Ident is reached twice but never from below itself, so sharing is no cycle.
         b->LHS = b->RHS = mk<Ident>(a, 0, 1);
         return b;
       },
       ""},
      {"a child outside its parent",
       [](Arena& a) {
         auto* b = mk<BinaryExpr>(a, 0, 5);
         // The start at 4 lies inside 0..5 and only the end at 9 leaves it. RHS stays unset and
         // adds no line.
         b->LHS = mk<Ident>(a, 4, 9);
         return b;
       },
       "BinaryExpr @0..5: LHS Ident @4..9 lies outside its parent"},
      {"an unordered span",
       [](Arena& a) {
         auto* u = mk<UnaryExpr>(a, 0, 9);
         // Both ends lie within 0..9, so the one line wanted is about the order of the ends, not
         // about the parent.
         u->Operand = mk<Ident>(a, 5, 3);
         return u;
       },
       "Ident @5..3: span is not an ordered range"},
      {"span fields lie in the node; an unset one is absent",
       [](Arena& a) {
         auto* fe = mk<FieldExpr>(a, 0, 5);
         // The end at 7 passes the FieldExpr's 5 but not the ValueDecl's 9: a span field is held
         // to its own node, not to an outer one.
         fe->NameSpan = {4, 7};
         auto* v = mk<ValueDecl>(a, 0, 9);
         v->Value = fe;  // NameSpan {0,0}: a pattern declaration has no name
         return v;
       },
       "FieldExpr @0..5: NameSpan @4..7 lies outside the node"},
      {"records: their spans and nodes lie in the node that holds them",
       [](Arena& a) {
         auto* lit = mk<StructLit>(a, 10, 20);
         StructLitField f;
         // The record's own span fits in 10..20 and adds no line. NameSpan starts too early and
         // Value ends too late, and both are reported under the StructLit, with the record's index
         // in the path.
         f.Span = {12, 18};
         f.NameSpan = {2, 3};
         f.Value = mk<Ident>(a, 15, 25);
         lit->Fields = MakeList(a, std::vector<StructLitField>{f});
         return lit;
       },
       "StructLit @10..20: Fields[0].NameSpan @2..3 lies outside the node\n"
       "StructLit @10..20: Fields[0].Value Ident @15..25 lies outside its parent"},
      {"a family-typed field holds a node of another family",
       [](Arena& a) {
         auto* v = mk<ValueDecl>(a, 0, 9);
         auto* t = mk<Ident>(a, 1, 2);
         v->Type = t;
         // Only the tag changes, after the pointer was stored as an Ident, so the tree is wrong in
         // a way the C++ types do not show.
         t->kind = NodeKind::ReturnStmt;
         return v;
       },
       "ValueDecl @0..9: Type holds ReturnStmt, which is no Type"},
      {"a field of one node type, an inline node and a family field hold another kind",
       [](Arena& a) {
         auto* d = mk<CallDecl>(a, 0, 9);
         d->Call = mk<CallExpr>(a, 0, 9);
         d->Call->kind = NodeKind::Ident;
         auto* fn = mk<FnDecl>(a, 0, 20);
         Param p;
         p.Span = {3, 4};
         // Set before the list is built, because the vector takes a copy of p.
         p.kind = NodeKind::Field;
         fn->Params = MakeList(a, std::vector<Param>{p});
         auto* decls = mk<IfDecl>(a, 0, 20);
         // The order here gives the order of the wanted lines: the CallDecl first, then the
         // FnDecl. The list refers to fn, so the Body set afterwards is still seen.
         decls->Then = MakeList(a, std::vector<Decl>{d, fn});
         fn->Body = mk<Ident>(a, 5, 6);
         fn->Body->kind = NodeKind::BadDecl;
         return decls;
       },
       "CallDecl @0..9: Call holds Ident where a CallExpr belongs\n"
       "FnDecl @0..20: Params[0] holds Field where a Param belongs\n"
       "FnDecl @0..20: Body holds BadDecl, which is no Expr"},
      {"a garbage kind is reported and not read",
       [](Arena& a) {
         auto* u = mk<UnaryExpr>(a, 0, 9);
         u->Operand = mk<Ident>(a, 1, 2);
         u->Operand->kind = static_cast<NodeKind>(200);
         return u;
       },
       "UnaryExpr @0..9: Operand holds a node of unknown kind 200"},
      {"two nodes with one identity; unstamped nodes share 0 freely",
       [](Arena& a) {
         auto* t = mk<TupleExpr>(a, 0, 9);
         std::vector<Expr> elems{mk<Ident>(a, 1, 2), mk<Ident>(a, 3, 4), mk<Ident>(a, 5, 6),
                                 mk<Ident>(a, 7, 8)};
         // The second and fourth elements keep 0 and do not clash. Of the two stamped 7, the later
         // one is reported and names the earlier.
         elems[0]->Identity.ID = 7;
         elems[2]->Identity.ID = 7;
         t->Elems = MakeList(a, elems);
         return t;
       },
       "Ident @5..6: NodeID 7 also stamps Ident @1..2"},
      {"a node that is its own ancestor",
       [](Arena& a) {
         auto* b = mk<Block>(a, 0, 9);
         auto* s = mk<ExprStmt>(a, 1, 8);
         // Closes the loop: b holds s and s holds b. The walk meets b again beneath 1..8, which
         // 0..9 does not fit, so a span line comes along with the ancestor line.
         s->Expr = b;
         b->Stmts = MakeList(a, std::vector<Stmt>{s});
         return b;
       },
       "ExprStmt @1..8: Expr Block @0..9 lies outside its parent\n"
       "ExprStmt @1..8: Expr Block @0..9 is its own ancestor"},
      {"decorators stand above their declaration",
       [](Arena& a) {
         return decorated(a, {2, 8});
       },
       ""},
      {"a decorator whose ')' is missing ends with the declaration's keyword",
       [](Arena& a) {
         return decorated(a, {2, 12});
       },
       ""},
      {"but never reaches its name",
       [](Arena& a) {
         // The name starts at 13, so the end at 12 above passes and 14 does not.
         return decorated(a, {2, 14});
       },
       "FnDecl @10..22: Decorators[0] CallExpr @2..14 does not precede its declaration"},
      {"nor starts inside it",
       [](Arena& a) {
         return decorated(a, {12, 13});
       },
       "FnDecl @10..22: Decorators[0] CallExpr @12..13 does not precede its declaration"},
      {"a c_fn's parameters may run past its name, where it ends",
       [](Arena& a) {
         return cfn(a, {7, 11}, 12);
       },
       ""},
      {"but not before its start, nor out of the root",
       [](Arena& a) {
         // 14 passes the root's end at 12, where the 11 above stays inside it.
         return cfn(a, {7, 14}, 12);
       },
       "CFnDecl @0..6: Params[0] Param @7..14 lies outside the root"},
  };
  for (const auto& c : cases) {
    Arena a;
    EXPECT_EQ(verify(c.build(a)), c.want) << c.name;
  }
  EXPECT_EQ(verify(nullptr), "");
}

TEST(Verify, DeepTreesUseNoStackAndFloodsAreCut) {
  // Far deeper than any recursive walk survives; the parser's limits stay well below.
  Arena a;
  const int n = 300000;
  Ident* leaf = mk<Ident>(a, n, n + 1);
  Expr e = leaf;
  // Builds from the leaf outwards: node i spans i..n+1 and holds node i+1, so every span nests and
  // the finished root starts at 0.
  for (int i = n - 1; i >= 0; --i) {
    auto* u = mk<UnaryExpr>(a, i, n + 1);
    u->Operand = e;
    e = u;
  }
  EXPECT_EQ(verify(e.get()), "");
  // Breaks only the deepest node; its line shows that the walk gets through all 300000 parents.
  leaf->Span = {n + 1, n};
  EXPECT_EQ(verify(e.get()), "Ident @300001..300000: span is not an ordered range");

  std::vector<Expr> bad;
  // Each of these lies outside the tuple's 0..10, which makes 100 problems for a list that ends at
  // 20.
  for (int i = 0; i < 100; ++i) bad.push_back(mk<Ident>(a, 20, 30));
  auto* t = mk<TupleExpr>(a, 0, 10);
  t->Elems = MakeList(a, bad);
  EXPECT_EQ(Verify(t).size(), 20u);
}

}  // namespace
}  // namespace osk::ast
