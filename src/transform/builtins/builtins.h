#pragma once
// The "builtins" pass: links the declarations that the standard library marks
// markWellKnown(Name) as the program's well-known declarations (the last link in file order
// wins) and hoists the markBuiltIn declarations of opted-in packages into the builtin scope,
// with the exported methods of the same package whose receiver is the hoisted type. Misuse is
// passed over here (name resolution and the markers pass report it); the pass never fails.
#include <memory>

namespace osk::pipeline {
class Pass;
}

namespace osk::builtins {

// The pass named "builtins".
std::unique_ptr<pipeline::Pass> Pass();

}  // namespace osk::builtins
