#include "visitor/visitor.h"

#include "ast/fields.h"

namespace osk::visitor {
namespace {

using ast::detail::nodeFields;

// Walks the children of one node except its decorators, which go first.
struct Children : ast::detail::ChildTraversal<Children> {
  explicit Children(Visitor& visitor) : v(visitor) {}
  Visitor& v;

  void visit(ast::Node* n) { Walk(v, n); }
  void decorators(const char*, ast::DecoratorList&) {}
};

void walkDecorators(Visitor& v, const ast::DecoratorList& decorators) {
  for (ast::CallExpr* c : decorators) Walk(v, c);
}

}  // namespace

void Walk(Visitor& v, ast::Node* n) {
  if (n == nullptr) return;
  PrefetchAhead(n);
  if (v.Pre(n)) {
    if (const auto* fn = ast::As<ast::FnDecl>(n)) walkDecorators(v, fn->Decorators);
    if (const auto* vd = ast::As<ast::ValueDecl>(n)) walkDecorators(v, vd->Decorators);
    Children children(v);
    nodeFields(n, children);
  }
  v.Post(n);
}

}  // namespace osk::visitor
