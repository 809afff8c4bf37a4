// What lowered programs compute: each case is an Osk library, the exported function run by the
// evaluator with arguments, and the result expected. The programs use only what lowers today
// (no calls), and every lowered function passes lir::Verify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

// Runs small Osk programs and compares what they return, as text, with an expected string. Tests
// fill a table of Case rows (name, source, function to run, then pairs of arguments and outcome)
// and hand them one by one to CheckCase; AggregatesAndVariants instead lowers one library and runs
// several of its functions. An outcome is more than the return value: a mutable global is appended
// as "[name=value]", and an escaping panic shows as "panic:" with its quoted message. A row may
// end with a target name, which matters where the result depends on the word size.
TEST(Eval, IntegersWrapAtTheirWidths) {
  // The inputs are picked so that a wrong width, sign or precedence changes the answer. For -7 and
  // 2, division truncates to -3, giving -14 + 1 + 3 = -10; rounding down would give -9. Shifting
  // -1 must keep the sign to reach -4. For 13 and 5, 5 ^ 1 is taken before the or: 3 | 4 = 7,
  // where (3 | 5) ^ 1 would be 6. The two iw rows share one source: 65536 * 65536 is 2^32, which
  // wraps to 0 in 32 bits and fits in 64.
  const std::vector<Case> cases = {
      {"i32 arithmetic",
       "export fn f(a: i32, b: i32) i32 {\n  return a * b + 1 - a / b\n}\n",
       "f",
       {{{"6", "7"}, "43"}, {{"-7", "2"}, "-10"}}},
      {"i8 wraps",
       "export fn f(a: i8) i8 {\n  return a + 1\n}\n",
       "f",
       {{{"127"}, "-128"}, {{"-1"}, "0"}}},
      {"u8 wraps", "export fn f(a: u8) u8 {\n  return a - 1\n}\n", "f", {{{"0"}, "255"}}},
      {"u32 compares unsigned",
       "export fn f(a: u32, b: u32) bool {\n  return a < b\n}\n",
       "f",
       {{{"1", "4294967295"}, "true"}}},
      {"i64 shifts",
       "export fn f(a: i64) i64 {\n  return (a << 40) >> 38\n}\n",
       "f",
       {{{"3"}, "12"}, {{"-1"}, "-4"}}},
      {"iw is the word of wasm",
       "export fn f(a: iw) iw {\n  return a * 65536 * 65536\n}\n",
       "f",
       {{{"1"}, "0"}}},
      {"iw is the word of x86-64",
       "export fn f(a: iw) iw {\n  return a * 65536 * 65536\n}\n",
       "f",
       {{{"1"}, "4294967296"}},
       "x86-64"},
      {"remainder and bit operators",
       "export fn f(a: i32, b: i32) i32 {\n  return (a % b) | (a & b) ^ 1\n}\n",
       "f",
       {{{"13", "5"}, "7"}}},
      {"negation and not",
       "export fn f(a: i32, b: bool) bool {\n  return !b == (-a > 0)\n}\n",
       "f",
       {{{"3", "true"}, "true"}, {{"-3", "true"}, "false"}}},
      {"floats", "export fn f(a: f64) f64 {\n  return a * 2.5 - 0.5\n}\n", "f", {{{"2"}, "4.5"}}},
  };
  for (const Case& c : cases) CheckCase(c);
}

