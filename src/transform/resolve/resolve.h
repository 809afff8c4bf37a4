#pragma once
// Name resolution, the "resolve" pass: binds every identifier of every loaded file to a Symbol
// and records scopes, closures with their captures, address-taken declarations and narrowed
// copies of symbols in the context's tables. Problems in the program are diagnostics; the pass
// never fails and never changes a syntax tree. Scopes and symbols it makes belong to the context.
#include <memory>

namespace osk::pipeline {
class Pass;
}
namespace osk::transform {
struct Context;
}

namespace osk::resolve {

// The pass named "resolve".
std::unique_ptr<pipeline::Pass> Pass();

// The body of the pass over every file of ctx.Files, in order.
void Run(transform::Context& ctx);

}  // namespace osk::resolve
