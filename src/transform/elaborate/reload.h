#pragma once
// Elaboration of what an incremental update changed: a reloaded file as a whole, or the edited
// and added top-level declarations of a reconciled one, with the same steps as the "fn-desugar"
// and "elaborate" passes over the tables of the whole program. Grafted declarations, already
// elaborated, are left as they are.
#include <vector>

#include "ast/ast.h"
#include "transform/context_fwd.h"

namespace osk::elaborate {

// Desugars, prunes and elaborates one whole file, with the file current.
void File(transform::Context& ctx, ast::File* file);

// Desugars and elaborates the listed top-level declarations of the file, with the file current;
// no compile-time pruning runs. A function declaration of the list becomes its binding, both in
// the list and in the file's declaration list.
void Decls(transform::Context& ctx, ast::File* file, std::vector<ast::Decl>& decls);

}  // namespace osk::elaborate
