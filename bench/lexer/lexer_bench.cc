// Lexing throughput over about 1 MB of generated Osk source, beside a newline-count scan of
// the same bytes as the floor that reads the ratio off one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/osk_source_gen.h"
#include "lexer/lexer.h"

namespace {

const std::string& Source() {
  static const std::string src = osk::bench::GenerateOskSource(1 << 20);
  return src;
}

std::int64_t Lines(const std::string& src) {
  return static_cast<std::int64_t>(std::count(src.begin(), src.end(), '\n'));
}

void Report(benchmark::State& state, const std::string& src) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(Lines(src) * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Lex(benchmark::State& state) {
  const std::string& src = Source();
  if (!osk::lexer::Lex(src).Diagnostics.empty()) {
    state.SkipWithError("the generated source has lexical errors");
    return;
  }
  std::size_t tokens = 0;
  for (auto _ : state) {
    osk::lexer::Result r = osk::lexer::Lex(src);
    tokens = r.Tokens.size();
    benchmark::DoNotOptimize(r.Tokens.data());
  }
  Report(state, src);
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["bytes"] = static_cast<double>(src.size());
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

void BM_NewlineScan(benchmark::State& state) {
  const std::string& src = Source();
  for (auto _ : state) {
    const char* p = src.data();
    benchmark::DoNotOptimize(p);
    std::int64_t n = std::count(p, p + src.size(), '\n');
    benchmark::DoNotOptimize(n);
  }
  Report(state, src);
}
BENCHMARK(BM_NewlineScan)->Unit(benchmark::kMillisecond);

}  // namespace
