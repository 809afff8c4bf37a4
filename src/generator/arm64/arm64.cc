/*
 * Defines the arm64 oracle's destructor, declared in the header, out of line.
 */
#include "generator/arm64/arm64.h"

namespace osk::arm64 {

Oracle::~Oracle() = default;

}  // namespace osk::arm64
