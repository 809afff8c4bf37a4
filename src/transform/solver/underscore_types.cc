// The types inference put in place of the _ placeholders of annotations and return types.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordUnderscoreTypes() {}

}  // namespace osk::solver
