// Declaration and access checks: unresolved placeholders, private fields, duplicate variants,
// plain-string interpolation.
#include <memory>

#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

// not built yet
std::unique_ptr<Checker> newPlaceholderChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newPrivacyChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newEnumVariantChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

// not built yet
std::unique_ptr<Checker> newTemplateChecker(transform::Context&, ast::File*) {
  return std::make_unique<idleChecker>();
}

}  // namespace osk::validate
