// The whole "solver" pass (the program analysis under its step budget, the function values, the
// walk from the roots that instantiates what it reaches, and the write-back with its program-wide
// analyses) over generated programs of 10,000 and 100,000 lines that load and resolve without a
// diagnostic: lines per second, and per line the heap the pass leaves held and the peak it held
// on top of the program. The passes up to "markers" run outside the timed region.
//
// BM_SolverSplit times the pass's steps one by one, with the page faults each takes (memory
// touched for the first time). BM_ProgramAnalyses times the write-back's
// program-wide analyses alone (concrete returns, symbol values, arm types, pointer stability,
// may-panic, receiver escapes, valued breaks, underscore types, recursive value types, closure
// self-capture, run-time lengths),
// run again over the solved program: their share of the pass, and each one's ns per line.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/heap_count.h"
#include "pipeline/pipeline.h"
#include "resolve/program_gen.h"
#include "solver/marked_program.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"
#include "visitor/visitor.h"

namespace {

using osk::transform::Context;
namespace solver = osk::solver;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The page faults of the process so far.
double faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

// The program loaded and resolved without a diagnostic, or null with the benchmark skipped.
std::shared_ptr<Context> cleanProgram(const osk::bench::Program& prog,
                                      const std::shared_ptr<osk::MapFS>& fsys,
                                      benchmark::State& state) {
  std::string error;
  std::shared_ptr<Context> ctx = osk::bench::MarkedProgram(prog, fsys, error);
  if (ctx != nullptr && ctx->Diagnostics.empty()) return ctx;
  state.SkipWithError(ctx == nullptr ? error.c_str() : "the program does not resolve cleanly");
  return nullptr;
}

void BM_SolverPass(benchmark::State& state) {
  const osk::bench::Program prog =
      osk::bench::GenerateProgram(static_cast<std::size_t>(state.range(0)));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  double secs = 0;
  std::int64_t retained = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<Context> ctx = cleanProgram(prog, fsys, state);
    if (ctx == nullptr) break;
    const std::int64_t before = osk::bench::LiveBytes();
    osk::bench::ResetPeak();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto run = solver::Pass()->Run(*ctx);
    secs += seconds(start);
    state.PauseTiming();
    retained = osk::bench::LiveBytes() - before;
    peak = osk::bench::PeakBytes() - before;
    if (!run) {
      state.SkipWithError(run.error().Message().c_str());
      break;
    }
    if (!ctx->Diagnostics.empty()) {
      const auto& d = *ctx->Diagnostics.front();
      state.SkipWithError(
          ("the pass reports: " + std::string(d.Op()) + ": " + d.Message()).c_str());
      break;
    }
    ctx.reset();
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto iters = static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  state.counters["lines/s"] = lines * iters / secs;
  state.counters["ns/line"] = secs * 1e9 / (lines * iters);
  state.counters["bytes/line"] = static_cast<double>(retained) / lines;
  state.counters["peak/line"] = static_cast<double>(peak) / lines;
}
BENCHMARK(BM_SolverPass)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass's steps timed one by one (ns per line each): where its time goes. Not the figure to
// quote; BM_SolverPass is. The walk of fnValues also gathers what the write-back's analyses
// take of the syntax.
void BM_SolverSplit(benchmark::State& state) {
  const osk::bench::Program prog =
      osk::bench::GenerateProgram(static_cast<std::size_t>(state.range(0)));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  struct Step {
    const char* name;
    double secs = 0;
    double faults = 0;
    double grown = 0;  // live heap bytes it added, per line
    double peak = 0;   // the most it held above its start, per line
  };
  Step steps[] = {{"analyze"}, {"fnValues"}, {"materialize"}, {"writeback"}};
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<Context> ctx = cleanProgram(prog, fsys, state);
    if (ctx == nullptr) break;
    state.ResumeTiming();
    ctx->EnsureNodeIDs();
    const std::shared_ptr<solver::Analyzer> a = solver::NewAnalyzer(*ctx);
    auto start = std::chrono::steady_clock::now();
    double faultsBefore = faults();
    std::int64_t liveBefore = osk::bench::LiveBytes();
    osk::bench::ResetPeak();
    const auto done = [&](Step& st) {
      st.secs += seconds(start);
      const double now = faults();
      st.faults += now - faultsBefore;
      faultsBefore = now;
      const std::int64_t live = osk::bench::LiveBytes();
      st.grown += static_cast<double>(live - liveBefore);
      st.peak += static_cast<double>(osk::bench::PeakBytes() - liveBefore);
      liveBefore = live;
      osk::bench::ResetPeak();
      start = std::chrono::steady_clock::now();
    };
    if (auto r = a->AnalyzeProgram(solver::kComptimeStepBudget); !r) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    done(steps[0]);
    a->recordFnValueDecls();
    done(steps[1]);
    a->materializeReachable();
    done(steps[2]);
    a->Writeback();
    done(steps[3]);
    state.PauseTiming();
    if (!ctx->Diagnostics.empty()) {
      state.SkipWithError("the pass reports a diagnostic");
      break;
    }
    ctx.reset();
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto iters = static_cast<double>(state.iterations());
  for (const Step& st : steps) {
    state.counters[std::string("ns/line.") + st.name] = st.secs * 1e9 / (lines * iters);
    state.counters[std::string("faults.") + st.name] = st.faults / iters;
    state.counters[std::string("grown/line.") + st.name] = st.grown / (lines * iters);
    state.counters[std::string("peak/line.") + st.name] = st.peak / (lines * iters);
  }
}
BENCHMARK(BM_SolverSplit)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramAnalyses(benchmark::State& state) {
  const osk::bench::Program prog =
      osk::bench::GenerateProgram(static_cast<std::size_t>(state.range(0)));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  std::string error;
  std::shared_ptr<Context> ctx = osk::bench::MarkedProgram(prog, fsys, error);
  if (ctx == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (auto run = solver::Pass()->Run(*ctx); !run) {
    state.SkipWithError(run.error().Message().c_str());
    return;
  }
  solver::Analyzer* a = solver::AnalyzerOf(*ctx);
  // Each analysis timed on its own, in the write-back's order.
  struct Step {
    const char* name;
    void (solver::Analyzer::*run)();
    double secs = 0;
  };
  Step steps[] = {
      {"fnConcreteReturns", &solver::Analyzer::recordFnConcreteReturns},
      {"symbolValues", &solver::Analyzer::recordSymbolValues},
      {"switchArmTypes", &solver::Analyzer::recordSwitchArmTypes},
      {"stability", &solver::Analyzer::recordStability},
      {"canPanic", &solver::Analyzer::recordCanPanic},
      {"recvEscapes", &solver::Analyzer::recordReceiverEscapes},
      {"valuedBreaks", &solver::Analyzer::recordValuedBreaks},
      {"underscoreTypes", &solver::Analyzer::recordUnderscoreTypes},
      {"recursiveTypes", &solver::Analyzer::checkRecursiveValueTypes},
      {"selfCapture", &solver::Analyzer::checkClosureSelfCapture},
      {"runtimeLen", &solver::Analyzer::checkRuntimeLengthArrays},
  };
  // The cost of a walk over every node of the program that does nothing: what each analysis
  // pays at least once.
  struct Nothing : osk::visitor::Visitor {
    bool Pre(osk::ast::Node*) override { return true; }
    void Post(osk::ast::Node*) override {}
  } nothing;
  double walkSecs = 0;
  double secs = 0;
  for (auto _ : state) {
    const auto walkStart = std::chrono::steady_clock::now();
    for (osk::ast::File* f : ctx->Files) osk::visitor::Walk(nothing, f);
    walkSecs += seconds(walkStart);
    for (Step& st : steps) {
      const auto start = std::chrono::steady_clock::now();
      (a->*st.run)();
      const double t = seconds(start);
      st.secs += t;
      secs += t;
    }
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto iters = static_cast<double>(state.iterations());
  state.counters["lines/s"] = lines * iters / secs;
  state.counters["ns/line"] = secs * 1e9 / (lines * iters);
  for (const Step& st : steps) state.counters[st.name] = st.secs * 1e9 / (lines * iters);
  state.counters["bareWalk"] = walkSecs * 1e9 / (lines * iters);
  state.counters["contentTypes"] = static_cast<double>(a->content.size());
}
BENCHMARK(BM_ProgramAnalyses)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
