// The whole-program analysis run: folds the known conditions of every top-level body, seeds a
// question for everything the later passes ask, runs the scheduler and reports evaluation that
// stalls or runs away.
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
std::expected<void, Error> Analyzer::AnalyzeProgram(std::int64_t) { return {}; }
// not built yet
void Analyzer::emitPendingFailure(std::unique_ptr<transform::Diagnostic>) {}
// not built yet
PendingLoc Analyzer::pendingLoc() { return {}; }
// not built yet
bool Analyzer::diagnoseKnownRecursion() { return false; }

}  // namespace osk::solver
