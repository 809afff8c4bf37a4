// Missing returns, bare returns in typed functions and unreachable code, over every top-level
// function before the checker walk.
#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

// not built yet
void checkReturns(transform::Context&) {}

}  // namespace osk::validate
