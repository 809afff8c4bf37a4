// What lowering adds to a compile: generated programs of 10,000 and 100,000 lines (the driver
// benchmark's generator, with an entry that calls every function of every module, so that all
// of them are lowered) compiled with CompileProgram against the shipped packages, once with
// the analysis pass list and once with the emitting list, in the same run (BM_Compile/<lines>/0
// and /1), and the "lower" pass alone over the context the analysis left (BM_LowerPass). The
// goal: the emitting compile costs at most 20% more than the analysis, and lowering's cost per
// line stays within 1.5x between the sizes.
//
// The generated programs lower whole; reasons counts the constructs a lowering could not lower
// (it should be 0: the pass would fail at the end after lowering everything else), and a compile
// whose only error is the lowering's own is still counted as done.
// functions counts the runtime functions the module lists; allocs and alloc_bytes, the calls of
// operator new one lowering makes and the bytes they ask for.
//
// cpu_ms is the process's processor time (user and system, page faults included) per timed
// run: on a shared machine it varies far less than the real time.
//
// Each benchmark first runs one compile of each size that is not measured, so that the measured
// compiles find their memory touched, as a running server's do (see bench/driver).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "base/fs.h"
#include "common/heap_count.h"
#include "driver/driver.h"
#include "generator/module/module.h"
#include "resolve/program_gen.h"
#include "transform/context.h"
#include "transform/lir/lir.h"
#include "transform/lower/lower.h"
#include "transform/lower/lower_impl.h"

