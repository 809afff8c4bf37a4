// The analyzer's value demand (need) on finished keys, as a restarted computation makes it:
// N solved expressions of a parsed file, read by N/8 computations that each read 8 scattered
// ones once (recording the reads) and then 4 times more. Only the repeated reads are timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace {

using namespace osk;
using namespace osk::solver;
using Clock = std::chrono::steady_clock;

// Answers its key at once with the constant index 1, so the key is finished before a Reader
// demands it.
struct Solved : sched::Comp {
  solver::Key key;
  explicit Solved(solver::Key k) : key(k) {}
  sched::Key Key() const override { return key.Sched(); }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).done(Index{1}); }
};

// Borrows the expression list and the time total from the benchmark, so both must outlive the run.
// The readers add to the same total.
struct Reader : sched::Comp {
  std::uint64_t n;
  const std::vector<ast::Expr>* exprs;
  double* hitNanos;
  Reader(std::uint64_t n, const std::vector<ast::Expr>* exprs, double* hitNanos)
      : n(n), exprs(exprs), hitNanos(hitNanos) {}
  sched::Key Key() const override { return solver::Key{KindExec, n + 1, {}, emptyEnv}.Sched(); }
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    ast::Expr reads[8];
    // Scatters the reads: with 10,000 expressions, reader 1 starts at 8 * 2654435761 % 10000 =
    // 6088, then 1849. The multiplier shares no factor with the sizes used, so no two reads of the
    // first pass, across readers, pick the same expression.
    for (std::uint64_t i = 0; i < 8; ++i)
      reads[i] = (*exprs)[(n * 8 + i) * 2654435761ULL % exprs->size()];
    std::uint32_t sum = 0;
    // Runs before the clock starts, so recording the reads stays out of the measured time. Value()
    // relies on these keys being finished already.
    for (ast::Expr e : reads) sum += static_cast<std::uint32_t>(a.need(e, emptyEnv).Value());
    const auto t0 = Clock::now();
    for (int pass = 0; pass < 4; ++pass) {
      for (ast::Expr e : reads) sum += static_cast<std::uint32_t>(a.need(e, emptyEnv).Value());
    }
    *hitNanos += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    // The sum becomes the answer, which keeps the reads from being optimised away.
    return Step::Done(answerOf(Index{sum}));
  }
};

void BM_NeedHit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string src;
  for (std::size_t i = 0; i < n; ++i)
    src += "con a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  parser::Result r = parser::Parse(src);
  auto ctx = transform::NewContext(r.File, std::make_shared<MapFS>(), std::move(r.Arena));
  (void)ctx->RegisterFileID(r.File, "main.osk");
  // The keys below are built from node ids, so these must be assigned first.
  ctx->EnsureNodeIDs();
  std::vector<ast::Expr> exprs;
  for (ast::Decl d : r.File->Decls) exprs.push_back(ast::As<ast::ValueDecl>(d)->Value);

  double hitNanos = 0;
  std::int64_t hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Analyzer a(*ctx);
    for (ast::Expr e : exprs)
      a.sol->Add(std::make_unique<Solved>(Key{KindValue, e->NodeID(), {}, emptyEnv}));
    (void)a.sol->Run();
    // Added only after the first run has answered the expressions; otherwise need would meet
    // unfinished keys.
    for (std::uint64_t i = 0; i < n / 8; ++i)
      a.sol->Add(std::make_unique<Reader>(i, &exprs, &hitNanos));
    state.ResumeTiming();
    (void)a.sol->Run();
    // Each reader makes 8 * 4 = 32 timed reads; 10,000 expressions give 1,250 readers and 40,000
    // hits per iteration.
    hits += static_cast<std::int64_t>(n / 8) * 32;
  }
  state.counters["keys"] = static_cast<double>(n);
  // Taken from the readers' own clocks; the benchmark's reported time also includes scheduling and
  // the first reads.
  state.counters["ns_per_memo_hit"] = hitNanos / static_cast<double>(hits);
}
BENCHMARK(BM_NeedHit)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
