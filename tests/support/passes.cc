// The pass table of the harness: the passes built so far, in pass-list order. A new pass is
// one line here (and its library in this directory's CMakeLists.txt).
#include "support/harness.h"
#include "transform/builtins/builtins.h"
#include "transform/elaborate/elaborate.h"
#include "transform/elaborate/fn_desugar.h"
#include "transform/imports/imports.h"
#include "transform/markers/markers.h"
#include "transform/resolve/resolve.h"
#include "transform/solver/solver.h"
#include "transform/validate/validate.h"

namespace osk::testsupport {

std::span<const PassEntry> Passes() {
  static const PassEntry table[] = {
      {"imports", &imports::Pass},   {"fn-desugar", &elaborate::FnDesugarPass},
      {"builtins", &builtins::Pass}, {"elaborate", &elaborate::Pass},
      {"resolve", &resolve::Pass},   {"markers", &markers::Pass},
      {"solver", &solver::Pass},     {"validate", &validate::Pass},
  };
  return table;
}

}  // namespace osk::testsupport
