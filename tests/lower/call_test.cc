// Calls, intrinsics and casts: what lowered calls compute when the evaluator runs them, the
// shapes where the result alone does not show the lowering, and the reasons of what does not
// lower.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower/lower_util.h"
#include "transform/lir/lir.h"

namespace osk::lowertest {
namespace {

// Results are built so that a wrong argument or a skipped call changes the number: scale(3) +
// scale(3, 2) is 30 + 6 = 36, and the two generic instances give 6 + 8 = 14.
TEST(Calls, DirectMethodAndGenericCalls) {
  // In the method case both bumps reach the same counter, one on the variable and one through its
  // pointer: 1 + 2 + 3 = 6. Reading it by p and by c gives 6 * 100 + 6 = 606; a bump on a copy
  // would give less. The last case counts its calls in a global, since the function itself returns
  // nothing.
  CheckCases({
      {"a direct call with a default argument after the explicit ones",
       "fn scale(a: i32, by: i32 = 10) i32 {\n  return a * by\n}\n"
       "export fn f(x: i32) i32 {\n  return scale(x) + scale(x, 2)\n}\n",
       "f",
       {{{"3"}, "36"}}},
      {"recursion",
       "fn fact(n: i64) i64 {\n"
       "  if n <= 1 {\n    return 1\n  }\n"
       "  return n * fact(n - 1)\n"
       "}\n"
       "export fn f(n: i64) i64 {\n  return fact(n)\n}\n",
       "f",
       {{{"10"}, "3628800"}, {{"1"}, "1"}}},
      {"a generic function drops its compile-time arguments",
       "fn add(known T: type, a: T, b: T) T {\n  return a + b\n}\n"
       "export fn f(x: i64, y: i32) i64 {\n  return add(i64, x, 1) + i64(add(i32, y, 2))\n}\n",
       "f",
       {{{"5", "6"}, "14"}}},
      {"methods by value and by pointer, on a value and through a pointer",
       "struct Counter {\n  pub n: i32,\n}\n"
       "fn (c: *mut Counter) bump(by: i32) {\n  c.n += by\n}\n"
       "fn (c: Counter) get() i32 {\n  return c.n\n}\n"
       "export fn f(a: i32) i32 {\n"
       "  mut c = Counter{ n: a }\n"
       "  c.bump(2)\n"
       "  con p = &c\n"
       "  p.bump(3)\n"
       "  return p.get() * 100 + c.get()\n"
       "}\n",
       "f",
       {{{"1"}, "606"}}},
      {"a call whose result is dropped still runs",
       "mut hits: i32 = 0\n"
       "fn hit() i32 {\n  hits += 1\n  return hits\n}\n"
       "export fn f() {\n  hit()\n  hit()\n}\n",
       "f",
       {{{}, "() [hits=2]"}}},
  });
}

// The analysis reports nothing for a call that no overload takes; calling one of them anyway
// would pass an integer as an enum or drop an argument.
TEST(Calls, ACallNoOverloadTakesTraps) {
  // Both overloads take an enum, so an integer fits neither of them. The two note functions add
  // different amounts to hits, which shows the overload that ran.
  const std::string overloads =
      "enum A {\n  A1,\n  A2,\n}\n"
      "enum B {\n  B1,\n  B2,\n}\n"
      "fn over(a: A) i32 {\n  return 1\n}\n"
      "fn over(b: B) i32 {\n  return 2\n}\n"
      "mut hits: i32 = 0\n"
      "fn note(a: A) {\n  hits += 1\n}\n"
      "fn note(b: B) {\n  hits += 2\n}\n";
  // In the first case 0 picks one overload of each kind, 1 * 10 + 2 = 12. In the second, every run
  // starts with note(B.B2) and so has hits=2. The traps keep that value, which shows that neither
  // note body ran for the unmatched call and that the last note was not reached; only argument 2
  // gets there and ends with 3.
  CheckCases({
      {"as a value: the chosen overloads run, the unmatched call traps",
       overloads + "export fn f(k: i32) i32 {\n"
                   "  if k == 0 {\n    return over(A.A2) * 10 + over(B.B1)\n  }\n"
                   "  con r = over(7)\n"
                   "  return r + 1\n"
                   "}\n",
       "f",
       {{{"0"}, "12"}, {{"1"}, "panic: \"call matches no overload\""}}},
      {"as a statement, and with an argument count no overload has",
       overloads + "export fn f(k: i32) {\n"
                   "  note(B.B2)\n"
                   "  if k == 0 {\n    note(7)\n  }\n"
                   "  if k == 1 {\n    note(A.A1, 2)\n  }\n"
                   "  note(A.A1)\n"
                   "}\n",
       "f",
       {{{"0"}, "panic: \"call matches no overload\" [hits=2]"},
        {{"1"}, "panic: \"call matches no overload\" [hits=2]"},
        {{"2"}, "() [hits=3]"}}},
  });
}

TEST(Calls, FoldedInstancesGiveTheirConstant) {
  // The folded instance is never called: its constant replaces the call, and the instance's
  // own function returns it too without taking arguments.
  const std::string src =
      "fn three(known n: i32) i32 {\n  return n + 1\n}\n"
      "struct Box {\n  pub v: i32,\n}\n"
      "fn (b: Box) twice(known k: i32) i32 {\n  return k * 2\n}\n"
      "export fn f(b: Box) i32 {\n  return three(2) + b.twice(4)\n}\n";
  // Lowered without running, as the result 11 would be the same whether or not the calls had been
  // folded.
  const lowertest::Lowering l = lowertest::Lower(src);
  ASSERT_TRUE(l.error.empty()) << l.error;
  // three(2) is 3 and twice(4) is 8. No Call remains, and the receiver b is not read.
  EXPECT_EQ(BodyOf(l.Dump("f")),
            "Block\n"
            "  Return\n"
            "    BinOp Op=add : i32\n"
            "      Const Value=3 : i32\n"
            "      Const Value=8 : i32\n");
  // An instance is found by the start of its name, so the test does not depend on what follows it.
  for (const std::string& name : l.Names()) {
    if (name.rfind("twice", 0) != 0) continue;
    const lir::Fn* twice = l.Fn(name);
    // Ends the test before the pointer is used below.
    ASSERT_NE(twice, nullptr);
    // The receiver stays, so that a slot naming the method calls what it takes.
    EXPECT_EQ(twice->Params.size(), 1U) << l.Dump(name);
  }
}

TEST(Calls, UnionInterfaceAndFunctionValues) {
  // In the union case the same call s.area() must reach two methods: 3 * 3 = 9 for the square and
  // 3 * 2 = 6 for the rectangle. In the other, apply(inc, 1) passes a named function and gives 2,
  // while add has captured a = 5 and gives 15, so the total is 2 * 100 + 15 = 215.
  CheckCases({
      {"a method on a union value dispatches on the member",
       "struct Sq {\n  pub s: i32,\n}\n"
       "struct Rc {\n  pub w: i32,\n  pub h: i32,\n}\n"
       "fn (q: Sq) area() i32 {\n  return q.s * q.s\n}\n"
       "fn (r: Rc) area() i32 {\n  return r.w * r.h\n}\n"
       "fn make(a: i32, square: bool) Sq | Rc {\n"
       "  if square {\n    return Sq{ s: a }\n  }\n"
       "  return Rc{ w: a, h: 2 }\n"
       "}\n"
       "export fn f(a: i32, square: bool) i32 {\n"
       "  con s = make(a, square)\n"
       "  return s.area()\n"
       "}\n",
       "f",
       {{{"3", "true"}, "9"}, {{"3", "false"}, "6"}}},
      {"a call through a function parameter and a closure value",
       "fn apply(g: fn(i32) i32, x: i32) i32 {\n  return g(x)\n}\n"
       "fn inc(x: i32) i32 {\n  return x + 1\n}\n"
       "export fn f(a: i32) i32 {\n"
       "  con add = (x: i32) i32 => x + a\n"
       "  return apply(inc, 1) * 100 + add(10)\n"
       "}\n",
       "f",
       {{{"5"}, "215"}}},
  });
}

TEST(Calls, AnInterfaceCallPassesTheDataAndIndexesTheTable) {
  // The interface has two methods with different signatures and the function calls both, so the
  // dump shows the table index and the function type of each.
  const OneFn press = LowerOne(
      "interface Counter {\n  fn bump(by: i64),\n  fn count() i32,\n}\n"
      "export fn press(c: Counter) i32 {\n  c.bump(2)\n  return c.count()\n}\n",
      "press");
  // Checked before the shape, so that a lowering error is reported as its own text.
  EXPECT_EQ(press.errors, "");
  // The value is held in a slot first (s1, then s2) because each call reads it twice: field 1 for
  // the table, field 0 for the data pointer that goes in as the first argument. The index follows
  // the declaration order, 0 for bump and 1 for count. The second call yields a value, so its Let
  // and call sit in a Block of type i32 under the Return.
  EXPECT_EQ(BodyOf(press.dump),
            "Block\n"
            "  Block\n"
            "    Let Slot=s1\n"
            "      Get Slot=s0 : Counter\n"
            "    CallIndirect CanPanic\n"
            "      Load : fn(i64) ()\n"
            "        PtrAdd Elem=fn(i64) () : *mut fn(i64) ()\n"
            "          FieldGet Field=1 : *mut fn(i64) ()\n"
            "            Get Slot=s1 : Counter\n"
            "          Const Value=0 : i32\n"
            "      FieldGet Field=0 : *mut any\n"
            "        Get Slot=s1 : Counter\n"
            "      Const Value=2 : i64\n"
            "  Return\n"
            "    Block : i32\n"
            "      Let Slot=s2\n"
            "        Get Slot=s0 : Counter\n"
            "      CallIndirect CanPanic : i32\n"
            "        Load : fn() i32\n"
            "          PtrAdd Elem=fn() i32 : *mut fn() i32\n"
            "            FieldGet Field=1 : *mut fn() i32\n"
            "              Get Slot=s2 : Counter\n"
            "            Const Value=1 : i32\n"
            "        FieldGet Field=0 : *mut any\n"
            "          Get Slot=s2 : Counter\n");
}

TEST(Calls, TransmuteAndTheArityOfIntrinsics) {
  // An array pointer transmuted into a pointer gives its data pointer; with a length, a pointer
  // becomes the data of a new array pointer.
  const OneFn f = LowerOne(
      "import { transmute } from \"@intrinsics\"\n"
      "export fn f(v: [*con]u8, n: i32) i32 {\n"
      "  con p = transmute(*c_ptr u8, v)\n"
      "  con w = transmute([*con]i16, p, n)\n"
      "  return w.len\n"
      "}\n",
      "f");
  EXPECT_EQ(f.errors, "");
  // Field 0 of an array pointer is its data and field 1 its length. The first transmute therefore
  // reads field 0, and the second builds both fields from the pointer and n, which is why w.len
  // ends as a read of field 1.
  EXPECT_EQ(BodyOf(f.dump),
            "Block\n"
            "  Let Slot=s2\n"
            "    Reinterpret : *c_ptr u8\n"
            "      FieldGet Field=0 : *c_ptr u8\n"
            "        Get Slot=s0 : [*con]u8\n"
            "  Let Slot=s3\n"
            "    MakeStruct : [*con]i16\n"
            "      Reinterpret : *c_ptr i16\n"
            "        Get Slot=s2 : *c_ptr u8\n"
            "      Get Slot=s1 : i32\n"
            "  Return\n"
            "    FieldGet Field=1 : i32\n"
            "      Get Slot=s3 : [*con]i16\n");
  // Both calls have a wrong number of arguments, one too many for sizeOf and one too few for
  // transmute. Lowering goes on after the first error, so one run reports both.
  const OneFn bad = LowerOne(
      "import { sizeOf, transmute } from \"@intrinsics\"\n"
      "export fn f(n: i32) i32 {\n"
      "  con a = sizeOf(n, 1)\n"
      "  con b = transmute(u16)\n"
      "  return 0\n"
      "}\n",
      "f");
  // The whole text is compared, order included. The failed sizeOf is followed by an error for the
  // binding it initialises; transmute adds a single line. The position 2:1 is the start of the
  // function, not of the call.
  EXPECT_EQ(bad.errors,
            "lower: cannot lower sizeOf with wrong arity (main.osk:2:1)\n"
            "lower: cannot lower binding with unhandled initializer (main.osk:2:1)\n"
            "lower: cannot lower transmute with wrong arity (main.osk:2:1)");
}

TEST(Calls, CFunctionsAndIntrinsicsAreRecordedEffects) {
  // The text after "calls:" lists the outside calls with their arguments. The evaluator gives 0
  // for them here, so the first result is 0 and the second is 0 + 8. sizeOf(i64) contributes its 8
  // without appearing in the list, unlike argCount.
  CheckCases({
      {"a C call converts differing scalar arguments",
       ""
       "import { c } from \"@c\"\n"
       "c_fn putn(n: i64, k: u8) i32\n"
       "export fn f(a: i32) i32 {\n  return c.putn(i64(a), 7)\n}\n",
       "f",
       {{{"5"}, "0 calls: putn(5, 7)"}}},
      {"intrinsics without a lowering of their own pass through by name",
       "import { argCount, sizeOf } from \"@intrinsics\"\n"
       "export fn f() i32 {\n  return argCount() + sizeOf(i64)\n}\n",
       "f",
       {{{}, "8 calls: @argCount()"}}},
  });
}

TEST(Calls, VariantConstructions) {
  // The sign of the argument picks the variant, and -4 arrives as Circle(4) because the payload is
  // negated first. In the second case the bare names take their enum from the parameter: 2 * 10 +
  // 1 + 0 = 21.
  CheckCases({
      {"qualified and bare variants with payloads",
       "enum Shape {\n  Dot,\n  Circle(i32),\n  Rect(i32, i64),\n}\n"
       "export fn f(a: i32) Shape {\n"
       "  if a == 0 {\n    return Shape.Dot\n  }\n"
       "  if a < 0 {\n    return Shape.Circle(-a)\n  }\n"
       "  return Rect(a, 2)\n"
       "}\n",
       "f",
       {{{"0"}, "Dot"}, {{"-4"}, "Circle(4)"}, {{"3"}, "Rect(3, 2)"}}},
      {"bare variants as arguments of a parameter of their enum",
       "enum Color {\n  Red,\n  Green,\n}\n"
       "fn code(c: Color) i32 {\n  return switch c {\n    Red: 1,\n    Green: 2,\n  }\n}\n"
       "export fn f(a: i32) i32 {\n  return code(Green) * 10 + code(Red) + a\n}\n",
       "f",
       {{{"0"}, "21"}}},
  });
}

// The optional enum cases cover both ends of the ordinals 0 to 2. For i64, 3 is too high and -1
// too low; for u8, a test of the upper end alone suffices, which 255 must fail.
TEST(Casts, ValueConversionsAndOptionals) {
  // For 300 the float path gives 150 and the cast to u8 wraps to 300 - 256 = 44, together 194. In
  // the struct case B declares y before x, so the copy of {x: 1, y: 2} prints as {2, 1}; a copy by
  // position would print {1, 2}.
  CheckCases({
      {"integer and float casts",
       "export fn f(a: i64) i32 {\n  return i32(f64(a) * 0.5) + i32(u8(a))\n}\n",
       "f",
       {{{"300"}, "194"}}},
      {"an integer to an optional payload-less enum checks the ordinal",
       "enum Level {\n  Low,\n  Mid,\n  High,\n}\n"
       "export fn f(a: i64) ?Level {\n  return ?Level(a)\n}\n",
       "f",
       {{{"1"}, "Some(Mid)"}, {{"3"}, "None"}, {{"-1"}, "None"}}},
      {"an unsigned integer needs no lower test",
       "enum Level {\n  Low,\n  Mid,\n  High,\n}\n"
       "export fn f(a: u8) ?Level {\n  return ?Level(a)\n}\n",
       "f",
       {{{"2"}, "Some(High)"}, {{"255"}, "None"}}},
      {"a struct copied by field name",
       "struct A {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "struct B {\n  pub y: i32,\n  pub x: i32,\n}\n"
       "export fn f(a: i32) B {\n  return B(A{ x: a, y: a + 1 })\n}\n",
       "f",
       {{{"1"}, "{2, 1}"}}},
  });
}

TEST(Casts, CPointersAndOptionalPointers) {
  // The pointer goes from optional to C pointer and back, so both directions must agree on null.
  // The evaluator prints a pointer as &, so the test shows that one is present, not which one.
  CheckCases({
      {"a null C pointer is none, any other some; none is the null C pointer",
       "fn opt(null: bool, p: *mut i32) ?*mut i32 {\n"
       "  if null {\n    return None\n  }\n"
       "  return Some(p)\n"
       "}\n"
       "export fn f(null: bool) ?*mut i32 {\n"
       "  mut x: i32 = 5\n"
       "  con cp = *c_ptr i32(opt(null, &x))\n"
       "  return ?*mut i32(cp)\n"
       "}\n",
       "f",
       {{{"true"}, "None"}, {{"false"}, "Some(&)"}}},
  });
  // Here the operand is the literal None, not a value known at run time, so the shape is checked
  // rather than a result.
  const lowertest::Lowering l =
      lowertest::Lower("export fn g() *c_ptr i32 {\n  return *c_ptr i32(None)\n}\n");
  ASSERT_TRUE(l.error.empty()) << l.error;
  // The bare none variant is the null C pointer, without evaluating anything.
  EXPECT_EQ(BodyOf(l.Dump("g")),
            "Block\n"
            "  Return\n"
            "    Const Value=0 : *c_ptr i32\n");
}

TEST(Casts, ArrayPointers) {
  // The length comes from the array type and the element is read through the pointer: 3 * 100 + (5
  // + 2) = 307.
  CheckCases({
      {"a fixed array as an array pointer and back",
       "export fn f(a: i32) i32 {\n"
       "  mut arr: [3]i32 = _[a, a + 1, a + 2]\n"
       "  con v = [*mut]i32(&arr)\n"
       "  return v.len * 100 + v[2]\n"
       "}\n",
       "f",
       {{{"5"}, "307"}}},
  });
}

// In both functions the first argument is given for its type and leaves no node of its own in the
// dump.
TEST(Calls, PointerIntrinsicsTakeTheTypeOfTheirFirstArgument) {
  // The checker types these calls by their first argument; the node carries that type, and
  // offsetPtr steps by the type the first argument gives.
  const Lowering l = Lower(
      "import { offsetPtr, reinterpretPtr } from \"@intrinsics\"\n"
      "export fn bits(x: i64) f64 {\n  return reinterpretPtr(0.5, x)\n}\n"
      "export fn at(p: *c_ptr i64, k: i32) *c_ptr i64 {\n  return offsetPtr(p, p, k)\n}\n");
  // Lowering and checking must both be silent, since the point is that the checker accepts these
  // calls as typed here.
  ASSERT_EQ(l.error, "");
  ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
  // The 0.5 is gone and has left the type f64; the bits come from x, slot s0.
  EXPECT_EQ(BodyOf(l.Dump("bits")),
            "Block\n"
            "  Return\n"
            "    Reinterpret : f64\n"
            "      Get Slot=s0 : i64\n");
  // p is passed twice but read once: its first use gives Elem, the pointer type itself rather than
  // i64, and the second is the base.
  EXPECT_EQ(BodyOf(l.Dump("at")),
            "Block\n"
            "  Return\n"
            "    PtrAdd Elem=*c_ptr i64 : *c_ptr i64\n"
            "      Get Slot=s0 : *c_ptr i64\n"
            "      Get Slot=s1 : i32\n");
  // The bits of 1.0 and of -2.0.
  EXPECT_EQ(l.Run("bits", {"4607182418800017408"}), "1");
  // The sign bit of a double is also the sign bit of the i64, so the bits of a negative number are
  // passed as a negative integer.
  EXPECT_EQ(l.Run("bits", {"-4611686018427387904"}), "-2");
}

}  // namespace
}  // namespace osk::lowertest
