#include "lsp/status.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "lsp/fakes.h"

namespace osk::lsp {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeTimers;

// "busy=1 a:solving:912:0 b:ok:140:3"
std::string render(const StatusParams& p) {
  std::string out = Sprintf("busy=%d", {p.Busy});
  for (const ProgramStatus& s : p.Programs) {
    out += Sprintf(" %s:%s:%d:%d", {s.Entry, s.State, s.Ms, s.ErrDiags});
  }
  return out;
}

struct Fixture {
  FakeClock clock;
  FakeTimers timers;
  StatusTracker tracker{clock.Get(), timers.Factory()};
  std::vector<std::string> sent;

  Fixture() {
    tracker.SetSink([this](const StatusParams& p) { sent.push_back(render(p)); });
  }
  // What was sent since the last call.
  std::vector<std::string> take() { return std::exchange(sent, {}); }
};

using Lines = std::vector<std::string>;

TEST(Status, WithoutSinkNothingIsSent) {
  FakeClock clock;
  FakeTimers timers;
  StatusTracker tracker(clock.Get(), timers.Factory());
  tracker.SyncPrograms({{"a"}, {"b"}});
  tracker.SetSolving("a");
  tracker.SetDone("a", false, 5, 1);
  EXPECT_EQ(render(tracker.Snapshot()), "busy=1 a:ok:5:1 b:queued:0:0");
}

TEST(Status, SyncSendsEvenWithoutPrograms) {
  Fixture f;
  f.tracker.SyncPrograms({});
  EXPECT_EQ(f.take(), Lines{"busy=0"});
}

TEST(Status, FinishesWaitForTheNextStartOrTheLast) {
  Fixture f;
  f.tracker.SyncPrograms({{"a"}, {"b"}});
  f.tracker.SetSolving("a");
  f.clock.Advance(140ms);
  f.tracker.SetDone("a", false, 140, 3);
  EXPECT_EQ(f.take(),
            (Lines{"busy=2 a:queued:0:0 b:queued:0:0", "busy=2 a:solving:0:0 b:queued:0:0"}));
  EXPECT_EQ(f.timers.Armed(), 300ms);  // armed at the start; the finish is reported later
  f.tracker.SetSolving("b");
  f.clock.Advance(20ms);
  f.tracker.SetDone("b", false, 20, 0);
  EXPECT_EQ(f.take(), (Lines{"busy=1 a:ok:140:3 b:solving:0:0", "busy=0 a:ok:140:3 b:ok:20:0"}));
  // The timer still armed fires once more with the final state, and is not armed again.
  EXPECT_TRUE(f.timers.Fire());
  EXPECT_EQ(f.take(), Lines{"busy=0 a:ok:140:3 b:ok:20:0"});
  EXPECT_FALSE(f.timers.Armed());
}

TEST(Status, FailureIsSentAtOnce) {
  Fixture f;
  f.tracker.SyncPrograms({{"a"}, {"b"}});
  f.take();
  f.tracker.SetSolving("a");
  f.tracker.SetDone("a", true, 7, 1);
  EXPECT_EQ(f.take(),
            (Lines{"busy=2 a:solving:0:0 b:queued:0:0", "busy=1 a:error:7:1 b:queued:0:0"}));
  // The repeat armed at the start fires once and stops: nothing is solving.
  EXPECT_TRUE(f.timers.Fire());
  EXPECT_EQ(f.take(), Lines{"busy=1 a:error:7:1 b:queued:0:0"});
  EXPECT_FALSE(f.timers.Armed());
}

TEST(Status, RepeatsWhileSolving) {
  Fixture f;
  f.tracker.SyncPrograms({{"a", true, false, true}, {"b"}});
  f.tracker.SetSolving("b");
  f.tracker.SetDone("b", false, 10, 0);  // a starts "ok": b was the last busy one
  f.timers.Fire();
  f.take();
  // Re-analysing a keeps its old count while it runs; the repeats show the time growing.
  f.tracker.SyncPrograms({{"a", true, false, true}, {"b", true, false, true}, {"c"}});
  f.tracker.SetSolving("c");
  f.tracker.SetDone("c", false, 1, 0);
  f.tracker.SetSolving("a");
  f.take();
  ASSERT_EQ(f.timers.Armed(), 300ms);
  f.clock.Advance(300ms);
  EXPECT_TRUE(f.timers.Fire());
  f.clock.Advance(300ms);
  EXPECT_TRUE(f.timers.Fire());
  EXPECT_EQ(f.take(), (Lines{"busy=1 a:solving:300:0 b:ok:10:0 c:ok:1:0",
                             "busy=1 a:solving:600:0 b:ok:10:0 c:ok:1:0"}));
  EXPECT_EQ(f.timers.Armed(), 300ms);
  f.tracker.SetDone("a", false, 650, 2);
  EXPECT_EQ(f.take(), Lines{"busy=0 a:ok:650:2 b:ok:10:0 c:ok:1:0"});
  EXPECT_TRUE(f.timers.Fire());  // armed before the finish: one more, then no more
  EXPECT_FALSE(f.timers.Armed());
  EXPECT_EQ(f.timers.Made(), 1u);
}

TEST(Status, QueuedAloneDoesNotRearm) {
  Fixture f;
  f.tracker.SyncPrograms({{"a"}, {"b"}, {"c"}});
  f.tracker.SetSolving("a");
  f.tracker.SetDone("a", false, 1, 0);
  f.take();
  EXPECT_TRUE(f.timers.Fire());
  EXPECT_EQ(f.take(), Lines{"busy=2 a:ok:1:0 b:queued:0:0 c:queued:0:0"});
  EXPECT_FALSE(f.timers.Armed());
}

TEST(Status, SyncAddsAndRemoves) {
  Fixture f;
  f.tracker.SyncPrograms({{"a"}, {"b"}});
  f.tracker.SetSolving("a");
  f.tracker.SetDone("a", false, 3, 4);
  f.take();
  // b leaves; c arrives with a compiled solution, d with a failed one, e with an empty one.
  f.tracker.SyncPrograms({{"a"}, {"c", true, false, true}, {"d", true, true, true}, {"e", true}});
  EXPECT_EQ(f.take(), Lines{"busy=1 a:ok:3:4 c:ok:0:0 d:error:0:0 e:queued:0:0"});
  // An entry that is not tracked enters where the call puts it.
  f.tracker.SetDone("x", true, 2, 1);
  EXPECT_EQ(f.take(), Lines{"busy=1 a:ok:3:4 c:ok:0:0 d:error:0:0 e:queued:0:0 x:error:2:1"});
}

TEST(Status, RemovingTheSinkWaitsForACallUnderWay) {
  FakeClock clock;
  FakeTimers timers;
  StatusTracker tracker(clock.Get(), timers.Factory());
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  tracker.SetSink([&](const StatusParams&) {
    entered.set_value();
    released.wait();
  });
  std::thread reporter([&] { tracker.SyncPrograms({{"a"}}); });
  entered.get_future().wait();
  auto removed = std::async(std::launch::async, [&] { tracker.SetSink(nullptr); });
  EXPECT_EQ(removed.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  removed.wait();
  reporter.join();
  tracker.SyncPrograms({});  // no sink: nothing is called
}

TEST(Status, RealTimerRepeatsAndStopsWithTheTracker) {
  std::mutex mu;
  std::condition_variable cv;
  int sent = 0;
  {
    StatusTracker tracker;
    tracker.SetSink([&](const StatusParams&) {
      std::lock_guard lock(mu);
      ++sent;
      cv.notify_all();
    });
    tracker.SyncPrograms({{"a"}, {"b"}});
    tracker.SetSolving("a");
    tracker.SetDone("a", false, 1, 0);
    tracker.SetSolving("b");
    std::unique_lock lock(mu);
    // Two sends so far; the repeat after the finish, then one while b solves.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return sent >= 4; }));
  }  // destroyed while b is still solving and the timer armed
  std::lock_guard lock(mu);
  EXPECT_GE(sent, 4);
}

}  // namespace
}  // namespace osk::lsp
