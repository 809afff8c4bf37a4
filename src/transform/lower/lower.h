#pragma once
// The "lower" pass, last of the emitting pass list: every runtime function of an analysed
// program (generator/module lists them) becomes an lir::Fn in the context's LIR, keyed by emit
// name. It trusts the analysis: a program with an error diagnostic is not lowered (LIR is
// cleared), and it reports no diagnostics. A construct that has no lowering records a reason and
// lowering goes on; at the end every reason becomes one line of the pass's error and LIR is
// cleared, so no partial IR is ever handed on. A whole lowering then gets its interface receiver
// thunks, and small or marked functions are inlined into their callers.
#include <expected>
#include <memory>

#include "base/error.h"
#include "transform/context_fwd.h"

namespace osk::pipeline {
class Pass;
}

namespace osk::lower {

// The pass named "lower".
std::unique_ptr<pipeline::Pass> Pass();

// The pass's body: lowers the program of ctx into ctx.LIR. An error lists every construct that
// could not be lowered, one "lower: cannot lower <reason> (<path>:<line>:<column>)" per line.
std::expected<void, Error> Run(transform::Context& ctx);

}  // namespace osk::lower
