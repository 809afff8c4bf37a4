// Tree services over synthetic trees of growing size: the time per node must stay flat.
#include <benchmark/benchmark.h>

#include "ast/tree.h"
#include "visitor/visitor.h"

namespace {

using namespace osk::ast;

// A file of functions, each a block of `return a + b * c` statements: 8 nodes per statement.
File* buildTree(osk::Arena& a, std::int64_t nodes) {
  // With 10,000 asked, twelve full functions and the File make 9,625 nodes, and a thirteenth stops
  // after 47 rounds. Its FnDecl and Block come on top, so the tree ends at 10,003.
  const std::int64_t perFn = 100;
  std::vector<Decl> decls;
  std::int64_t made = 1;
  std::int64_t pos = 0;
  while (made < nodes) {
    auto* fn = NewNode<FnDecl>(a, {pos, pos + 10});
    fn->Name = "f";
    auto* body = NewNode<Block>(a, {pos, pos + 10});
    std::vector<Stmt> stmts;
    // The size is tested before each round, so the last round may overshoot by up to seven nodes.
    // One round makes six nodes for the return and two for the literal statement.
    for (std::int64_t i = 0; i < perFn && made < nodes; ++i, made += 8, pos += 10) {
      // Spans follow the text `a + b * c`: with pos 0, a is 0 to 1, b is 4 to 5, c is 8 to 9, the
      // product 4 to 9 and the sum 0 to 9.
      auto* mul = NewNode<BinaryExpr>(a, {pos + 4, pos + 9});
      mul->Op = osk::token::Kind::Star;
      auto* b = NewNode<Ident>(a, {pos + 4, pos + 5});
      b->Name = "b";
      auto* c = NewNode<Ident>(a, {pos + 8, pos + 9});
      c->Name = "c";
      mul->LHS = b;
      mul->RHS = c;
      auto* add = NewNode<BinaryExpr>(a, {pos, pos + 9});
      add->Op = osk::token::Kind::Plus;
      auto* av = NewNode<Ident>(a, {pos, pos + 1});
      av->Name = "a";
      add->LHS = av;
      add->RHS = mul;
      auto* ret = NewNode<ReturnStmt>(a, {pos, pos + 9});
      ret->Value = add;
      auto* es = NewNode<ExprStmt>(a, {pos, pos + 9});
      es->Expr = NewNode<IntLit>(a, {pos, pos + 1});
      stmts.push_back(ret);
      stmts.push_back(es);
    }
    body->Stmts = MakeList(a, stmts);
    fn->Body = body;
    decls.push_back(fn);
    made += 2;
  }
  auto* f = NewNode<File>(a, {0, pos});
  f->Decls = MakeList(a, decls);
  return f;
}

// Serves both as the work timed in BM_EachNode and as the item count of the other benchmarks,
// since the tree is slightly larger than the size asked for.
std::int64_t countNodes(Node* root) {
  std::int64_t n = 0;
  EachNode(root, [&](Node*) { ++n; });
  return n;
}

void BM_EachNode(benchmark::State& state) {
  osk::Arena a;
  File* f = buildTree(a, state.range(0));
  const std::int64_t n = countNodes(f);
  for (auto _ : state) benchmark::DoNotOptimize(countNodes(f));
  state.SetItemsProcessed(state.iterations() * n);
}

struct Counter : osk::visitor::Visitor {
  std::int64_t n = 0;
  bool Pre(Node*) override { return ++n, true; }
  void Post(Node*) override {}
};

void BM_Walk(benchmark::State& state) {
  osk::Arena a;
  File* f = buildTree(a, state.range(0));
  const std::int64_t n = countNodes(f);
  for (auto _ : state) {
    Counter c;
    osk::visitor::Walk(c, f);
    benchmark::DoNotOptimize(c.n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Clone(benchmark::State& state) {
  osk::Arena a;
  File* f = buildTree(a, state.range(0));
  const std::int64_t n = countNodes(f);
  for (auto _ : state) {
    // A new arena per iteration keeps the copies from piling up; making and destroying it is part
    // of the measured time.
    osk::Arena out;
    benchmark::DoNotOptimize(Clone(out, f));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ShiftSpans(benchmark::State& state) {
  osk::Arena a;
  File* f = buildTree(a, state.range(0));
  const std::int64_t n = countNodes(f);
  // The shift alternates between 1 and -1, so positions do not drift however many iterations run.
  std::int64_t delta = 1;
  for (auto _ : state) {
    ShiftSpans(f, delta);
    delta = -delta;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AssignIDs(benchmark::State& state) {
  osk::Arena a;
  File* f = buildTree(a, state.range(0));
  const std::int64_t n = countNodes(f);
  for (auto _ : state) {
    // Identities are cleared so that each iteration numbers the tree from the same blank state.
    // This extra traversal is inside the timed region and counts in the figure.
    EachNode(f, [](Node* x) { x->Identity = {}; });
    IDGen g(1);
    AssignIDs(f, g);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

#define SIZES ->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_EachNode) SIZES;
BENCHMARK(BM_Walk) SIZES;
BENCHMARK(BM_Clone) SIZES;
BENCHMARK(BM_ShiftSpans) SIZES;
BENCHMARK(BM_AssignIDs) SIZES;

}  // namespace
