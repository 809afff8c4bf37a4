// The query scheduler: order of work, waking, budget, dependency recording and eviction.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "transform/solver/sched/sched.h"

namespace osk::sched {
namespace {

using osk::testing::FatalMessage;

Key K(std::uint64_t n) { return Key{n, 0, 0}; }
Answer A(std::uint32_t w) { return Answer{w, true}; }

// A computation scripted by a function; every resume is logged by key number.
class Fn : public Comp {
 public:
  using Body = std::function<Step(Scheduler&, int resume)>;
  Fn(std::uint64_t n, std::vector<std::uint64_t>* log, Body body)
      : n_(n), log_(log), body_(std::move(body)) {}
  sched::Key Key() const override { return K(n_); }
  Step Resume(Scheduler& s) override {
    if (log_ != nullptr) log_->push_back(n_);
    return body_(s, resumes_++);
  }

 private:
  std::uint64_t n_;
  std::vector<std::uint64_t>* log_;
  Body body_;
  int resumes_ = 0;
};

// A scheduler with a log of resumes and helpers for common computations.
struct Harness {
  Scheduler s;
  std::vector<std::uint64_t> log;

  KeyID add(std::uint64_t n, Fn::Body body) {
    return s.Add(std::make_unique<Fn>(n, &log, std::move(body)));
  }
  // Finishes with the answer n * 10.
  KeyID leaf(std::uint64_t n) {
    return add(n,
               [n](Scheduler&, int) { return Step::Done(A(static_cast<std::uint32_t>(n * 10))); });
  }
  // Demands m (registering a leaf for it when absent) and finishes with m's answer plus one.
  KeyID reader(std::uint64_t n, std::uint64_t m) {
    return add(n, [this, m](Scheduler& s, int) {
      if (auto r = s.Result(K(m))) return Step::Done(A(r->Word + 1));
      if (s.Find(K(m)) == kNoKey || !s.Registered(s.Find(K(m)))) leaf(m);
      return Step::Blocked(s.Find(K(m)));
    });
  }
  // As reader, but resumes m inside itself when the scheduler lets it, and goes on once m
  // finished there; a failed m fails it.
  KeyID asker(std::uint64_t n, std::uint64_t m) {
    return add(n, [this, m](Scheduler& s, int) {
      KeyID id = s.Touch(K(m));
      if (!s.Registered(id)) id = leaf(m);
      if (!s.Done(id) && !s.ResumeInside(id)) return Step::Blocked(id);
      if (s.PoisonedID(id)) return Step::Failed();
      return s.Tick() ? Step::Failed() : Step::Done(A(s.ResultOf(id)->Word + 1));
    });
  }
  std::vector<std::uint64_t> keys(const std::vector<Key>& ks) const {
    std::vector<std::uint64_t> out;
    for (const Key& k : ks) out.push_back(k.W0);
    return out;
  }
  std::vector<std::uint64_t> deps(std::uint64_t n) const {
    std::vector<std::uint64_t> out;
    for (KeyID d : s.DepsOf(s.Find(K(n)))) out.push_back(s.KeyOf(d).W0);
    return out;
  }
  std::vector<std::uint64_t> readers(std::uint64_t n) const { return keys(s.Dependents(K(n))); }
};

using V = std::vector<std::uint64_t>;

TEST(Sched, RunsInRegistrationOrderAndIgnoresRegisteredKeys) {
  Harness h;
  h.leaf(1);
  h.leaf(2);
  h.leaf(3);
  h.leaf(2);  // pending already: dropped
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{1, 2, 3}));
  h.leaf(1);  // finished already: nothing is queued
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{1, 2, 3}));
  EXPECT_EQ(h.s.Result(K(2)), A(20));
  EXPECT_EQ(h.keys(h.s.Keys()), (V{1, 2, 3}));
}

TEST(Sched, DemandBlocksRecordsAndResumesTheAsker) {
  Harness h;
  h.reader(1, 2);
  const DepGraph g = h.s.Graph();  // the maps themselves: later reads show
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{1, 2, 1}));
  EXPECT_EQ(h.s.Result(K(1)), A(21));
  EXPECT_EQ(h.deps(1), (V{2}));
  EXPECT_EQ(h.readers(2), (V{1}));
  EXPECT_EQ(h.keys(g.Deps(K(1))), (V{2}));
  EXPECT_EQ(h.keys(g.Dependents(K(2))), (V{1}));
  EXPECT_TRUE(h.s.Pending().empty());
}

TEST(Sched, WakesWaitersInTheOrderTheyBlocked) {
  Harness h;
  bool open = false;
  for (std::uint64_t n : {3, 1, 2}) h.reader(n, 9);
  h.add(9, [&](Scheduler&, int) { return open ? Step::Done(A(5)) : Step::Blocked(kNoKey); });
  EXPECT_TRUE(h.s.Run().error().Is(ErrNoProgress));
  EXPECT_EQ(h.log, (V{3, 1, 2, 9}));
  open = true;
  h.log.clear();
  ASSERT_TRUE(h.s.Run());
  // 3, 1 and 2 wait in 9's list; step 1 of Run queues them again first, so each is resumed once
  // (blocking again) before 9 finishes and wakes them in blocking order.
  EXPECT_EQ(h.log, (V{3, 1, 2, 9, 3, 1, 2}));
}

TEST(Sched, ALongQueueKeepsItsOrderWhileItsResumedKeysAreDropped) {
  // Key n < 3000 queues n + 3000 as it runs: the queue keeps growing while its head moves on,
  // past the lengths where it drops the keys it resumed. Every key runs once, first in first out.
  Harness h;
  constexpr std::uint64_t kN = 3000;
  std::function<void(std::uint64_t)> add = [&](std::uint64_t n) {
    h.add(n, [&add, n](Scheduler&, int) {
      if (n < kN) add(n + kN);
      return Step::Done(A(static_cast<std::uint32_t>(n)));
    });
  };
  for (std::uint64_t n = 0; n < kN; ++n) add(n);
  ASSERT_TRUE(h.s.Run());
  V want(2 * kN);
  for (std::uint64_t n = 0; n < 2 * kN; ++n) want[n] = n;
  EXPECT_EQ(h.log, want);
}

TEST(Sched, BlockedOnAFinishedKeyRunsAgainAfterTheQueue) {
  Harness h;
  h.leaf(1);
  h.add(2, [](Scheduler& s, int resume) {
    return resume == 0 ? Step::Blocked(s.Find(K(1))) : Step::Done(A(2));
  });
  h.leaf(3);
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{1, 2, 3, 2}));
}

TEST(Sched, WaitsThatCannotEndStopRunWithNoProgress) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> setup;
    V firstRun;   // resumes of the first Run
    V secondRun;  // resumes of a second Run
  };
  const Case cases[] = {
      {"on itself",
       [](Harness& h) { h.add(1, [](Scheduler& s, int) { return Step::Blocked(s.Find(K(1))); }); },
       {1},
       {1}},
      {"without a key",
       [](Harness& h) {
         h.add(1,
               [](Scheduler&, int r) { return r < 1 ? Step::Blocked(kNoKey) : Step::Done(A(1)); });
       },
       {1},
       {1}},
      {"a cycle of two",
       [](Harness& h) {
         h.add(1, [](Scheduler& s, int) { return Step::Blocked(s.Intern(K(2))); });
         h.add(2, [](Scheduler& s, int) { return Step::Blocked(s.Intern(K(1))); });
       },
       {1, 2},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.setup(h);
    auto r = h.s.Run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNoProgress));
    EXPECT_EQ(r.error().Message(), "solver: no progress");
    EXPECT_EQ(h.log, c.firstRun);
    h.log.clear();
    (void)h.s.Run();
    EXPECT_EQ(h.log, c.secondRun);
  }
}

