#include "lsp/timer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace osk::lsp {
namespace {

using namespace std::chrono_literals;

// Counts firings and lets the test wait for a number of them.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int fired = 0;
  void bump() {
    std::lock_guard lock(mu);
    ++fired;
    cv.notify_all();
  }
  bool waitFor(int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return fired >= n; });
  }
  int count() {
    std::lock_guard lock(mu);
    return fired;
  }
};

TEST(Timer, FiresOncePerArming) {
  Counter c;
  auto t = NewThreadTimer([&] { c.bump(); });
  t->Reset(1ms);
  ASSERT_TRUE(c.waitFor(1));
  t->Reset(1ms);  // a timer that fired is armed anew
  ASSERT_TRUE(c.waitFor(2));
  t->Stop();
  t->Reset(10ms);
  t->Stop();  // disarmed before it fires
  EXPECT_FALSE(c.waitFor(3, 50ms));
}

TEST(Timer, AFiringDuringTheCallbackWaitsForIt) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  Counter c;
  std::unique_ptr<Timer> t;
  bool first = true;
  t = NewThreadTimer([&] {
    if (first) {
      first = false;
      t->Reset(1ms);  // re-armed from inside, as the status repeats do
      entered.set_value();
      released.wait();
    }
    c.bump();
  });
  t->Reset(1ms);
  entered.get_future().wait();
  EXPECT_EQ(c.count(), 0);  // the second firing has not overtaken the first callback
  release.set_value();
  ASSERT_TRUE(c.waitFor(2));
  t->Wait();
}

TEST(Timer, DestructionJoinsACallbackUnderWay) {
  std::promise<void> entered;
  std::atomic<bool> finished = false;
  {
    auto t = NewThreadTimer([&] {
      entered.set_value();
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
    t->Reset(1ms);
    entered.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

TEST(Timer, AThrowingCallbackDoesNotEndTheProcess) {
  Counter c;
  auto t = NewThreadTimer([&] {
    c.bump();
    throw std::runtime_error("broke");
  });
  t->Reset(1ms);
  ASSERT_TRUE(c.waitFor(1));
  t->Reset(1ms);
  ASSERT_TRUE(c.waitFor(2));
}

}  // namespace
}  // namespace osk::lsp
