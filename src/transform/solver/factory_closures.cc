// Concrete closure types of factory functions.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordFnConcreteReturns() {}

}  // namespace osk::solver