TEST(Sched, ResumesInsideTheAskerWithinTheNestingBound) {
  // A step that finishes counts one step; each asker's answer is its question's plus one.
  const auto counted = [](Harness& h, std::uint64_t n) {
    h.add(n, [n](Scheduler& s, int) {
      return s.Tick() ? Step::Failed() : Step::Done(A(static_cast<std::uint32_t>(n * 10)));
    });
  };
  struct Case {
    std::string name;
    std::uint32_t nesting;
    std::int64_t budget;
    std::function<void(Harness&)> setup;
    V log;                    // resumes of the Run
    const Error* error;       // the Run's error, or nullptr
    std::map<int, int> ends;  // key -> answer word, or -1 failed, 0 pending
  };
  const auto chain = [&](Harness& h) {
    h.asker(1, 2);
    h.asker(2, 3);
    counted(h, 3);
  };
  const Case cases[] = {
      {"a chain, each key resumed once", 8, 0, chain, {1, 2, 3}, nullptr, {{1, 32}, {2, 31}}},
      {"without nesting, as a queue runs", 0, 0, chain, {1, 2, 3, 2, 1}, nullptr, {{1, 32}}},
      {"past the bound, a block",
       1,
       0,
       [&](Harness& h) {
         h.asker(1, 2);
         h.asker(2, 3);
         h.asker(3, 4);
         counted(h, 4);
       },
       {1, 2, 3, 4, 2, 1},
       nullptr,
       {{1, 43}, {2, 42}, {3, 41}}},
      // The nested key finishes over the budget: its asker blocks on it, and the run stops
      // after the asker's resume as it would after the nested key's own.
      {"over the budget inside",
       8,
       1,
       chain,
       {1, 2, 3},
       &ErrBudgetExceeded,
       {{1, 0}, {2, -1}, {3, 30}}},
      {"a cycle",
       8,
       0,
       [](Harness& h) {
         h.asker(1, 2);
         h.asker(2, 1);
       },
       {1, 2},
       &ErrNoProgress,
       {{1, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.s.SetNesting(c.nesting);
    h.s.SetBudget(c.budget);
    c.setup(h);
    const auto r = h.s.Run();
    EXPECT_EQ(h.log, c.log);
    if (c.error == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(*c.error));
    }
    for (const auto& [n, want] : c.ends) {
      const KeyID id = h.s.Find(K(n));
      const int got = h.s.PoisonedID(id) ? -1
                      : h.s.ResultOf(id) ? static_cast<int>(h.s.ResultOf(id)->Word)
                                         : 0;
      EXPECT_EQ(got, want) << "key " << n;
    }
    // The edges are those of one queue's run.
    if (c.error == nullptr) {
      EXPECT_EQ(h.deps(1), (V{2}));
    }
  }
}

TEST(Sched, AKeyQueuedAgainWhileItRunsIsNotResumedInsideItself) {
  // 1 waits on 2 from a first Run. In the second, 1 resumes 2 inside, which finishes and queues
  // 1 again while 1 runs; 1 then asks 3, which asks 1: 1 is not resumed inside 3, and 3 waits.
  // The queue resumes 1 once more afterwards.
  Harness h;
  bool open = false;
  bool running = false;
  h.add(1, [&](Scheduler& s, int) {
    EXPECT_FALSE(running) << "1 resumed inside itself";
    running = true;
    struct Done {
      bool& b;
      ~Done() { b = false; }
    } done{running};
    const KeyID two = s.Touch(K(2));
    if (!s.Done(two) && !s.ResumeInside(two)) return Step::Blocked(two);
    KeyID three = s.Touch(K(3));
    if (!s.Registered(three)) three = h.asker(3, 1);
    if (!s.ResumeInside(three)) return Step::Blocked(three);
    return Step::Done(A(1));
  });
  h.add(2, [&](Scheduler&, int) { return open ? Step::Done(A(2)) : Step::Blocked(kNoKey); });
  EXPECT_TRUE(h.s.Run().error().Is(ErrNoProgress));
  open = true;
  h.log.clear();
  h.s.SetNesting(8);
  EXPECT_TRUE(h.s.Run().error().Is(ErrNoProgress));
  EXPECT_EQ(h.log, (V{1, 2, 3, 1}));
  EXPECT_EQ(h.s.Result(K(2)), A(2));
  EXPECT_EQ(h.keys(h.s.Pending()), (V{1, 3}));
}

TEST(Sched, OthersQueuedPassesOverPlacesSpentInsideAnAsker) {
  Harness h;
  h.s.SetNesting(8);
  std::vector<bool> others;
  h.add(1, [&](Scheduler& s, int) {
    others.push_back(s.OthersQueued());  // 2 and 3 wait
    EXPECT_TRUE(s.ResumeInside(s.Touch(K(2))));
    others.push_back(s.OthersQueued());  // 3 waits
    EXPECT_TRUE(s.ResumeInside(s.Touch(K(3))));
    others.push_back(s.OthersQueued());  // only the place 2 spent is left
    return Step::Done(A(1));
  });
  h.leaf(2);
  h.leaf(3);
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(others, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(h.log, (V{1, 2, 3}));
}

TEST(Sched, BudgetCutsTheRunAndStaysExceeded) {
  for (std::int64_t budget : {0, 10}) {
    SCOPED_TRACE(budget);
    Harness h;
    h.s.SetBudget(budget);
    for (std::uint64_t n = 1; n <= 20; ++n) {
      h.add(n, [](Scheduler& s, int) { return s.Tick() ? Step::Failed() : Step::Done(A(1)); });
    }
    auto r = h.s.Run();
    if (budget == 0) {
      EXPECT_TRUE(r);
      EXPECT_EQ(h.log.size(), 20u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrBudgetExceeded));
    EXPECT_EQ(r.error().Message(), "solver: compile-time execution budget exceeded");
    // The eleventh counted step failed its computation and ended the run at once.
    EXPECT_EQ(h.log.size(), 11u);
    EXPECT_TRUE(h.s.Poisoned(K(11)));
    EXPECT_EQ(h.s.Result(K(10)), A(1));
    EXPECT_EQ(h.s.Pending().size(), 9u);
    // Sticky: a further Run stops after its first resume, whose step fails too.
    h.log.clear();
    EXPECT_TRUE(h.s.Run().error().Is(ErrBudgetExceeded));
    EXPECT_EQ(h.log, (V{12}));
    EXPECT_TRUE(h.s.Poisoned(K(12)));
    // Restarting the count gives the whole budget again.
    h.s.ResetSteps();
    EXPECT_TRUE(h.s.Run());
    EXPECT_TRUE(h.s.Pending().empty());
  }
}

// Memory: bytes charged by the run's own computations past the byte budget exceed the budget as
// steps do, and stay over until ResetSteps.
TEST(Sched, ChargedBytesPastTheirBudgetCutTheRun) {
  Harness h;
  h.s.SetByteBudget(55);
  for (std::uint64_t n = 1; n <= 10; ++n) {
    h.add(n, [](Scheduler& s, int) {
      s.Charge(10);
      return s.Tick() ? Step::Failed() : Step::Done(A(1));
    });
  }
  auto r = h.s.Run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrBudgetExceeded));
  // The sixth charge went past: its computation failed and the run ended at once.
  EXPECT_EQ(h.log.size(), 6u);
  EXPECT_EQ(h.s.Result(K(5)), A(1));
  EXPECT_TRUE(h.s.Poisoned(K(6)));
  EXPECT_EQ(h.s.ChargedBytes(), 60);
  EXPECT_TRUE(h.s.Run().error().Is(ErrBudgetExceeded));
  h.s.ResetSteps();
  EXPECT_EQ(h.s.ChargedBytes(), 0);
  h.s.SetByteBudget(0);
  EXPECT_TRUE(h.s.Run());
  EXPECT_TRUE(h.s.Pending().empty());
}

// Speculation: keys registered under a Speculation, and those their computations register, count
// against accounts of their own; an account past its cap, or once all of them spent the total,
// is cut, and its computations fail without a run error or a step of the budget.

// Counts n steps, then finishes with the answer n; a step over its budget or cap fails it.
Fn::Body spin(std::uint32_t n) {
  return [n](Scheduler& s, int) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (s.Tick()) return Step::Failed();
    }
    return Step::Done(A(n));
  };
}

TEST(Sched, SpeculationCountsApartAndIsCutSilently) {
  Harness h;
  h.s.SetBudget(100);
  h.s.SetSpeculationCaps(10, 25);
  {
    Scheduler::Speculation speculating(h.s);
    h.add(1, spin(50));  // past its cap: cut
    h.add(2, spin(8));
    h.add(3, spin(8));  // 19 steps spent before it: past the total at its seventh
    h.add(4, spin(8));  // its account opened before any ran: cut at its first step
  }
  h.add(5, spin(30));  // the run's own
  ASSERT_TRUE(h.s.Run());
  EXPECT_TRUE(h.s.Poisoned(K(1)));
  EXPECT_TRUE(h.s.Read(K(1)).Cut());
  EXPECT_EQ(h.s.Result(K(2)), A(8));
  EXPECT_TRUE(h.s.Read(K(3)).Cut());
  EXPECT_TRUE(h.s.Read(K(4)).Cut());
  EXPECT_EQ(h.s.Result(K(5)), A(30));
  EXPECT_FALSE(h.s.Read(K(5)).Cut());
  EXPECT_EQ(h.s.Steps(), 30);
  EXPECT_EQ(h.s.SpeculativeSteps(), 11 + 8 + 7 + 1);
  EXPECT_TRUE(h.s.Pending().empty());
}

// A speculative computation's bytes go to its account: past the account's cap it is cut, and the
// run's own byte budget is untouched.
TEST(Sched, SpeculativeBytesCutTheirAccountOnly) {
  Harness h;
  h.s.SetByteBudget(100);
  h.s.SetSpeculationCaps(0, 0, 50);
  const auto charging = [](std::int64_t bytes) {
    return [bytes](Scheduler& s, int) {
      s.Charge(bytes);
      return s.Tick() ? Step::Failed() : Step::Done(A(1));
    };
  };
  {
    Scheduler::Speculation speculating(h.s);
    h.add(1, charging(80));
    h.add(2, charging(40));
  }
  h.add(3, charging(90));
  ASSERT_TRUE(h.s.Run());
  EXPECT_TRUE(h.s.Read(K(1)).Cut());
  EXPECT_TRUE(h.s.Poisoned(K(1)));
  EXPECT_EQ(h.s.Result(K(2)), A(1));
  EXPECT_EQ(h.s.Result(K(3)), A(1));
  EXPECT_EQ(h.s.ChargedBytes(), 90);
}

TEST(Sched, TheRunClaimsSpeculativeKeysAndAsksCutOnesAnew) {
  Harness h;
  h.s.SetBudget(1000);
  h.s.SetSpeculationCaps(10, 1000);
  // 1 waits on 3 before it counts: 2, the run's own, asks for 1 meanwhile and claims it, so its
  // fifty steps count against the budget and it finishes.
  {
    Scheduler::Speculation speculating(h.s);
    h.add(1, [&h](Scheduler& s, int) {
      const KeyID three = s.Touch(K(3));
      if (!s.Registered(three)) return Step::Blocked(h.leaf(3));
      if (!s.Done(three)) return Step::Blocked(three);
      return spin(50)(s, 0);
    });
    h.add(6, spin(40));  // cut alone; 7 asks for it once it is
  }
  const auto asks = [&h](std::uint64_t n, std::uint64_t m, std::uint32_t again) {
    h.add(n, [&h, m, again](Scheduler& s, int) {
      if (auto r = s.Result(K(m))) return Step::Done(A(r->Word + 1));
      if (s.Poisoned(K(m))) return Step::Failed();
      KeyID id = s.Touch(K(m));
      if (!s.Registered(id)) id = h.add(m, spin(again));
      return Step::Blocked(id);
    });
  };
  asks(2, 1, 0);
  asks(7, 6, 40);  // 6 is cut by then: asked anew, as the run's own
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.s.Result(K(2)), A(51));
  EXPECT_EQ(h.s.Result(K(7)), A(41));
  EXPECT_FALSE(h.s.Read(K(1)).Cut());
  EXPECT_FALSE(h.s.Read(K(6)).Cut());
  EXPECT_EQ(h.s.Steps(), 50 + 40);
  EXPECT_EQ(h.s.SpeculativeSteps(), 11);
}

