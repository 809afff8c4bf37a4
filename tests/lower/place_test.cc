// Operands, equality, places and array pointers: what the lowered comparisons, accesses and
// assignments compute, the bounds checks with their panic reasons, and the reasons of what does
// not lower.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

// Equality over values that are not plain numbers. Each case evaluates its function `f`, and the
// arguments are chosen so that a comparison that skips a part, such as the length, the tag or a
// later payload field, gives a wrong result.
TEST(Equality, StringsByteViewsTypesAndEnums) {
  // In the typeof case each test that holds adds its own decimal digit. For an A value, 1 (is A),
  // 10 (is not B) and 1000 (out is i32) add up to 1011; for a B value only the 1000 remains. In
  // the enum case arguments that a variant does not use must not matter: Circle(5) equals
  // Circle(5) although the unused b is 0 and 9. Rect(1, 2) and Rect(1, 3) differ only in the
  // second field, and Circle(1) and Rect(1, 0) only agree in the first.
  CheckCases({
      {"a string singleton against literals",
       "export fn f(s: \"on\" | \"off\" | \"\") i32 {\n"
       "  if s == \"on\" {\n    return 1\n  }\n"
       "  if s != \"\" {\n    return 2\n  }\n"
       "  return 3\n"
       "}\n",
       "f",
       {{{"\"on\""}, "1"}, {{"\"off\""}, "2"}, {{"\"\""}, "3"}}},
      {"byte views compare length first, then byte by byte",
       "export fn f(a: [*con]u8, b: [*con]u8) bool {\n  return a == b\n}\n"
       "export fn g(a: [*con]u8, b: [*con]u8) bool {\n  return a != b\n}\n",
       "f",
       {{{"\"abc\"", "\"abc\""}, "true"},
        {{"\"abc\"", "\"abd\""}, "false"},
        {{"\"abc\"", "\"ab\""}, "false"},
        {{"\"\"", "\"\""}, "true"}}},
      {"typeof of a union value against member types",
       "struct A {\n  pub x: i32,\n}\n"
       "struct B {\n  pub y: i32,\n}\n"
       "struct C {\n  pub z: i32,\n}\n"
       "fn pick(first: bool) A | B {\n"
       "  if first {\n    return A{ x: 1 }\n  }\n"
       "  return B{ y: 2 }\n"
       "}\n"
       "export fn f(first: bool) i32 {\n"
       "  con u = pick(first)\n"
       "  mut out = 0\n"
       "  if typeof u == A {\n    out += 1\n  }\n"
       "  if typeof u != B {\n    out += 10\n  }\n"
       "  if typeof u == C {\n    out += 100\n  }\n"
       "  if typeof out == i32 {\n    out += 1000\n  }\n"
       "  return out\n"
       "}\n",
       "f",
       {{{"true"}, "1011"}, {{"false"}, "1000"}}},
      {"deep equality of enums with payloads",
       "enum Shape {\n  Dot,\n  Circle(i32),\n  Rect(i32, i32),\n}\n"
       "fn make(k: i32, a: i32, b: i32) Shape {\n"
       "  if k == 0 {\n    return Shape.Dot\n  }\n"
       "  if k == 1 {\n    return Shape.Circle(a)\n  }\n"
       "  return Shape.Rect(a, b)\n"
       "}\n"
       "export fn f(k: i32, a: i32, b: i32, l: i32, c: i32, d: i32) bool {\n"
       "  return make(k, a, b) == make(l, c, d)\n"
       "}\n",
       "f",
       {{{"0", "1", "2", "0", "3", "4"}, "true"},
        {{"1", "5", "0", "1", "5", "9"}, "true"},
        {{"1", "5", "0", "1", "6", "0"}, "false"},
        {{"2", "1", "2", "2", "1", "3"}, "false"},
        {{"2", "1", "2", "2", "1", "2"}, "true"},
        {{"1", "1", "0", "2", "1", "0"}, "false"}}},
  });
}

// The factors keep the three sizes apart in one number. P holds a u8 at 0, then padding up to the
// i64 at 8, so its size is 16; with an alignment of 8 and an i32 of 4 bytes that is 1600 + 80 + 4
// = 1684.
TEST(Operands, PointerArithmeticAndSizes) {
  CheckCases({
      {"sizeof and alignof with the target's layout",
       "struct P {\n  pub a: u8,\n  pub b: i64,\n}\n"
       "export fn f(x: i32) i32 {\n  return sizeof P * 100 + alignof i64 * 10 + sizeof x\n}\n",
       "f",
       {{{"0"}, "1684"}}},
  });
}

// Checks the shape of the IR and not a run. The step stays a count of elements: PtrAdd carries the
// element type, and no multiplication by the size of i64 appears in the tree.
TEST(Operands, CPointerArithmeticIsScaledByTheElement) {
  const Lowering l = Lower(
      "export fn add(p: *c_ptr i64, k: i32) *c_ptr i64 {\n  return p + k\n}\n"
      "export fn sub(p: *c_ptr i64, k: i32) *c_ptr i64 {\n  return p - k\n}\n");
  ASSERT_TRUE(l.error.empty()) << l.error;
  ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
  EXPECT_EQ(BodyOf(l.Dump("add")),
            "Block\n"
            "  Return\n"
            "    PtrAdd Elem=i64 : *c_ptr i64\n"
            "      Get Slot=s0 : *c_ptr i64\n"
            "      Get Slot=s1 : i32\n");
  // Subtraction has no node of its own here. It is a PtrAdd of the negated count, so k = 2 steps
  // by -2 elements.
  EXPECT_EQ(BodyOf(l.Dump("sub")),
            "Block\n"
            "  Return\n"
            "    PtrAdd Elem=i64 : *c_ptr i64\n"
            "      Get Slot=s0 : *c_ptr i64\n"
            "      UnOp Op=neg : i32\n"
            "        Get Slot=s1 : i32\n");
}

