// The full compile (CompileProgram, as the server makes it on an edit) of the e2e clean programs
// cut while they are typed: every prefix that the half-typed test compiles (tests/e2e/corpus.h,
// TypingCuts), each timed once. Reports the prefixes' count, mean, 99th percentile and largest
// compile time in milliseconds, how many took over 100 ms (the goal: none, in a release build),
// and the slowest few with their cuts on standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "driver/driver.h"
#include "driver/target.h"
#include "e2e/corpus.h"

namespace {

using osk::e2e::Case;

// The goal for one prefix, in milliseconds.
constexpr double kGoalMs = 100;
// How many of the slowest prefixes are listed.
constexpr std::size_t kSlowestListed = 5;

struct Timed {
  double ms = 0;
  std::string where;  // "<case>/<file>@<offset>"
};

std::vector<Timed> compileEveryPrefix() {
  std::vector<Timed> out;
  for (const Case& c : osk::e2e::CasesIn(osk::e2e::kRoot + "/clean")) {
    const osk::e2e::CaseFiles files = osk::e2e::FilesOf(c);
    const osk::e2e::Options opt = osk::e2e::OptionsOf(files.files.at(files.entry));
    const auto target = osk::driver::ResolveTarget(opt.target);
    if (!target) continue;
    std::uint32_t seed = 1;
    for (const auto& [path, text] : files.files) {
      if (!path.ends_with(".osk")) continue;
      for (const std::size_t cut : osk::e2e::TypingCuts(text, seed++)) {
        auto fsys = std::make_shared<osk::MapFS>(files.files);
        fsys->Set(path, text.substr(0, cut));
        const auto start = std::chrono::steady_clock::now();
        osk::driver::Compiled got = osk::driver::CompileProgram(
            fsys, files.entry, opt.kind, {}, false, target->OS, target->Arch, osk::e2e::kPackages);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        out.push_back({took.count(), c.name + "/" + path + "@" + std::to_string(cut)});
      }
    }
  }
  return out;
}

void BM_HalfTypedPrefixes(benchmark::State& state) {
  std::vector<Timed> all;
  for (auto _ : state) all = compileEveryPrefix();
  if (all.empty()) {
    state.SkipWithError("no prefix compiled");
    return;
  }
  std::ranges::sort(all, [](const Timed& a, const Timed& b) { return a.ms > b.ms; });
  double sum = 0;
  for (const Timed& t : all) sum += t.ms;
  const auto n = static_cast<double>(all.size());
  state.counters["prefixes"] = n;
  state.counters["mean_ms"] = sum / n;
  state.counters["p99_ms"] = all[all.size() / 100].ms;
  state.counters["max_ms"] = all.front().ms;
  state.counters["over_100ms"] = static_cast<double>(
      std::ranges::count_if(all, [](const Timed& t) { return t.ms > kGoalMs; }));
  for (std::size_t i = 0; i < std::min(kSlowestListed, all.size()); ++i)
    std::fprintf(stderr, "slowest %zu: %.1f ms %s\n", i + 1, all[i].ms, all[i].where.c_str());
}
BENCHMARK(BM_HalfTypedPrefixes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
