#include "driver/driver.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/arena.h"
#include "base/format.h"
#include "base/thread.h"
#include "driver/packages.h"
#include "generator/layout/layout.h"
#include "transform/context.h"
#include "transform/diag.h"
#include "transform/diag_kinds.h"
#include "transform/phases/phases.h"

namespace osk::driver {
namespace {

// The layout rules by architecture alone. The oracles live as long as the process, so the
// context holds them without owning them.
std::shared_ptr<const transform::LayoutOracle> sizerFor(std::string_view arch) {
  return std::shared_ptr<const transform::LayoutOracle>(std::shared_ptr<void>(),
                                                        layout::OracleFor(arch));
}

// Parses the entry into an arena of its own. The tree views the text, which Sources keeps as
// long as the tree, instead of a copy in the arena.
parser::Result parseEntry(const SharedText& text) {
  parser::Result r;
  r.Arena = std::make_unique<Arena>();
  r.File = parser::ParseInPlace(*r.Arena, text, r.Diagnostics);
  return r;
}

Compiled compile(const std::shared_ptr<const FS>& fsys, std::string_view entryPath,
                 transform::EntryKind kind, std::vector<std::string> extraFiles, bool emit,
                 std::string_view os, std::string_view arch, std::string_view packageRoot,
                 std::span<const Hook> hooks) {
  auto text = fsys->ReadText(entryPath);
  if (!text) return {std::nullopt, Errorf("read %s: %w", {entryPath, text.error()})};

  parser::Result parsed = parseEntry(*text);
  for (const Hook& h : hooks) {
    if (h) h(parsed.File);
  }

  ast::File* entry = parsed.File;
  std::shared_ptr<transform::Context> ctx =
      transform::NewContext(entry, fsys, std::move(parsed.Arena));
  ctx->FilePaths[entry] = std::string(entryPath);
  ctx->Sources[entry] = std::move(*text);
  for (const parser::Diagnostic& d : parsed.Diagnostics) {
    transform::DiagBase base{d.Span};
    base.file = entry;
    ctx->Diag(transform::ParseError(std::move(base), d.Message));
  }
  ctx->Target = transform::TargetInfo{std::string(os), std::string(arch)};
  ctx->Sizer = sizerFor(arch);
  ctx->EntryKind = kind;
  ctx->ExtraFiles = std::move(extraFiles);

  auto packages = LoadPackages(packageRoot);
  if (!packages) return {std::nullopt, packages.error()};
  ctx->Stdlib = packages->Store;
  ctx->PackageDirs = std::move(packages->Dirs);

  std::optional<Error> failed;
  if (auto run = RunPhases(*ctx, emit ? phases::Emit() : phases::All()); !run) {
    if (run.error().Fatal) return {std::nullopt, std::move(run.error().Err)};
    failed = std::move(run.error().Err);
  }
  Result res{ctx, std::move(parsed.Diagnostics), ctx->Diagnostics};
  return {std::move(res), std::move(failed)};
}

}  // namespace

std::expected<void, PhaseFailure> RunPhases(transform::Context& ctx,
                                            std::span<const phases::Phase> list) {
  for (const phases::Phase& p : list) {
    std::expected<void, Error> r;
    try {
      r = p.Pass->Run(ctx);
    } catch (const FatalError& e) {
      return std::unexpected(
          PhaseFailure{Errorf("%s: %s", {p.Name, std::string_view(e.what())}), true});
    } catch (const std::bad_alloc&) {
      // What the pass left half made cannot be served; dropping the context frees the memory.
      return std::unexpected(PhaseFailure{Errorf("%s: %s", {p.Name, kOutOfMemory}), true});
    }
    if (!r) return std::unexpected(PhaseFailure{Errorf("%s: %w", {p.Name, r.error()})});
  }
  return {};
}

Compiled CompileProgram(std::shared_ptr<const FS> fsys, std::string_view entryPath,
                        transform::EntryKind kind, std::vector<std::string> extraFiles, bool emit,
                        std::string_view os, std::string_view arch, std::string_view packageRoot,
                        std::span<const Hook> hooks) {
  // Passes recurse over trees as deep as the parser allows: they run on the analysis stack.
  auto run = RunWithStack(kAnalysisStackBytes, [&]() -> Compiled {
    try {
      return compile(fsys, entryPath, kind, std::move(extraFiles), emit, os, arch, packageRoot,
                     hooks);
    } catch (const FatalError& e) {
      return {std::nullopt, Error(e.what())};
    } catch (const std::bad_alloc&) {
      return {std::nullopt, Error(std::string(kOutOfMemory))};
    }
  });
  if (!run) return {std::nullopt, run.error()};
  return std::move(*run);
}

}  // namespace osk::driver
