#include "common/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/arena_stats.h"
#include "transform/solver/sched/sched.h"

namespace osk::bench {
namespace {

std::atomic<std::int64_t> gLive{0};
std::atomic<std::int64_t> gPeak{0};
std::atomic<std::int64_t> gCalls{0};
std::atomic<std::int64_t> gBytes{0};

void* counted(void* p) {
  if (p == nullptr) return nullptr;
  const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = gLive.fetch_add(n, std::memory_order_relaxed) + n;
  std::int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  gCalls.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(n, std::memory_order_relaxed);
  return p;
}

void* allocate(std::size_t n) {
  void* p = counted(std::malloc(n == 0 ? 1 : n));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocateAligned(std::size_t n, std::align_val_t al) {
  const auto a = static_cast<std::size_t>(al);
  void* p = counted(std::aligned_alloc(a, (n + a - 1) / a * a));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  gLive.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

// Arena blocks carved from slabs bypass operator new; they count while someone holds them (an
// arena, a table, a symbol store), also when taken again from the arenas' pool. Their peak is
// added to the heap's, which bounds the peak of the two together from above.
std::int64_t slabBytes() { return static_cast<std::int64_t>(HeldSlabBytes()); }
std::int64_t slabPeak() { return static_cast<std::int64_t>(PeakHeldSlabBytes()); }

// Schedulers map their large per-key arrays from the system, outside operator new. Their own
// peak is added to the heap's, which bounds the peak of the two together from above.
std::int64_t mapped() { return static_cast<std::int64_t>(sched::MappedBytes()); }
std::int64_t mappedPeak() { return static_cast<std::int64_t>(sched::MappedPeakBytes()); }

}  // namespace

std::int64_t LiveBytes() { return gLive.load(std::memory_order_relaxed) + slabBytes() + mapped(); }
std::int64_t PeakBytes() {
  return gPeak.load(std::memory_order_relaxed) + slabPeak() + mappedPeak();
}
void ResetPeak() {
  gPeak.store(gLive.load(std::memory_order_relaxed), std::memory_order_relaxed);
  ResetPeakHeldSlabBytes();
  sched::ResetMappedPeak();
}
std::int64_t Allocations() { return gCalls.load(std::memory_order_relaxed); }
std::int64_t AllocatedBytes() { return gBytes.load(std::memory_order_relaxed); }

}  // namespace osk::bench

void* operator new(std::size_t n) { return osk::bench::allocate(n); }
void* operator new[](std::size_t n) { return osk::bench::allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return osk::bench::allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) {
  return osk::bench::allocateAligned(n, a);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return osk::bench::counted(std::malloc(n == 0 ? 1 : n));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return osk::bench::counted(std::malloc(n == 0 ? 1 : n));
}
void operator delete(void* p) noexcept { osk::bench::release(p); }
void operator delete[](void* p) noexcept { osk::bench::release(p); }
void operator delete(void* p, std::size_t) noexcept { osk::bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { osk::bench::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { osk::bench::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { osk::bench::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { osk::bench::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { osk::bench::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { osk::bench::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { osk::bench::release(p); }
