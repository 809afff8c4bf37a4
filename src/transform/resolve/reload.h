#pragma once
// Name resolution of what an incremental update changed, over the symbols and scopes of the
// whole program: a reloaded file as a whole (File), the edited and added declarations of a
// reconciled one over that file's existing scopes (Decls), and the imported names of the files
// that import a changed one (RehoistImports). Symbols of edited declarations are kept, so what
// unchanged code resolved stays bound to them; their declarations and values are renewed.
#include <span>

#include "ast/ast.h"
#include "transform/context_fwd.h"

namespace osk::resolve {

// Resolves one whole file in new scopes. Its C declarations enter the C namespace; when the file
// replaced `replaced`, that tree's C declarations leave CFnDecls first and the C namespace's
// symbols of them are given the new tree's declarations of the same names.
void File(transform::Context& ctx, ast::File* file, ast::File* replaced = nullptr);

// Moves the file and method scopes of `oldTree` to `newTree`, reports the duplicate names of
// `newTree`'s declarations, and resolves the edited and added declarations of `newTree` in them,
// each seeing the file-scope bindings declared before it as a walk of the whole file would. Each
// edited declaration takes the place of its replaced partner (same position) in the symbol that
// named it and in the method lists. Nothing happens when the old tree has no scopes.
void Decls(transform::Context& ctx, ast::File* oldTree, ast::File* newTree,
           std::span<const ast::Decl> edited, std::span<const ast::Decl> replaced,
           std::span<const ast::Decl> added, std::span<const ast::Decl> removed);

// Binds the file's imported names again: its method scope loses every method and gets the
// implicit methods of each ordinary import again, in import order.
void RehoistImports(transform::Context& ctx, ast::File* file);

// Puts `now` in the place of `was` in every method list of the scope (where it is not already).
void ReplaceMethod(transform::Scope* scope, const ast::ValueDecl* was, ast::ValueDecl* now);

}  // namespace osk::resolve
