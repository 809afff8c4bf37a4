#pragma once
// The analysis target named on the command line.
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace osk::driver {

struct Target {
  std::string OS;
  std::string Arch;
  friend bool operator==(const Target&, const Target&) = default;
};

// Maps an accepted target name (exact, case-sensitive; "" means "wasm") to its OS and
// architecture; any other name fails with "unsupported target %q (known: ...)".
std::expected<Target, Error> ResolveTarget(std::string_view name);

}  // namespace osk::driver