TEST(Sched, StalledSpeculationFailsInsteadOfStalling) {
  Harness h;
  const auto self = [](std::uint64_t n) {
    return [n](Scheduler& s, int) { return Step::Blocked(s.Touch(K(n))); };
  };
  {
    Scheduler::Speculation speculating(h.s);
    h.add(1, self(1));
  }
  // The run's own, asking speculatively for a value that can never come: it goes on without.
  h.add(2, [](Scheduler& s, int) {
    const Scheduler::Speculation speculating(s);
    if (auto r = s.Result(K(1))) return Step::Done(A(r->Word + 1));
    if (s.Poisoned(K(1))) return Step::Done(A(0));
    return Step::Blocked(s.Touch(K(1)));
  });
  ASSERT_TRUE(h.s.Run());
  EXPECT_TRUE(h.s.Read(K(1)).Cut());
  EXPECT_EQ(h.s.Result(K(2)), A(0));
  // The run's own stall is still an error, and the only pending key listed.
  {
    Scheduler::Speculation speculating(h.s);
    h.add(3, self(3));
  }
  h.add(4, self(4));
  auto r = h.s.Run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNoProgress));
  EXPECT_TRUE(h.s.Read(K(3)).Cut());
  EXPECT_EQ(h.keys(h.s.Pending()), (V{4}));
}

TEST(Sched, FinishedKeysKeepTheirMarksAndAnswers) {
  Harness h;
  h.add(1, [](Scheduler&, int) { return Step::Failed(); });
  h.add(2, [](Scheduler&, int) { return Step::Propagated(A(7)); });
  h.add(3, [](Scheduler&, int) { return Step::Done(Answer{}); });  // the empty answer
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.s.Result(K(1)), std::nullopt);
  EXPECT_TRUE(h.s.Poisoned(K(1)));
  EXPECT_FALSE(h.s.Propagated(K(1)));
  EXPECT_EQ(h.s.Result(K(2)), A(7));
  EXPECT_TRUE(h.s.Propagated(K(2)));
  EXPECT_EQ(h.s.Result(K(3)), Answer{});
  for (std::uint64_t n : {1, 2, 3}) EXPECT_TRUE(h.s.Solved(K(n)));
  EXPECT_FALSE(h.s.Solved(K(4)));
}

TEST(Sched, ScansOfIdsAgreeWithTheReadsOfEachId) {
  // Keys in every state, over more than one chunk of records, some evicted, some ids given again.
  Harness h;
  h.add(1, [](Scheduler&, int) { return Step::Failed(); });
  h.add(2, [](Scheduler&, int) { return Step::Propagated(A(7)); });
  h.add(3, [](Scheduler&, int) { return Step::Done(Answer{}); });
  h.add(4, [](Scheduler&, int) { return Step::Blocked(kNoKey); });  // stays unfinished
  h.leaf(5);
  for (std::uint64_t n = 10; n < 5000; ++n) (void)h.s.Intern(K(n));  // known, never registered
  h.leaf(5000);
  std::vector<Key> gone{K(3)};
  for (std::uint64_t n = 100; n < 200; ++n) gone.push_back(K(n));
  h.s.Evict(gone);
  for (std::uint64_t n = 6000; n < 6050; ++n) (void)h.s.Intern(K(n));  // evicted ids again
  h.leaf(6050);
  EXPECT_FALSE(h.s.Run());  // key 4 blocks for good
  std::map<std::uint32_t, Key> live;
  for (std::uint64_t n = 0; n < 7000; ++n) {
    if (const KeyID id = h.s.Find(K(n)); id != kNoKey) live[static_cast<std::uint32_t>(id)] = K(n);
  }
  ASSERT_GT(h.s.IDBound(), 4096u);

  std::vector<std::uint32_t> visited;
  const auto agrees = [&](KeyID id, const Key& key, Scheduler::KeyState st) {
    const auto raw = static_cast<std::uint32_t>(id);
    const auto it = live.find(raw);
    if (it == live.end()) {
      EXPECT_EQ(key, Key{}) << raw;
      EXPECT_EQ(st.ID(), kNoKey) << raw;
      EXPECT_FALSE(st.Registered() || st.Done() || st.Poisoned() || st.Propagated()) << raw;
      EXPECT_EQ(st.Result(), std::nullopt) << raw;
      return;
    }
    EXPECT_EQ(key, it->second) << raw;
    EXPECT_EQ(h.s.KeyOf(id), key) << raw;
    EXPECT_EQ(st.ID(), id) << raw;
    EXPECT_EQ(st.Registered(), h.s.Registered(id)) << raw;
    EXPECT_EQ(st.Done(), h.s.Done(id)) << raw;
    EXPECT_EQ(st.Poisoned(), h.s.PoisonedID(id)) << raw;
    EXPECT_EQ(st.Propagated(), h.s.PropagatedID(id)) << raw;
    EXPECT_EQ(st.Result(), h.s.ResultOf(id)) << raw;
  };
  const auto visit = [&](KeyID id, const Key& key, Scheduler::KeyState st) {
    visited.push_back(static_cast<std::uint32_t>(id));
    agrees(id, key, st);
  };
  const auto range = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = from; i < to; ++i) ids.push_back(i);
    return ids;
  };
  // The whole table, from id 0 (no key) to past the bound.
  h.s.ScanIDs(0, h.s.IDBound() + 100, visit);
  EXPECT_EQ(visited, range(1, h.s.IDBound()));
  // A range across the end of a chunk, and an empty one.
  visited.clear();
  h.s.ScanIDs(4000, 4200, visit);
  EXPECT_EQ(visited, range(4000, 4200));
  visited.clear();
  h.s.ScanIDs(300, 300, visit);
  EXPECT_TRUE(visited.empty());
  // A list: live, evicted, given again, kNoKey and past the bound, in the list's order.
  const std::vector<KeyID> ids{h.s.Find(K(6050)),        h.s.Find(K(1)),    kNoKey,
                               KeyID{h.s.IDBound() + 3}, h.s.Find(K(6000)), h.s.Find(K(2)),
                               h.s.Find(K(4)),           h.s.Find(K(5000)), h.s.Find(K(10))};
  std::vector<std::uint32_t> want;
  for (const KeyID id : ids) want.push_back(static_cast<std::uint32_t>(id));
  visited.clear();
  h.s.ScanIDs(ids, visit);
  EXPECT_EQ(visited, want);
  // The same list once two of its keys are evicted.
  const std::vector<Key> more{K(6000), K(10)};
  h.s.Evict(more);
  live.clear();
  for (std::uint64_t n = 0; n < 7000; ++n) {
    if (const KeyID id = h.s.Find(K(n)); id != kNoKey) live[static_cast<std::uint32_t>(id)] = K(n);
  }
  visited.clear();
  h.s.ScanIDs(ids, visit);
  EXPECT_EQ(visited, want);
}

TEST(Sched, RecordsReadsOnlyInsideAResumeOncePerPairNeverOnItself) {
  Harness h;
  h.leaf(2);
  h.add(1, [](Scheduler& s, int) {
    for (int i = 0; i < 3; ++i) {
      (void)s.Result(K(2));
      (void)s.Solved(K(2));
    }
    (void)s.Poisoned(K(1));  // its own key
    s.RecordRead(K(50));     // an input no computation produces
    s.RecordRead(K(50));
    return Step::Done(A(1));
  });
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.deps(1), (V{2, 50}));
  EXPECT_EQ(h.readers(2), (V{1}));
  EXPECT_EQ(h.readers(50), (V{1}));
  EXPECT_TRUE(h.readers(1).empty());
  // Outside a resume nothing is recorded, and an unknown key stays unknown.
  (void)h.s.Result(K(2));
  (void)h.s.Result(K(60));
  h.s.RecordRead(K(61));
  EXPECT_EQ(h.readers(2), (V{1}));
  EXPECT_EQ(h.s.Find(K(60)), kNoKey);
  EXPECT_EQ(h.s.Find(K(61)), kNoKey);
  // The read-only key comes after the registered ones, each key once.
  EXPECT_EQ(h.keys(h.s.Keys()), (V{2, 1, 50}));
}

TEST(Sched, ManyReadsOfOneReaderAreRecordedOnce) {
  // Past the scan limit the reads of one reader are indexed; the outcome stays the same.
  Harness h;
  V expect;
  for (std::uint64_t n = 100; n < 140; ++n) {
    h.leaf(n);
    expect.push_back(n);
  }
  h.add(1, [](Scheduler& s, int) {
    for (int round = 0; round < 3; ++round) {
      for (std::uint64_t n = 100; n < 140; ++n) (void)s.Result(K(n));
    }
    return Step::Done(A(1));
  });
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.deps(1), expect);
  for (std::uint64_t n = 100; n < 140; ++n) EXPECT_EQ(h.readers(n), (V{1}));
}

