// Closures and for-in loops: closures capturing locals, parameters, loop variables and
// compile-time bindings, and every for-in form (ranges written in place and held in a binding,
// arrays, array pointers, the "@index"/"len" protocol), run through the evaluator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

// Checks closures and for-in loops by the numbers they compute. Each test passes one table to
// CheckCases, whose rows give a source, the function to run, and argument lists with the expected
// outcome. Many of the programs fold their rounds into one integer, by decimal digits or by
// weights such as 1 and 10, so a missing, extra or misordered round changes the result.
TEST(Closures, CapturedBindings) {
  // For a = 5, g(1) is 1 + 5 + 10 = 16. In the nested row, inner uses a, which belongs to neither
  // closure, and 3 * 4 + 1 gives 13. The loop row needs the current i in each round: 10 * (0 + 1 +
  // 2 + 3) = 60. The generic row gives 4 * 100 + 41, so the two instances must keep their own k.
  // In the last, base is set to 7 before the call and the closure sees it: 100 + 3 + 7.
  CheckCases({
      {"a local and a parameter",
       "export fn f(a: i32) i32 {\n"
       "  con b = a * 2\n"
       "  con g = (x: i32) i32 => x + a + b\n"
       "  return g(1)\n"
       "}\n",
       "f",
       {{{"5"}, "16"}}},
      {"a closure inside a closure reads the outer capture through its environment",
       "export fn f(a: i32) i32 {\n"
       "  con outer = (x: i32) i32 => {\n"
       "    con inner = (y: i32) i32 => y * a\n"
       "    return inner(x) + 1\n"
       "  }\n"
       "  return outer(3)\n"
       "}\n",
       "f",
       {{{"4"}, "13"}}},
      {"a capturing closure in the branch of a folded condition is never created",
       "con limit: i32 = 5\n"
       "export fn f(a: i32) i32 {\n"
       "  if limit < 10 {\n"
       "    return a\n"
       "  } else {\n"
       "    con g = (x: i32) i32 => x + a\n"
       "    return g(1)\n"
       "  }\n"
       "}\n",
       "f",
       {{{"7"}, "7"}}},
      {"a loop variable captured in each round",
       "export fn f(n: i32) i32 {\n"
       "  mut sum = 0\n"
       "  for i in 0..n {\n"
       "    con g = (x: i32) i32 => x * i\n"
       "    sum += g(10)\n"
       "  }\n"
       "  return sum\n"
       "}\n",
       "f",
       {{{"4"}, "60"}}},
      {"a closure in each instance of a generic function captures its compile-time argument",
       "fn adder(known k: i32, x: i32) i32 {\n"
       "  con g = (y: i32) i32 => y + k\n"
       "  return g(x)\n"
       "}\n"
       "export fn f(x: i32) i32 {\n  return adder(3, x) * 100 + adder(40, x)\n}\n",
       "f",
       {{{"1"}, "441"}}},
      {"top-level bindings: a con lowered again, a mut read from its slot",
       "con step: i32 = 3\n"
       "mut base: i32 = 0\n"
       "export fn f(a: i32) i32 {\n"
       "  base = a\n"
       "  con g = (x: i32) i32 => x + step + base\n"
       "  return g(100)\n"
       "}\n",
       "f",
       {{{"7"}, "110 [base=7]"}}},
  });
}

