// Witnesses and interface implementations: how values converted to interfaces and closures are
// seen, and the methods that implement what a frame converts to.
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::resolveClosureWitness(ast::ArrowExpr*, transform::ClosureInfo&, EnvID,
                                     transform::MonomorphInstance*) {}
// not built yet
void Analyzer::followInterfaceImpls(std::span<const ast::Expr>, EnvID,
                                    transform::MonomorphInstance*, const EnqueueFn&) {}

}  // namespace osk::solver
