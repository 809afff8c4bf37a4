// May-panic and frame-reading analysis.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordCanPanic() {}

}  // namespace osk::solver