namespace {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

double nsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// The process's processor time so far, in nanoseconds.
double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

osk::driver::Compiled compile(const std::shared_ptr<osk::MapFS>& fsys, bool emit) {
  return osk::driver::CompileProgram(fsys, "main.osk", osk::transform::EntryProgram, {}, emit,
                                     "wasm", "wasm32", kPackages);
}

// The generated program with an entry that calls every exported function of every module once,
// so that all of them are reachable and lowered (the generator's own entry reaches one).
osk::bench::Program reachableProgram(std::size_t lines) {
  osk::bench::Program prog = osk::bench::GenerateProgram(lines);
  std::string imports;
  std::string calls;
  std::size_t n = 0;
  for (const auto& [path, text] : prog.files) {
    if (path.size() < 6 || path[0] != 'm' || path[1] < '0' || path[1] > '9') continue;
    const std::string m = path.substr(1, path.size() - 5);  // "m12.osk" -> "12"
    std::string names = "make" + m + ", Kind" + m;
    const std::string fn = "export fn f" + m + "_";
    for (std::size_t at = text.find(fn); at != std::string::npos; at = text.find(fn, at + 1)) {
      const std::size_t open = text.find('(', at);
      const std::string name = text.substr(at + 10, open - at - 10);
      names += ", " + name;
      calls += "    con r" + std::to_string(n++) + " = " + name + "(s, s, make" + m +
               "(s, s), Kind" + m + ".Small" + m + ")\n";
    }
    imports += "import { " + names + " } from \"./" + path + "\"\n";
  }
  // The arguments come from a mutable local, so that no call is evaluated at compile time.
  prog.files["main.osk"] = imports + "\nfn main() !u8 {\n    mut s = 1\n    s = s + 1\n" + calls +
                           "    return Ok(0)\n}\n";
  prog.lines = 0;
  for (const auto& [path, text] : prog.files) {
    prog.lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return prog;
}

// The program of a size, made and compiled once per process before anything is measured.
const osk::bench::Program& program(std::int64_t lines) {
  static std::map<std::int64_t, osk::bench::Program> programs;
  auto [it, fresh] = programs.try_emplace(lines);
  if (fresh) {
    it->second = reachableProgram(static_cast<std::size_t>(lines));
    compile(std::make_shared<osk::MapFS>(it->second.files), true);
  }
  return it->second;
}

// The direct calls of every lowered function.
std::size_t directCalls(const osk::transform::Context& ctx) {
  std::size_t n = 0;
  for (const auto& [name, f] : *ctx.LIR) {
    const auto* fn = dynamic_cast<const osk::lir::Fn*>(f.get());
    if (fn == nullptr) continue;
    osk::lir::Walk(fn->Body, [&](osk::lir::Node* x) { n += x->kind == osk::lir::NodeKind::Call; });
  }
  return n;
}

// The lines of the lowering's error: one per construct it could not lower.
std::size_t reasons(const osk::Error& e) {
  const std::string& m = e.Message();
  return static_cast<std::size_t>(std::count(m.begin(), m.end(), '\n')) + 1;
}

// Why a compile's outcome is not what the benchmark measures, or "" when it is.
std::string unusable(const osk::driver::Compiled& c, bool emit) {
  if (!c.Result) return c.Err ? c.Err->Message() : "no result";
  if (!c.Result->Diags.empty()) {
    const auto& d = *c.Result->Diags.front();
    return "the program has a diagnostic: " + std::string(d.Op()) + ": " + d.Message();
  }
  if (c.Err && !(emit && c.Err->Message().starts_with("lower: lower: cannot lower"))) {
    return c.Err->Message();
  }
  return "";
}

void BM_Compile(benchmark::State& state) {
  const osk::bench::Program& prog = program(state.range(0));
  const bool emit = state.range(1) != 0;
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  double ns = 0;
  double cpu = 0;
  double peak = 0;
  std::size_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t before = osk::bench::LiveBytes();
    osk::bench::ResetPeak();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuNow();
    osk::driver::Compiled c = compile(fsys, emit);
    cpu += cpuNow() - cpuStart;
    ns += nsSince(start);
    state.PauseTiming();
    peak = std::max(peak, static_cast<double>(osk::bench::PeakBytes() - before));
    if (const std::string why = unusable(c, emit); !why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    failed = c.Err ? reasons(*c.Err) : 0;
    c = {};  // the context is freed outside the timed region
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  state.counters["ns/line"] = ns / (lines * runs);
  state.counters["peak_bytes/line"] = peak / lines;
  state.counters["cpu_ms"] = cpu / (1e6 * runs);
  if (emit) state.counters["reasons"] = static_cast<double>(failed);
}
BENCHMARK(BM_Compile)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->ArgNames({"lines", "emit"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LowerPass(benchmark::State& state) {
  const osk::bench::Program& prog = program(state.range(0));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  double ns = 0;
  double cpu = 0;
  std::size_t failed = 0;
  std::size_t functions = 0;
  double allocs = 0;
  double allocBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    osk::driver::Compiled c = compile(fsys, false);
    if (const std::string why = unusable(c, false); !why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    osk::transform::Context& ctx = *c.Result->Ctx;
    functions = osk::module::Build(ctx).Funcs.size();
    state.ResumeTiming();
    const std::int64_t allocBefore = osk::bench::Allocations();
    const std::int64_t bytesBefore = osk::bench::AllocatedBytes();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuNow();
    const auto r = osk::lower::Run(ctx);
    cpu += cpuNow() - cpuStart;
    allocs = static_cast<double>(osk::bench::Allocations() - allocBefore);
    allocBytes = static_cast<double>(osk::bench::AllocatedBytes() - bytesBefore);
    ns += nsSince(start);
    state.PauseTiming();
    failed = r ? 0 : reasons(r.error());
    c = {};
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  state.counters["ns/line"] = ns / (lines * runs);
  state.counters["reasons"] = static_cast<double>(failed);
  state.counters["functions"] = static_cast<double>(functions);
  state.counters["allocs"] = allocs;
  state.counters["alloc_bytes"] = allocBytes;
  state.counters["cpu_ms"] = cpu / (1e6 * runs);
}
BENCHMARK(BM_LowerPass)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass's last two steps alone, receiver thunks and inlining at the pass's budget, over every
// function lowered as the pass lowers them (the pass itself stops before them while it records
// reasons). spliced counts the direct calls that inlining replaced.
void BM_ThunksAndInlining(benchmark::State& state) {
  const osk::bench::Program& prog = program(state.range(0));
  const auto fsys = std::make_shared<osk::MapFS>(prog.files);
  double ns = 0;
  std::size_t spliced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    osk::driver::Compiled c = compile(fsys, false);
    if (const std::string why = unusable(c, false); !why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    osk::transform::Context& ctx = *c.Result->Ctx;
    const osk::module::RuntimeModule mod = osk::module::Build(ctx);
    const osk::lower::declEmitMap declEmit = osk::lower::declEmitOf(mod);
    osk::lower::lowerErrors errs(ctx);
    ctx.LIR.emplace();
    for (const osk::module::Func& f : mod.Funcs) {
      if (f.AdapterFor != nullptr) continue;
      osk::lower::producer p(ctx, mod, declEmit, f, errs);
      (*ctx.LIR)[f.EmitName] = p.lowerFunc();
    }
    const std::size_t before = directCalls(ctx);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    osk::lower::synthesizeReceiverThunks(ctx, mod);
    osk::lower::ApplyInlining(&ctx, &mod, 12);
    ns += nsSince(start);
    state.PauseTiming();
    spliced = before - directCalls(ctx);
    c = {};
    state.ResumeTiming();
  }
  const auto lines = static_cast<double>(prog.lines);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  state.counters["ns/line"] = ns / (lines * runs);
  state.counters["spliced"] = static_cast<double>(spliced);
}
BENCHMARK(BM_ThunksAndInlining)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
