// Lexing throughput over about 1 MB of ordinary and of token-dense generated source, beside a
// newline count of the same bytes as the floor: x_newline_scan is the lexing time over the
// scan's, each the best time of one pass in the same run (the best time is the one that other
// load on the machine disturbs least). BM_LexReuse lexes into one result again and again;
// BM_Lex makes a new result each time, so its token list is new memory each time;
// BM_LexSignificant is the parser's pass (significant tokens only, into reused buffers).
// list_B/token is the heap a result holds per token. Rates are in MB/s (10^6 bytes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/heap_count.h"
#include "common/inputs.h"
#include "lexer/lexer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t CountLines(const std::string& src) {
  const char* p = src.data();
  benchmark::DoNotOptimize(p);
  return static_cast<std::int64_t>(std::count(p, p + src.size(), '\n'));
}

// The best time of one newline scan over `src`.
double ScanSeconds(const std::string& src) {
  double best = 1e9;
  for (int i = 0; i < 200; ++i) {
    const auto t0 = Clock::now();
    std::int64_t n = CountLines(src);
    benchmark::DoNotOptimize(n);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void Rates(benchmark::State& state, const std::string& src) {
  const auto n = static_cast<double>(src.size());
  const auto it = static_cast<double>(state.iterations());
  state.counters["MB"] = benchmark::Counter(n * it / 1e6, benchmark::Counter::kIsRate);
  state.counters["lines"] =
      benchmark::Counter(static_cast<double>(CountLines(src)) * it, benchmark::Counter::kIsRate);
}

void Lex(benchmark::State& state, bool reuse) {
  const osk::bench::Input in = osk::bench::GetInput(static_cast<int>(state.range(0)));
  const std::string& src = in.Text;
  state.SetLabel(std::string(in.Name));
  // The token list's own size: heap bytes held by a result that has no diagnostics.
  const std::int64_t before = osk::bench::LiveBytes();
  osk::lexer::Result first = osk::lexer::Lex(src);
  const double held = static_cast<double>(osk::bench::LiveBytes() - before);
  if (!first.Diagnostics.empty()) {
    state.SkipWithError("the generated source has lexical errors");
    return;
  }
  const auto tokens = static_cast<double>(first.Tokens.size());
  if (!reuse) first = {};
  double lexSeconds = 1e9;  // the best pass
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (reuse) {
      osk::lexer::Lex(src, first);
      benchmark::DoNotOptimize(first);
    } else {
      osk::lexer::Result r = osk::lexer::Lex(src);
      benchmark::DoNotOptimize(r);
    }
    lexSeconds = std::min(lexSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  Rates(state, src);
  state.counters["tokens/byte"] = tokens / static_cast<double>(src.size());
  state.counters["list_B/token"] = held / tokens;
  state.counters["x_newline_scan"] = lexSeconds / ScanSeconds(src);
}
void BM_Lex(benchmark::State& state) { Lex(state, false); }
BENCHMARK(BM_Lex)->DenseRange(0, osk::bench::kNumInputs - 1)->Unit(benchmark::kMillisecond);

void BM_LexReuse(benchmark::State& state) { Lex(state, true); }
BENCHMARK(BM_LexReuse)->DenseRange(0, osk::bench::kNumInputs - 1)->Unit(benchmark::kMillisecond);

void BM_LexSignificant(benchmark::State& state) {
  const osk::bench::Input in = osk::bench::GetInput(static_cast<int>(state.range(0)));
  const std::string& src = in.Text;
  state.SetLabel(std::string(in.Name));
  osk::lexer::Result out;
  std::vector<osk::lexer::DocLine> docs;
  osk::lexer::LexSignificant(src, out, docs);
  if (!out.Diagnostics.empty()) {
    state.SkipWithError("the generated source has lexical errors");
    return;
  }
  const auto tokens = static_cast<double>(out.Tokens.size());
  double lexSeconds = 1e9;  // the best pass
  for (auto _ : state) {
    const auto t0 = Clock::now();
    osk::lexer::LexSignificant(src, out, docs);
    benchmark::DoNotOptimize(out);
    lexSeconds = std::min(lexSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  Rates(state, src);
  state.counters["tokens/byte"] = tokens / static_cast<double>(src.size());
  state.counters["x_newline_scan"] = lexSeconds / ScanSeconds(src);
}
BENCHMARK(BM_LexSignificant)
    ->DenseRange(0, osk::bench::kNumInputs - 1)
    ->Unit(benchmark::kMillisecond);

void BM_NewlineScan(benchmark::State& state) {
  const osk::bench::Input in = osk::bench::GetInput(static_cast<int>(state.range(0)));
  state.SetLabel(std::string(in.Name));
  for (auto _ : state) {
    std::int64_t n = CountLines(in.Text);
    benchmark::DoNotOptimize(n);
  }
  Rates(state, in.Text);
}
BENCHMARK(BM_NewlineScan)->DenseRange(0, osk::bench::kNumInputs - 1)->Unit(benchmark::kMillisecond);

}  // namespace