TEST(Sched, EvictForgetsKeysButNotTheirReaders) {
  Harness h;
  h.reader(1, 2);
  h.reader(3, 2);
  ASSERT_TRUE(h.s.Run());
  const Key gone[] = {K(2)};
  h.s.Evict(gone);
  EXPECT_EQ(h.s.Find(K(2)), kNoKey);
  EXPECT_TRUE(h.deps(1).empty());
  EXPECT_TRUE(h.deps(3).empty());
  EXPECT_EQ(h.s.Result(K(1)), A(21));  // readers stay registered and done
  EXPECT_EQ(h.keys(h.s.Keys()), (V{1, 3}));
  // The key can be registered again and is computed afresh.
  h.log.clear();
  h.leaf(2);
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{2}));
  // Evicting nothing, or keys never seen, changes nothing.
  h.s.Evict({});
  const Key unknown[] = {K(77)};
  h.s.Evict(unknown);
  EXPECT_EQ(h.keys(h.s.Keys()), (V{1, 3, 2}));
}

TEST(Sched, EvictDropsEdgesOfAKeyBetweenTwoEvictedOnes) {
  // 2 reads 3 reads 1, and 4 reads 1: the survivor 3 reads one evicted key and is read by the
  // other, in either order of the evicted keys; an id given again names none of its edges.
  for (const bool readerFirst : {false, true}) {
    Harness h;
    h.reader(3, 1);
    h.reader(2, 3);
    h.reader(4, 1);
    ASSERT_TRUE(h.s.Run());
    std::vector<Key> gone = {K(1), K(2)};
    if (readerFirst) std::swap(gone[0], gone[1]);
    h.s.Evict(gone);
    EXPECT_TRUE(h.deps(3).empty());
    EXPECT_TRUE(h.readers(3).empty());
    EXPECT_TRUE(h.deps(4).empty());
    (void)h.s.Intern(K(8));
    (void)h.s.Intern(K(9));
    EXPECT_TRUE(h.s.DependentsOf(h.s.Find(K(3))).empty());
    EXPECT_TRUE(h.s.DepsOf(h.s.Find(K(3))).empty());
  }
}

TEST(Sched, EvictKeepsTheOrderOfQueuesAndWaiters) {
  Harness h;
  bool open = false;
  h.add(9, [&](Scheduler&, int) { return open ? Step::Done(A(1)) : Step::Blocked(kNoKey); });
  for (std::uint64_t n : {1, 2, 3, 4}) h.reader(n, 9);
  EXPECT_FALSE(h.s.Run());
  const Key gone[] = {K(2), K(4)};
  h.s.Evict(gone);
  EXPECT_EQ(h.keys(h.s.Pending()), (V{9, 1, 3}));
  EXPECT_EQ(h.readers(9), (V{1, 3}));
  open = true;
  h.log.clear();
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{9, 1, 3}));
}

TEST(Sched, RegistrationOrderSurvivesEvictionsAndReusedIds) {
  // Evicting most keys squeezes the registration order; ids given again to new keys must not
  // bring back the places of the keys they belonged to.
  Harness h;
  for (std::uint64_t n = 1; n <= 10; ++n) h.leaf(n);
  ASSERT_TRUE(h.s.Run());
  const Key most[] = {K(1), K(2), K(4), K(5), K(7), K(8), K(10)};
  h.s.Evict(most);
  EXPECT_EQ(h.keys(h.s.Keys()), (V{3, 6, 9}));
  h.leaf(20);
  h.leaf(1);
  const Key one[] = {K(6)};
  h.s.Evict(one);
  EXPECT_EQ(h.keys(h.s.Keys()), (V{3, 9, 20, 1}));
  EXPECT_EQ(h.keys(h.s.Pending()), (V{20, 1}));
  h.log.clear();
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{20, 1}));
  EXPECT_EQ(h.s.KnownCount(), 4u);
}

TEST(Sched, ErrorsLeaveEverythingInPlace) {
  Harness h;
  h.reader(1, 2);
  h.add(3, [](Scheduler& s, int) { return Step::Blocked(s.Find(K(3))); });
  EXPECT_FALSE(h.s.Run());
  EXPECT_EQ(h.s.Result(K(1)), A(21));
  EXPECT_EQ(h.readers(2), (V{1}));
  EXPECT_EQ(h.keys(h.s.Pending()), (V{3}));
}

TEST(Sched, KeysRegisteredInARunLeftUnfinishedAreResumedByTheNext) {
  // Key 1 registers 2 and 3 while it runs and waits for 3; key 2 does not finish in the first
  // run, which ends with no progress, over the budget, or by a throw. The next run resumes it,
  // and a scheduler dropped in between frees its computation.
  struct Case {
    std::string name;
    std::int64_t budget;
    Fn::Body two;
    V firstRun, pending, secondRun;
  };
  const Case cases[] = {
      {"no progress",
       0,
       [](Scheduler&, int r) { return r == 0 ? Step::Blocked(kNoKey) : Step::Done(A(2)); },
       {1, 2, 3, 1},
       {2},
       {2}},
      {"budget",
       1,
       [](Scheduler& s, int r) {
         if (r == 0) return s.Tick() || s.Tick() ? Step::Blocked(kNoKey) : Step::Failed();
         return Step::Done(A(2));
       },
       {1, 2},
       {1, 2, 3},
       {3, 1, 2}},
      {"throw",
       0,
       [](Scheduler&, int r) -> Step {
         if (r == 0) throw std::runtime_error("cut");
         return Step::Done(A(2));
       },
       {1, 2},
       {1, 2, 3},
       {3, 1, 2}},
  };
  for (const bool again : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Harness h;
      h.s.SetBudget(c.budget);
      h.add(1, [&h, &c](Scheduler& s, int) {
        if (auto r = s.Result(K(3))) return Step::Done(A(r->Word + 1));
        h.add(2, c.two);
        h.leaf(3);
        return Step::Blocked(s.Find(K(3)));
      });
      if (c.name == "throw") {
        EXPECT_THROW((void)h.s.Run(), std::runtime_error);
      } else {
        EXPECT_FALSE(h.s.Run());
      }
      EXPECT_EQ(h.log, c.firstRun);
      EXPECT_EQ(h.keys(h.s.Pending()), c.pending);
      if (!again) continue;
      h.log.clear();
      h.s.SetBudget(0);
      ASSERT_TRUE(h.s.Run());
      EXPECT_EQ(h.log, c.secondRun);
      EXPECT_EQ(h.s.Result(K(1)), A(31));
      EXPECT_EQ(h.s.Result(K(2)), A(2));
      EXPECT_EQ(h.s.PendingCount(), 0u);
    }
  }
}

TEST(Sched, ReadersClosure) {
  Harness h;
  h.reader(2, 1);  // 2 reads 1
  h.reader(3, 2);  // 3 reads 2
  h.leaf(4);       // nobody reads 4
  ASSERT_TRUE(h.s.Run());
  const Key chain[] = {K(1)};
  auto set = [&](std::vector<Key> ks) {
    auto v = h.keys(ks);
    return std::set<std::uint64_t>(v.begin(), v.end());
  };
  EXPECT_EQ(set(h.s.ReadersClosure(chain)), (std::set<std::uint64_t>{1, 2, 3}));
  const Key alone[] = {K(4), K(4), K(99)};
  EXPECT_EQ(h.keys(h.s.ReadersClosure(alone)), (V{4, 99}));
}

TEST(Sched, AKeyThatKeepsBlockingOnAFinishedKeyIsSetAside) {
  Harness h;
  h.leaf(1);
  h.add(2, [](Scheduler& s, int) { return Step::Blocked(s.Find(K(1))); });
  h.reader(3, 2);
  EXPECT_TRUE(h.s.Run().error().Is(ErrNoProgress));
  EXPECT_EQ(h.keys(h.s.Pending()), (V{2, 3}));
  const auto spins = std::count(h.log.begin(), h.log.end(), 2u);
  EXPECT_LT(spins, 100);
  // The next run gives it another bounded round.
  EXPECT_TRUE(h.s.Run().error().Is(ErrNoProgress));
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), 2u), 2 * spins);
  // A computation that counts steps while it yields is making progress and is left alone.
  Harness g;
  g.leaf(1);
  g.add(2, [](Scheduler& s, int r) {
    (void)s.Tick();
    return r < 500 ? Step::Blocked(s.Find(K(1))) : Step::Done(A(2));
  });
  ASSERT_TRUE(g.s.Run());
  EXPECT_EQ(g.s.Result(K(2)), A(2));
}

TEST(Sched, DeepChainsNeedNoHostRecursion) {
  // Key n reads key n + 1; the last one is a leaf. Blocking and waking go through the queue.
  constexpr std::uint64_t kDepth = 200000;
  Scheduler s;
  struct Link : Comp {
    std::uint64_t n;
    explicit Link(std::uint64_t n) : n(n) {}
    sched::Key Key() const override { return K(n); }
    Step Resume(Scheduler& s) override {
      if (n == kDepth) return Step::Done(A(0));
      if (auto r = s.Result(K(n + 1))) return Step::Done(A(r->Word + 1));
      return Step::Blocked(s.Add(std::make_unique<Link>(n + 1)));
    }
  };
  s.Add(std::make_unique<Link>(0));
  ASSERT_TRUE(s.Run());
  EXPECT_EQ(s.Result(K(0)), A(kDepth));
  const Key bottom[] = {K(kDepth)};
  auto closure = s.ReadersClosure(bottom);
  EXPECT_EQ(closure.size(), kDepth + 1);
  s.Evict(closure);
  EXPECT_EQ(s.KnownCount(), 0u);
}

