#include "visitor/visitor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ast/fields.h"
#include "visitor/load_ahead.h"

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

namespace {

// Two declaration ends further apart than a parser chunk (a quarter of a 64 KiB arena block) lie
// in different chunks; then `next` is taken to start this far below its end.
constexpr std::uintptr_t kNearBytes = 16 * 1024;
constexpr std::uintptr_t kAloneBytes = 4096;

// How far the last node built for a declaration reaches past its start, at most.
constexpr std::uintptr_t kLargestNode = [] {
  std::size_t m = 0;
#define SKIP_RECORDS
#define NODE(Name, Fam) m = std::max(m, sizeof(ast::Name));
#include "ast/nodes.def"
  return m;
}();

std::uintptr_t at(const ast::Node* n) { return reinterpret_cast<std::uintptr_t>(n); }

// Where the last node the parser built for a top-level declaration starts: a declaration is built
// before its value or body, a type's after its fields.
std::uintptr_t builtLast(ast::Decl d) {
  if (const auto* v = ast::As<ast::ValueDecl>(d)) {
    // fn-desugar's declaration and arrow for a function lie in another arena.
    const auto* a = ast::As<ast::ArrowExpr>(v->Value);
    if (a != nullptr && a->FnSyntax && a->Body) return at(a->Body.get());
    return std::max(at(v), at(v->Value.get()));
  }
  if (const auto* fn = ast::As<ast::FnDecl>(d)) return std::max(at(fn), at(fn->Body.get()));
  return at(d.get());
}

}  // namespace

DeclBytes BytesOfDecl(ast::Decl prev, ast::Decl next) {
  if (!next) return {};
  const std::uintptr_t hi = (builtLast(next) + kLargestNode + 63) & ~std::uintptr_t{63};
  std::uintptr_t lo = prev ? builtLast(prev) : hi;
  if (hi <= lo || hi - lo > kNearBytes) lo = hi - kAloneBytes;
  return {lo & ~std::uintptr_t{63}, hi};
}

void LoadDeclAhead(ast::Decl prev, ast::Decl next) {
  const DeclBytes b = BytesOfDecl(prev, next);
  for (std::uintptr_t p = b.Lo; p < b.Hi; p += 64)
    __builtin_prefetch(reinterpret_cast<const char*>(p));
}

}  // namespace osk::visitor
