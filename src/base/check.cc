/*
 * Raises FatalError with its own copy of the message text.
 */
#include "base/check.h"

#include <string>

namespace osk {

void Fatal(std::string_view message) { throw FatalError(std::string(message)); }

}  // namespace osk