TEST(Sched, BrokenInvariantsAreFatal) {
  Harness h;
  h.add(1, [](Scheduler& s, int) {
    (void)s.Run();
    return Step::Done(A(1));
  });
  EXPECT_EQ(FatalMessage([&] { (void)h.s.Run(); }), "sched: Run entered from inside a resume");
  // The throw left no computation current; the key is still pending and runs again.
  EXPECT_EQ(h.s.Current(), kNoKey);
  EXPECT_EQ(h.keys(h.s.Pending()), (V{1}));

  Harness g;
  g.add(1, [](Scheduler&, int) { return Step{}; });
  EXPECT_EQ(FatalMessage([&] { (void)g.s.Run(); }), "sched: a resume gave no outcome");
  // Registering under an id read before saves the lookup, but only under the key's own id.
  const KeyID other = g.s.Intern(K(7));
  EXPECT_EQ(FatalMessage([&] { g.s.Add(std::make_unique<Fn>(8, nullptr, nullptr), other); }),
            "sched: Add under the id of another key");
  EXPECT_EQ(g.s.Add(std::make_unique<Fn>(7, nullptr, nullptr), other), other);
  EXPECT_TRUE(g.s.Registered(other));
  Harness e;
  e.add(1, [](Scheduler& s, int) {
    const Key all[] = {K(1)};
    s.Evict(all);
    return Step::Done(A(1));
  });
  EXPECT_EQ(FatalMessage([&] { (void)e.s.Run(); }), "sched: Evict inside a resume");
  Harness b;
  b.add(1, [](Scheduler&, int) { return Step::Blocked(KeyID{12345}); });
  EXPECT_EQ(FatalMessage([&] { (void)b.s.Run(); }), "sched: a block on of an unknown key id");
}
TEST(Sched, InternAfterEvictionNeverGivesAStaleId) {
  // A key interned, evicted and interned again is in the table again; an evicted id given to
  // another key never answers for the key it belonged to.
  Scheduler s;
  const Key five[] = {K(5)};
  (void)s.Intern(K(5));
  s.Evict(five);
  EXPECT_EQ(s.Find(K(5)), kNoKey);
  const KeyID again = s.Intern(K(5));
  EXPECT_EQ(s.Find(K(5)), again);
  s.Evict(five);
  const KeyID six = s.Intern(K(6));
  const KeyID fresh = s.Intern(K(5));
  EXPECT_NE(fresh, six);
  EXPECT_EQ(s.Find(K(5)), fresh);
  EXPECT_EQ(s.Find(K(6)), six);
  EXPECT_EQ(s.KeyOf(six), K(6));
}

TEST(Sched, KeysDifferingOnlyInTheirThirdWordStayApart) {
  // A record keeps a key's third word in 16 bits and a wider one beside it: keys on both sides
  // of that limit are found, listed and scanned as themselves, before and after the wide ones
  // are evicted and their ids given to other keys.
  const std::uint64_t thirds[] = {0, 1, 0xFFFE, 0xFFFF, 0x10000, 0x1FFFF, 1ull << 40, ~0ull};
  auto key = [](std::uint64_t w) { return Key{7, 3, w}; };
  Scheduler s;
  std::map<KeyID, Key> live;
  for (const std::uint64_t w : thirds) ASSERT_TRUE(live.emplace(s.Intern(key(w)), key(w)).second);
  auto check = [&] {
    for (const auto& [id, k] : live) {
      EXPECT_EQ(s.Find(k), id) << k.W2;
      EXPECT_EQ(s.KeyOf(id), k) << k.W2;
    }
    std::map<KeyID, Key> scanned;
    s.ScanIDs(0, s.IDBound(), [&](KeyID id, const Key& k, Scheduler::KeyState st) {
      if (st.ID() != kNoKey) scanned.emplace(id, k);
    });
    EXPECT_EQ(scanned, live);
    for (const std::uint64_t w : {2ull, 0xFFFDull, 0x10001ull, (1ull << 40) + 1}) {
      EXPECT_EQ(s.Find(key(w)), kNoKey) << w;
    }
  };
  check();
  const Key wide[] = {key(0xFFFF), key(1ull << 40), key(~0ull)};
  s.Evict(wide);
  std::erase_if(live, [&](const auto& e) {
    return std::find(std::begin(wide), std::end(wide), e.second) != std::end(wide);
  });
  for (const std::uint64_t w : {0x12345ull, 5ull, 1ull << 40}) {
    const Key k{8, 3, w};
    ASSERT_TRUE(live.emplace(s.Intern(k), k).second);
  }
  for (const Key& k : wide) EXPECT_EQ(s.Find(k), kNoKey) << k.W2;
  check();
}

TEST(Sched, FinishCountSaysWhetherARunFinishedAnyKey) {
  Harness h;
  EXPECT_EQ(h.s.FinishCount(), 0u);
  h.leaf(1);
  h.add(2, [](Scheduler&, int) { return Step::Failed(); });
  h.add(3, [](Scheduler&, int) { return Step::Propagated(A(7)); });
  h.add(4, [](Scheduler&, int) { return Step::Blocked(kNoKey); });
  EXPECT_FALSE(h.s.Run());
  EXPECT_EQ(h.s.FinishCount(), 3u);  // done, failed and propagated alike
  EXPECT_FALSE(h.s.Run());
  EXPECT_EQ(h.s.FinishCount(), 3u);  // a run that finished nothing
  const Key gone[] = {K(1), K(4)};
  h.s.Evict(gone);
  EXPECT_EQ(h.s.FinishCount(), 3u);
  h.leaf(1);
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.s.FinishCount(), 4u);
}

TEST(Sched, KeysThatWaitedOnAKeyBeforeItWasRegisteredAreWokenByIt) {
  // Waiters of a key no computation produces yet are kept until one is registered for it; a
  // waiter evicted meanwhile is left out.
  Harness h;
  auto waits = [](Scheduler& s, int) {
    if (auto r = s.Result(K(9))) return Step::Done(A(r->Word + 1));
    return Step::Blocked(s.Intern(K(9)));
  };
  for (const std::uint64_t n : {3, 1, 2, 4}) h.add(n, waits);
  EXPECT_TRUE(h.s.Run().error().Is(ErrNoProgress));
  EXPECT_EQ(h.log, (V{3, 1, 2, 4}));
  const Key gone[] = {K(2)};
  h.s.Evict(gone);
  h.leaf(9);
  h.log.clear();
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.log, (V{9, 3, 1, 4}));  // 9 is queued when it is registered
  for (const std::uint64_t n : {3, 1, 4}) EXPECT_EQ(h.s.Result(K(n)), A(91)) << n;
  EXPECT_EQ(h.s.Find(K(2)), kNoKey);
}

