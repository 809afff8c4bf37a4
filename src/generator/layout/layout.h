#pragma once
// Picks the layout rules of an analysis target by its architecture.
#include <string_view>

#include "transform/layout_oracle.h"

namespace osk::layout {

// The oracle for `arch`: arm64's for "arm64", x86-64's for "x86-64", the LP64 rules for
// "risc-v-64" (a 64-bit target), and the wasm32 rules for every other architecture. The
// oracles hold no state; the one returned lives as long as the process.
const transform::LayoutOracle* OracleFor(std::string_view arch);

}  // namespace osk::layout
