#pragma once
// Test support: a program compiled with the emitting pass list as the language's compiler would
// (CompileProgram against the shipped packages), every lowered function checked by lir::Verify
// (a problem fails the calling test), with what a test reads back.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transform/context_fwd.h"

namespace osk::lir {
struct Fn;
}

namespace osk::lowertest {

struct Lowering {
  std::shared_ptr<transform::Context> ctx;  // null when the compile made none
  std::string error;                        // the compile's error; empty when it succeeded
  std::vector<std::string> diags;           // the analysis's diagnostics, "code: message"

  // The lowered function of that emit name, or nullptr.
  const lir::Fn* Fn(std::string_view name) const;
  // The emit names of LIR in order; empty when there is no LIR.
  std::vector<std::string> Names() const;
  // DumpFn of the function (or "no function <name>").
  std::string Dump(std::string_view name) const;
  // Eval of the function with the arguments.
  std::string Run(std::string_view name, const std::vector<std::string>& args = {}) const;
};

// Compiles `source` (main.osk; a line "// --- <path>" starts a further file) as a library for
// the target, lowering included.
Lowering Lower(std::string_view source, std::string_view target = "wasm");

// The program lowered as the pass lowers it (receiver thunks included) but inlined by the test:
// not at all without a budget, else with ApplyInlining at that budget. Every function verified.
Lowering LowerInlined(std::string_view source, std::optional<std::int64_t> budget);

// One function lowered alone, so that the rest of the program may hold what does not lower yet.
struct OneFn {
  std::shared_ptr<transform::Context> ctx;
  std::shared_ptr<lir::Fn> fn;  // null when no module function matched
  std::string errors;           // the failures its lowering recorded, one per line
  std::string dump;             // DumpFn of fn
};
// Compiles `source` as a library without lowering, builds the runtime module and lowers the
// nth (from 0) of its functions whose emit name starts with `prefix`, and verifies it.
OneFn LowerOne(std::string_view source, std::string_view prefix, int nth = 0,
               std::string_view target = "wasm");

// A program whose function `fn` is run once per Run, each run's rendered result checked.
struct Run {
  std::vector<std::string> args;
  std::string want;
};
struct Case {
  std::string name;
  std::string source;
  std::string fn;
  std::vector<Run> runs;
  std::string target = "wasm";
};
// Lowers each case's program (which must check cleanly and lower whole) and runs its runs.
void CheckCase(const Case& c);
void CheckCases(const std::vector<Case>& cases);

// The dump of a function's body after its head and slots.
std::string BodyOf(const std::string& dump);

}  // namespace osk::lowertest