TEST(Sched, EvictAfterAClosureTakesEachKeyAsGiven) {
  // Evict may reuse what the last closure found, but only for the keys it is given: the
  // closure itself, a list of the same length with other or repeated keys, or a shorter one.
  // Each case runs on a fresh scheduler and compares what is left with what was not given.
  struct Case {
    const char* name;
    V given;  // evicted right after the closure of {1}: readers 2 and 3, unknown 99
  };
  const Case cases[] = {
      {"the closure", {1, 99, 2, 3}},
      {"same length, reordered", {3, 99, 1, 2}},
      {"same length, other keys", {4, 5, 6, 7}},
      {"same length, repeated", {2, 2, 4, 2}},
      {"shorter", {3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.reader(2, 1);
    h.reader(3, 2);
    for (std::uint64_t n = 4; n < 40; ++n) h.leaf(n);
    ASSERT_TRUE(h.s.Run());
    std::map<std::uint64_t, KeyID> ids;
    for (std::uint64_t n = 1; n < 40; ++n) ids[n] = h.s.Find(K(n));
    const Key seed[] = {K(1), K(99)};
    const std::vector<Key> closure = h.s.ReadersClosure(seed);
    ASSERT_EQ(h.keys(closure), (V{1, 99, 2, 3}));
    std::vector<Key> given;
    for (std::uint64_t n : c.given) given.push_back(K(n));
    h.s.Evict(given);
    std::size_t left = 0;
    for (std::uint64_t n = 1; n < 40; ++n) {
      const bool gone = std::find(c.given.begin(), c.given.end(), n) != c.given.end();
      EXPECT_EQ(h.s.Find(K(n)), gone ? kNoKey : ids[n]) << "key " << n;
      left += gone ? 0 : 1;
    }
    EXPECT_EQ(h.s.KnownCount(), left);
  }
}

class KeyTableChurn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KeyTableChurn, AgreesWithAPlainMap) {
  // Keys crowd the same groups of the table (neighbouring first words, a few environments in
  // the second): interning and evicting them in random order leaves tombstones, rebuilds and
  // doublings behind, and every key is still found under its id, or not at all. With a
  // reservation the table starts at its reserved size (larger or smaller than what it holds).
  std::mt19937 rng(3);
  Scheduler s;
  s.Reserve(GetParam());
  std::map<std::uint64_t, KeyID> live;  // key number -> id
  auto key = [](std::uint64_t n) { return Key{n >> 2, (n & 3) << 32 | 5, 1}; };
  for (int round = 0; round < 40; ++round) {
    for (int i = static_cast<int>(rng() % 3000); i > 0; --i) {
      const std::uint64_t n = rng() % 6000;
      const KeyID id = s.Intern(key(n));
      if (auto it = live.find(n); it != live.end()) {
        ASSERT_EQ(id, it->second);
      } else {
        live.emplace(n, id);
      }
    }
    std::vector<Key> gone;
    for (int i = static_cast<int>(rng() % 3000); i > 0; --i) {
      const std::uint64_t n = rng() % 6000;
      gone.push_back(key(n));
      live.erase(n);
    }
    s.Evict(gone);
    std::set<KeyID> ids;
    for (std::uint64_t n = 0; n < 6000; ++n) {
      const auto it = live.find(n);
      ASSERT_EQ(s.Find(key(n)), it == live.end() ? kNoKey : it->second) << "key " << n;
      if (it != live.end()) {
        ASSERT_TRUE(ids.insert(it->second).second);
        ASSERT_EQ(s.KeyOf(it->second), key(n));
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Sched, KeyTableChurn, ::testing::Values(0, 1000, 100000));

TEST(Sched, DenseIndexCellsStayApartAcrossPagesKindsAndGroups) {
  // Numbers on both sides of page boundaries, at the ends of the local range, in many groups
  // (enough to grow the group table twice), of every kind: each cell holds what was put there.
  detail::DenseIndex d;
  EXPECT_EQ(d.Find(0, 0), 0u);
  EXPECT_EQ(d.Find(5, 3), 0u);
  std::vector<std::uint64_t> nodes;
  for (const std::uint64_t group : {0ull, 1ull, 2ull, 0xFFFFFFFFFFull}) {
    for (const std::uint64_t local : {0ull, 1ull, 1023ull, 1024ull, 1025ull, 0xFFFFFFull}) {
      nodes.push_back(group << 24 | local);
    }
  }
  for (std::uint64_t g = 3; g < 40; ++g) nodes.push_back(g * 977 << 24 | g * 131);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> model;
  std::uint32_t next = 1;
  for (const std::uint64_t n : nodes) {
    for (std::uint64_t kind = 0; kind < detail::DenseIndex::kKinds; kind += 2) {
      d.Cell(n, kind) = next;
      model[{n, kind}] = next++;
    }
  }
  auto check = [&] {
    for (const std::uint64_t n : nodes) {
      for (std::uint64_t kind = 0; kind < detail::DenseIndex::kKinds; ++kind) {
        const auto it = model.find({n, kind});
        EXPECT_EQ(d.Find(n, kind), it == model.end() ? 0u : it->second) << n << " " << kind;
      }
      const auto near = model.find({n ^ 2, 0});
      EXPECT_EQ(d.Find(n ^ 2, 0), near == model.end() ? 0u : near->second);
    }
  };
  check();
  // A cell emptied and filled again, in a page that stays.
  d.Cell(nodes[3], 0) = 0;
  model.erase({nodes[3], 0});
  check();
  d.Cell(nodes[3], 0) = next;
  model[{nodes[3], 0}] = next++;
  check();
}

TEST(Sched, NodeKeysAndOtherKeysAgreeWithAPlainMapUnderChurn) {
  // Keys of nodes in the empty second word (the dense index) mixed with keys it leaves to the
  // table (other kinds, a second word): ids come in the order keys are first met, evicted keys
  // are forgotten and met again under a fresh or freed id, and every live key keeps its own.
  std::mt19937 rng(7);
  std::set<std::uint64_t> near;  // local numbers around page boundaries and the range's end
  for (const std::uint64_t b : {0ull, 1020ull, 2044ull, 0xFFFFF8ull}) {
    for (std::uint64_t o = 0; o < 8; ++o) near.insert(b + o);
  }
  const std::vector<std::uint64_t> locals(near.begin(), near.end());
  const std::uint64_t keys = 48 * locals.size();
  auto key = [&](std::uint64_t n) {
    const std::uint64_t group = n % 3 == 0 ? 0 : n % 3 == 1 ? 9 : 0xFFFFFFFFFFull;
    const std::uint64_t kind = n / 3 % 8;  // 4 and on go to the table
    const std::uint64_t second = n / 24 % 2 == 0 ? 0 : 1ull << 32;
    return Key{group << 24 | locals[n / 48], second, kind};
  };
  Scheduler s;
  std::map<std::uint64_t, KeyID> live;
  for (int round = 0; round < 30; ++round) {
    for (int i = static_cast<int>(rng() % 1200); i > 0; --i) {
      const std::uint64_t n = rng() % keys;
      const std::uint32_t bound = s.IDBound();
      const KeyID id = s.Intern(key(n));
      if (auto it = live.find(n); it != live.end()) {
        ASSERT_EQ(id, it->second);
      } else {
        if (round == 0) {
          ASSERT_EQ(static_cast<std::uint32_t>(id), bound) << "key " << n;
        }
        live.emplace(n, id);
      }
    }
    std::vector<Key> gone;
    for (int i = static_cast<int>(rng() % 800); i > 0; --i) {
      const std::uint64_t n = rng() % keys;
      gone.push_back(key(n));
      live.erase(n);
    }
    if (round % 10 == 9) {  // everything goes, then comes back
      for (const auto& [n, id] : live) gone.push_back(key(n));
      live.clear();
    }
    s.Evict(gone);
    std::set<KeyID> ids;
    for (std::uint64_t n = 0; n < keys; ++n) {
      const auto it = live.find(n);
      ASSERT_EQ(s.Find(key(n)), it == live.end() ? kNoKey : it->second) << "key " << n;
      if (it != live.end()) {
        ASSERT_TRUE(ids.insert(it->second).second);
        ASSERT_EQ(s.KeyOf(it->second), key(n));
      }
    }
    EXPECT_EQ(s.KnownCount(), 0u);  // interned only: neither registered nor read
  }
}

TEST(Sched, KeysSurviveTheGrowthOfATableLargerThanTheCache) {
  // Past some size the table moves its keys group by group with their new groups fetched
  // ahead: keys of crowded groups (neighbouring first words, a few environments), some moved
  // off their home group, are all found under their ids after three such doublings, and after
  // a third of them went and came back.
  Scheduler s;
  auto key = [](std::uint64_t n) { return Key{n >> 2, (n & 3) << 32 | 5, 1}; };
  constexpr std::uint64_t kKeys = 400000;
  std::vector<KeyID> ids;
  for (std::uint64_t n = 0; n < kKeys; ++n) ids.push_back(s.Intern(key(n)));
  for (std::uint64_t n = 0; n < kKeys; ++n) ASSERT_EQ(s.Find(key(n)), ids[n]) << n;
  std::vector<Key> gone;
  for (std::uint64_t n = 0; n < kKeys; n += 3) gone.push_back(key(n));
  s.Evict(gone);
  for (std::uint64_t n = 0; n < kKeys; n += 3) ids[n] = s.Intern(key(n));
  for (std::uint64_t n = 0; n < kKeys; ++n) {
    ASSERT_EQ(s.Find(key(n)), ids[n]) << n;
    ASSERT_EQ(s.KeyOf(ids[n]), key(n)) << n;
  }
}

TEST(Sched, KeysSharingOneHomeGroupFillTheSmallestTable) {
  // Keys that differ only in the low bits of their first two words share one home group, many
  // of them under the same tag: three quarters of the smallest table (four groups) hold them
  // all, the groups past the home one reached by its steps (round the table's end where they
  // lead there). One more key makes the table grow with three groups full; then a third go at
  // once and come back.
  Scheduler s;
  auto key = [](std::uint64_t i) { return Key{i & 15, i >> 4, 0}; };
  constexpr std::uint64_t kFull = 48;
  std::vector<KeyID> ids;
  auto check = [&] {
    for (std::uint64_t i = 0; i < ids.size(); ++i) {
      ASSERT_EQ(s.Find(key(i)), ids[i]) << i;
      if (ids[i] != kNoKey) {
        ASSERT_EQ(s.KeyOf(ids[i]), key(i)) << i;
      }
    }
    EXPECT_EQ(s.Find(key(ids.size())), kNoKey);
  };
  for (std::uint64_t i = 0; i < kFull; ++i) ids.push_back(s.Intern(key(i)));
  check();
  ids.push_back(s.Intern(key(kFull)));
  check();
  std::vector<Key> gone;
  for (std::uint64_t i = 0; i <= kFull; i += 3) {
    gone.push_back(key(i));
    ids[i] = kNoKey;
  }
  s.Evict(gone);
  check();
  for (std::uint64_t i = 0; i <= kFull; i += 3) ids[i] = s.Intern(key(i));
  check();
}

TEST(Sched, IDMarkPairsSeeEitherOfTheirTwoMarks) {
  // Pairs at the start of a word, at its end, and in the next one; each with no mark, either
  // mark, or both, beside marked neighbours that are not theirs.
  for (const std::size_t first : {0u, 62u, 64u, 126u}) {
    for (const unsigned marks : {0u, 1u, 2u, 3u}) {
      detail::IDMarks m;
      m.Fit(256);
      if (first >= 1) m.Set(first - 1);
      m.Set(first + 2);
      if ((marks & 1) != 0) m.Set(first);
      if ((marks & 2) != 0) m.Set(first + 1);
      EXPECT_EQ(m.TestPair(first), marks != 0) << first << " " << marks;
    }
  }
}

TEST(Sched, IDListsAgreeWithAPlainVectorAcrossTheirForms) {
  // Inline (up to two ids) and in pool blocks of each size class, shrunk by erasing and grown
  // again: the list holds what a vector would, in order, and each append gives the new size.
  detail::ListPool pool;
  for (const std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 40u, 300u}) {
    detail::SmallList<std::uint32_t> list{};
    std::vector<std::uint32_t> model;
    auto same = [&] {
      const std::span<const std::uint32_t> got = list.span();
      return list.size() == model.size() && std::equal(got.begin(), got.end(), model.begin());
    };
    for (std::uint32_t i = 1; i <= n; ++i) {
      model.push_back(i * 7);
      EXPECT_EQ(list.push_back(pool, i * 7), model.size()) << n;
    }
    EXPECT_TRUE(same()) << n;
    for (const std::uint32_t keepEvery : {2u, 1000u}) {  // drop some, then all but the first
      auto drop = [&](std::uint32_t v) { return (v / 7) % keepEvery != 1; };
      list.erase_if(drop);
      std::erase_if(model, drop);
      EXPECT_TRUE(same()) << n << " kept every " << keepEvery;
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
      model.push_back(0x7FFFFFF0u + i);
      EXPECT_EQ(list.push_back(pool, 0x7FFFFFF0u + i), model.size()) << n;  // the largest ids
    }
    EXPECT_TRUE(same()) << n << " grown again";
    EXPECT_EQ(list.empty(), model.empty());
    list.Free(pool);
    EXPECT_TRUE(list.empty());
  }
}

TEST(Sched, MappedBytesCountWhatASchedulerHoldsOutsideTheHeap) {
  const std::size_t before = MappedBytes();
  {
    Scheduler s;
    for (std::uint64_t n = 0; n < 20000; ++n) (void)s.Intern(K(n));
    EXPECT_GE(MappedBytes(), before + 20000 * 48);  // at least the records of the keys
  }
  EXPECT_EQ(MappedBytes(), before);
  {
    // A reservation maps nothing until the first key, then the table for all of them at once.
    Scheduler s;
    s.Reserve(200000);
    EXPECT_EQ(MappedBytes(), before);
    (void)s.Intern(K(1));
    EXPECT_GE(MappedBytes(), before + 200000 * 9);  // a control byte and a slot per key at least
  }
  EXPECT_EQ(MappedBytes(), before);
}

TEST(Sched, GrowingRangesKeepTheirBytesAndPagesAcrossGrowthAndReuse) {
  // A small reservation, outgrown twice: the pages move to a larger one with what was written.
  // Given back, the range serves the next one of its reservation with its pages as they were,
  // counted in MappedBytes only as far as asked for.
  constexpr std::size_t kSmall = std::size_t{4} << 20;
  const std::size_t before = MappedBytes();
  auto fill = [](detail::GrowingRange& r, std::size_t from, std::size_t to) {
    auto* w = static_cast<std::uint64_t*>(r.data());
    for (std::size_t i = from / 8; i < to / 8; ++i) w[i] = i * 0x9E3779B97F4A7C15ULL;
  };
  auto holds = [](const detail::GrowingRange& r, std::size_t to) {
    const auto* w = static_cast<const std::uint64_t*>(r.data());
    for (std::size_t i = 0; i < to / 8; ++i) {
      if (w[i] != i * 0x9E3779B97F4A7C15ULL) return false;
    }
    return true;
  };
  {
    detail::GrowingRange unused(kSmall);  // maps nothing
    EXPECT_EQ(unused.size(), 0u);
  }
  EXPECT_EQ(MappedBytes(), before);
  {
    detail::GrowingRange r(kSmall);
    r.Fit(1);
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(MappedBytes(), before + r.size());
    std::size_t written = 0;
    for (const std::size_t to : {std::size_t{64} << 10, (std::size_t{64} << 10) + 1,
                                 std::size_t{2} << 20, kSmall, kSmall + 8, 3 * kSmall}) {
      r.Fit(to);
      ASSERT_GE(r.size(), to);
      EXPECT_EQ(MappedBytes(), before + r.size());
      EXPECT_TRUE(holds(r, written)) << to;
      fill(r, written, r.size());
      written = r.size();
    }
  }
  EXPECT_EQ(MappedBytes(), before);
  {
    detail::GrowingRange r(kSmall);
    r.Fit(kSmall / 2);
    fill(r, 0, kSmall / 2);
  }
  detail::GrowingRange again(kSmall);
  again.Fit(8);
  EXPECT_EQ(MappedBytes(), before + again.size());
  again.Fit(kSmall / 2);
  EXPECT_TRUE(holds(again, kSmall / 2));  // the pages of the range given back, all there
}

TEST(Sched, GrowingVectorsKeepTheirEntriesAndMapNoMoreThanTheyHold) {
  // Across the move from the heap to a range (8192 entries of four bytes fill the heap's
  // largest block) and several steps of the range, truncated and grown again: the list holds
  // what a vector would, and maps at most one step beyond its entries, where doubling would
  // map up to twice as much. A second list of the reservation takes the first one's pages.
  constexpr std::size_t kStep = std::size_t{64} << 10;
  constexpr std::size_t kReserve = std::size_t{4} << 20;
  const std::size_t before = MappedBytes();
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{8192},
        std::size_t{8193}, std::size_t{16384}, std::size_t{16385}, std::size_t{300000}}) {
    detail::GrowingVector<std::uint32_t> v(kReserve);
    std::vector<std::uint32_t> model;
    auto same = [&] {
      if (v.size() != model.size()) return false;
      for (std::size_t i = 0; i < model.size(); ++i) {
        if (v[i] != model[i]) return false;
      }
      return true;
    };
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = model.size(); i < n; ++i) {
        v.push_back(static_cast<std::uint32_t>(i * 2654435761u + round));
        model.push_back(static_cast<std::uint32_t>(i * 2654435761u + round));
      }
      EXPECT_TRUE(same()) << n << " round " << round;
      const std::size_t mapped = MappedBytes() - before;
      EXPECT_LE(mapped, n * 4 + kStep) << n;
      if (n * 4 > kStep) {
        EXPECT_GE(mapped, n * 4) << n;
      }
      if (n <= 8192) {
        EXPECT_EQ(mapped, 0u) << n;  // still on the heap
      }
      v.truncate(n / 3);
      model.resize(n / 3);
      EXPECT_TRUE(same()) << n << " truncated";
      if (!model.empty()) {
        v[model.size() - 1] = 7;  // written in place
        model.back() = 7;
      }
      EXPECT_TRUE(same()) << n << " written";
    }
  }
  EXPECT_EQ(MappedBytes(), before);
}

