// Lex + parse over about 1 MB of ordinary and of token-dense generated source. Rates are in MB/s
// (10^6 bytes). Memory comes from counting the program's operator new (common/heap_count.h).
//
// Counters of the repeated (warm) parses:
//   MB, lines           throughput (shown per second)
//   tree_B/src_B        the tree's arena bytes (text copy included) per source byte
//   heap_allocs         operator new calls per parse; heap_B/src_B what they asked for
// Counters of the first parse of a process (run in a fresh child before the benchmarks):
//   first_MB/s          its throughput
//   peak_B/src_B        heap bytes held at its peak (text copy, token list, parser tables and
//                       scratch, tree, diagnostics) per source byte
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "common/first_run.h"
#include "common/heap_count.h"
#include "common/inputs.h"
#include "parser/parser.h"

namespace {

std::array<osk::bench::FirstRun, osk::bench::kNumInputs> gFirst;

void BM_Parse(benchmark::State& state) {
  const int input = static_cast<int>(state.range(0));
  const osk::bench::Input in = osk::bench::GetInput(input);
  const std::string& src = in.Text;
  state.SetLabel(std::string(in.Name));
  // The generated sources parse cleanly: a diagnostic means the generator or the parser broke.
  if (!osk::parser::Parse(src).Diagnostics.empty()) {
    state.SkipWithError("the generated source has syntax errors");
    return;
  }
  std::size_t arenaBytes = 0;
  const std::int64_t calls0 = osk::bench::Allocations();
  const std::int64_t bytes0 = osk::bench::AllocatedBytes();
  for (auto _ : state) {
    osk::parser::Result r = osk::parser::Parse(src);
    arenaBytes = r.Arena->BytesUsed();
    benchmark::DoNotOptimize(r.File);
  }
  const auto n = static_cast<double>(src.size());
  const auto it = static_cast<double>(state.iterations());
  const auto lines = static_cast<double>(std::count(src.begin(), src.end(), '\n'));
  state.counters["MB"] = benchmark::Counter(n * it / 1e6, benchmark::Counter::kIsRate);
  state.counters["lines"] = benchmark::Counter(lines * it, benchmark::Counter::kIsRate);
  state.counters["tree_B/src_B"] = static_cast<double>(arenaBytes) / n;
  state.counters["heap_allocs"] = static_cast<double>(osk::bench::Allocations() - calls0) / it;
  state.counters["heap_B/src_B"] =
      static_cast<double>(osk::bench::AllocatedBytes() - bytes0) / it / n;
  const osk::bench::FirstRun& f = gFirst[static_cast<std::size_t>(input)];
  if (f.Ok) {
    state.counters["first_MB/s"] = n / 1e6 / f.Seconds;
    state.counters["peak_B/src_B"] = f.PeakBytes / n;
  }
}
BENCHMARK(BM_Parse)->DenseRange(0, osk::bench::kNumInputs - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int i = 0; i < osk::bench::kNumInputs; ++i) {
    const std::string& src = osk::bench::GetInput(i).Text;
    gFirst[static_cast<std::size_t>(i)] = osk::bench::RunInFreshChild([&] {
      osk::parser::Result r = osk::parser::Parse(src);
      benchmark::DoNotOptimize(r.File);
      return static_cast<double>(r.Diagnostics.size());
    });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
