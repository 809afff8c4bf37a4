// The block interpreter on compile-time loops that never end: each run executes one loop until
// the step budget of a real solver run (3,000,000 steps) is exhausted. Reports interpreter steps
// per second and the time of the whole budget: an empty loop (the interpreter's own work per
// iteration), a loop that counts (an assignment whose value is demanded in a new environment on
// every iteration) and one that also keeps a second variable and branches.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/fs.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace {

using namespace osk;
using namespace osk::solver;

constexpr std::int64_t kBudget = 3'000'000;

// A computation that executes one block in the empty environment.
struct RunBlock : sched::Comp {
  ast::Block* block;
  explicit RunBlock(ast::Block* b) : block(b) {}
  sched::Key Key() const override { return solver::Key{KindValue, 1, {}, emptyEnv}.Sched(); }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).execBlock(block, emptyEnv); }
};

const char* const kLoops[] = {
    "fn f() i32 {\n  for { }\n  return 0\n}\n",
    "fn f() i32 {\n  mut i = 0\n  for { i = i + 1 }\n  return i\n}\n",
    "fn f() i32 {\n  mut i = 0\n  mut odd = 0\n  for {\n    i = i + 1\n"
    "    if i % 2 == 1 { odd = odd + 1 }\n  }\n  return odd\n}\n",
};

void BM_ExecBudget(benchmark::State& state) {
  const std::string src = kLoops[state.range(0)];
  std::int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    parser::Result r = parser::Parse(src);
    auto* fn = ast::As<ast::FnDecl>(r.File->Decls[0]);
    auto ctx = transform::NewContext(r.File, std::make_shared<MapFS>(), std::move(r.Arena));
    (void)ctx->RegisterFileID(r.File, "main.osk");
    ctx->EnsureNodeIDs();
    auto a = std::make_shared<Analyzer>(*ctx);
    a->sol->SetBudget(kBudget);
    a->sol->Add(std::make_unique<RunBlock>(ast::As<ast::Block>(fn->Body)));
    state.ResumeTiming();
    const auto res = a->sol->Run();
    state.PauseTiming();
    if (res || !res.error().Is(sched::ErrBudgetExceeded))
      state.SkipWithError("budget not exhausted");
    steps += a->sol->Steps();
    a.reset();
    ctx.reset();
    state.ResumeTiming();
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) == 0   ? "empty loop"
                 : state.range(0) == 1 ? "counting"
                                       : "branching");
}
BENCHMARK(BM_ExecBudget)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
