// Simple expressions the block interpreter evaluates in place against the same programs run
// with every expression asked through its key: the values, the steps counted, where the budget
// ends a run, the questions left pending, the values interned and the diagnostics must not
// differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comptime_util.h"
#include "support/harness.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {
namespace {

using testing::bodyOf;
using testing::Comptime;
using testing::Direct;
using testing::ShowValue;

// What one run shows: the value, the run's outcome, the steps and the pending questions.
struct Seen {
  std::string value;
  std::string run;
  std::int64_t steps = 0;
  std::vector<std::string> pending;
  std::vector<std::string> pool;  // every interned record, in interning order
  std::size_t valueKeys = 0;      // value questions the scheduler registered
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << s.value << " / " << s.run << " / " << s.steps << " steps / pending";
  for (const std::string& p : s.pending) os << " " << p;
  return os;
}

// Runs f's body directly with in-place evaluation on or off, under a budget (0: none).
Seen runBody(const std::string& body, bool inPlace, std::int64_t budget) {
  Comptime c("con g = 2\nfn f() i32 {\n" + body + "\n}\n", budget);
  c.an->evalInPlace = inPlace;
  ast::Block* b = bodyOf(c, "f");
  c.an->sol->Add(std::make_unique<Direct>(b));
  const auto r = c.an->sol->Run();
  Seen s;
  s.run = r ? "ok" : r.error().Is(sched::ErrBudgetExceeded) ? "budget" : "stalled";
  s.steps = c.an->sol->Steps();
  const auto v = c.an->sol->Result(solver::Key{KindValue, 1, {}, emptyEnv}.Sched());
  s.value = v ? ShowValue(c.o.ctx->Pool, indexOf(*v)) : "<none>";
  for (const sched::Key& sk : c.an->sol->Pending()) {
    const Key k = Key::FromSched(sk);
    s.pending.push_back(std::to_string(k.Kind) + "@" + std::to_string(k.Node & 0xffffffff));
  }
  for (const sched::Key& sk : c.an->sol->Keys()) {
    s.valueKeys += Key::FromSched(sk).Kind == KindValue ? 1 : 0;
  }
  for (std::uint32_t i = 1; i <= c.o.ctx->Pool.Len(); ++i) {
    s.pool.push_back(ShowValue(c.o.ctx->Pool, Index{i}));
  }
  return s;
}

// Both ways agree on everything but the number of value keys.
void expectSame(const std::string& body, std::int64_t budget, const char* want = nullptr) {
  Seen keyed = runBody(body, false, budget);
  Seen direct = runBody(body, true, budget);
  if (want != nullptr) {
    EXPECT_EQ(direct.value, want) << body;
  }
  EXPECT_LE(direct.valueKeys, keyed.valueKeys) << body;
  keyed.valueKeys = direct.valueKeys = 0;
  EXPECT_EQ(direct, keyed) << body << " (budget " << budget << ")";
}

TEST(InPlace, AgreesWithTheKeyedPath) {
  struct Row {
    const char* body;
    const char* want;
  };
  const Row rows[] = {
      // Wrap-around and the cases the host leaves undefined.
      {"mut x = 9223372036854775807\nx = x + 1\nx", "-9223372036854775808"},
      {"mut x = 0 - 9223372036854775807\nx = x - 2\nx", "9223372036854775807"},
      {"mut x = 4294967296\nx = x * x * 2\nx", "0"},
      {"mut m = 0 - 9223372036854775807 - 1\nm / -1", "-9223372036854775808"},
      {"mut m = 0 - 9223372036854775807 - 1\nm % -1", "0"},
      {"mut a = -7\nreturn a / 2 * 10 + a % 2", "-31"},
      {"mut a = 7\nreturn a % -2", "1"},
      {"mut z = 0\n1 / z", "<none>"},
      {"mut z = 0\n1 % z", "<none>"},
      {"mut s = 1\ns << 70", "<none>"},  // shifts and bit operations have no value here
      {"mut s = 1\ns >> -1", "<none>"},
      {"mut s = 6\ns & 3", "<none>"},
      {"mut n = 9223372036854775807\n-n - 1", "-9223372036854775808"},
      {"mut n = 1\n-9223372036854775808 + n - 1", "-9223372036854775808"},
      // Comparisons, logic and unary operators.
      {"mut a = 3\n(a > 2 && a != 4) || a / 0 == 1", "true"},
      {"mut a = 3\na >= 3 && !(a <= 2) && a == 0x3", "true"},
      {"mut a = 3\nfalse && a / 0 == 1", "false"},
      {"mut a = 3\na == 3 && a", "<none>"},  // the right of && is no bool
      {"mut t = true\nt == !false", "true"},
      {"mut t = true\nt < false", "<none>"},
      {"mut c = 'a'\nc + 1", "98 (char)"},
      {"mut a = 1\na + true", "<none>"},
      {"mut a = 1\na + 1.5", "<none>"},
      {"mut a = 1\nmut b = a + 1\nb = b * b + a\nreturn b", "5"},
      {"mut x = 1\nx += 2\nx *= 5\nx", "15"},
      // Names the environment does not bind go through their keys.
      {"mut a = 1\nreturn g + a", "3"},
      {"mut a = i32\nmut b = a | bool\n1", "1"},
      // Loops, labelled jumps, defers, switches.
      {"mut s = 0\nfor i in 0..10 { s = s + i * i }\ns", "285"},
      {"mut s = 0\nfor i in 0...3 { s = s * 10 + i }\ns", "123"},
      {"mut n = 0\n#outer for {\n  for {\n    n = n + 1\n    if n == 4 { break #outer }\n  }\n}\nn",
       "4"},
      {"mut n = 0\nmut s = 0\nfor n < 5 {\n  n = n + 1\n  { if n == 2 { continue } }\n"
       "  s = s + n\n}\ns",
       "13"},
      {"mut s = 0\n#rows for i in 0..3 {\n  for j in 0..3 {\n    if j > i { continue #rows }\n"
       "    s = s + 1\n  }\n}\ns",
       "6"},
      {"mut x = 1\ndefer { return x + 1 }\nx = 5\nreturn 0", "6"},
      {"mut x = 2\ndefer { x = x * 3 }\ndefer { return x * 10 }\nreturn x", "20"},
      {"for i in 0..2 { defer { return i * 10 } }\nreturn 0", "10"},
      {"mut r = 0\nswitch 2 + 1 { 3: { r = 1 }, _: { r = 2 } }\nr", "1"},
      {"mut r = 0\nif n = 5; n > 3 { r = n * 2 }\nr", "10"},
      // Environments that come back: a value already counted is not counted again.
      {"mut x = 0\nmut n = 0\nfor n < 6 {\n  x = 1\n  x = 2\n  n = n + 1\n}\nx", "2"},
      {"mut x = 0\nfor i in 0..4 {\n  x = i % 2\n  x = x + 1 - 1\n}\nx", "1"},
  };
  for (const Row& r : rows) expectSame(r.body, 0, r.want);
}

TEST(InPlace, BudgetEdges) {
  const char* bodies[] = {
      "mut n = 0\nfor n < 50 { n = n + 1 }\nreturn n",
      "mut n = 0\nmut odd = 0\nfor n < 30 {\n  n = n + 1\n  if n % 2 == 1 { odd = odd + 1 }\n}\n"
      "return odd",
      "mut s = 0\ndefer { s = s - 1 }\nfor i in 0..20 { s = s + i * 2 - 1 }\nreturn s",
  };
  for (const char* body : bodies) {
    const std::int64_t need = runBody(body, false, 0).steps;
    // Every budget around the edge, the one the run ends exactly at included.
    for (std::int64_t b = need - 8; b <= need + 1; ++b) expectSame(body, b);
    EXPECT_EQ(runBody(body, true, need).run, "ok") << body;
    EXPECT_EQ(runBody(body, true, need - 1).run, "budget") << body;
  }
  // Runaway loops end at the same step whatever the budget.
  for (const char* body :
       {"mut i = 0\nfor { i = i + 1 }\nreturn 0", "mut x = 0\nfor { x = 1 }\nreturn 0",
        "mut i = 0\nfor { if i % 3 == 0 { i = i + 2 } else { i = i - 1 } }"}) {
    for (std::int64_t b : {1, 2, 3, 5, 8, 13, 997, 5000}) expectSame(body, b);
  }
}

TEST(InPlace, SavesTheKeysOfSimpleExpressions) {
  const std::string body = "mut i = 0\nfor i < 1000 { i = i + 1 }\nreturn i";
  const Seen keyed = runBody(body, false, 0);
  const Seen direct = runBody(body, true, 0);
  EXPECT_EQ(direct.value, "1000");
  EXPECT_GT(keyed.valueKeys, 3000u);
  EXPECT_LT(direct.valueKeys, 10u);  // the declaration's 0 in the empty environment, and so on
}

// A question answered in place is answered the same when it is later asked through need: the
// root or any node of it, with no step counted again.
struct AskTwice : sched::Comp {
  ast::Expr root;
  std::vector<ast::Expr> nodes;  // asked through need after the root
  EnvID env;
  bool inPlace;
  std::vector<Index>* seen;  // the test's: a finished task is freed
  AskTwice(ast::Expr r, std::vector<ast::Expr> n, EnvID e, bool p, std::vector<Index>* out)
      : root(r), nodes(std::move(n)), env(e), inPlace(p), seen(out) {}
  int key = 2;
  sched::Key Key() const override { return solver::Key{KindValue, 0, {}, EnvID(key)}.Sched(); }
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    seen->clear();
    OSK_TAKE(const Index v, inPlace ? a.needSimple(root, env) : a.need(root, env));
    seen->push_back(v);
    for (ast::Expr n : nodes) {
      OSK_TAKE(const Index w, a.need(n, env));
      seen->push_back(w);
    }
    return Step::Done(answerOf(v));
  }
};

