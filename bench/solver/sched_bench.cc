// The query scheduler at 10^4 to 10^6 keys: chains and fan-outs that block and wake, demands
// of finished keys, and eviction of a tenth of the keys with their readers. The cost per
// resume, per memo hit and per evicted key must stay flat as the key count grows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "transform/solver/sched/sched.h"

namespace {

using namespace osk::sched;
using Clock = std::chrono::steady_clock;

Key K(std::uint64_t n) { return Key{n, 1, 0}; }
Answer A(std::uint32_t w) { return Answer{w, true}; }

std::int64_t demands = 0;

// The demand of the solver's primitives: the key's id with the read recorded, then its marks
// and stored answer.
struct Demand {
  KeyID id;
  std::optional<Answer> result;
};
Demand demand(Scheduler& s, const Key& k) {
  ++demands;
  const Scheduler::KeyState st = s.Read(k);
  if (st.Poisoned() || st.Propagated()) return {st.ID(), std::nullopt};
  return {st.ID(), st.Result()};
}

std::int64_t resumes = 0;

// Key n reads key n + 1 up to the chain's end.
struct Link : Comp {
  std::uint64_t n, end;
  Link(std::uint64_t n, std::uint64_t end) : n(n), end(end) {}
  osk::sched::Key Key() const override { return K(n); }
  Step Resume(Scheduler& s) override {
    ++resumes;
    if (n + 1 == end) return s.Tick() ? Step::Failed() : Step::Done(A(1));
    Demand d = demand(s, K(n + 1));
    if (d.result) return s.Tick() ? Step::Failed() : Step::Done(A(d.result->Word + 1));
    d.id = s.Emplace<Link>(d.id, n + 1, end);
    return Step::Blocked(d.id);
  }
};

// Node n of a tree of fan-out 16 over keys 0..total-1 demands its children in order; each
// missing child is registered, and the node waits for the first one missing.
struct Fan : Comp {
  std::uint64_t n, total;
  Fan(std::uint64_t n, std::uint64_t total) : n(n), total(total) {}
  osk::sched::Key Key() const override { return K(n); }
  Step Resume(Scheduler& s) override {
    ++resumes;
    std::uint32_t sum = 1;
    KeyID first = kNoKey;
    for (std::uint64_t c = 16 * n + 1; c <= 16 * n + 16 && c < total; ++c) {
      Demand d = demand(s, K(c));
      if (d.result) {
        sum += d.result->Word;
        continue;
      }
      d.id = s.Emplace<Fan>(d.id, c, total);
      if (first == kNoKey) first = d.id;
    }
    if (first != kNoKey) return Step::Blocked(first);
    return s.Tick() ? Step::Failed() : Step::Done(A(sum));
  }
};

void perResume(benchmark::State& state, std::int64_t n) {
  state.counters["keys"] = static_cast<double>(n);
  state.counters["resumes/iter"] =
      static_cast<double>(resumes) / static_cast<double>(state.iterations());
  state.counters["demands/iter"] =
      static_cast<double>(demands) / static_cast<double>(state.iterations());
  state.counters["per_resume"] = benchmark::Counter(
      static_cast<double>(resumes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One chain of N keys: N blocks going down, N wakes coming back up.
void BM_Chain(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  resumes = 0;
  demands = 0;
  for (auto _ : state) {
    auto s = std::make_unique<Scheduler>();
    s->SetBudget(3000000);
    s->Add(std::make_unique<Link>(0, n));
    if (!s->Run()) state.SkipWithError("run failed");
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  perResume(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Chain)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A tree of N keys and fan-out 16: every node blocks on its children and is woken by each.
void BM_FanOut(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  resumes = 0;
  demands = 0;
  for (auto _ : state) {
    auto s = std::make_unique<Scheduler>();
    s->SetBudget(3000000);
    s->Add(std::make_unique<Fan>(0, n));
    if (!s->Run()) state.SkipWithError("run failed");
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  perResume(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_FanOut)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// N finished keys, read by N/8 readers: each reads 8 scattered keys once (recording the reads),
// then 4 times more. Only the repeated reads are timed: pure memo hits.
struct Reader : Comp {
  std::uint64_t n, total;
  double* hitNanos;
  Reader(std::uint64_t n, std::uint64_t total, double* hitNanos)
      : n(n), total(total), hitNanos(hitNanos) {}
  osk::sched::Key Key() const override { return osk::sched::Key{n, 2, 0}; }
  Step Resume(Scheduler& s) override {
    osk::sched::Key reads[8];
    for (std::uint64_t i = 0; i < 8; ++i) reads[i] = K((n * 8 + i) * 2654435761ULL % total);
    std::uint32_t sum = 0;
    for (const osk::sched::Key& k : reads) sum += demand(s, k).result->Word;
    const auto t0 = Clock::now();
    for (int pass = 0; pass < 4; ++pass) {
      for (const osk::sched::Key& k : reads) sum += demand(s, k).result->Word;
    }
    *hitNanos += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    return Step::Done(A(sum));
  }
};

struct Leaf : Comp {
  std::uint64_t n;
  explicit Leaf(std::uint64_t n) : n(n) {}
  osk::sched::Key Key() const override { return K(n); }
  Step Resume(Scheduler&) override { return Step::Done(A(static_cast<std::uint32_t>(n))); }
};

void BM_MemoHit(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  double hitNanos = 0;
  std::int64_t hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Scheduler>();
    for (std::uint64_t i = 0; i < n; ++i) s->Add(std::make_unique<Leaf>(i));
    (void)s->Run();
    for (std::uint64_t r = 0; r < n / 8; ++r) s->Add(std::make_unique<Reader>(r, n, &hitNanos));
    state.ResumeTiming();
    (void)s->Run();
    hits += static_cast<std::int64_t>(n / 8) * 32;
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["keys"] = static_cast<double>(n);
  state.counters["ns_per_memo_hit"] = hitNanos / static_cast<double>(hits);
}
BENCHMARK(BM_MemoHit)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// N/10 solved chains of 10 keys; the bottom keys of every tenth chain are closed over their
// readers (a tenth of all keys) and evicted. Only the closure and the eviction are timed; the
// closure's share is reported beside the total.
void BM_EvictTenth(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::int64_t evicted = 0;
  double closureNs = 0;
  for (auto _ : state) {
    auto s = std::make_unique<Scheduler>();
    for (std::uint64_t c = 0; c < n / 10; ++c) s->Add(std::make_unique<Link>(c * 10, c * 10 + 10));
    (void)s->Run();
    std::vector<Key> seeds;
    for (std::uint64_t c = 0; c < n / 10; c += 10) seeds.push_back(K(c * 10 + 9));
    const auto t0 = Clock::now();
    const std::vector<Key> closure = s->ReadersClosure(seeds);
    const auto t1 = Clock::now();
    s->Evict(closure);
    closureNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    evicted += static_cast<std::int64_t>(closure.size());
    s.reset();
  }
  state.counters["keys"] = static_cast<double>(n);
  state.counters["closure_ns_per_key"] = closureNs / static_cast<double>(evicted);
  state.counters["evicted/iter"] =
      static_cast<double>(evicted) / static_cast<double>(state.iterations());
  state.counters["per_evicted_key"] = benchmark::Counter(
      static_cast<double>(evicted), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvictTenth)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
