// A compile that runs out of memory fails with "out of memory" and never ends the process. This
// program replaces the global operator new with one that refuses a request which would take
// the heap bytes held past a limit, and compiles a program under limits spread below the peak
// it needs: each compile must come back with that error, or with its result when the limit
// is not reached, however deep in a pass the refusal falls.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "base/fs.h"
#include "driver/driver.h"
#include "driver/incremental.h"
#include "transform/context.h"

namespace {

// Heap bytes held (usable sizes), their peak, and the limit a request may not pass (0: none).
// Atomic: the compile runs on a thread of its own.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> limit{0};
// Once a request was refused, the unwinding that follows gets this much room: a real failure
// is one large request that does not fit, after which the small ones of the error path do.
constexpr std::int64_t kUnwindRoom = 1 << 20;

void* take(std::size_t n, std::size_t align) {
  const std::int64_t lim = limit.load();
  if (lim != 0 && held.load() + static_cast<std::int64_t>(n) > lim) {
    limit.store(lim + kUnwindRoom);
    return nullptr;
  }
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) return nullptr;
  const std::int64_t now = held.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                           static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t was = peak.load();
  while (now > was && !peak.compare_exchange_weak(was, now)) {
  }
  return p;
}

void give(void* p) {
  if (p == nullptr) return;
  held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

void* takeOrThrow(std::size_t n, std::size_t align) {
  void* p = take(n, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return takeOrThrow(n, 0); }
void* operator new[](std::size_t n) { return takeOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return takeOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return takeOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n, 0); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }

namespace osk::driver {
namespace {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

// A program that reaches every pass: imports, generics, compile-time evaluation, methods.
constexpr std::string_view kProgram = R"(import { Writer } from "@io"
struct Point {
  x: i32,
  y: i32,
}
fn (p: Point) sum() i32 {
  return p.x + p.y
}
fn pick(known T: type, a: T, b: T, first: bool) T {
  if first {
    return a
  }
  return b
}
fn table(n: i32) i32 {
  mut s = 0
  for i in 0..n {
    s = s + i
  }
  return s
}
con t = table(50)
fn main() !u8 {
  con p = Point{ x: 1, y: 2 }
  con a = pick(i32, p.sum(), 2, true)
  con b = pick(bool, true, false, false)
  return Ok(0)
}
)";

Compiled compileOnce() {
  return CompileProgram(std::make_shared<MapFS>(MapFS{{"main.osk", std::string(kProgram)}}),
                        "main.osk", transform::EntryProgram, {}, false, "wasm", "wasm32",
                        kPackages);
}

// The program with the count of table's call changed: an edit of one body.
Compiled updateTo(const Result& prev, int count, UpdateReport* report = nullptr) {
  std::string text(kProgram);
  const std::string was = "table(50)";
  text.replace(text.find(was), was.size(), "table(" + std::to_string(count) + ")");
  const std::vector<std::string> changed = {"main.osk"};
  return UpdateProgram(&prev, std::make_shared<MapFS>(MapFS{{"main.osk", text}}), "wasm", "wasm32",
                       kPackages, "main.osk", transform::EntryProgram, {}, false, changed, report);
}

TEST(CompileProgram, RunningOutOfMemoryFailsTheCompile) {
  // The peak the compile needs beyond what is held before it, once the pools and caches of a
  // first compile are made.
  for (int i = 0; i < 2; ++i) {
    const Compiled c = compileOnce();
    ASSERT_TRUE(c.Result.has_value());
    ASSERT_FALSE(c.Err.has_value()) << c.Err->Message();
  }
  const std::int64_t base = held.load();
  peak.store(base);
  (void)compileOnce();
  const std::int64_t need = peak.load() - base;
  ASSERT_GT(need, 0);
  constexpr int kPoints = 24;
  int failed = 0;
  for (int k = 1; k <= kPoints; ++k) {
    SCOPED_TRACE(k);
    limit.store(held.load() + need * k / (kPoints + 1));
    Compiled c = compileOnce();
    limit.store(0);
    if (c.Err.has_value()) {
      ++failed;
      EXPECT_TRUE(c.Err->Message().ends_with("out of memory")) << c.Err->Message();
      EXPECT_FALSE(c.Result.has_value());
    }
  }
  // Every limit lies below the peak of a compile like the last: most compiles met theirs.
  EXPECT_GE(failed, kPoints / 2);
}

TEST(UpdateProgram, RunningOutOfMemoryFailsTheUpdate) {
  // The peak an update in place needs beyond what is held before it.
  Compiled first = compileOnce();
  ASSERT_TRUE(first.Result.has_value());
  UpdateReport report;
  std::int64_t base = held.load();
  peak.store(base);
  ASSERT_TRUE(updateTo(*first.Result, 40, &report).Result.has_value());
  ASSERT_TRUE(report.InPlace) << report.Fallback;
  const std::int64_t need = peak.load() - base;
  ASSERT_GT(need, 0);
  constexpr int kPoints = 12;
  int failed = 0;
  for (int k = 1; k <= kPoints; ++k) {
    SCOPED_TRACE(k);
    Compiled prev = compileOnce();
    ASSERT_TRUE(prev.Result.has_value());
    limit.store(held.load() + need * k / (kPoints + 1));
    Compiled c = updateTo(*prev.Result, k);
    limit.store(0);
    if (!c.Err.has_value()) continue;
    ++failed;
    EXPECT_EQ(c.Err->Message(), kOutOfMemory);
    EXPECT_FALSE(c.Result.has_value());
    // The half-updated context is not updated in place again: the next update compiles afresh.
    Compiled again = updateTo(*prev.Result, k + 100, &report);
    EXPECT_TRUE(again.Result.has_value());
    EXPECT_FALSE(report.InPlace);
  }
  EXPECT_GE(failed, kPoints / 2);
}

}  // namespace
}  // namespace osk::driver
