#pragma once
// Name resolution, the "resolve" pass: binds every identifier of every loaded file to a Symbol
// and records scopes, closures with their captures, address-taken declarations and narrowed
// copies of symbols in the context's tables. Problems in the program are diagnostics; the pass
// never fails and never changes a syntax tree. Scopes and symbols it makes belong to the context.
#include <memory>

#include "ast/ast.h"

namespace osk::pipeline {
class Pass;
}
namespace osk::transform {
struct Context;
struct MarkerFinds;
}  // namespace osk::transform

namespace osk::resolve {

// The pass named "resolve".
std::unique_ptr<pipeline::Pass> Pass();

// The body of the pass over every file of ctx.Files, in order.
void Run(transform::Context& ctx);

// Adds to finds every value declaration at or below `root` (in `file`) that has a name and
// decorators, in walk order: what the markers pass looks at.
void FindDecorated(ast::File* file, ast::Node* root, transform::MarkerFinds& finds);

}  // namespace osk::resolve