TEST(Sched, ListPoolsMapTheirBlocksInSmallSlabs) {
  // Blocks of a class carved one after another, then one larger than a slab: the pool maps
  // at most one slab beyond what it handed out (64 KiB, and a huge page once it holds 2 MiB),
  // where slabs that double would map up to twice as much. Blocks hold what was written to
  // them until given back.
  constexpr std::size_t kSlab = std::size_t{64} << 10;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t before = MappedBytes();
  {
    detail::ListPool pool;
    EXPECT_EQ(MappedBytes(), before);
    std::vector<std::uint32_t*> blocks;
    std::size_t carved = 0;
    for (std::uint32_t i = 0; i < 40000; ++i) {
      std::uint32_t* b = pool.Take(4);  // 64 bytes
      b[0] = i;
      b[15] = ~i;
      blocks.push_back(b);
      carved += 64;
      ASSERT_LE(MappedBytes() - before, carved + (carved <= kHuge - kSlab ? kSlab : kHuge)) << i;
    }
    std::uint32_t* big = pool.Take(16);  // 256 KiB: a slab of its own
    big[0] = 1;
    big[(std::size_t{1} << 16) - 1] = 2;
    EXPECT_LE(MappedBytes() - before, carved + (std::size_t{4} << 16) + kHuge);
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
      ASSERT_TRUE(blocks[i][0] == i && blocks[i][15] == ~i) << i;
    }
    for (std::uint32_t* b : blocks) pool.Give(b, 4);
    EXPECT_EQ(pool.Take(4), blocks.back());  // reused before any new slab
  }
  EXPECT_EQ(MappedBytes(), before);
}

// A computation that counts its live copies and finishes with its number.
struct Counted : Comp {
  static inline int live = 0;
  std::uint64_t n;
  char pad[40] = {};  // a size between the pool's classes
  explicit Counted(std::uint64_t n) : n(n) { ++live; }
  ~Counted() override { --live; }
  sched::Key Key() const override { return K(n); }
  Step Resume(Scheduler&) override { return Step::Done(A(static_cast<std::uint32_t>(n))); }
};
// One too large for the pool, built on the heap instead.
struct CountedLarge : Counted {
  char more[2000] = {};
  using Counted::Counted;
};

TEST(Sched, AnswersOfARunCutByAThrowStayAnswers) {
  // A finished key's answer and a pending key's computation share their place in the record:
  // a key that finished in a run cut short is still listed as pending, and must not be taken
  // for one with a computation, neither by the next run nor by the scheduler's death.
  auto h = std::make_unique<Harness>();
  h->add(1, [](Scheduler&, int) { return Step::Done(A(0xDEADBEEF)); });
  h->add(2, [](Scheduler& s, int) {
    if (s.Steps() == 0) throw std::runtime_error("cut");
    return Step::Propagated(A(0xFFFFFFF0));
  });
  h->add(3, [](Scheduler&, int) { return Step::Failed(); });
  EXPECT_THROW((void)h->s.Run(), std::runtime_error);
  EXPECT_EQ(h->s.Result(K(1)), A(0xDEADBEEF));
  EXPECT_EQ(h->keys(h->s.Pending()), (V{2, 3}));
  (void)h->s.Tick();
  ASSERT_TRUE(h->s.Run());
  EXPECT_EQ(h->s.Result(K(2)), A(0xFFFFFFF0));
  EXPECT_TRUE(h->s.Poisoned(K(3)));
  EXPECT_EQ(h->s.Result(K(3)), std::nullopt);
  h->add(4, [](Scheduler&, int) { return Step::Done(A(0xCAFE0000)); });
  h->add(5, [](Scheduler&, int) -> Step { throw std::runtime_error("cut"); });
  EXPECT_THROW((void)h->s.Run(), std::runtime_error);
  h.reset();
}

