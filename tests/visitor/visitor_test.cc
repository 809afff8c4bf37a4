/*
 * Checks the order in which the shared walk meets the nodes of small syntax trees built by hand in
 * an arena, without the parser. A recorder logs every Pre and counts every Post, and each test
 * compares the log with the full expected sequence, so a missing, extra or misplaced child fails
 * it. The cases cover decorators, absent and skipped children, lists of records, and children
 * replaced while the walk is under way.
 */
#include "visitor/visitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace osk::visitor {
namespace {

using namespace osk::ast;

template <class T>
T* mk(Arena& a) {
  return NewNode<T>(a);
}

Ident* ident(Arena& a, std::string_view name) {
  auto* id = mk<Ident>(a);
  id->Name = name;
  return id;
}

// Records "Kind" or "Kind:name" for every Pre; `skip` kinds get no children.
struct Recorder : Visitor {
  std::vector<std::string> pre;
  int posts = 0;
  // No test here builds a File node, so the default skips nothing.
  NodeKind skip = NodeKind::File;
  std::function<void(Node*)> onPre;

  bool Pre(Node* n) override {
    std::string s(KindName(n->kind));
    if (auto* id = As<Ident>(n)) s += ":" + std::string(id->Name);
    pre.push_back(s);
    // The entry is logged before the hook runs, so a hook that changes the tree affects only what
    // is met below this node.
    if (onPre) onPre(n);
    return n->kind != skip;
  }
  void Post(Node*) override { ++posts; }
};

FnDecl* fnWithDecorator(Arena& a) {
  auto* fn = mk<FnDecl>(a);
  Param p;
  p.Name = "x";
  p.Type = ident(a, "T");
  std::vector<Param> params{p};
  fn->Params = MakeList(a, params);
  fn->Return = ident(a, "R");
  fn->Body = mk<Block>(a);
  auto* dec = mk<CallExpr>(a);
  dec->Callee = ident(a, "d");
  std::vector<CallExpr*> decs{dec};
  // Decorators are set last here but must come first in the log, so the expected order cannot come
  // from the order of assignment.
  fn->Decorators = MakeList(a, decs);
  return fn;
}

TEST(Walk, DecoratorsFirst) {
  Arena a;
  Recorder r;
  FnDecl* fn = fnWithDecorator(a);
  Walk(r, fn);
  EXPECT_EQ(r.pre, (std::vector<std::string>{"FnDecl", "CallExpr", "Ident:d", "Param", "Ident:T",
                                             "Ident:R", "Block"}));
  // One Post for each of the seven Pre calls above.
  EXPECT_EQ(r.posts, 7);

  // The same function as a binding of an arrow value.
  auto* vd = mk<ValueDecl>(a);
  auto* arrow = mk<ArrowExpr>(a);
  // Both trees share the parameter, return, body and decorator nodes. Only the head differs:
  // ValueDecl and ArrowExpr stand in for FnDecl, which gives eight entries, with the decorator
  // still ahead of the arrow.
  arrow->Params = fn->Params;
  arrow->Return = fn->Return;
  arrow->Body = fn->Body;
  vd->Value = arrow;
  vd->Decorators = fn->Decorators;
  Recorder r2;
  Walk(r2, vd);
  EXPECT_EQ(r2.pre, (std::vector<std::string>{"ValueDecl", "CallExpr", "Ident:d", "ArrowExpr",
                                              "Param", "Ident:T", "Ident:R", "Block"}));
}

TEST(Walk, SkipsAndAbsentChildren) {
  Arena a;
  Recorder none;
  // A null root gets neither Pre nor Post.
  Walk(none, nullptr);
  EXPECT_TRUE(none.pre.empty());
  EXPECT_EQ(none.posts, 0);

  // No else branch is set, and an absent child must leave no entry.
  auto* ifs = mk<IfStmt>(a);
  ifs->Cond = ident(a, "c");
  ifs->Then = mk<Block>(a);
  Recorder r;
  Walk(r, ifs);
  EXPECT_EQ(r.pre, (std::vector<std::string>{"IfStmt", "Ident:c", "Block"}));

  Recorder skip;
  skip.skip = NodeKind::IfStmt;
  Walk(skip, ifs);
  EXPECT_EQ(skip.pre, (std::vector<std::string>{"IfStmt"}));
  // Declining a node in Pre drops its children, but its own Post still comes.
  EXPECT_EQ(skip.posts, 1);
}

TEST(Walk, RecordsAndLists) {
  Arena a;
  auto* lit = mk<StructLit>(a);
  lit->Type = ident(a, "P");
  auto* k = mk<ComputedName>(a);
  k->Operand = ident(a, "k");
  auto* one = mk<IntLit>(a);
  one->Value = "1";
  auto* two = mk<IntLit>(a);
  two->Value = "2";
  // The first field has a plain name, the second a computed one. The fields themselves leave no
  // entry; a computed name is met before its value, and a null one is passed over.
  std::vector<StructLitField> fields{{{}, "x", {}, nullptr, one}, {{}, "", {}, k, two}};
  lit->Fields = MakeList(a, fields);
  Recorder r;
  Walk(r, lit);
  EXPECT_EQ(r.pre, (std::vector<std::string>{"StructLit", "Ident:P", "IntLit", "ComputedName",
                                             "Ident:k", "IntLit"}));

  auto* ee = mk<ErrorExpr>(a);
  // Unlike the literal's fields, variants are nodes held by value in the list, so even two default
  // ones are logged, ahead of the messages.
  std::vector<Variant> members(2);
  ee->Members = MakeList(a, members);
  std::vector<Expr> msgs{ident(a, "m1"), ident(a, "m2")};
  ee->Messages = MakeList(a, msgs);
  Recorder r2;
  Walk(r2, ee);
  EXPECT_EQ(r2.pre,
            (std::vector<std::string>{"ErrorExpr", "Variant", "Variant", "Ident:m1", "Ident:m2"}));
}

TEST(Walk, PreMayReplaceChildren) {
  Arena a;
  auto* block = mk<Block>(a);
  auto* es = mk<ExprStmt>(a);
  es->Expr = ident(a, "old");
  std::vector<Stmt> stmts{es};
  block->Stmts = MakeList(a, stmts);
  auto* replacement = mk<ExprStmt>(a);
  replacement->Expr = ident(a, "new");

  Recorder r;
  r.onPre = [&](Node* n) {
    // The slot is overwritten after the block's Pre has begun but before its children are read, so
    // "old" must never show up in the log.
    if (auto* b = As<Block>(n)) b->Stmts[0] = replacement;
  };
  Walk(r, block);
  EXPECT_EQ(r.pre, (std::vector<std::string>{"Block", "ExprStmt", "Ident:new"}));
}

}  // namespace
}  // namespace osk::visitor
