// The block interpreter over whole programs: results, loops, jumps, defers, switches and
// assignments, the steps it counts, the budget, and recursion that never grows the host stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comptime_util.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {
namespace {

using testing::bodyOf;
using testing::Comptime;
using testing::Direct;

struct Row {
  const char* body;  // the statements of a function f() called at compile time
  const char* want;  // the rendered value of f(), or "<none>"
};

void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    Comptime c(std::string("mut g = 1\nfn f() i32 {\n") + r.body + "\n}\ncon r = f()\n");
    EXPECT_EQ(c.value("r"), r.want) << r.body;
  }
}

TEST(Exec, ResultOfABlock) {
  checkRows({
      {"", "<none>"},                       // statements ran out without a result
      {"1", "1"},                           //
      {"1\n2", "2"},                        // the first value is dropped
      {"if true { 1 }", "<none>"},          // a branch's last expression is dropped
      {"switch 1 { _: 2 }", "<none>"},      //
      {"{ 1 }", "<none>"},                  // a block statement gives no value
      {"return 4\n5", "4"},                 //
      {"con x = 2\nreturn x + 1", "3"},     //
      {"panic \"no\"", "<none>"},           //
      {"recover(e) { return 1 }\n2", "2"},  // a recover body does not run
      {"if 1 { }\n2", "<none>"},            // a condition that is no bool
      {"if false { 1 } else if false { 2 } else { 3 }\n4", "4"},
      {"mut r = 0\nif false { r = 1 } else if true { r = 2 } else { r = 3 }\nr", "2"},
  });
}

TEST(Exec, LoopsAndJumps) {
  checkRows({
      // Ranges: exclusive, inclusive, empty.
      {"mut s = 0\nfor i in 0..3 { s = s * 10 + i + 1 }\ns", "123"},
      {"mut s = 0\nfor i in 0...3 { s = s * 10 + i + 1 }\ns", "1234"},
      {"mut s = 7\nfor i in 3..3 { s = 0 }\nfor i in 5..3 { s = 0 }\ns", "7"},
      {"mut s = 0\nfor x in _[4, 5, 6] { s = s * 10 + x }\ns", "456"},
      {"for x in 5 { }\n1", "<none>"},  // neither a range nor a sequence
      {"mut n = 0\nfor n < 4 { n = n + 1 }\nn", "4"},
      // A break in a block statement ends that statement only; the loop goes on.
      {"mut n = 0\nfor n < 3 {\n  { break\n    n = 100 }\n  n = n + 1\n}\nn", "3"},
      // A labelled break ends the outer loop.
      {"mut n = 0\n#outer for {\n  for {\n    n = n + 1\n    if n == 4 { break #outer }\n  }\n}\nn",
       "4"},
      // A continue passes the block statement and starts the next iteration.
      {"mut n = 0\nmut s = 0\nfor n < 5 {\n  n = n + 1\n  { if n == 2 { continue } }\n"
       "  s = s + n\n}\ns",
       "13"},
      {"mut s = 0\n#rows for i in 0..3 {\n  for j in 0..3 {\n    if j > i { continue #rows }\n"
       "    s = s + 1\n  }\n}\ns",
       "6"},
      {"#b {\n  break #b\n}\n1", "1"},
      {"break\n1", "<none>"},            // no target
      {"for { break 1 }\n1", "<none>"},  // a valued break is not evaluated
      // A return inside a loop inside a nested block ends the whole block.
      {"mut n = 0\n{\n  for {\n    n = n + 1\n    if n == 3 { return n }\n  }\n}\nreturn 99", "3"},
  });
}

TEST(Exec, Defers) {
  checkRows({
      // Entries run last recorded first after the result is set; a return in one replaces it.
      {"defer { return 1 }\ndefer { return 2 }\nreturn 0", "1"},
      {"defer { 5 }\n7", "7"},
      {"mut x = 1\ndefer { x = 5 }\nx", "1"},
      // Recorded anywhere, run at the end of the whole block; one recorded while exiting never.
      {"for i in 0..2 { defer { return i * 10 } }\nreturn 0", "10"},  // in the exit's environment
      {"defer {\n  defer { return 9 }\n  return 1\n}\nreturn 0", "1"},
      {"defer { return 3 }", "<none>"},         // no exit began: the entries never run
      {"defer { break }\nreturn 1", "<none>"},  // a jump inside an entry finds no target
  });
}

