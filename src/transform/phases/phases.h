#pragma once
// The pass lists: the fixed, named sequences of passes a compile runs over one context. The list
// only assembles the passes their own packages make; it runs nothing and keeps no state, so each
// call builds a fresh list that can be run any number of times.
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "pipeline/pipeline.h"

namespace osk::phases {

// One entry of a pass list.
struct Phase {
  std::string Name;  // the pass's own name
  std::unique_ptr<pipeline::Pass> Pass;
};

// The analysis passes: "imports", "fn-desugar", "builtins", "elaborate", "resolve", "markers",
// "solver", "validate".
std::vector<Phase> All();
// All, then "lower". Lowering is not built: its pass fails with ErrLoweringUnavailable, so an
// emitting compile never reports success without having lowered.
std::vector<Phase> Emit();

// "lowering is not available".
extern const Error ErrLoweringUnavailable;

}  // namespace osk::phases
