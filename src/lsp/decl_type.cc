#include "lsp/decl_type.h"

#include "ast/ast.h"
#include "transform/query/engine.h"

namespace osk::lsp {

intern::Index TypeOfDecl(const query::Engine& eng, const ast::Node* n) {
  const auto* d = ast::As<ast::ValueDecl>(const_cast<ast::Node*>(n));
  if (d == nullptr) return intern::Index{};
  if (d->Type) {
    if (const intern::Index t = eng.TypeOf(d->Type.get()); t != intern::Index{}) return t;
  }
  return d->Value ? eng.TypeOf(d->Value.get()) : intern::Index{};
}

}  // namespace osk::lsp
