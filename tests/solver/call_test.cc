// Compile-time calls over whole programs: functions, function values and closures, with their
// bindings and memoisation.
#include <gtest/gtest.h>

#include <string>

#include "comptime_util.h"

namespace osk::solver {
namespace {

using testing::Comptime;

// apply calls its first argument with the rest: a function value or a closure, never a
// declaration its callee names.
const char* const kApply =
    "fn apply(g: i32, x: i32) i32 {\n  return g(x)\n}\n"
    "fn apply2(g: i32, x: i32, y: i32) i32 {\n  return g(x, y)\n}\n";

TEST(Call, FunctionValuesAndClosures) {
  Comptime c(
      std::string(kApply) +
      "fn double(x: i32) i32 { x * 2 }\n"
      "fn adder(n: i32) i32 {\n  con add = (x: i32) => x + n\n  return apply(add, 1)\n}\n"
      "fn scaled(known k: i32) i32 {\n  con c = (x: i32) => x * k\n  return apply(c, 2)\n}\n"
      "fn extra() i32 {\n  con five = () => 5\n  return apply2(five, 1, 2)\n}\n"
      "fn missing() i32 {\n  con sum = (a: i32, b: i32) => a + b\n  return apply(sum, 1)\n}\n"
      "con byValue = apply(double, 4)\n"
      "con captured = adder(5)\n"
      "con withKnown = scaled(3)\n"
      "con extraArgs = extra()\n"
      "con missingArg = missing()\n"
      "con unbound = (x: i32) => x + byValue\n");
  EXPECT_EQ(c.value("byValue"), "8");
  EXPECT_EQ(c.value("captured"), "6");           // the closure carries n = 5
  EXPECT_EQ(c.value("withKnown"), "6");          // and k = 3 among its known values
  EXPECT_EQ(c.value("extraArgs"), "5");          // arguments beyond the parameters are ignored
  EXPECT_EQ(c.value("missingArg"), "<none>");    // a parameter without one is unbound
  EXPECT_EQ(c.value("unbound"), "closure[][]");  // captures only names of its own scopes
}

TEST(Call, ClosureValues) {
  Comptime c(
      "fn make(n: i32) i32 {\n  con k = n + 1\n  return (x: i32) => x + n + k\n}\n"
      "fn outer(known k: i32, n: i32) i32 {\n  return (x: i32) => x * k + n\n}\n"
      "con a = make(2)\n"
      "con b = outer(4, 7)\n");
  EXPECT_EQ(c.value("a"), "closure[2, 3][]");  // captures in first-use order
  EXPECT_EQ(c.value("b"), "closure[7][4]");    // the known k apart from the captures
}

TEST(Call, ArgumentCountMustMatch) {
  Comptime c(
      "fn one(x: i32) i32 { x }\n"
      "con few = one()\n"
      "con many = one(1, 2)\n"
      "con right = one(3)\n");
  EXPECT_EQ(c.value("few"), "<none>");
  EXPECT_EQ(c.value("many"), "<none>");
  EXPECT_EQ(c.value("right"), "3");
}

TEST(Call, OtherCalleesFail) {
  Comptime c(
      "fn id(x: i32) i32 { x }\n"
      "con n = 4\n"
      "con callResult = id(1)(2)\n"
      "con literalCallee = ((x: i32) => x)(2)\n"
      "con notCallable = n(1)\n");
  EXPECT_EQ(c.value("callResult"), "<none>");
  EXPECT_EQ(c.value("literalCallee"), "<none>");
  EXPECT_EQ(c.value("notCallable"), "<none>");
}

}  // namespace
}  // namespace osk::solver
