// Receiver escapes: methods whose pointer receiver outlives the call.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordReceiverEscapes() {}

}  // namespace osk::solver
