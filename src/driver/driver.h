#pragma once
// The full compile: one program analysed from nothing. CompileProgram reads and parses the
// entry, creates the compilation context (the only place one is made), records the target, the
// layout rules, the entry kind and the package stores in it, and runs a pass list over it on a
// thread with the analysis stack. Problems in the program are diagnostics; only the outside
// world, a failing pass or a broken invariant of our own make the compile fail.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "parser/parser.h"
#include "transform/context_fwd.h"
#include "transform/phases/phases.h"

namespace osk::ast {
struct File;
}

namespace osk::driver {

// What a compile hands back.
struct Result {
  std::shared_ptr<transform::Context> Ctx;     // a later incremental update changes it in place
  std::vector<parser::Diagnostic> ParseDiags;  // the entry's syntax errors, lexer errors first
  std::vector<transform::Diagnostic*> Diags;   // the context's Diagnostics at the end of the run
};

// A compile's outcome: a result, an error, or both (a pass failed after the context was made;
// the result then holds everything recorded up to that pass and may still be used).
struct Compiled {
  std::optional<driver::Result> Result;  // none when the compile failed before or without it
  std::optional<Error> Err;
};

// The cause of a compile that ran out of memory: an allocation that failed anywhere in it (a
// pass, the parse, the package search) fails the compile instead of ending the process.
inline constexpr std::string_view kOutOfMemory = "out of memory";

// Why a pass list stopped.
struct PhaseFailure {
  Error Err;           // "<pass>: <cause>"
  bool Fatal = false;  // it broke an invariant of ours or ran out of memory: the context is unfit
};

// Runs the phases over the context in list order on the calling thread, stopping at the first
// pass that fails, throws FatalError or runs out of memory (both fatal: "<pass>: <message>").
std::expected<void, PhaseFailure> RunPhases(transform::Context& ctx,
                                            std::span<const phases::Phase> list);

// Runs on the entry's syntax tree before the context exists; an empty function is skipped.
using Hook = std::function<void(ast::File*)>;

// Compiles the program of `entryPath` in `fsys` for the target (os, arch) against the package
// stores found from `packageRoot` (the first standard-directory candidate; may be empty).
// `extraFiles` go to the import loader; `emit` runs the emitting list instead of the analysis
// list. Errors: "read <entry>: <cause>" and the package search's (no result); "<pass>: <cause>"
// when a pass fails (with the result); "<pass>: <message>" when a pass breaks an invariant of
// ours or runs out of memory (no result: the context is not fit to serve); "out of memory" when
// an allocation fails outside the passes.
Compiled CompileProgram(std::shared_ptr<const FS> fsys, std::string_view entryPath,
                        transform::EntryKind kind, std::vector<std::string> extraFiles, bool emit,
                        std::string_view os, std::string_view arch, std::string_view packageRoot,
                        std::span<const Hook> hooks = {});

}  // namespace osk::driver
