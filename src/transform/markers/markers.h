#pragma once
// The "markers" pass: collects the markBuiltIn and markInline decorators of every value
// declaration, at any depth, and records the marked names (BuiltInNames, InlineNames) and the
// markBuiltIn methods (the builtin scope's method table) where the file's package, or for a
// project file the project manifest, opts in; a marker without its opt-in is reported and has
// no effect. The pass never fails; run again, it adds no method twice.
#include <memory>

namespace osk::pipeline {
class Pass;
}

namespace osk::markers {

// The pass named "markers".
std::unique_ptr<pipeline::Pass> Pass();

}  // namespace osk::markers
