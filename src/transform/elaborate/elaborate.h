#pragma once
// The "elaborate" pass: the compile-time work that must be done before names are resolved.
// Every file's file-scope `if` and `for` declarations are decided and unrolled from syntax
// alone (target constants, primitive names and `con` values reduced at compile time), computed
// names become plain names, and every file's syntax sugar is rewritten: `?T`, `E!T` and `!T`
// through pinned builtin references, compound assignments, open range indexes, left-out
// default arguments, template literals and implicit generic parameters. It changes the trees
// in place (new nodes live in the context's synthesized arena), reports its problems as
// diagnostics and never fails.
#include <memory>

namespace osk::pipeline {
class Pass;
}

namespace osk::elaborate {

// The pass named "elaborate".
std::unique_ptr<pipeline::Pass> Pass();

}  // namespace osk::elaborate