// Three functions share one program: a read, a slice and a write, each through a view of a fixed
// array. Indexes and slice bounds may be negative and then count from the end.
TEST(Places, IndexesSlicesAndBoundsChecks) {
  const std::string src =
      "export fn at(i: i32) i32 {\n"
      "  mut arr: [3]i32 = _[10, 20, 30]\n"
      "  con v = [*mut]i32(&arr)\n"
      "  return v[i]\n"
      "}\n"
      "export fn slice(s: i32, e: i32, inclusive: bool) i32 {\n"
      "  mut arr: [5]i32 = _[1, 2, 3, 4, 5]\n"
      "  con v = [*mut]i32(&arr)\n"
      "  con w = if inclusive { v[s...e] } else { v[s..e] }\n"
      "  if w.len == 0 {\n    return 0\n  }\n"
      "  return w.len * 100 + w[0]\n"
      "}\n"
      "export fn put(i: i32, x: i32) i32 {\n"
      "  mut arr: [3]i32 = _[0, 0, 0]\n"
      "  con v = [*mut]i32(&arr)\n"
      "  v[i] = x\n"
      "  arr[0] += 1\n"
      "  return arr[0] * 10000 + arr[1] * 100 + arr[2]\n"
      "}\n";
  const Lowering l = Lower(src);
  ASSERT_TRUE(l.error.empty()) << l.error;
  ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
  // The array has three elements, so -1 becomes 2 and reads 30, and -3 becomes 0 and reads 10.
  // Both 3 and -4, which becomes -1, fall just outside and panic.
  const std::vector<std::pair<std::vector<std::string>, std::string>> at = {
      {{"0"}, "10"},
      {{"-1"}, "30"},
      {{"-3"}, "10"},
      {{"3"}, "panic: \"array index out of bounds\""},
      {{"-4"}, "panic: \"array index out of bounds\""},
  };
  for (const auto& [args, want] : at) EXPECT_EQ(l.Run("at", args), want) << args[0];
  // The result is length * 100 + first element. 1..3 holds 2 and 3, giving 202; the inclusive form
  // adds a third element, giving 302; -2..5 starts at 3 and holds 4 and 5, giving 204. For 6..7
  // both bounds lie past the length of 5, and the reason is that of the end. In -6..2 the start
  // becomes -1 while the end is fine, so the start is named. The empty 2..2 is legal and returns 0
  // before w[0] is read.
  const std::vector<std::pair<std::vector<std::string>, std::string>> slice = {
      {{"1", "3", "false"}, "202"},
      {{"1", "3", "true"}, "302"},
      {{"-2", "5", "false"}, "204"},
      {{"3", "2", "false"}, "panic: \"slice end below start\""},
      {{"0", "6", "false"}, "panic: \"slice end past end\""},
      {{"-6", "2", "false"}, "panic: \"slice start out of bounds\""},
      {{"6", "7", "false"}, "panic: \"slice end past end\""},
      {{"2", "2", "false"}, "0"},
      // An inclusive slice ending at the largest i32 does not wrap to a negative end.
      {{"0", "2147483647", "true"}, "panic: \"slice end past end\""},
  };
  for (const auto& [args, want] : slice) {
    EXPECT_EQ(l.Run("slice", args), want) << ::testing::PrintToString(args);
  }
  // The store through the view must reach the array itself: arr becomes [0, 7, 0], the += makes it
  // [1, 7, 0], and 10000 + 700 + 0 is 10700.
  EXPECT_EQ(l.Run("put", {"1", "7"}), "10700");
  // Here -1 picks the last element, so a store counts from the end just as a read does: [1, 0, 7]
  // gives 10007.
  EXPECT_EQ(l.Run("put", {"-1", "7"}), "10007");
  EXPECT_EQ(l.Run("put", {"3", "7"}), "panic: \"array index out of bounds\"");
}

// In the first case a = 3 sets p.x to 3 and, through the pointer q, p.y to 4; n and arr[1] both
// become 5, so the sum is 3000 + 400 + 50 + 5 = 3455. In the second, && binds tighter than ||, and
// the global counts the calls of yes: with true, false the first call decides the whole, with
// false, true only the second call runs. With false, false nothing writes or addresses the global,
// so the outcome has no bracketed part.
TEST(Places, AssignmentsAndShortCircuits) {
  CheckCases({
      {"fields, pointees and elements of a fixed array",
       "struct P {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "export fn f(a: i32) i32 {\n"
       "  mut p = P{ x: 0, y: 0 }\n"
       "  p.x = a\n"
       "  con q = &p\n"
       "  q.y = a + 1\n"
       "  mut n = 0\n"
       "  con r = &n\n"
       "  *r = 5\n"
       "  mut arr: [2]i32 = _[0, 0]\n"
       "  arr[1] = *r\n"
       "  return p.x * 1000 + p.y * 100 + n * 10 + arr[1]\n"
       "}\n",
       "f",
       {{{"3"}, "3455"}}},
      {"the right operand runs only when it decides",
       "mut calls: i32 = 0\n"
       "fn yes() bool {\n  calls += 1\n  return true\n}\n"
       "export fn f(a: bool, b: bool) bool {\n  return a && yes() || b && yes()\n}\n",
       "f",
       {{{"true", "false"}, "true [calls=1]"},
        {{"false", "true"}, "true [calls=1]"},
        {{"false", "false"}, "false"}}},
  });
}

}  // namespace
}  // namespace osk::lowertest
