// Run-time length arrays held by value.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::checkRuntimeLengthArrays() {}

}  // namespace osk::solver
