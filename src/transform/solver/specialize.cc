// Frame specialization: known conditions and dead statements of one body in one environment.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
FrameFacts Analyzer::specializeFrame(ast::Node*, EnvID) { return {}; }

}  // namespace osk::solver
