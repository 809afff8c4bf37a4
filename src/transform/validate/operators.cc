// Operator and escape checks: pointer arithmetic, operators without a method, pointers into the
// frame that escape it.
#include <memory>

#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

// not built yet
std::unique_ptr<Checker> newOperatorChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newEscapeChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

}  // namespace osk::validate
