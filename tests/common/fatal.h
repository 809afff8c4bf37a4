#pragma once
// Shared by the test suites: what a broken invariant reports.
#include <functional>
#include <string>

#include "base/error.h"

namespace osk::testing {

// The message of the FatalError that fn throws, or "" when it throws none.
inline std::string FatalMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}

}  // namespace osk::testing
