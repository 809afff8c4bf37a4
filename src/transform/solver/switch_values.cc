// Switch arm types and the values of top-level symbols.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordTypeArmValues(ast::SwitchStmt*) {}
// not built yet
void Analyzer::recordSymbolValues() {}
// not built yet
void Analyzer::recordSwitchArmTypes() {}

}  // namespace osk::solver
