// Interning at growing pool sizes: the cost per operation must stay flat as the pool grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "transform/intern/intern.h"

namespace {

using namespace osk::intern;

// Reports the mean time of one operation (shown with an SI prefix: "25n" is 25 ns).
void perOp(benchmark::State& state, std::int64_t opsPerIteration) {
  state.counters["per_op"] =
      benchmark::Counter(static_cast<double>(state.iterations() * opsPerIteration),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<std::string> literals(std::int64_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::int64_t k = 0; k < n; ++k) out.push_back(std::to_string(k));
  return out;
}

// N distinct integer values into a fresh pool: every call stores a new record.
void BM_InternDistinct(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto lits = literals(n);
  for (auto _ : state) {
    auto pool = New();
    const Index i32 = pool->Intern(PrimitiveType{PrimI32});
    for (std::int64_t k = 0; k < n; ++k)
      benchmark::DoNotOptimize(pool->Intern(IntValue{i32, lits[k]}));
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
  perOp(state, n);
}

// N separately built, structurally equal struct types: every call after the first finds the
// stored record (hash, bucket scan, member comparison).
void BM_InternEqual(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    auto pool = New();
    const Index i32 = pool->Intern(PrimitiveType{PrimI32});
    const Index b = pool->Intern(PrimitiveType{PrimBool});
    for (std::int64_t k = 0; k < n; ++k) {
      StructType s{OriginKey{OriginStructural}, {{"x", true, i32}, {"y", true, b}}};
      benchmark::DoNotOptimize(pool->Intern(std::move(s)));
    }
  }
  perOp(state, n);
}

// A pool of N distinct values; each of them is interned again and read back.
void BM_LookupAgain(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto lits = literals(n);
  auto pool = New();
  const Index i32 = pool->Intern(PrimitiveType{PrimI32});
  for (std::int64_t k = 0; k < n; ++k) pool->Intern(IntValue{i32, lits[k]});
  for (auto _ : state) {
    for (std::int64_t k = 0; k < n; ++k) {
      const Index i = pool->Intern(IntValue{i32, lits[k]});
      benchmark::DoNotOptimize(pool->Get(i));
    }
  }
  perOp(state, n);
}

// N distinct sequences of three handles into a fresh pool.
void BM_SeqInternDistinct(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    auto pool = New();
    for (std::uint32_t k = 0; k < n; ++k) {
      const Index items[] = {Index{k + 1}, Index{k + 2}, Index{3}};
      benchmark::DoNotOptimize(pool->SeqIntern(items));
    }
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
  perOp(state, n);
}

// A pool of N sequences, each interned again and read back.
void BM_SeqLookupAgain(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto pool = New();
  for (std::uint32_t k = 0; k < n; ++k) {
    const Index items[] = {Index{k + 1}, Index{k + 2}, Index{3}};
    pool->SeqIntern(items);
  }
  for (auto _ : state) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const Index items[] = {Index{k + 1}, Index{k + 2}, Index{3}};
      benchmark::DoNotOptimize(pool->SeqGet(pool->SeqIntern(items)).size());
    }
  }
  perOp(state, n);
}

#define SIZES ->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_InternDistinct) SIZES;
BENCHMARK(BM_InternEqual) SIZES;
BENCHMARK(BM_LookupAgain) SIZES;
BENCHMARK(BM_SeqInternDistinct) SIZES;
BENCHMARK(BM_SeqLookupAgain) SIZES;

}  // namespace