TEST(Exec, SwitchesAndPatternIfs) {
  checkRows({
      {"mut r = 1\nswitch 5 { 1: { r = 2 }, 2: { r = 3 } }\nr", "1"},  // no arm: nothing runs
      {"mut r = 1\nswitch 2 { 1: { r = 2 }, 2: { r = 3 } }\nr", "3"},
      {"mut r = 1\nswitch 2 { 1, 2: { r = 4 }, _: { r = 5 } }\nr", "4"},
      {"mut r = 1\nswitch 9 { 1: { r = 2 }, _: { r = 5 } }\nr", "5"},
      {"mut r = 1\nswitch 7 { n: { r = n * 2 } }\nr", "14"},
      {"mut r = 1\nswitch 7 { n, m: { r = 2 } }\nr", "<none>"},  // a binder beside alternatives
      {"mut r = 0\nswitch 3 { 3: {\n  r = 1\n  r = r + 1\n} }\nr", "2"},
      {"mut r = 0\nif n = 5; n > 3 { r = n }\nr", "5"},
      {"mut r = 0\nif n = 2; n > 3 { r = n } else { r = 1 }\nr", "1"},
  });
}

TEST(Exec, Assignments) {
  checkRows({
      {"mut xs = _[1, 2]\nxs[1] = 5\nxs", "[1, 5]"},
      {"mut xs = _[_[1, 2], _[3]]\nxs[0][1] = 7\nxs", "[[1, 7], [3]]"},
      {"mut xs = _[1, 2]\nxs[2] = 5\nxs", "<none>"},
      {"mut xs = _[1, 2]\nxs[-1] = 5\nxs", "<none>"},
      {"mut x = 1\nx += 2\nx", "3"},  // rewritten to x = x + 2 before solving
      {"g = 2\n3", "<none>"},         // a top-level binding is not the block's to assign
      {"mut n = 1\nn.x = 2\n3", "<none>"},
  });
}

// Element writes go to the block's own copy of the sequence, which is interned again before
// anything reads the name whole; element reads between them see every write.
TEST(Exec, ElementWritesInLoops) {
  checkRows({
      {"mut xs = _[0, 0, 0]\nfor i in 0..3 { xs[i] = i * 2 }\nxs", "[0, 2, 4]"},
      {"mut f = _[0, 1, 0, 0, 0, 0]\nfor i in 2..6 { f[i] = f[i - 1] + f[i - 2] }\nf[5]", "5"},
      // The environment comes round again (x is 0, then 1, then 0...) while the elements change.
      {"mut a = _[0, 0]\nmut x = 0\nfor {\n  a[x] = a[x] + 1\n  x = 1 - x\n"
       "  if a[1] == 3 { break }\n}\na",
       "[3, 3]"},
      // Read whole: a copy that later writes to either leave alone.
      {"mut a = _[1, 2]\na[0] = 5\nmut b = a\nb[1] = 9\na[1] = 8\nb", "[5, 9]"},
      {"mut a = _[1, 2]\na[0] = 5\nmut s = 0\nfor x in a { s = s * 10 + x }\ns", "52"},
      {"mut a = _[0, 0]\na[1] = 3\nreturn a", "[0, 3]"},
      // A new binding of the name replaces the written sequence.
      {"mut a = _[1, 2]\na[0] = 5\n{\n  mut a = _[7]\n  a[0] = 8\n}\na", "[8]"},
      {"mut a = _[1, 2]\na[0] = 5\na = _[4, 4]\na[1] = 6\na", "[4, 6]"},
      // Nested places and indexes out of range after a write.
      {"mut xs = _[_[1, 2], _[3]]\nxs[1] = _[4]\nxs[0][1] = 7\nxs", "[[1, 7], [4]]"},
      {"mut xs = _[1, 2]\nxs[0] = 1\nxs[2] = 5\nxs", "<none>"},
      {"mut xs = _[1, 2]\nxs[0] = 3\nxs[xs[0]] = 5\nxs", "<none>"},
  });
}

