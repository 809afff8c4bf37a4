/*
 * Builds errors as links of a shared, read-only chain, so wrapping a cause shares its record
 * instead of copying it.
 */
#include "base/error.h"

namespace osk {

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), nullptr})) {}

Error::Error(std::string message, const Error& cause)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), cause.rep_})) {}

const Error* Error::Cause() const {
  if (!rep_->cause) return nullptr;
  if (!causeView_) causeView_ = std::shared_ptr<const Error>(new Error(rep_->cause));
  return causeView_.get();
}

bool Error::Is(const Error& sentinel) const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    // Compares records by address: equal text does not match, but a copy of the same error does.
    if (r == sentinel.rep_.get()) return true;
  }
  return false;
}

}  // namespace osk
