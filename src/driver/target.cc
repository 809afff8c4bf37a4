/*
 * Resolves a target name by comparing it with each row of a small constant table, and reports the
 * accepted names when none matches.
 */
#include "driver/target.h"

#include <array>

#include "base/format.h"

namespace osk::driver {
namespace {

struct Entry {
  std::string_view name, os, arch;
};

// The empty name has a row of its own, so the default needs no special case.
constexpr std::array<Entry, 12> kTargets = {{
    {"", "wasm", "wasm32"},
    {"wasm", "wasm", "wasm32"},
    {"x86-64", "none", "x86-64"},
    {"x86-32", "none", "x86-32"},
    {"arm64", "none", "arm64"},
    {"arm32", "none", "arm32"},
    {"risc-v-64", "none", "risc-v-64"},
    {"x86-64-linux", "linux", "x86-64"},
    {"x86-32-linux", "linux", "x86-32"},
    {"arm64-linux", "linux", "arm64"},
    {"arm32-linux", "linux", "arm32"},
    {"risc-v-64-linux", "linux", "risc-v-64"},
}};

// Separate from kTargets, so a new row needs its name here too.
constexpr std::string_view kKnown =
    "wasm, x86-64-linux, arm64-linux, x86-32-linux, arm32-linux, risc-v-64-linux, x86-64, x86-32, arm64, "
    "arm32, risc-v-64";

}  // namespace

std::expected<Target, Error> ResolveTarget(std::string_view name) {
  for (const Entry& e : kTargets) {
    if (e.name == name) return Target{std::string(e.os), std::string(e.arch)};
  }
  return std::unexpected(Errorf("unsupported target %q (known: %s)", {name, kKnown}));
}

}  // namespace osk::driver
