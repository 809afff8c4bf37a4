/*
 * Checks that RunWithStack runs a callable on another thread whose stack has at least the
 * requested size, hands its result or exception back to the caller, and reports a thread that
 * cannot start as an error without running the callable.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>

#include "common/fatal.h"

namespace osk {
namespace {

std::size_t currentStackBytes() {
  pthread_attr_t attr;
  std::size_t size = 0;
  // Zero stands for a failed query, which makes the size check below fail.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(Thread, RunsWithTheStackAskedFor) {
  auto size = RunWithStack(kAnalysisStackBytes, [] { return currentStackBytes(); });
  ASSERT_TRUE(size.has_value()) << size.error().Message();
  EXPECT_GE(*size, kAnalysisStackBytes);
  EXPECT_NE(pthread_self(), *RunWithStack(kAnalysisStackBytes, [] { return pthread_self(); }));
}

TEST(Thread, GivesBackResultsAndExceptions) {
  // A unique_ptr cannot be copied, so this result reaches the caller only if it is moved all the
  // way out.
  auto moved = RunWithStack(1 << 20, [] { return std::make_unique<std::string>("done"); });
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(**moved, "done");

  int calls = 0;
  EXPECT_TRUE(RunWithStack(1 << 20, [&] { ++calls; }).has_value());
  EXPECT_EQ(calls, 1);

  EXPECT_EQ(testing::FatalMessage(
                [] { (void)RunWithStack(1 << 20, [] { throw FatalError("broken"); }); }),
            "broken");
}

TEST(Thread, AStackTooSmallIsAnError) {
  bool ran = false;
  auto r = RunWithStack(1, [&] { ran = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "start a thread with a 1-byte stack: Invalid argument");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace osk