TEST(InPlace, LaterAskersReadTheSameAnswers) {
  for (const char* expr : {"x * 2 + 1", "x > 2 && x < 9", "-x + 1 == 0 || x != 4", "!(x == 3)"}) {
    std::vector<std::string> shown[2];
    std::int64_t steps[2] = {0, 0};
    std::int64_t after[2] = {0, 0};
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      Comptime c(std::string("mut x = 0\ncon e = ") + expr + "\n");
      c.an->evalInPlace = inPlace == 1;
      ast::Expr root = c.decl("e")->Value;
      std::vector<ast::Expr> nodes;
      ast::EachNode(root.get(), [&](ast::Node* n) {
        if (n != root.get()) nodes.push_back(ast::Expr::Of(n));
      });
      Bindings b;
      b.emplace("x", c.an->intVal(3, c.an->i32()));
      const EnvID env = c.an->internEnv(b);
      std::vector<Index> seen;
      c.an->sol->Add(std::make_unique<AskTwice>(root, nodes, env, inPlace == 1, &seen));
      ASSERT_TRUE(c.an->sol->Run()) << expr;
      for (Index v : seen) shown[inPlace].push_back(ShowValue(c.o.ctx->Pool, v));
      steps[inPlace] = c.an->sol->Steps();
      // Once the file's questions are evicted, every answer is made and counted again.
      c.an->EvictSet(c.an->KeysOfFile(ast::FileOf(root->NodeID())));
      auto again = std::make_unique<AskTwice>(root, nodes, env, inPlace == 1, &seen);
      again->key = 3;
      c.an->sol->Add(std::move(again));
      ASSERT_TRUE(c.an->sol->Run()) << expr;
      after[inPlace] = c.an->sol->Steps() - steps[inPlace];
    }
    EXPECT_EQ(shown[1], shown[0]) << expr;
    EXPECT_EQ(steps[1], steps[0]) << expr;
    EXPECT_EQ(after[1], after[0]) << expr;
    EXPECT_EQ(after[0], steps[0]) << expr;
  }
}

