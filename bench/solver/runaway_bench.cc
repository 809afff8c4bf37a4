// Runaway compile-time code, compiled whole as the server compiles it on every edit while the
// code is being typed: recursion before its base case is written (a factorial, fib, two
// functions calling each other), type constructors without one (Nest(n) nesting itself, Wrap(T)
// wrapping its argument forever), and loops that never end. Each shape is evaluated where the
// program requires its value, so the compile ends at the budget with its report.
//
// Reported per compile, beside the time: the peak memory the compile held on top of what was
// held before it (heap and the scheduler's mapped tables, peak_MB), the steps it counted
// (steps) and the bytes compile-time execution was charged (charged_MB) when it stopped, and
// whether it reported (reported: 1); and the processor time of the whole process per compile
// (cpu_ms: the compile runs on a thread of its own). The first compile of each shape in a fresh
// process (first_ms, first_peak_MB), which also pays for touching its memory, is the figure an
// editor meets first. Goals: every shape reaches the budget within 300 ms and 200 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/heap.h"
#include "common/first_run.h"
#include "common/heap_count.h"
#include "driver/driver.h"
#include "transform/context.h"
#include "transform/diag.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/sched/sched.h"

namespace {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

struct Shape {
  std::string_view name;
  std::string_view source;
};

constexpr std::array<Shape, 7> kShapes = {{
    {"factorial", "fn fact(n: i32) i32 {\n  return n * fact(n - 1)\n}\nmut x = fact(5)\n"},
    {"fib", "fn fib(n: i32) i32 {\n  return fib(n - 1) + fib(n - 2)\n}\nmut x = fib(20)\n"},
    {"mutual",
     "fn even(n: i32) bool {\n  return odd(n - 1)\n}\nfn odd(n: i32) bool {\n  return even(n - "
     "1)\n}\nmut x = even(10)\n"},
    {"nest",
     "fn Nest(known n: i32) type {\n  return struct { v: i32, inner: Nest(n + 1) }\n}\n"
     "export fn use(x: Nest(0)) i32 {\n  return 0\n}\n"},
    {"wrap",
     "fn Wrap(known T: type) type {\n  return Wrap(?T)\n}\nexport fn use(x: Wrap(i32)) i32 {\n"
     "  return 0\n}\n"},
    {"sum_loop",
     "fn total(n: i32) i32 {\n  mut s = 0\n  mut i = 0\n  for i < n {\n    s = s + i\n  }\n"
     "  return s\n}\nmut x = total(10)\n"},
    {"empty_loop", "fn spin() i32 {\n  for { }\n}\nmut x = spin()\n"},
}};

struct Outcome {
  double steps = 0;
  double chargedBytes = 0;
  bool reported = false;
};

Outcome compile(const Shape& shape) {
  const auto fsys =
      std::make_shared<osk::MapFS>(osk::MapFS{{"main.osk", std::string(shape.source)}});
  osk::driver::Compiled c = osk::driver::CompileProgram(
      fsys, "main.osk", osk::transform::EntryLibrary, {}, false, "wasm", "wasm32", kPackages);
  Outcome o;
  if (!c.Result) return o;
  for (const osk::transform::Diagnostic* d : c.Result->Diags) {
    if (d->Op() == "comptimeBudgetExceeded") o.reported = true;
  }
  if (auto* a = dynamic_cast<osk::solver::Analyzer*>(c.Result->Ctx->SolverHandle.get())) {
    o.steps = static_cast<double>(a->sol->Steps());
    o.chargedBytes = static_cast<double>(a->sol->ChargedBytes());
  }
  return o;
}

// Processor time of the whole process so far, every thread counted.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Heap and mapped bytes held at the peak since the last reset, beyond `before`.
double peakBytes(std::int64_t before) {
  return static_cast<double>(osk::bench::PeakBytes() - before) +
         static_cast<double>(osk::sched::MappedPeakBytes());
}

std::array<osk::bench::FirstRun, kShapes.size()> gFirst;

void BM_RunawayToBudget(benchmark::State& state) {
  const auto i = static_cast<std::size_t>(state.range(0));
  const Shape& shape = kShapes[i];
  state.SetLabel(std::string(shape.name));
  double peak = 0;
  Outcome o;
  const double cpu0 = cpuSeconds();
  for (auto _ : state) {
    const std::int64_t before = osk::bench::LiveBytes();
    osk::bench::ResetPeak();
    osk::sched::ResetMappedPeak();
    o = compile(shape);
    peak = std::max(peak, peakBytes(before));
  }
  constexpr double kMB = 1 << 20;
  state.counters["cpu_ms"] = (cpuSeconds() - cpu0) * 1e3 / static_cast<double>(state.iterations());
  state.counters["peak_MB"] = peak / kMB;
  state.counters["steps"] = o.steps;
  state.counters["charged_MB"] = o.chargedBytes / kMB;
  state.counters["reported"] = o.reported ? 1 : 0;
  state.counters["first_ms"] = gFirst[i].Ok ? gFirst[i].Seconds * 1e3 : -1;
  state.counters["first_peak_MB"] = gFirst[i].Ok ? gFirst[i].Value / kMB : -1;
}
BENCHMARK(BM_RunawayToBudget)
    ->DenseRange(0, static_cast<int>(kShapes.size()) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The heap policy of the server, whose compiles these are.
  osk::KeepFreedHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (std::size_t i = 0; i < kShapes.size(); ++i) {
    gFirst[i] = osk::bench::RunInFreshChild([i] {
      const std::int64_t before = osk::bench::LiveBytes();
      osk::sched::ResetMappedPeak();
      (void)compile(kShapes[i]);
      return peakBytes(before);
    });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