// Filling a sequence one element at a time holds memory in proportion to its length, not to
// the square of it: each write changes one element of the block's copy.
TEST(Exec, FillingASequenceHoldsLinearMemory) {
  const auto poolBytesFor = [](int n) {
    std::string zeros;
    for (int i = 0; i < n; ++i) zeros += i == 0 ? "0" : ", 0";
    Comptime c("fn f() i32 {\n  mut a = _[" + zeros + "]\n  for i in 0.." + std::to_string(n) +
               " { a[i] = i }\n  return a[" + std::to_string(n - 1) + "]\n}\ncon r = f()\n");
    const std::size_t before = c.o.ctx->Pool.HeldBytes();
    EXPECT_EQ(c.value("r"), std::to_string(n - 1));
    return c.o.ctx->Pool.HeldBytes() - before;
  };
  constexpr int kLength = 1000;
  // Copies would hold kLength * kLength / 2 elements of 4 bytes.
  EXPECT_LT(poolBytesFor(kLength), std::size_t{400} * kLength);
  EXPECT_LT(poolBytesFor(2 * kLength), 3 * poolBytesFor(kLength));
}

TEST(Exec, DestructuringDeclarations) {
  checkRows({
      {"con (a, b) = (1, 2)\na * 10 + b", "12"},
      {"con (a, _) = (1, 2)\na", "1"},
      {"con (a, b) = (1, 2, 3)\na", "<none>"},
  });
}

TEST(Exec, CountsItsSteps) {
  // 1 and 2 are one step each (their values), the dropped 1 one more, the block's result one,
  // and its reader one.
  Comptime c("fn f() i32 {\n  1\n  2\n}\nfn g() i32 {\n  mut n = 0\n  n = 1\n  return n\n}\n");
  c.an->sol->Add(std::make_unique<Direct>(bodyOf(c, "f")));
  ASSERT_TRUE(c.an->sol->Run());
  EXPECT_EQ(c.an->sol->Steps(), 5);

  Comptime d("fn g() i32 {\n  mut n = 0\n  n = 1\n  for i in 0..2 { }\n  return n\n}\n");
  d.an->sol->Add(std::make_unique<Direct>(bodyOf(d, "g")));
  ASSERT_TRUE(d.an->sol->Run());
  // Values 0, 1, 0, 2 and n; the declaration, the assignment and two iterations; the result and
  // its reader.
  EXPECT_EQ(d.an->sol->Steps(), 11);
}

TEST(Exec, RunawayLoopsEndAtTheBudget) {
  for (const char* loop : {"for { }", "mut i = 0\n  for { i = i + 1 }"}) {
    Comptime c(std::string("fn f() i32 {\n  ") + loop + "\n  return 0\n}\n", 5000);
    c.an->sol->Add(std::make_unique<Direct>(bodyOf(c, "f")));
    const auto r = c.an->sol->Run();
    ASSERT_FALSE(r) << loop;
    EXPECT_TRUE(r.error().Is(sched::ErrBudgetExceeded)) << loop;
    EXPECT_EQ(c.an->sol->Steps(), 5001) << loop;
  }
}

TEST(Exec, DeepRecursionNeverGrowsTheHostStack) {
  // Each level is a compile-time call whose body blocks on the next one: ten thousand levels
  // run on the test's own thread, through the scheduler alone.
  Comptime c(
      "fn depth(n: i32) i32 {\n  if n == 0 { return 0 }\n  return depth(n - 1) + 1\n}\n"
      "con d = depth(10000)\n",
      3'000'000);
  EXPECT_EQ(c.value("d"), "10000");
}

TEST(Exec, EqualCallsShareOneExecution) {
  Comptime c(
      "fn sq(n: i32) i32 {\n  mut r = n * n\n  return r\n}\n"
      "con a = sq(3) + sq(1 + 2)\ncon b = sq(4)\n");
  EXPECT_EQ(c.value("a"), "18");
  EXPECT_EQ(c.value("b"), "16");
  const ast::NodeID body = bodyOf(c, "sq")->NodeID();
  int execs = 0;
  for (const sched::Key& k : c.an->sol->Keys()) {
    const Key key = Key::FromSched(k);
    execs += key.Kind == KindExec && key.Node == body ? 1 : 0;
  }
  EXPECT_EQ(execs, 2);  // one per distinct argument
}

TEST(Exec, RecursionOnEqualArgumentsStalls) {
  Comptime c("fn f(n: i32) i32 {\n  return f(n)\n}\ncon x = f(1)\n");
  EXPECT_EQ(c.value("x"), "<none>");
  const auto r = c.an->sol->Run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(sched::ErrNoProgress));
}

}  // namespace
}  // namespace osk::solver
