/*
 * Parses the entry text of a generated program, wraps it in a context and runs six passes over it
 * in table order, stopping at the first failure. The shipped packages are loaded on first use and
 * shared by the contexts of later calls. File path, source text and package store are set before
 * the first pass runs.
 */
#include "solver/marked_program.h"

#include "base/check.h"
#include "driver/packages.h"
#include "parser/parser.h"
#include "pipeline/pipeline.h"
#include "transform/builtins/builtins.h"
#include "transform/context.h"
#include "transform/elaborate/elaborate.h"
#include "transform/elaborate/fn_desugar.h"
#include "transform/imports/imports.h"
#include "transform/markers/markers.h"
#include "transform/resolve/resolve.h"

namespace osk::bench {
namespace {

using PassMaker = std::unique_ptr<pipeline::Pass> (*)();
constexpr PassMaker kPasses[] = {&imports::Pass,  &elaborate::FnDesugarPass,
                                 &builtins::Pass, &elaborate::Pass,
                                 &resolve::Pass,  &markers::Pass};

// The static is initialised once; a failed load throws and leaves it unset, so the next call tries
// again.
const std::shared_ptr<const install::PackageFS>& shippedPackages() {
  static const std::shared_ptr<const install::PackageFS> store = [] {
    auto pk = driver::LoadPackagesAt(std::string(OSK_SOURCE_DIR) + "/packages", "");
    if (!pk) throw FatalError("bench: shipped packages: " + pk.error().Message());
    return std::shared_ptr<const install::PackageFS>(pk->Store);
  }();
  return store;
}

}  // namespace

// Null means a pass failed. Diagnostics left in the context are not checked here, so a caller
// needing a clean program must look at them. A program without "main.osk" throws from at().
std::shared_ptr<transform::Context> MarkedProgram(const Program& prog,
                                                  const std::shared_ptr<const FS>& fsys,
                                                  std::string& error) {
  const std::string& entryText = prog.files.at("main.osk");
  parser::Result parsed = parser::Parse(entryText);
  std::shared_ptr<transform::Context> ctx =
      transform::NewContext(parsed.File, fsys, std::move(parsed.Arena));
  ctx->FilePaths[parsed.File] = "main.osk";
  ctx->Sources[parsed.File] = entryText;
  ctx->Stdlib = shippedPackages();
  for (PassMaker make : kPasses) {
    if (auto r = make()->Run(*ctx); !r) {
      error = r.error().Message();
      return nullptr;
    }
  }
  return ctx;
}

}  // namespace osk::bench
