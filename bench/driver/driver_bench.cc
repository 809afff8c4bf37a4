// The full compile (CompileProgram: reading and parsing every file, every pass of the analysis
// list) of generated programs of 10,000 and 100,000 lines against the shipped packages: lines
// per second, and the peak heap bytes held during the compile per line. The cost per line
// should stay flat between the sizes. The program must compile without a diagnostic.
//
// The timed runs measure a compile as a running server makes it, after an earlier one of the
// same size: its memory has been touched before. The first compile of each size in the process,
// which also pays for touching that memory, is measured apart (first_lines/s, first_faults), once
// per size; at 10,000 lines it is the process's first compile of all. Without that warm-up the
// 100,000-line case would be a single run of this first kind while the 10,000-line case averages
// many warm runs, and the two would not compare.
//
// BM_PassSplit runs the same passes one by one over a context made as CompileProgram makes it,
// to say where the time and the page faults go (ns/line.<pass>, faults.<pass>); it is not the
// figure to quote. slab_KiB.<pass> is the memory a pass made the arenas carve from new slabs:
// slabs are faulted in whole when made, so a pass's faults also count slab pages that later
// passes use, and this says which pass needed them.
//
// BM_PassSplit runs the passes on the benchmark's own thread and also reports that thread's
// processor time per line (thread_cpu_ns/line): work moved to helper threads leaves it.
//
// Both also report the processor time per line of the whole process (cpu_ns/line) and the page
// faults per compile (faults/compile): a compile that keeps giving memory back to the system
// and taking it again shows there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "base/arena.h"
#include "base/fs.h"
#include "common/heap_count.h"
#include "driver/driver.h"
#include "driver/packages.h"
#include "parser/parser.h"
#include "resolve/program_gen.h"
#include "transform/context.h"
#include "transform/phases/phases.h"

namespace {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

// What the process has used so far, every thread counted: page faults (memory touched for the
// first time, or again after it went back to the system, costs one each 4 KiB) and processor
// time, which on a loaded machine varies less than the time on the clock.
struct Usage {
  double faults = 0;
  double cpuNs = 0;

  static Usage Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ns = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
    };
    return {static_cast<double>(u.ru_minflt + u.ru_majflt), ns(u.ru_utime) + ns(u.ru_stime)};
  }
  Usage operator-(const Usage& o) const { return {faults - o.faults, cpuNs - o.cpuNs}; }
  Usage& operator+=(const Usage& o) {
    faults += o.faults;
    cpuNs += o.cpuNs;
    return *this;
  }
};

double threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double nsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

osk::driver::Compiled compile(const std::shared_ptr<osk::MapFS>& fsys) {
  return osk::driver::CompileProgram(fsys, "main.osk", osk::transform::EntryProgram, {}, false,
                                     "wasm", "wasm32", kPackages);
}

// The first compile of each size, measured once per process.
struct FirstCompile {
  double ns = 0;
  double faults = 0;
};
std::map<std::int64_t, FirstCompile>& firstCompiles() {
  static std::map<std::int64_t, FirstCompile> firsts;
  return firsts;
}