// Whole programs through the analysis: a runaway loop beside other questions reports the
// budget at the same place, and everything else the same.
TEST(InPlace, SameDiagnostics) {
  const char* programs[] = {
      // The loop starts while other questions wait: they run first, as through the keys.
      "fn helper(n: i32) i32 {\n  mut r = n * 2\n  return r + 1\n}\ncon early = helper(3)\n"
      "fn spin() i32 {\n  mut i = 0\n  for { i = i + 1 }\n  return i\n}\nmut x = spin()\n"
      "con late = helper(early)\n",
      "fn spin() i32 {\n  mut i = 0\n  for { i = i + 1 }\n  return i\n}\nmut x = spin()\n",
      "fn spin(n: i32) i32 {\n  mut i = n\n  for i > 0 { i = i + 1 }\n  return i\n}\n"
      "con y: bool = 1\nmut x = spin(1)\n",
      "fn count(n: i32) i32 {\n  mut s = 0\n  for i in 0..n { if i % 3 == 0 { s = s + i } }\n"
      "  return s\n}\ncon a = count(100)\ncon b: [a]i32 = _[]\n",
  };
  for (const char* p : programs) {
    std::vector<std::string> diags[2];
    std::int64_t steps[2] = {0, 0};
    std::size_t valueKeys[2] = {0, 0};
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      Comptime c(p);
      c.an->evalInPlace = inPlace == 1;
      ASSERT_TRUE(c.an->AnalyzeProgram(20'000)) << p;
      diags[inPlace] = testsupport::DiagLines(c.o);
      steps[inPlace] = c.an->sol->Steps();
      for (const sched::Key& sk : c.an->sol->Keys()) {
        valueKeys[inPlace] += Key::FromSched(sk).Kind == KindValue ? 1 : 0;
      }
    }
    EXPECT_EQ(diags[1], diags[0]) << p;
    EXPECT_EQ(steps[1], steps[0]) << p;
    EXPECT_LT(valueKeys[1], valueKeys[0] / 2) << p;  // the loops ran in place
  }
}

}  // namespace
}  // namespace osk::solver
