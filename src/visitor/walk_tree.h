#pragma once
// Walk's order for walks that meet every node of a program: the walker's Pre and Post are called
// directly (and inlined), not through the visitor's two virtual calls per node.
#include "ast/ast.h"
#include "ast/fields.h"
#include "base/arena.h"
#include "visitor/load_ahead.h"

namespace osk::visitor {

namespace tree_walk_detail {

// The children of a node but its decorators, which go first.
template <class F>
struct ChildCalls : ast::detail::ChildTraversal<ChildCalls<F>> {
  explicit ChildCalls(F& fn) : f(fn) {}
  F& f;
  void visit(ast::Node* n) { f(n); }
  void decorators(const char*, ast::DecoratorList&) {}
};

}  // namespace tree_walk_detail

// Calls f on every child of n in Walk's order: a declaration's decorators first,
// then the fields in declaration order. A child may be null.
template <class F>
[[gnu::always_inline]] inline void EachChild(ast::Node* n, F&& f) {
  if (const auto* fn = ast::As<ast::FnDecl>(n)) {
    for (ast::CallExpr* c : fn->Decorators) f(c);
  } else if (const auto* vd = ast::As<ast::ValueDecl>(n)) {
    for (ast::CallExpr* c : vd->Decorators) f(c);
  }
  tree_walk_detail::ChildCalls<F> calls(f);
  ast::detail::nodeFields(n, calls);
}

// Walk with a walker of the same hooks, not virtual (or of a final class): w.Pre(n) says whether to
// enter n's children; w.Post(n) follows them (and a Pre that said no). A walker may also have
// StepOver(c): a child it says yes to is passed by without its Pre, its Post or a call.
template <class W>
void WalkTree(W& w, ast::Node* n) {
  if (n == nullptr) return;
  PrefetchAhead(n);
  if (w.Pre(n)) {
    EachChild(n, [&w](ast::Node* c) {
      if constexpr (requires { w.StepOver(c); }) {
        if (c != nullptr && w.StepOver(c)) return;
      }
      WalkTree(w, c);
    });
  }
  w.Post(n);
}

// WalkTree over a file, each top-level declaration's bytes loaded while the one before it is
// walked: on a program larger than the caches the trees have left them since they were parsed.
template <class W>
void WalkFile(W& w, ast::File* f) {
  if (f == nullptr) return;
  PrefetchAhead(f);
  if (w.Pre(f)) EachDeclLoadingAhead(f->Decls.span(), [&w](ast::Decl d) { WalkTree(w, d.get()); });
  w.Post(f);
}

}  // namespace osk::visitor
