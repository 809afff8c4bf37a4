// Frame specialization: known conditions and dead statements of one body in one environment.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

FrameFacts Analyzer::specializeFrame(ast::Node*, EnvID) { return {}; }  // not built yet

}  // namespace osk::solver
