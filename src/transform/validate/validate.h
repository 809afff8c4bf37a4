#pragma once
// The "validate" pass, the last analysis pass. It reads only the tables the solver pass left in
// the context (node types, known values and conditions, dead statements, substitutions, optional
// casts) and adds diagnostics, nothing else: missing returns and unreachable code, the signature
// of a program's `main`, and the language rules that need the solved program, checked by a fixed
// table of checkers in one walk per file. The pass never fails.
#include <memory>
#include <span>

#include "transform/context_fwd.h"

namespace osk::ast {
struct File;
}
namespace osk::pipeline {
class Pass;
}

namespace osk::validate {

// The pass named "validate".
std::unique_ptr<pipeline::Pass> Pass();
// The pass's body over some files of the program, in their order (an incremental update's
// reach: the other files' reports stand); main's signature is checked whatever the files.
void Validate(transform::Context& ctx, std::span<ast::File* const> files);

}  // namespace osk::validate
