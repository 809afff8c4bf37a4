// Pointer stability.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordStability() {}

}  // namespace osk::solver