TEST(Sched, EvictAfterARunCutByAThrowForgetsTheKeysItFinished) {
  // Key 1 finished in the run cut short, so it is still listed with the pending keys when it is
  // evicted: the next run must not take its id for a pending key.
  Harness h;
  h.leaf(1);
  h.add(2, [](Scheduler& s, int) -> Step {
    if (s.Steps() == 0) throw std::runtime_error("cut");
    return Step::Done(A(2));
  });
  EXPECT_THROW((void)h.s.Run(), std::runtime_error);
  const Key gone[] = {K(1)};
  h.s.Evict(gone);
  (void)h.s.Tick();
  ASSERT_TRUE(h.s.Run());
  EXPECT_EQ(h.s.Result(K(2)), A(2));
  EXPECT_EQ(h.keys(h.s.Keys()), (V{2}));
}

TEST(Sched, HoldsTellsWhetherAKeptIDStillNamesItsKey) {
  Scheduler s;
  const Key wide{7, 1, 0x12345};  // a third word too wide for the record
  EXPECT_FALSE(s.Holds(kNoKey, Key{}));
  EXPECT_FALSE(s.Holds(KeyID{1}, K(1)));  // never given
  const KeyID a = s.Intern(K(1));
  const KeyID w = s.Intern(wide);
  EXPECT_TRUE(s.Holds(a, K(1)));
  EXPECT_FALSE(s.Holds(a, K(2)));
  EXPECT_FALSE(s.Holds(a, Key{1, 0, 1}));
  EXPECT_TRUE(s.Holds(w, wide));
  EXPECT_FALSE(s.Holds(w, Key{7, 1, 0x12346}));
  EXPECT_FALSE(s.Holds(KeyID{static_cast<std::uint32_t>(w) + 1}, K(1)));
  const Key gone[] = {K(1)};
  s.Evict(gone);
  EXPECT_FALSE(s.Holds(a, K(1)));
  // The freed id may be given to the next new key: it then names that one.
  const KeyID b = s.Intern(K(3));
  EXPECT_EQ(s.Holds(a, K(3)), b == a);
  EXPECT_FALSE(s.Holds(a, K(1)));
  EXPECT_TRUE(s.Holds(b, K(3)));
}

TEST(Sched, EmplacedComputationsRunAndDieLikeAddedOnes) {
  {
    Scheduler s;
    const KeyID one = s.Emplace<Counted>(kNoKey, 1);
    const KeyID two = s.Emplace<CountedLarge>(s.Intern(K(2)), 2);
    EXPECT_EQ(Counted::live, 2);
    // A registered key builds nothing more, whether its id is known or not.
    EXPECT_EQ(s.Emplace<Counted>(one, 1), one);
    EXPECT_EQ(s.Emplace<Counted>(kNoKey, 2), two);
    EXPECT_EQ(Counted::live, 2);
    s.Emplace<Counted>(kNoKey, 3);
    s.Emplace<Counted>(kNoKey, 4);
    V order;
    for (const Key& k : s.Keys()) order.push_back(k.W0);
    EXPECT_EQ(order, (V{1, 2, 3, 4}));
    // Eviction destroys a pending computation; finishing destroys the others.
    const Key four[] = {K(4)};
    s.Evict(four);
    EXPECT_EQ(Counted::live, 3);
    ASSERT_TRUE(s.Run());
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(s.Result(K(2)), A(2));
    // Memory given back is built in again; the scheduler's death destroys what is pending.
    for (std::uint64_t n = 10; n < 20; ++n) s.Emplace<Counted>(kNoKey, n);
    s.Emplace<CountedLarge>(kNoKey, 20);
    EXPECT_EQ(Counted::live, 11);
  }
  EXPECT_EQ(Counted::live, 0);
}

// Dependency edges after random reads and evictions, against a plain model of the maps.
// Readers read up to maxReads random keys below keyRange.
void CheckEdgesUnderRandomEvictions(unsigned seed, unsigned maxReads, unsigned keyRange) {
  std::mt19937 rng(seed);
  Scheduler s;
  std::map<std::uint64_t, std::vector<std::uint64_t>> deps, dependents;
  std::set<std::uint64_t> registered;
  std::vector<std::uint64_t> order;           // registration order of the registered keys
  std::set<std::uint64_t> read;               // keys read and not evicted since
  std::vector<std::uint64_t> evictedReaders;  // registered again now and then
  std::uint64_t next = 1;
  for (int round = 0; round < 30; ++round) {
    // Up to 40 new readers, each reading random keys (some twice); some are readers evicted
    // before, registered again.
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      std::uint64_t me = 1000 + next;
      if (!evictedReaders.empty() && rng() % 3 == 0) {
        me = evictedReaders.back();
        evictedReaders.pop_back();
      } else {
        ++next;
      }
      std::vector<std::uint64_t> reads;
      for (int j = static_cast<int>(rng() % maxReads); j > 0; --j) {
        reads.push_back(rng() % keyRange);
      }
      s.Add(std::make_unique<Fn>(me, nullptr, [reads](Scheduler& s, int) {
        for (std::uint64_t r : reads) s.RecordRead(K(r));
        return Step::Done(A(1));
      }));
      registered.insert(me);
      order.push_back(me);
      for (std::uint64_t r : reads) {
        read.insert(r);
        auto& d = deps[me];
        if (std::find(d.begin(), d.end(), r) != d.end()) continue;
        d.push_back(r);
        dependents[r].push_back(me);
      }
    }
    ASSERT_TRUE(s.Run());
    // Evict a random handful of readers and read keys.
    std::vector<Key> gone;
    for (int j = static_cast<int>(rng() % 12); j > 0; --j) {
      gone.push_back(K(rng() % 2 == 0 ? rng() % keyRange : 1000 + 1 + rng() % next));
    }
    s.Evict(gone);
    for (const Key& g : gone) {
      const std::uint64_t k = g.W0;
      for (std::uint64_t d : deps[k]) std::erase(dependents[d], k);
      for (std::uint64_t r : dependents[k]) std::erase(deps[r], k);
      deps.erase(k);
      dependents.erase(k);
      if (registered.erase(k) != 0) evictedReaders.push_back(k);
      std::erase(order, k);
      read.erase(k);
    }
    // Registered keys in registration order, then those only read.
    V keys = order;
    for (std::uint64_t r : read) {
      if (registered.count(r) == 0) keys.push_back(r);
    }
    std::vector<std::uint64_t> gotKeys;
    for (const Key& k : s.Keys()) gotKeys.push_back(k.W0);
    ASSERT_EQ(gotKeys, keys);
    ASSERT_EQ(s.KnownCount(), keys.size());
    for (std::uint64_t k = 0; k < 1000 + next; ++k) {
      std::vector<std::uint64_t> got;
      for (KeyID d : s.DepsOf(s.Find(K(k)))) got.push_back(s.KeyOf(d).W0);
      ASSERT_EQ(got, deps.count(k) ? deps[k] : V{}) << "reads of " << k;
      std::vector<std::uint64_t> readers;
      for (const Key& r : s.Dependents(K(k))) readers.push_back(r.W0);
      ASSERT_EQ(readers, dependents.count(k) ? dependents[k] : V{}) << "readers of " << k;
    }
  }
}

TEST(Sched, EdgesMatchAPlainModelUnderRandomEvictions) {
  // Short lists on both sides, then long read lists on keys with many readers: the reads that
  // are checked against an index of edges.
  CheckEdgesUnderRandomEvictions(7, 20, 200);
  if (::testing::Test::HasFatalFailure()) return;
  CheckEdgesUnderRandomEvictions(11, 90, 120);
}

TEST(Sched, KeysOfGroupsAgreeWithAFilteredScanUnderEvictions) {
  // Keys of four groups (and of group 0 beside the word 0), registered or only read, evicted
  // and registered again so that ids are given again, across groups too.
  Harness h;
  std::mt19937 rnd(17);
  const auto word = [](std::uint64_t g, std::uint64_t n) { return (g << 24) | n; };
  const std::vector<std::vector<std::uint64_t>> asked = {{1}, {2, 3}, {0, 4, 4}, {5}};
  const auto check = [&] {
    const auto keep = [](const Key& k) { return k.W0 % 3 != 0; };
    for (const std::vector<std::uint64_t>& groups : asked) {
      const auto in = [&](const Key& k) {
        return k.W0 != 0 && std::ranges::find(groups, k.W0 >> 24) != groups.end();
      };
      EXPECT_EQ(h.s.KeysOfGroups(24, groups, keep),
                h.s.KeysWhere([&](const Key& k) { return in(k) && keep(k); }));
      std::vector<KeyID> scanned, live;
      h.s.ScanGroups(24, groups, [&](KeyID id, const Key&, const Scheduler::KeyState&) {
        scanned.push_back(id);
      });
      h.s.ScanIDs(1, h.s.IDBound(), [&](KeyID id, const Key& k, const Scheduler::KeyState& st) {
        if (st.ID() != kNoKey && in(k)) live.push_back(id);
      });
      std::ranges::sort(scanned);
      EXPECT_EQ(scanned, live);
    }
  };
  std::vector<Key> made;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 60; ++i) {
      const std::uint64_t n = word(rnd() % 6, 1 + rnd() % 40);
      if (h.s.Find(K(n)) != kNoKey) continue;
      if (rnd() % 3 == 0) {
        const std::uint64_t m = word(rnd() % 6, 1 + rnd() % 40);
        h.add(n, [m](Scheduler& s, int) {
          s.RecordRead(K(m));
          return Step::Done(A(1));
        });
      } else {
        h.leaf(n);
      }
      made.push_back(K(n));
    }
    ASSERT_TRUE(h.s.Run());
    check();
    if (::testing::Test::HasFailure()) return;
    std::vector<Key> gone;
    for (const Key& k : h.s.Keys()) {
      if (rnd() % 2 == 0) gone.push_back(k);
    }
    h.s.Evict(gone);
    check();
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace osk::sched
