// The query scheduler at 10^4 to 10^6 keys: chains and fan-outs that block and wake, demands
// of finished keys, and eviction of a tenth of the keys with their readers. The cost per
// resume, per memo hit and per evicted key must stay flat as the key count grows.
//
// The timed rounds measure a scheduler as a running server makes one, after an earlier one of
// the same size: its memory has been touched before. The first round of each benchmark and size
// in the process, which also pays for touching that memory, is measured apart (first_*, with
// its page faults), once. Without it the largest size would often time a single round of this
// first kind while the smaller ones average many warm rounds, and the sizes would not compare.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transform/solver/sched/sched.h"

namespace {

using namespace osk::sched;
using Clock = std::chrono::steady_clock;

Key K(std::uint64_t n) { return Key{n, 1, 0}; }
Answer A(std::uint32_t w) { return Answer{w, true}; }

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double faultsNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

// What one round timed: its seconds and the units (resumes, memo hits, evicted keys) they cover.
struct Round {
  double seconds = 0;
  double units = 0;
};

// Runs round once, the first time the named benchmark meets its size, and reports it apart as
// first_<per> (nanoseconds per unit) and first_faults.
template <class R>
void firstRound(benchmark::State& state, const char* bench, const char* per, R&& round) {
  struct First {
    Round r;
    double faults = 0;
  };
  static std::map<std::pair<std::string, std::int64_t>, First> firsts;
  auto [it, fresh] = firsts.try_emplace({bench, state.range(0)});
  if (fresh) {
    const double before = faultsNow();
    it->second.r = round();
    it->second.faults = faultsNow() - before;
  }
  state.counters[std::string("first_") + per] = it->second.r.seconds * 1e9 / it->second.r.units;
  state.counters["first_faults"] = it->second.faults;
}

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

// One round: a run from the root computation C(0, N) in a new scheduler.
template <class C>
Round growRound(benchmark::State& state, std::uint64_t n) {
  const std::int64_t before = resumes;
  const auto t0 = Clock::now();
  auto s = std::make_unique<Scheduler>();
  s->SetBudget(3000000);
  s->Add(std::make_unique<C>(0, n));
  if (!s->Run()) state.SkipWithError("run failed");
  const double seconds = secondsSince(t0);
  s.reset();
  return {seconds, static_cast<double>(resumes - before)};
}

template <class C>
void growBench(benchmark::State& state, const char* name) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  firstRound(state, name, "per_resume", [&] { return growRound<C>(state, n); });
  resumes = 0;
  demands = 0;
  for (auto _ : state) state.SetIterationTime(growRound<C>(state, n).seconds);
  perResume(state, static_cast<std::int64_t>(n));
}

// One chain of N keys: N blocks going down, N wakes coming back up.
void BM_Chain(benchmark::State& state) { growBench<Link>(state, "chain"); }
BENCHMARK(BM_Chain)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// A tree of N keys and fan-out 16: every node blocks on its children and is woken by each.
void BM_FanOut(benchmark::State& state) { growBench<Fan>(state, "fanout"); }
BENCHMARK(BM_FanOut)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(
    benchmark::kMillisecond);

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

// One round: the readers' run timed, hitSeconds raised by the time of their memo hits.
Round memoRound(std::uint64_t n, double& hitSeconds) {
  auto s = std::make_unique<Scheduler>();
  for (std::uint64_t i = 0; i < n; ++i) s->Add(std::make_unique<Leaf>(i));
  (void)s->Run();
  double hitNanos = 0;
  for (std::uint64_t r = 0; r < n / 8; ++r) s->Add(std::make_unique<Reader>(r, n, &hitNanos));
  const auto t0 = Clock::now();
  (void)s->Run();
  const double seconds = secondsSince(t0);
  s.reset();
  hitSeconds += hitNanos / 1e9;
  return {seconds, static_cast<double>(n / 8 * 32)};
}

void BM_MemoHit(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  firstRound(state, "memo", "ns_per_memo_hit", [&] {
    double hitSeconds = 0;
    const Round r = memoRound(n, hitSeconds);
    return Round{hitSeconds, r.units};
  });
  double hitSeconds = 0;
  double hits = 0;
  for (auto _ : state) {
    const Round r = memoRound(n, hitSeconds);
    state.SetIterationTime(r.seconds);
    hits += r.units;
  }
  state.counters["keys"] = static_cast<double>(n);
  state.counters["ns_per_memo_hit"] = hitSeconds * 1e9 / hits;
}
BENCHMARK(BM_MemoHit)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// N/10 solved chains of 10 keys; the bottom keys of every tenth chain are closed over their
// readers (a tenth of all keys) and evicted. Only the closure and the eviction are timed; the
// closure's share is reported beside the total.
// One round: the closure and the eviction timed, closureSeconds raised by the closure's share.
Round evictRound(std::uint64_t n, double& closureSeconds) {
  auto s = std::make_unique<Scheduler>();
  for (std::uint64_t c = 0; c < n / 10; ++c) s->Add(std::make_unique<Link>(c * 10, c * 10 + 10));
  (void)s->Run();
  std::vector<Key> seeds;
  for (std::uint64_t c = 0; c < n / 10; c += 10) seeds.push_back(K(c * 10 + 9));
  const auto t0 = Clock::now();
  const std::vector<Key> closure = s->ReadersClosure(seeds);
  closureSeconds += secondsSince(t0);
  s->Evict(closure);
  const double seconds = secondsSince(t0);
  s.reset();
  return {seconds, static_cast<double>(closure.size())};
}

void BM_EvictTenth(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  firstRound(state, "evict", "per_evicted_key", [&] {
    double closureSeconds = 0;
    return evictRound(n, closureSeconds);
  });
  double evicted = 0;
  double closureSeconds = 0;
  for (auto _ : state) {
    const Round r = evictRound(n, closureSeconds);
    state.SetIterationTime(r.seconds);
    evicted += r.units;
  }
  state.counters["keys"] = static_cast<double>(n);
  state.counters["closure_ns_per_key"] = closureSeconds * 1e9 / evicted;
  state.counters["evicted/iter"] = evicted / static_cast<double>(state.iterations());
  state.counters["per_evicted_key"] =
      benchmark::Counter(evicted, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvictTenth)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
