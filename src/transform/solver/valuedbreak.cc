// Blocks that hold a break with a value, for lowering.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordValuedBreaks() {}

}  // namespace osk::solver
