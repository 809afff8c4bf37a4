#pragma once
// Failures as values: an Error carries a message and an optional wrapped cause.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace osk {

class Error {
 public:
  // A fresh error; each one made this way is its own sentinel identity.
  explicit Error(std::string message);
  // Message is the whole text (already including the cause's text, as %w renders it).
  Error(std::string message, const Error& cause);

  const std::string& Message() const { return rep_->text; }
  // The wrapped cause, or nullptr.
  const Error* Cause() const;
  // True when `sentinel` is this error or any error in its cause chain.
  bool Is(const Error& sentinel) const;

 private:
  struct Rep {
    std::string text;
    std::shared_ptr<const Rep> cause;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
  // Cause() hands out a view over the cause's Rep; cached so the pointer stays valid.
  mutable std::shared_ptr<const Error> causeView_;
};

// A violation of the system's own invariants. Caught where an analysis runs and at the
// protocol dispatcher; never used for problems in the analysed code.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace osk
