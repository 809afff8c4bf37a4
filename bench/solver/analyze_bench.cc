// The whole-program analysis run (NewAnalyzer and AnalyzeProgram with the step budget of a
// real run) over generated programs of 10,000 and 100,000 lines that load and resolve without a
// diagnostic: lines per second, the page faults of the run per line, and the heap bytes the
// analysis leaves held per line (the analyzer, its answers and the intern records it made). The
// passes up to "markers" run outside the timed region. The run must report no diagnostic.
//
// Coverage: the share of seeded questions that found an answer, for expression types and for
// type syntax ("typed", "resolved"); the rest fail silently where a typing rule is still
// missing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/arena.h"
#include "resolve/program_gen.h"
#include "solver/marked_program.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/sched/sched.h"
#include "transform/solver/solver.h"

namespace {

using osk::transform::Context;
namespace solver = osk::solver;

// Minor page faults of the process so far: on a host that backs fresh pages slowly, the pages
// the analysis touches for the first time cost more than most of its work.
double pageFaults() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt);
}

// Blocks in the arenas' pool are held by no one: an arena that takes one from there (the
// analyzer's parent table does) holds memory anew, as if it carved it.
std::size_t heapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd + osk::Arena::SlabBytes() - osk::Arena::PooledBytes() +
         osk::sched::MappedBytes();
}

// The program loaded and resolved, its nodes stamped: what the solver pass starts from.
std::shared_ptr<Context> resolvedProgram(const osk::bench::Program& prog,
                                         const std::shared_ptr<const osk::FS>& fsys,
                                         std::string& error) {
  std::shared_ptr<Context> ctx = osk::bench::MarkedProgram(prog, fsys, error);
  if (ctx) ctx->EnsureNodeIDs();
  return ctx;
}

// Answered keys of a kind against all keys of that kind the run registered.
double answeredShare(solver::Analyzer& a, solver::Kind kind) {
  double all = 0;
  double answered = 0;
  for (const osk::sched::Key& sk : a.sol->Keys()) {
    const solver::Key k = solver::Key::FromSched(sk);
    if (k.Kind != kind || k.Env != solver::emptyEnv) continue;
    ++all;
    if (a.sol->Result(sk)) ++answered;
  }
  return all == 0 ? 0 : answered / all;
}

void BM_AnalyzeProgram(benchmark::State& state) {
  const osk::bench::Program prog =
      osk::bench::GenerateProgram(static_cast<std::size_t>(state.range(0)));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  std::size_t retained = 0;
  double ns = 0;
  double typed = 0;
  double resolved = 0;
  double keys = 0;
  double steps = 0;
  double faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    std::shared_ptr<Context> ctx = resolvedProgram(prog, fsys, error);
    if (ctx == nullptr || !ctx->Diagnostics.empty()) {
      state.SkipWithError(ctx == nullptr ? error.c_str() : "the program does not resolve cleanly");
      break;
    }
    const std::size_t before = heapInUse();
    state.ResumeTiming();
    const double faultsBefore = pageFaults();
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<solver::Analyzer> a = solver::NewAnalyzer(*ctx);
    const auto run = a->AnalyzeProgram(solver::kComptimeStepBudget);
    ns += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    faults += pageFaults() - faultsBefore;
    state.PauseTiming();
    retained = heapInUse() - before;
    if (!run) {
      state.SkipWithError(run.error().Message().c_str());
      break;
    }
    if (!ctx->Diagnostics.empty()) {
      const auto& d = *ctx->Diagnostics.front();
      state.SkipWithError(
          ("the analysis reports: " + std::string(d.Op()) + ": " + d.Message()).c_str());
      break;
    }
    typed = answeredShare(*a, solver::KindType);
    resolved = answeredShare(*a, solver::KindResolvedType);
    keys = static_cast<double>(a->sol->KnownCount());
    steps = static_cast<double>(a->sol->Steps());
    a.reset();
    ctx.reset();
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  state.counters["lines"] = lines;
  state.counters["lines/s"] = benchmark::Counter(lines * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["ns/line"] = ns / (lines * static_cast<double>(state.iterations()));
  state.counters["bytes/line"] = static_cast<double>(retained) / lines;
  state.counters["faults/line"] = faults / (lines * static_cast<double>(state.iterations()));
  state.counters["keys/line"] = keys / lines;
  state.counters["steps/line"] = steps / lines;
  state.counters["typed"] = typed;
  state.counters["resolved"] = resolved;
}
BENCHMARK(BM_AnalyzeProgram)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
