// Error-handling checks: try against the enclosing body's return type, recover and panic reasons,
// error-set members.
#include <memory>

#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

// not built yet
std::unique_ptr<Checker> newErrorMemberChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newTryChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newRecoverChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

}  // namespace osk::validate
