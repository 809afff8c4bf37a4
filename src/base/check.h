#pragma once
// Invariant checks. A broken invariant of our own throws FatalError with a fixed message that
// names the package and what broke ("intern: Get on IndexUnresolved"). Never for problems in the
// analysed code (diagnostics) or failures of the outside world (std::expected<T, Error>).
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace osk {

// Throws FatalError with `message`.
[[noreturn]] void Fatal(std::string_view message);

// Throws FatalError with `message` unless `ok`. Build a message that costs something only in
// the failing branch: `if (!ok) Fatal(Sprintf(...))`.
inline void Check(bool ok, std::string_view message) {
  if (!ok) [[unlikely]]
    Fatal(message);
}

// The value of a result that cannot fail where it is asked for; a failure is a broken invariant
// and throws FatalError with the error's message.
template <class T>
T OrFatal(std::expected<T, Error> r) {
  if (!r) [[unlikely]]
    Fatal(r.error().Message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace osk
