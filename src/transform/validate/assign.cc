// Assignment checks: writes to immutable bindings, through const pointers and into by-value
// parameters; compound assignments whose place holds a call.
#include <memory>

#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

// not built yet
std::unique_ptr<Checker> newConChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newCompoundPlaceChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

}  // namespace osk::validate
