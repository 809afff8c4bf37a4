#include "generator/x64/x64.h"

namespace osk::x64 {

Oracle::~Oracle() = default;

}  // namespace osk::x64
