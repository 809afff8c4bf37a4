#pragma once
// The pass lists: the fixed, named sequences of passes a compile runs over one context. The list
// only assembles the passes their own packages make; it runs nothing and keeps no state, so each
// call builds a fresh list that can be run any number of times.
#include <memory>
#include <string>
#include <vector>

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
// All, then "lower": the emitting list, whose last pass leaves the program's IR in the context.
std::vector<Phase> Emit();

}  // namespace osk::phases
