// Synthesized operator, index and iteration calls: operators, compound assignments, indexing
// and for-in over user types replaced, per frame, by calls of their `@`-methods.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::synthIndexEdges(EdgeScanner&, EnvID, transform::MonomorphInstance*) {}
// not built yet
void Analyzer::synthBinaryEdges(EdgeScanner&, EnvID, transform::MonomorphInstance*) {}
// not built yet
void Analyzer::synthCompoundEdges(EdgeScanner&, EnvID, transform::MonomorphInstance*) {}
// not built yet
void Analyzer::synthForInEdges(EdgeScanner&, EnvID, transform::MonomorphInstance*) {}

}  // namespace osk::solver
