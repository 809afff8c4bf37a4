/*
 * Chooses among four constant oracles by comparing architecture names.
 */
#include "generator/layout/layout.h"

#include "generator/arm64/arm64.h"
#include "generator/layout/lp64/lp64.h"
#include "generator/wasm/wasm.h"
#include "generator/x64/x64.h"

namespace osk::layout {
namespace {

// Shared by all callers, who must not delete them.
const arm64::Oracle kArm64{};
const x64::Oracle kX64{};
const lp64::Oracle kLP64{};
const wasm::Oracle kWasm{};

}  // namespace

const transform::LayoutOracle* OracleFor(std::string_view arch) {
  if (arch == "arm64") return &kArm64;
  if (arch == "x86-64") return &kX64;
  if (arch == "risc-v-64") return &kLP64;
  // Unknown and empty names end here, so the result is never null.
  return &kWasm;
}

}  // namespace osk::layout
