// The constructs whose lowering has not landed yet: the receiver thunks of interface values.
// Each records a reason, so that a program using one fails the pass with every such place listed
// instead of getting partial IR.
#include "transform/lower/lower_impl.h"

namespace osk::lower {
void producer::pendingReceiverThunks() { skip("interface value"); }

}  // namespace osk::lower
