/*
 * Tries the annotation first and falls through to the value when the annotation has no recorded
 * type.
 */
#include "lsp/decl_type.h"

#include "ast/ast.h"
#include "transform/query/engine.h"

namespace osk::lsp {

intern::Index TypeOfDecl(const query::Engine& eng, const ast::Node* n) {
  if (n == nullptr || n->kind != ast::NodeKind::ValueDecl) return intern::Index{};
  // The kind check above is what makes this unchecked cast valid.
  const auto* d = static_cast<const ast::ValueDecl*>(n);
  if (d->Type) {
    if (const intern::Index t = eng.TypeOf(d->Type.get()); t != intern::Index{}) return t;
  }
  return d->Value ? eng.TypeOf(d->Value.get()) : intern::Index{};
}

}  // namespace osk::lsp