// Each loop advances its counter before any continue can be reached; moving the step below the
// continue would leave the loop stuck on the same value.
TEST(Eval, Loops) {
  // With n = 100 the first row adds 1, 3, 5, 7 and 9, then breaks at 11. In the second, the limit
  // must be a value that n is compared at: the inner loop ends at 3 and 10 is added, so the next
  // test sees 14 and 4 to 13 are skipped. The third counts 1 + 2 + 3 + 4 hits. In the last, an
  // unlabelled break leaves just the plain block, so i = 2 misses one count and the loop goes on
  // to 405; leaving the loop would give 102.
  const std::vector<Case> cases = {
      {"condition loop with break and continue",
       "export fn f(n: i32) i32 {\n"
       "  mut sum = 0\n"
       "  mut i = 0\n"
       "  for i < n {\n"
       "    i = i + 1\n"
       "    if i % 2 == 0 {\n"
       "      continue\n"
       "    }\n"
       "    if i > 9 {\n"
       "      break\n"
       "    }\n"
       "    sum = sum + i\n"
       "  }\n"
       "  return sum\n"
       "}\n",
       "f",
       {{{"100"}, "25"}, {{"4"}, "4"}, {{"0"}, "0"}}},
      {"endless loop left by a labelled break from an inner loop",
       "export fn f(limit: i32) i32 {\n"
       "  mut n = 0\n"
       "  #outer for {\n"
       "    for {\n"
       "      n += 1\n"
       "      if n == limit {\n"
       "        break #outer\n"
       "      }\n"
       "      if n % 3 == 0 {\n"
       "        break\n"
       "      }\n"
       "    }\n"
       "    n += 10\n"
       "  }\n"
       "  return n\n"
       "}\n",
       "f",
       {{{"2"}, "2"}, {{"14"}, "14"}}},
      {"continue to an outer loop",
       "export fn f(n: i32) i32 {\n"
       "  mut hits = 0\n"
       "  mut i = 0\n"
       "  #rows for i < n {\n"
       "    i += 1\n"
       "    mut j = 0\n"
       "    for j < n {\n"
       "      j += 1\n"
       "      if j > i {\n"
       "        continue #rows\n"
       "      }\n"
       "      hits += 1\n"
       "    }\n"
       "  }\n"
       "  return hits\n"
       "}\n",
       "f",
       {{{"4"}, "10"}}},
      {"a plain block left by break inside a loop",
       "export fn f(n: i32) i32 {\n"
       "  mut i = 0\n"
       "  mut seen = 0\n"
       "  for i < n {\n"
       "    i += 1\n"
       "    {\n"
       "      if i == 2 {\n"
       "        break\n"
       "      }\n"
       "      seen += 1\n"
       "    }\n"
       "  }\n"
       "  return seen * 100 + i\n"
       "}\n",
       "f",
       {{{"5"}, "405"}}},
  };
  for (const Case& c : cases) CheckCase(c);
}

TEST(Eval, ValuesOfIfsAndBlocks) {
  // For a = 10 the block yields 4, the first i with i * i >= 10; for 1000 the loop runs out at 81
  // and the tail -1 is the value. In the last row the inner x is 4 + 1 = 5 and the outer stays 4,
  // so 504 shows both.
  const std::vector<Case> cases = {
      {"if expression",
       "export fn f(a: i32) i32 {\n"
       "  con sign = if a < 0 { -1 } else if a == 0 { 0 } else { 1 }\n"
       "  return sign * 10\n"
       "}\n",
       "f",
       {{{"-5"}, "-10"}, {{"0"}, "0"}, {{"7"}, "10"}}},
      {"block left by valued breaks",
       "export fn f(a: i32) i32 {\n"
       "  con v = #pick {\n"
       "    mut i = 0\n"
       "    for i < 10 {\n"
       "      if i * i >= a {\n"
       "        break #pick i\n"
       "      }\n"
       "      i += 1\n"
       "    }\n"
       "    -1\n"
       "  }\n"
       "  return v\n"
       "}\n",
       "f",
       {{{"10"}, "4"}, {{"1000"}, "-1"}}},
      {"nested scope reads the outer name in its initializer",
       "export fn f(a: i32) i32 {\n"
       "  con x = a\n"
       "  mut out = 0\n"
       "  {\n"
       "    con x = x + 1\n"
       "    out = x\n"
       "  }\n"
       "  return out * 100 + x\n"
       "}\n",
       "f",
       {{{"4"}, "504"}}},
  };
  for (const Case& c : cases) CheckCase(c);
}

TEST(Eval, DefersAndPanics) {
  // The trace global records order as digits. Deferred bodies in the loop wait for the function to
  // end: with n = 2 they run 3, 2, 2, 1, hence 3221, where running at the end of each round would
  // give 2231. The next run expects 31, so globals must start afresh for every argument list. In
  // the recover row, -1 panics before last = a, and the handler's 99 stays; with 5 the deferred
  // block runs but its handler does not.
  const std::vector<Case> cases = {
      {"panic leaves the function",
       "export fn f(a: i32) i32 {\n"
       "  if a < 0 {\n"
       "    panic \"negative\"\n"
       "  }\n"
       "  return a\n"
       "}\n",
       "f",
       {{{"3"}, "3"}, {{"-3"}, "panic: \"negative\""}}},
      {"a recover handler in a defer ends the panic",
       "mut last: i32 = 0\n"
       "export fn f(a: i32) {\n"
       "  defer {\n"
       "    recover(why) {\n"
       "      last = 99\n"
       "    }\n"
       "  }\n"
       "  if a < 0 {\n"
       "    panic \"negative\"\n"
       "  }\n"
       "  last = a\n"
       "}\n"
       "export fn g() i32 {\n"
       "  return last\n"
       "}\n",
       "f",
       {{{"-1"}, "() [last=99]"}, {{"5"}, "() [last=5]"}}},
      {"deferred bodies run last first, those of a loop once per round",
       "mut trace: i32 = 0\n"
       "export fn f(n: i32) {\n"
       "  defer {\n"
       "    trace = trace * 10 + 1\n"
       "  }\n"
       "  mut i = 0\n"
       "  for i < n {\n"
       "    defer {\n"
       "      trace = trace * 10 + 2\n"
       "    }\n"
       "    i += 1\n"
       "  }\n"
       "  defer {\n"
       "    trace = trace * 10 + 3\n"
       "  }\n"
       "}\n",
       "f",
       {{{"2"}, "() [trace=3221]"}, {{"0"}, "() [trace=31]"}}},
      {"a panic runs the deferred bodies and leaves",
       "mut trace: i32 = 0\n"
       "export fn f(n: i32) i32 {\n"
       "  defer {\n"
       "    trace = n\n"
       "  }\n"
       "  if n > 1 {\n"
       "    panic \"big\"\n"
       "  }\n"
       "  return n + 1\n"
       "}\n",
       "f",
       {{{"1"}, "2 [trace=1]"}, {{"7"}, "panic: \"big\" [trace=7]"}}},
  };
  for (const Case& c : cases) CheckCase(c);
}

