// Lex + parse over about 1 MB of ordinary and of token-dense generated source. Rates are in MB/s
// (10^6 bytes). Memory comes from counting the program's operator new (common/heap_count.h).
//
// Counters of the repeated (warm) parses:
//   MB, lines           throughput (shown per second)
//   best_MB/s           the throughput of the fastest single parse (least disturbed by other load)
//   tree_B/src_B        the tree's arena bytes (text copy included) per source byte
//   heap_allocs         operator new calls per parse; heap_B/src_B what they asked for
// Counters of the first parse of a process (run in a fresh child before the benchmarks):
//   first_MB/s          its throughput
//   peak_B/src_B        heap bytes held at its peak (text copy, token list, parser flags and
//                       scratch, tree, diagnostics) per source byte
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/first_run.h"
#include "common/heap_count.h"
#include "common/inputs.h"
#include "parser/parser.h"

namespace {

std::array<osk::bench::FirstRun, osk::bench::kNumInputs> gFirst;

// Parses the texts in turn. `keepPrevious`: each tree lives until the next one is built, as an
// editor keeps a document's last tree while it parses the edited text.
void Run(benchmark::State& state, const std::vector<std::string>& texts, bool keepPrevious) {
  // The generated sources parse cleanly: a diagnostic means the generator or the parser broke.
  for (const std::string& t : texts) {
    if (!osk::parser::Parse(t).Diagnostics.empty()) {
      state.SkipWithError("the generated source has syntax errors");
      return;
    }
  }
  std::size_t arenaBytes = 0;
  double best = 1e9;
  std::size_t next = 0;
  osk::parser::Result previous;
  const std::int64_t calls0 = osk::bench::Allocations();
  const std::int64_t bytes0 = osk::bench::AllocatedBytes();
  for (auto _ : state) {
    const std::string& src = texts[next];
    next = (next + 1) % texts.size();
    const auto t0 = std::chrono::steady_clock::now();
    osk::parser::Result r = osk::parser::Parse(src);
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    arenaBytes = r.Arena->BytesUsed();
    benchmark::DoNotOptimize(r.File);
    if (keepPrevious) previous = std::move(r);
  }
  const auto n = static_cast<double>(texts[0].size());
  const auto it = static_cast<double>(state.iterations());
  const auto lines = static_cast<double>(std::count(texts[0].begin(), texts[0].end(), '\n'));
  state.counters["MB"] = benchmark::Counter(n * it / 1e6, benchmark::Counter::kIsRate);
  state.counters["lines"] = benchmark::Counter(lines * it, benchmark::Counter::kIsRate);
  state.counters["best_MB/s"] = n / 1e6 / best;
  state.counters["tree_B/src_B"] = static_cast<double>(arenaBytes) / n;
  state.counters["heap_allocs"] = static_cast<double>(osk::bench::Allocations() - calls0) / it;
  state.counters["heap_B/src_B"] =
      static_cast<double>(osk::bench::AllocatedBytes() - bytes0) / it / n;
}

void BM_Parse(benchmark::State& state) {
  const int input = static_cast<int>(state.range(0));
  const osk::bench::Input in = osk::bench::GetInput(input);
  state.SetLabel(std::string(in.Name));
  Run(state, {in.Text}, false);
  const osk::bench::FirstRun& f = gFirst[static_cast<std::size_t>(input)];
  if (f.Ok) {
    const auto n = static_cast<double>(in.Text.size());
    state.counters["first_MB/s"] = n / 1e6 / f.Seconds;
    state.counters["peak_B/src_B"] = f.PeakBytes / n;
  }
}
BENCHMARK(BM_Parse)->DenseRange(0, osk::bench::kNumInputs - 1)->Unit(benchmark::kMillisecond);

// A document edited between parses: a line inserted, a word lengthened, a declaration removed.
void BM_ParseEdited(benchmark::State& state) {
  const osk::bench::Input in = osk::bench::GetInput(static_cast<int>(state.range(0)));
  state.SetLabel(std::string(in.Name));
  const std::string& src = in.Text;
  // Edits at line starts keep every version free of syntax errors.
  auto lineStart = [&](std::size_t at) { return src.rfind('\n', at) + 1; };
  std::vector<std::string> texts = {src, src, src, src};
  texts[1].insert(lineStart(src.size() / 3), "// a comment typed in\n");
  texts[2].insert(lineStart(src.size() / 2), "\n\n");
  const std::size_t cut = lineStart(2 * src.size() / 3);
  texts[3].erase(cut, src.find('\n', cut) + 1 - cut);
  Run(state, texts, true);
}
BENCHMARK(BM_ParseEdited)->DenseRange(0, osk::bench::kNumInputs - 1)->Unit(benchmark::kMillisecond);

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
