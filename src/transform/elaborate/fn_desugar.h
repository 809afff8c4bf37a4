#pragma once
// The "fn-desugar" pass: every function declaration becomes a named binding of an arrow value
// (a ValueDecl of kind DeclType whose Value is an ArrowExpr with FnSyntax set), the one shape
// of functions that later passes handle, and an arrow bound directly by a named binding gets
// that name. The parts of a function move over with their nodes and identities; the two new
// nodes are unstamped and live in the given arena. Reports nothing and never fails.
#include <memory>

#include "ast/ast.h"
#include "base/arena.h"

namespace osk::pipeline {
class Pass;
}
namespace osk::transform {
struct DeclShapes;
}

namespace osk::elaborate {

// The pass named "fn-desugar": DesugarFnDecls on every file, with the file current.
std::unique_ptr<pipeline::Pass> FnDesugarPass();

// Rewrites the whole file in place: its declarations, the bodies of file-scope `if` and `for`
// declarations and the statements of every block, to any depth. Running it again changes nothing.
// With shapes, notes what each top-level declaration it leaves holds.
void DesugarFnDecls(Arena& arena, ast::File* file, transform::DeclShapes* shapes = nullptr);

// Rewrites one top-level declaration of a file as DesugarFnDecls does, storing the binding that
// replaces a function declaration back into `d`.
void DesugarTopDecl(Arena& arena, ast::Decl& d);

// The binding that replaces one function declaration.
ast::ValueDecl* DesugarFnDecl(Arena& arena, ast::FnDecl* fn);

// Replaces each function declaration of the list, in place.
void RewriteDecls(Arena& arena, ast::List<ast::Decl> decls);

}  // namespace osk::elaborate
