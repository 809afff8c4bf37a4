// Lex + parse throughput over about 1 MB of generated Osk source, and the tree's memory: arena
// bytes per source byte (the arena also holds the one copy of the text that the tree views).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/osk_source_gen.h"
#include "parser/parser.h"

namespace {

const std::string& Source() {
  static const std::string src = osk::bench::GenerateOskSource(1 << 20);
  return src;
}

void BM_Parse(benchmark::State& state) {
  const std::string& src = Source();
  // Diagnostics are counted, not fatal: the generator writes a few `return` statements whose
  // value starts with a char or template literal, which the grammar does not take as a value.
  const std::size_t diagnostics = osk::parser::Parse(src).Diagnostics.size();
  std::size_t arenaBytes = 0;
  std::size_t decls = 0;
  for (auto _ : state) {
    osk::parser::Result r = osk::parser::Parse(src);
    arenaBytes = r.Arena->BytesUsed();
    decls = r.File->Decls.size();
    benchmark::DoNotOptimize(r.File);
  }
  const auto lines = static_cast<std::int64_t>(std::count(src.begin(), src.end(), '\n'));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines * state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["tree_bytes_per_src_byte"] =
      static_cast<double>(arenaBytes) / static_cast<double>(src.size());
  state.counters["decls"] = static_cast<double>(decls);
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  state.counters["bytes"] = static_cast<double>(src.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace
