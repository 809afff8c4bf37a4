// Recursive value types: types that contain themselves by value, and their report.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
bool Analyzer::hasValueCycle(Index) { return false; }
// not built yet
void Analyzer::emitRecursiveValueType(Index, token::Span) {}

}  // namespace osk::solver
