// The write-back: the solver's finished answers stamped into the context's tables, the type
// checks the solver leaves silent, the program-wide analyses and the dependency graph.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet: the solver pass's readers ask the analyzer in SolverHandle meanwhile
void Analyzer::Writeback() {}

}  // namespace osk::solver
