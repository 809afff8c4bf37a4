// The incremental update (UpdateProgram) of generated programs of 10,000 lines in 10 files and
// 100,000 lines in 100 files, beside a full CompileProgram of the same program in the same run.
// Each benchmark makes a series of edits, one at a time, each followed by its update, as an
// editor session does, and reports the update's latency at the 50th and 99th percentile
// (p50_ms, p99_ms) and its mean, with the full compile's time (full_ms, the median of a few) and
// the ratio of the update's median to it (p50/full).
//
//   BM_BodyEdit       one number changed inside a function body (one line), in a file picked
//                     at random: the common keystroke.
//   BM_SignatureEdit  a parameter's type changed in a function's head, then changed back.
//   BM_FullPathEdit   an enum variant added (then removed): what the update cannot follow in
//                     place, so it compiles afresh.
//
// Also: in_place (the share of updates made in place) and evicted (solver questions evicted per
// update, on average). The goal for a body edit is p50 <= 10 ms and p99 <= 25 ms at 10,000
// lines, and a tenth of a full compile at 100,000 lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "driver/driver.h"
#include "driver/incremental.h"
#include "resolve/program_gen.h"

namespace {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

osk::driver::Compiled compile(const std::shared_ptr<osk::MapFS>& fsys) {
  return osk::driver::CompileProgram(fsys, "main.osk", osk::transform::EntryProgram, {}, false,
                                     "wasm", "wasm32", kPackages);
}

enum class EditKind { Body, Signature, FullPath };

// The places of the whole-word integer literals inside function bodies (lines indented by
// four spaces or more).
std::vector<std::size_t> bodyNumbers(const std::string& t) {
  std::vector<std::size_t> out;
  std::size_t lineStart = 0;
  bool inBody = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == lineStart) inBody = t.compare(i, 4, "    ") == 0;
    if (t[i] == '\n') {
      lineStart = i + 1;
      continue;
    }
    if (t[i] == '"') {  // strings hold no edited number
      for (++i; i < t.size() && t[i] != '"' && t[i] != '\n'; ++i) {
      }
      continue;
    }
    if (!inBody || t[i] < '0' || t[i] > '9') continue;
    const char before = i > 0 ? t[i - 1] : ' ';
    if (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '.')
      continue;
    std::size_t j = i;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
    if (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_')) {
      i = j;
      continue;
    }
    out.push_back(i);
    i = j;
  }
  return out;
}

// Makes one edit of `files` (returns the path edited). A body edit rewrites one number; a
// signature edit flips the type of the first parameter of one function between i32 and i64; a
// full-path edit adds or removes an enum variant.
std::string edit(std::map<std::string, std::string>& files, EditKind kind, std::uint64_t& rnd) {
  auto next = [&] {
    rnd ^= rnd << 13;
    rnd ^= rnd >> 7;
    rnd ^= rnd << 17;
    return rnd;
  };
  std::vector<std::string> modules;
  for (const auto& [path, text] : files) {
    if (path != "main.osk") modules.push_back(path);
  }
  const std::string path = modules[next() % modules.size()];
  std::string& t = files[path];
  switch (kind) {
    case EditKind::Body: {
      const std::vector<std::size_t> nums = bodyNumbers(t);
      const std::size_t at = nums[next() % nums.size()];
      std::size_t end = at;
      while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
      const std::string old = t.substr(at, end - at);
      std::string now = std::to_string(next() % 1000);
      if (now == old) now = old == "1" ? "2" : "1";
      t.replace(at, end - at, now);
      break;
    }
    case EditKind::Signature: {
      // The first function head with a parameter "a: i32" or "a: i64".
      std::size_t at = t.find("(a: i32, b: i32, p: Point");
      if (at != std::string::npos) {
        t.replace(at + 4, 3, "i64");
      } else if ((at = t.find("(a: i64, b: i32, p: Point")) != std::string::npos) {
        t.replace(at + 4, 3, "i32");
      }
      break;
    }
    case EditKind::FullPath: {
      const std::size_t at = t.find("    Other");
      const std::string added = "    Extra,\n";
      if (const std::size_t was = t.find(added); was != std::string::npos) {
        t.erase(was, added.size());
      } else if (at != std::string::npos) {
        t.insert(at, added);
      }
      break;
    }
  }
  return path;
}

void run(benchmark::State& state, EditKind kind, int edits) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const osk::bench::Program prog = osk::bench::GenerateProgram(lines, lines / 10);
  std::map<std::string, std::string> files = prog.files;

  // The full compile, in the same run: the median of three, after a first one.
  std::vector<double> full;
  osk::driver::Compiled current = compile(std::make_shared<osk::MapFS>(files));
  if (!current.Result || current.Err || !current.Result->Diags.empty()) {
    state.SkipWithError("the generated program does not compile clean");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    osk::driver::Compiled c = compile(std::make_shared<osk::MapFS>(files));
    full.push_back(msSince(start));
  }
  const double fullMs = percentile(full, 0.5);

  std::vector<double> times;
  std::uint64_t rnd = 0x9E3779B97F4A7C15ull;
  int inPlace = 0;
  double evicted = 0;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < edits; ++i) {
      const std::string path = edit(files, kind, rnd);
      const auto fsys = std::make_shared<osk::MapFS>(files);
      const std::vector<std::string> changed = {path};
      osk::driver::UpdateReport report;
      const auto start = std::chrono::steady_clock::now();
      osk::driver::Compiled next = osk::driver::UpdateProgram(
          &*current.Result, fsys, "wasm", "wasm32", kPackages, "main.osk",
          osk::transform::EntryProgram, {}, false, changed, &report);
      const double ms = msSince(start);
      times.push_back(ms);
      total += ms;
      if (!next.Result) {
        state.SkipWithError("an update gave no result");
        return;
      }
      current = std::move(next);  // the previous context goes before the next edit
      if (report.InPlace) ++inPlace;
      evicted += static_cast<double>(report.Evicted);
    }
    state.SetIterationTime(total / 1000);
  }
  const auto n = static_cast<double>(times.size());
  double sum = 0;
  for (double t : times) sum += t;
  state.counters["lines"] = static_cast<double>(prog.lines);
  state.counters["edits"] = n;
  state.counters["p50_ms"] = percentile(times, 0.5);
  state.counters["p99_ms"] = percentile(times, 0.99);
  state.counters["mean_ms"] = sum / n;
  state.counters["full_ms"] = fullMs;
  state.counters["p50/full"] = percentile(times, 0.5) / fullMs;
  state.counters["in_place"] = inPlace / n;
  state.counters["evicted"] = evicted / n;
}

void BM_BodyEdit(benchmark::State& state) { run(state, EditKind::Body, 200); }
void BM_SignatureEdit(benchmark::State& state) { run(state, EditKind::Signature, 40); }
void BM_FullPathEdit(benchmark::State& state) { run(state, EditKind::FullPath, 10); }

BENCHMARK(BM_BodyEdit)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignatureEdit)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPathEdit)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
