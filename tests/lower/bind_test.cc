// Binding conditions and destructuring: if-bindings with and without guards, as statements and
// as values, binders typed by singletons, ranges and union members, shapeof tests, and
// destructuring declarations and parameters. Run by the evaluator; shapes by golden dumps where
// the result alone does not show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

// Shared by the cases below: the sign of the argument picks the variant, None for a negative k and
// Some(k) otherwise.
const std::string kOpt =
    "fn opt(k: i32) ?i32 {\n"
    "  if k < 0 {\n    return None\n  }\n"
    "  return Some(k)\n"
    "}\n";

// Each case gives a title, a program, the function to run and pairs of arguments with the expected
// text. Where a run changes global variables, the text lists them in brackets, and one left
// unchanged is absent. That is how the guard case proves what did not run: -1 gives no checks
// entry, as the guard is skipped when the pattern fails.
TEST(Bindings, IfBindings) {
  // In the first case the outer x is 1000. For 5 the branch reads the payload, so 5 + 1000 gives
  // 1005; for -1 the else reads the outer x, so 1001 + 1000 gives 2001. In the else-if chain, -1
  // and -5 fail both patterns and reach the plain comparison. In the union case, 0 yields a bool,
  // which neither binder accepts, so the function falls through to -1.
  CheckCases({
      {"a variant pattern binds its payload in the then-branch only",
       kOpt + "export fn f(k: i32) i32 {\n"
              "  con x = 1000\n"
              "  mut r = 0\n"
              "  if Some(x) = opt(k) {\n"
              "    r = x\n"
              "  } else {\n"
              "    r = x + 1\n"
              "  }\n"
              "  return r + x\n"
              "}\n",
       "f",
       {{{"5"}, "1005"}, {{"-1"}, "2001"}}},
      {"a guard sees the bindings; the else runs once when the pattern or the guard fails",
       kOpt + "mut checks: i32 = 0\n"
              "mut elses: i32 = 0\n"
              "fn big(x: i32) bool {\n  checks += 1\n  return x > 2\n}\n"
              "export fn f(k: i32) i32 {\n"
              "  if Some(x) = opt(k); big(x) {\n"
              "    return x\n"
              "  } else {\n"
              "    elses += 1\n"
              "  }\n"
              "  return 0\n"
              "}\n",
       "f",
       {{{"7"}, "7 [checks=1]"}, {{"1"}, "0 [checks=1 elses=1]"}, {{"-1"}, "0 [elses=1]"}}},
      {"if-bindings as values, with an else-if chain",
       kOpt + "export fn f(a: i32, b: i32) i32 {\n"
              "  return if Some(x) = opt(a) {\n"
              "    x * 2\n"
              "  } else if Some(y) = opt(b) {\n"
              "    y * 3\n"
              "  } else if b == -5 {\n"
              "    -5\n"
              "  } else {\n"
              "    -1\n"
              "  }\n"
              "}\n",
       "f",
       {{{"4", "1"}, "8"}, {{"-1", "2"}, "6"}, {{"-1", "-5"}, "-5"}, {{"-1", "-1"}, "-1"}}},
      {"a guarded if-binding as a value",
       kOpt + "export fn f(k: i32) i32 {\n"
              "  con v = if Some(x) = opt(k); x > 3 {\n    x\n  } else {\n    0\n  }\n"
              "  return v\n"
              "}\n",
       "f",
       {{{"9"}, "9"}, {{"2"}, "0"}, {{"-3"}, "0"}}},
      {"a name over a value that is no enum binds the whole subject",
       "export fn f(a: i32) i32 {\n"
       "  if x = a + 1 {\n    return x * 2\n  }\n"
       "  return 0\n"
       "}\n",
       "f",
       {{{"4"}, "10"}}},
      {"struct patterns bind the fields they name",
       "struct P {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "export fn f(a: i32) i32 {\n"
       "  con p = P{ x: a, y: 2 }\n"
       "  if P{y: b, x: c} = p {\n    return c * 10 + b\n  }\n"
       "  return 0\n"
       "}\n",
       "f",
       {{{"4"}, "42"}}},
      {"binders typed by union members test the tag and bind the member",
       "struct Ping {\n  pub seq: i32,\n}\n"
       "fn pick(k: i32) i32 | bool | Ping {\n"
       "  if k == 0 {\n    return true\n  }\n"
       "  if k == 1 {\n    return Ping{ seq: 8 }\n  }\n"
       "  return k\n"
       "}\n"
       "export fn f(k: i32) i32 {\n"
       "  con u = pick(k)\n"
       "  if n: i32 = u {\n    return n\n  }\n"
       "  if Ping{seq: s} = u {\n    return s * 100\n  }\n"
       "  return -1\n"
       "}\n",
       "f",
       {{{"5"}, "5"}, {{"1"}, "800"}, {{"0"}, "-1"}}},
  });
}

// A run could not tell a needless test from none, so the first half compares the dump, and the
// second half runs binders that do need a decision.
TEST(Bindings, StaticBinders) {
  // A binder of the subject's own type is a plain binding: no temporary, no test, no If.
  const Lowering l = LowerInlined(
      "fn use(x: i32) {\n}\n"
      "export fn f(v: i32) {\n"
      "  if x: i32 = v {\n    use(x)\n  }\n"
      "}\n",
      std::nullopt);
  // Stops here with the error as the message, because a dump means nothing after a failed
  // lowering.
  ASSERT_TRUE(l.error.empty()) << l.error;
  // Slot s0 is the parameter v and s1 the binder x. The inner Block is what remains of the if.
  EXPECT_EQ(BodyOf(l.Dump("f")),
            "Block\n"
            "  Block\n"
            "    Let Slot=s1\n"
            "      Get Slot=s0 : i32\n"
            "    Call Target=use Discarded\n"
            "      Get Slot=s1 : i32\n");
  // The arguments sit on the edges of the ranges: 12 matches 10...12, which includes its end,
  // while 22 does not match 20..22, which excludes it. In the generic case T decides the outcome:
  // the i32 instance takes the else and gives 2, the i64 instance gives 1, so the result is 2 * 10
  // + 1 = 21.
  CheckCases({
      {"binders typed by a singleton value and by ranges",
       "export fn f(v: i32) i32 {\n"
       "  if n: 3 = v {\n    return n * 100\n  }\n"
       "  if n: 10...12 = v {\n    return n\n  }\n"
       "  if _: 20..22 = v {\n    return 1\n  }\n"
       "  return 0\n"
       "}\n",
       "f",
       {{{"3"}, "300"},
        {{"10"}, "10"},
        {{"12"}, "12"},
        {{"13"}, "0"},
        {{"21"}, "1"},
        {{"22"}, "0"},
        {{"9"}, "0"}}},
      {"a binder typed unlike the subject never matches, in an instance",
       "fn g(known T: type, v: T) i32 {\n"
       "  if x: i64 = v {\n    return 1\n  } else {\n    return 2\n  }\n"
       "}\n"
       "export fn f(a: i32, b: i64) i32 {\n  return g(i32, a) * 10 + g(i64, b)\n}\n",
       "f",
       {{{"1", "2"}, "21"}}},
  });
}

TEST(Bindings, ShapeOf) {
  // The operand is a call, not a variable, and the result is a plain bool: Dot for 0 fails the
  // pattern, Circle(4) matches whatever its payload is.
  CheckCases({
      {"shapeof tests the pattern without binding",
       "enum Shape {\n  Dot,\n  Circle(i32),\n}\n"
       "fn make(k: i32) Shape {\n"
       "  if k == 0 {\n    return Shape.Dot\n  }\n"
       "  return Shape.Circle(k)\n"
       "}\n"
       "export fn f(k: i32) bool {\n  return Circle(_) shapeof make(k)\n}\n"
       "export fn g(k: i32) bool {\n  return _ shapeof make(k)\n}\n",
       "f",
       {{{"0"}, "false"}, {{"4"}, "true"}}},
  });
}

TEST(Bindings, Destructuring) {
  // For a = 1 the tuple is (1, 5, 2), so p = 1 and q = 2. The pattern (m, n) is shorter than the
  // tuple and takes its first two elements, m = 1 and n = 5. The sum is 1000 + 200 + 50 + 3 + 4 +
  // 9 + 1 = 1267. Each name has its own weight or value, so a swapped binding would show. The
  // parameters likewise give 100 + 20 + 3 = 123.
  CheckCases({
      {"tuple, struct and single-variant declarations; the names stay in scope",
       "struct P {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "enum Wrap {\n  W(i32, i32),\n}\n"
       "export fn f(a: i32) i32 {\n"
       "  con t = (a, 5, a + 1)\n"
       "  con (p, _, q) = t\n"
       "  con (m, n) = t\n"
       "  con P{x, y: yy} = P{ x: 3, y: 4 }\n"
       "  con W(_, w) = Wrap.W(7, 9)\n"
       "  return p * 1000 + q * 100 + n * 10 + x + yy + w + m\n"
       "}\n",
       "f",
       {{{"1"}, "1267"}}},
      {"destructured parameters",
       "struct P {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "enum Wrap {\n  W(i32),\n}\n"
       "fn sum(P{x, y: b}: P, W(w): Wrap) i32 {\n  return x * 100 + b * 10 + w\n}\n"
       "export fn f(a: i32) i32 {\n  return sum(P{ x: a, y: 2 }, Wrap.W(3))\n}\n",
       "f",
       {{{"1"}, "123"}}},
  });
}

// A literal in a destructuring makes it refutable, which the analysis lets pass: the value is
// tested, and one that does not match traps rather than binding the rest as if it had.
TEST(Bindings, RefutableDestructuringTraps) {
  // W has a single variant, so only a literal inside its payload can make a pattern on it fail.
  const std::string types =
      "struct P {\n  pub x: i32,\n  pub s: [*con]u8,\n  pub y: i32,\n}\n"
      "enum W {\n  Only(i32, i32),\n}\n";
  // The whole text expected from a run that traps, quotes included; no value is returned in that
  // case.
  const std::string trap = "panic: \"destructured value does not match its pattern\"";
  // Each literal is tested by a run that differs from a matching one in that place. "ax" has the
  // length of "ab", so comparing lengths would not be enough. For a = 2 both declarations match,
  // since a + 1 is 3, and 7 + 9 gives 16. In the last case the argument equals the literal 4 on
  // purpose: the pattern asks for a third element, the tuple has two, and the run must trap even
  // so.
  CheckCases({
      {"struct fields, numbers and strings",
       types + "export fn f(a: i32, t: [*con]u8) i32 {\n"
               "  con P{x: 1, s: \"ab\", y} = P{ x: a, s: t, y: 5 }\n"
               "  return y\n"
               "}\n",
       "f",
       {{{"1", "\"ab\""}, "5"}, {{"2", "\"ab\""}, trap}, {{"1", "\"ax\""}, trap}}},
      {"tuple elements and the payloads of a single variant",
       types + "export fn f(a: i32) i32 {\n"
               "  con (2, b) = (a, 7)\n"
               "  con Only(3, c) = W.Only(a + 1, 9)\n"
               "  return b + c\n"
               "}\n",
       "f",
       {{{"2"}, "16"}, {{"3"}, trap}}},
      {"a destructured parameter",
       types + "fn g(P{x: 1, y}: P) i32 {\n  return y\n}\n"
               "export fn f(a: i32) i32 {\n  return g(P{ x: a, s: \"\", y: 5 })\n}\n",
       "f",
       {{{"1"}, "5"}, {{"2"}, trap}}},
      {"a literal for an element the value does not have never matches",
       types + "export fn f(a: i32) i32 {\n"
               "  con (b, c, 4) = (a, 7)\n"
               "  return b + c\n"
               "}\n",
       "f",
       {{{"4"}, trap}}},
  });
}

}  // namespace
}  // namespace osk::lowertest
