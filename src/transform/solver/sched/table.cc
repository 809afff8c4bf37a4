#include "transform/solver/sched/table.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>

namespace osk::sched::detail {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t roundHuge(std::size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void* AllocZeroed(std::size_t bytes) {
  if (bytes < kHuge) {
    void* p = std::calloc(1, bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  // Map a huge page more than asked, then cut the map down to an aligned run.
  const std::size_t size = roundHuge(bytes);
  void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  char* base = static_cast<char*>(raw);
  char* aligned = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1));
  if (aligned != base) munmap(base, static_cast<std::size_t>(aligned - base));
  if (char* end = aligned + size; end != base + size + kHuge) {
    munmap(end, static_cast<std::size_t>(base + size + kHuge - end));
  }
  (void)madvise(aligned, size, MADV_HUGEPAGE);  // a hint: without it the memory works the same
  return aligned;
}

void FreeZeroed(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kHuge) {
    std::free(p);
  } else {
    munmap(p, roundHuge(bytes));
  }
}

ListPool::~ListPool() {
  for (const Slab& s : slabs_) FreeZeroed(s.p, s.bytes);
}

std::uint32_t* ListPool::carve(std::uint32_t cls) {
  const std::size_t bytes = std::size_t{4} << cls;
  if (bytes > left_) {
    // The rest of the slab goes to the free lists, largest blocks first; the next slab is as
    // large as everything handed out so far, between 4 KiB and 2 MiB.
    while (left_ >= 16) {
      const auto c = static_cast<std::uint32_t>(std::bit_width(left_ / 4) - 1);
      Give(reinterpret_cast<std::uint32_t*>(cur_), c);
      cur_ += std::size_t{4} << c;
      left_ -= std::size_t{4} << c;
    }
    const std::size_t slab = std::max(bytes, std::clamp(carved_, std::size_t{4096}, kHuge));
    cur_ = static_cast<char*>(AllocZeroed(slab));
    slabs_.push_back({cur_, slab});
    left_ = slab;
  }
  auto* p = reinterpret_cast<std::uint32_t*>(cur_);
  cur_ += bytes;
  left_ -= bytes;
  carved_ += bytes;
  return p;
}

}  // namespace osk::sched::detail