TEST(Eval, AggregatesAndVariants) {
  const Lowering l = Lower(
      "struct S {\n  pub a: i32 = 1,\n  pub b: i32,\n  pub c: bool,\n}\n"
      "enum Color {\n  Red,\n  Green,\n}\n"
      "export fn make(v: i32) S {\n  return S{ b: v, c: v > 2 }\n}\n"
      "export fn pick(a: i32) i32 {\n"
      "  con t = (a, a * 2)\n"
      "  con s = S{ a: t.1, b: 0, c: false }\n"
      "  return s.a + t.0\n"
      "}\n"
      "export fn color(b: bool) Color {\n"
      "  con c = if b { Color.Red } else { Color.Green }\n"
      "  return c\n"
      "}\n");
  // Stops here on a lowering error, since the runs below need the lowered functions.
  ASSERT_TRUE(l.error.empty()) << l.error;
  EXPECT_EQ(l.Run("make", {"5"}), "{1, 5, true}");
  EXPECT_EQ(l.Run("make", {"0"}), "{1, 0, false}");
  // The tuple is (3, 6), so s.a is 6 and the sum is 6 + 3.
  EXPECT_EQ(l.Run("pick", {"3"}), "9");
  EXPECT_EQ(l.Run("color", {"true"}), "Red");
  EXPECT_EQ(l.Run("color", {"false"}), "Green");
}

TEST(Eval, LiteralsFieldsAndGlobals) {
  // Aggregates print in declaration order, whatever order the literal uses: P{ c: x, a: 2 } gives
  // {2, true, 1.5}, with b from its default. The nested tuple read t.2.1 is a * 3 = 15.
  const std::vector<Case> cases = {
      {"array literal",
       "export fn f(a: i32) [3]i32 {\n  return [3]i32[a, a + 1, a * a]\n}\n",
       "f",
       {{{"4"}, "{4, 5, 16}"}}},
      {"omitted fields take their defaults",
       "struct P {\n  pub a: i32 = 7,\n  pub b: bool = true,\n  pub c: f64,\n}\n"
       "export fn f(x: f64) P {\n  return P{ c: x, a: 2 }\n}\n",
       "f",
       {{{"1.5"}, "{2, true, 1.5}"}}},
      {"a tuple read back by position",
       "export fn f(a: i32, b: bool) i32 {\n"
       "  con t = (a, b, (a * 2, a * 3))\n"
       "  return if t.1 { t.2.1 } else { t.0 }\n"
       "}\n",
       "f",
       {{{"5", "true"}, "15"}, {{"5", "false"}, "5"}}},
      {"a range holds its ends and whether it is inclusive",
       "export fn f(a: i32) (i32, i32) {\n"
       "  con r = a..(a + 3)\n"
       "  con q = a...a\n"
       "  return (r.start, q.end)\n"
       "}\n",
       "f",
       {{{"2"}, "{2, 2}"}}},
      {"a c_union written through one member",
       "import { c } from \"@c\"\n"
       "c_union U { x: i32, f: f32 }\n"
       "type CU = c.U\n"
       "export fn f(a: i32) i32 {\n  con u: CU = CU{ x: a }\n  return u.x\n}\n",
       "f",
       {{{"9"}, "9"}}},
      {"a global read and written",
       "mut count: i32 = 0\n"
       "export fn f(a: i32) i32 {\n  count = count + a\n  return count * 2\n}\n",
       "f",
       {{{"3"}, "6 [count=3]"}}},
  };
  for (const Case& c : cases) CheckCase(c);
}

}  // namespace
}  // namespace osk::lowertest