TEST(ForIn, Ranges) {
  // For n = 3 the digits are 012 and then 0123, so s ends as 120123. In the labelled row, i = 0, 2
  // and 3 add 1, 41 and 61, and i = 4 leaves both loops: 103. The row ending at 2147483647 guards
  // the step after the last round, since no i32 is larger and a plain i <= end test would never
  // turn false. In the held ranges, 1 and 4 give three open rounds and four closed ones, 3 + 40 =
  // 43.
  CheckCases({
      {"exclusive and inclusive ranges",
       "export fn f(n: i32) i32 {\n"
       "  mut s = 0\n"
       "  for i in 0..n {\n    s = s * 10 + i\n  }\n"
       "  for i in 0...n {\n    s = s * 10 + i\n  }\n"
       "  return s\n"
       "}\n",
       "f",
       {{{"3"},
         "12"
         "0123"},
        {{"0"}, "0"}}},
      {"a range whose lower bound is not below the upper bound never runs",
       "export fn f(a: i32, b: i32) i32 {\n"
       "  mut s = 0\n"
       "  for i in a..b {\n    s += 1\n  }\n"
       "  return s\n"
       "}\n",
       "f",
       {{{"5", "5"}, "0"}, {{"6", "2"}, "0"}, {{"-2", "2"}, "4"}}},
      {"continue still counts, break leaves, a labelled break leaves the outer loop",
       "export fn f(n: i32) i32 {\n"
       "  mut s = 0\n"
       "  #outer for i in 0..n {\n"
       "    if i == 1 {\n      continue\n    }\n"
       "    for j in 0..10 {\n"
       "      if j == 2 {\n        break\n      }\n"
       "      if i == 4 {\n        break #outer\n      }\n"
       "      s += i * 10 + j\n"
       "    }\n"
       "  }\n"
       "  return s\n"
       "}\n",
       "f",
       {{{"10"}, "103"}}},
      {"an inclusive range ending at the largest i32 ends",
       "export fn f(a: i32) i32 {\n"
       "  mut s = 0\n"
       "  for i in a...2147483647 {\n    s += 1\n  }\n"
       "  return s\n"
       "}\n",
       "f",
       {{{"2147483645"}, "3"}, {{"2147483647"}, "1"}}},
      {"a range held in a binding",
       "export fn f(a: i32, b: i32) i32 {\n"
       "  con open = a..b\n"
       "  con closed = a...b\n"
       "  mut s = 0\n"
       "  for i in open {\n    s += 1\n  }\n"
       "  for i in closed {\n    s += 10\n  }\n"
       "  return s\n"
       "}\n",
       "f",
       {{{"1", "4"}, "43"}, {{"4", "4"}, "10"}, {{"2147483646", "2147483647"}, "21"}}},
  });
}

TEST(ForIn, ArraysArrayPointersAndTheProtocol) {
  // Both passes over arr append 1, 2, 3, giving 123123; arr is mut because the second pass takes a
  // [*mut] pointer to it. The string row counts bytes equal to 97, the ASCII code of "a". For
  // Evens, len sets the number of rounds and @index supplies each x, so n = 4 adds 0 + 2 + 4 + 6 =
  // 12.
  CheckCases({
      {"an array and an array pointer",
       "export fn f(a: i32) i32 {\n"
       "  mut arr: [3]i32 = _[a, a + 1, a + 2]\n"
       "  mut s = 0\n"
       "  for x in arr {\n    s = s * 10 + x\n  }\n"
       "  for x in [*mut]i32(&arr) {\n    s = s * 10 + x\n  }\n"
       "  return s\n"
       "}\n",
       "f",
       {{{"1"}, "123123"}}},
      {"a string's bytes",
       "export fn f(t: [*con]u8) i32 {\n"
       "  mut n = 0\n"
       "  for b in t {\n"
       "    if b == 97 {\n      n += 1\n    }\n"
       "  }\n"
       "  return n\n"
       "}\n",
       "f",
       {{{"\"banana\""}, "3"}, {{"\"\""}, "0"}}},
      {"a type with @index and len",
       "struct Evens {\n  pub n: i32,\n}\n"
       "fn (e: Evens) len() i32 {\n  return e.n\n}\n"
       "fn (e: Evens) @index(i: i32) i32 {\n  return i * 2\n}\n"
       "export fn f(n: i32) i32 {\n"
       "  mut s = 0\n"
       "  con e = Evens{ n: n }\n"
       "  for x in e {\n    s += x\n  }\n"
       "  return s\n"
       "}\n",
       "f",
       {{{"4"}, "12"}, {{"0"}, "0"}}},
  });
}

}  // namespace
}  // namespace osk::lowertest