void BM_CompileProgram(benchmark::State& state) {
  const osk::bench::Program prog =
      osk::bench::GenerateProgram(static_cast<std::size_t>(state.range(0)));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  auto [first, fresh] = firstCompiles().try_emplace(state.range(0));
  if (fresh) {
    const Usage usageBefore = Usage::Now();
    const auto start = std::chrono::steady_clock::now();
    osk::driver::Compiled c = compile(fsys);
    first->second = {nsSince(start), (Usage::Now() - usageBefore).faults};
  }
  double ns = 0;
  double peak = 0;
  Usage used;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t before = osk::bench::LiveBytes();
    osk::bench::ResetPeak();
    state.ResumeTiming();
    const Usage usageBefore = Usage::Now();
    const auto start = std::chrono::steady_clock::now();
    osk::driver::Compiled c = compile(fsys);
    ns += nsSince(start);
    used += Usage::Now() - usageBefore;
    state.PauseTiming();
    peak = std::max(peak, static_cast<double>(osk::bench::PeakBytes() - before));
    if (!c.Result || c.Err) {
      state.SkipWithError(c.Err ? c.Err->Message().c_str() : "no result");
      break;
    }
    if (!c.Result->Diags.empty()) {
      const auto& d = *c.Result->Diags.front();
      state.SkipWithError(
          ("the program has a diagnostic: " + std::string(d.Op()) + ": " + d.Message()).c_str());
      break;
    }
    c = {};  // the context is freed outside the timed region
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  state.counters["lines/s"] = lines * runs / (ns / 1e9);
  state.counters["ns/line"] = ns / (lines * runs);
  state.counters["peak_bytes/line"] = peak / lines;
  state.counters["cpu_ns/line"] = used.cpuNs / (lines * runs);
  state.counters["faults/compile"] = used.faults / runs;
  state.counters["first_lines/s"] = lines / (first->second.ns / 1e9);
  state.counters["first_faults"] = first->second.faults;
}
BENCHMARK(BM_CompileProgram)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PassSplit(benchmark::State& state) {
  const osk::bench::Program prog =
      osk::bench::GenerateProgram(static_cast<std::size_t>(state.range(0)));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  auto packages = osk::driver::LoadPackagesAt(kPackages, "");
  if (!packages) {
    state.SkipWithError(packages.error().Message().c_str());
    return;
  }
  std::vector<double> perPass;
  std::vector<double> faultsPerPass;
  std::vector<double> slabPerPass;
  std::vector<std::string> names;
  double parseNs = 0;
  double parseFaults = 0;
  Usage used;
  double threadNs = 0;
  for (auto _ : state) {
    const Usage usageBefore = Usage::Now();
    const double threadBefore = threadCpuNs();
    auto start = std::chrono::steady_clock::now();
    const std::string& text = prog.files.at("main.osk");
    osk::parser::Result parsed = osk::parser::Parse(text);
    auto ctx = osk::transform::NewContext(parsed.File, fsys, std::move(parsed.Arena));
    ctx->FilePaths[parsed.File] = "main.osk";
    ctx->Sources[parsed.File] = text;
    ctx->Stdlib = packages->Store;
    parseNs += nsSince(start);
    parseFaults += (Usage::Now() - usageBefore).faults;
    const std::vector<osk::phases::Phase> list = osk::phases::All();
    perPass.resize(list.size());
    faultsPerPass.resize(list.size());
    slabPerPass.resize(list.size());
    names.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      names[i] = list[i].Name;
      const Usage passBefore = Usage::Now();
      const auto slabBefore = static_cast<double>(osk::Arena::SlabBytes());
      start = std::chrono::steady_clock::now();
      if (auto r = list[i].Pass->Run(*ctx); !r) {
        state.SkipWithError(r.error().Message().c_str());
        return;
      }
      perPass[i] += nsSince(start);
      faultsPerPass[i] += (Usage::Now() - passBefore).faults;
      slabPerPass[i] += static_cast<double>(osk::Arena::SlabBytes()) - slabBefore;
    }
    used += Usage::Now() - usageBefore;
    threadNs += threadCpuNs() - threadBefore;
    state.PauseTiming();
    ctx.reset();
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ns/line.entry"] = parseNs / (lines * runs);
  state.counters["faults.entry"] = parseFaults / runs;
  for (std::size_t i = 0; i < perPass.size(); ++i) {
    state.counters["ns/line." + names[i]] = perPass[i] / (lines * runs);
    state.counters["faults." + names[i]] = faultsPerPass[i] / runs;
    state.counters["slab_KiB." + names[i]] = slabPerPass[i] / 1024 / runs;
  }
  state.counters["thread_cpu_ns/line"] = threadNs / (lines * runs);
  state.counters["cpu_ns/line"] = used.cpuNs / (lines * runs);
  state.counters["faults/compile"] = used.faults / runs;
}
BENCHMARK(BM_PassSplit)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
