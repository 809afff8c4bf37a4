// The loading, elaboration and resolution passes over generated programs of 10,000 and 100,000
// lines that resolve without a diagnostic: lines per second, and the bytes the passes leave
// allocated per line. Parsing is not measured: the imports pass (which parses every file it
// loads) runs outside the timed region, the passes after it inside. ns/line.<pass> splits the
// time by pass, faults.<pass> gives the page faults of a pass per run (memory touched for the
// first time, or again after it went back to the system).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/arena_stats.h"
#include "driver/packages.h"
#include "parser/parser.h"
#include "pipeline/pipeline.h"
#include "resolve/program_gen.h"
#include "transform/builtins/builtins.h"
#include "transform/context.h"
#include "transform/elaborate/elaborate.h"
#include "transform/elaborate/fn_desugar.h"
#include "transform/imports/imports.h"
#include "transform/markers/markers.h"
#include "transform/resolve/resolve.h"

namespace {

using osk::transform::Context;

// The pass list up to "markers"; the first entry is not timed.
using PassMaker = std::unique_ptr<osk::pipeline::Pass> (*)();
constexpr PassMaker kPasses[] = {&osk::imports::Pass,  &osk::elaborate::FnDesugarPass,
                                 &osk::builtins::Pass, &osk::elaborate::Pass,
                                 &osk::resolve::Pass,  &osk::markers::Pass};
constexpr std::string_view kPassNames[] = {"imports",   "fn-desugar", "builtins",
                                           "elaborate", "resolve",    "markers"};

// The heap's bytes in use, and the blocks carved from slabs outside the heap that someone holds:
// a block taken from the arenas' pool (tables and symbol stores take them too) is held anew.
std::size_t heapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd + osk::HeldSlabBytes();
}

double pageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

const std::shared_ptr<const osk::install::PackageFS>& shippedPackages() {
  static const std::shared_ptr<const osk::install::PackageFS> store = [] {
    auto pk = osk::driver::LoadPackagesAt(std::string(OSK_SOURCE_DIR) + "/packages", "");
    if (!pk) throw osk::FatalError("bench: shipped packages: " + pk.error().Message());
    return std::shared_ptr<const osk::install::PackageFS>(pk->Store);
  }();
  return store;
}

// A context holding the parsed entry of the program, with the shipped packages.
std::shared_ptr<Context> newProgram(const osk::bench::Program& prog,
                                    const std::shared_ptr<const osk::FS>& fsys) {
  const std::string& entryText = prog.files.at("main.osk");
  osk::parser::Result parsed = osk::parser::Parse(entryText);
  std::shared_ptr<Context> ctx =
      osk::transform::NewContext(parsed.File, fsys, std::move(parsed.Arena));
  ctx->FilePaths[parsed.File] = "main.osk";
  ctx->Sources[parsed.File] = entryText;
  ctx->Stdlib = shippedPackages();
  return ctx;
}

void BM_LoadElaborateResolve(benchmark::State& state) {
  const osk::bench::Program prog =
      osk::bench::GenerateProgram(static_cast<std::size_t>(state.range(0)));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  std::size_t retained = 0;
  std::size_t files = 0;
  double ns = 0;
  double passTotals[std::size(kPasses)] = {};
  double passFaults[std::size(kPasses)] = {};
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<Context> ctx = newProgram(prog, fsys);
    if (auto r = kPasses[0]()->Run(*ctx); !r) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    const std::size_t before = heapInUse();
    state.ResumeTiming();
    for (std::size_t i = 1; i < std::size(kPasses); ++i) {
      const double faultsBefore = pageFaults();
      const auto start = std::chrono::steady_clock::now();
      if (auto r = kPasses[i]()->Run(*ctx); !r) {
        state.SkipWithError(r.error().Message().c_str());
        break;
      }
      const auto passNs = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
      ns += passNs;
      passTotals[i] += passNs;
      passFaults[i] += pageFaults() - faultsBefore;
    }
    state.PauseTiming();
    retained = heapInUse() - before;
    files = ctx->Files.size();
    if (!ctx->Diagnostics.empty()) {
      const auto& d = *ctx->Diagnostics.front();
      state.SkipWithError(
          ("the program has a diagnostic: " + std::string(d.Op()) + ": " + d.Message()).c_str());
    }
    ctx.reset();
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  state.counters["lines"] = lines;
  state.counters["files"] = static_cast<double>(files);
  state.counters["lines/s"] = benchmark::Counter(lines * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["ns/line"] = ns / (lines * static_cast<double>(state.iterations()));
  state.counters["bytes/line"] = static_cast<double>(retained) / lines;
  for (std::size_t i = 1; i < std::size(kPasses); ++i) {
    state.counters["ns/line." + std::string(kPassNames[i])] =
        passTotals[i] / (lines * static_cast<double>(state.iterations()));
    state.counters["faults." + std::string(kPassNames[i])] =
        passFaults[i] / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_LoadElaborateResolve)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
