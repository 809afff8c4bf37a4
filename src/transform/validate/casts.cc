// Cast checks: aggregates cast to primitives, pointer and optional conversions, ordinal casts to
// payload-carrying enums.
#include <memory>

#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

// not built yet
std::unique_ptr<Checker> newPrimCastChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newOptionalCastChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

}  // namespace osk::validate
