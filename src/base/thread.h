#pragma once
// Work run on a thread of its own with a stack of a chosen size. Analysis recurses over syntax
// trees as deep as the parser allows, and a thread's default stack is whatever the platform
// gives, so the server starts every analysis thread with kAnalysisStackBytes explicitly. The
// caller waits: the work's result, or the exception it throws, comes back as from a plain call.
#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace osk {

// The stack of an analysis thread. No tree the parser builds is taller than its height limit
// (parser::kMaxTreeHeight, 2,640 levels), which takes the recursive tree services about 3.5 MiB
// (the dump, the deepest, 1.3 KiB a level, in the sanitizer build and optimised alike). Every
// later pass walks the same tree with frames of its own, several per level and some nested in
// others, so this leaves each level 25 KiB. Pages are committed only when touched: the size
// costs address space, not memory.
inline constexpr std::size_t kAnalysisStackBytes = std::size_t{64} << 20;

namespace detail {
// Runs body(arg) on a new thread with the given stack and waits for it; rethrows what it threw.
std::expected<void, Error> runOnNewThread(std::size_t stackBytes, void (*body)(void*), void* arg);
}  // namespace detail

// Runs fn() on a new thread with a stack of `stackBytes` and gives back its result. The error is
// the failure to start such a thread; an exception thrown by fn is rethrown to the caller.
template <class F>
auto RunWithStack(std::size_t stackBytes, F&& fn)
    -> std::expected<std::invoke_result_t<F&>, Error> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    return detail::runOnNewThread(
        stackBytes, [](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
        static_cast<void*>(&fn));
  } else {
    struct Call {
      std::remove_reference_t<F>* fn;
      std::optional<R> result;
    } call{&fn, std::nullopt};
    auto started = detail::runOnNewThread(
        stackBytes,
        [](void* c) { static_cast<Call*>(c)->result.emplace((*static_cast<Call*>(c)->fn)()); },
        static_cast<void*>(&call));
    if (!started) return std::unexpected(started.error());
    return std::move(*call.result);
  }
}

}  // namespace osk
