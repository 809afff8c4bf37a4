// Expressions, fields, literals and coercions: the shape each lowers to (the body of f), what
// the lowered code computes where the shape alone does not show it, and the reasons of what
// does not lower.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

// Compares the lowered tree of small Osk functions with an expected dump, and runs the result
// where the tree alone leaves doubt. Tables of Shape rows go through checkShapes, which lowers the
// source, requires it to be free of errors and diagnostics, and matches the body of f as text. In
// the dumps, indentation shows which node is an operand of which, and slots are numbered with the
// parameters first, so adding a parameter or an earlier local to a source renumbers the slots
// expected after it. The last two tests call Lower directly, one to run functions and one to build
// its expected text from a looked-up name.
struct Shape {
  std::string name;
  std::string source;  // a library whose function f is dumped
  // Matched character for character, so the two-space indentation and the final newline count.
  std::string want;    // the body of f
};

// A row that fails to lower ends the whole table, because the fatal assertions return from this
// helper; a mismatched dump is reported and the next row still runs. A fatal failure here does not
// by itself stop the calling test.
void checkShapes(const std::vector<Shape>& cases) {
  for (const Shape& c : cases) {
    SCOPED_TRACE(c.name);
    const Lowering l = Lower(c.source);
    ASSERT_TRUE(l.error.empty()) << l.error;
    // Lowering without an error is not enough: a source that draws any diagnostic is rejected
    // before its shape is compared.
    ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
    // The full dump is printed on a mismatch, since the compared text has been cut down to the
    // body.
    EXPECT_EQ(BodyOf(l.Dump("f")), c.want) << l.Dump("f");
  }
}

TEST(Expressions, ConstantsOperatorsAndGlobals) {
  // Literal arithmetic stays as written: -3 is a neg over the constant 3, and 1 + 2 keeps its add.
  // In the last row each use of limit becomes the constant 7, while count is read and written by
  // name, and origin, being a struct, is fetched with GlobalGet before its field 0 is taken.
  checkShapes({
      {"a negated literal without a known value is a negation",
       "export fn f() i32 {\n  return -3\n}\n",
       "Block\n"
       "  Return\n"
       "    UnOp Op=neg : i32\n"
       "      Const Value=3 : i32\n"},
      {"a binary expression of literals is not folded", "export fn f() i32 {\n  return 1 + 2\n}\n",
       "Block\n"
       "  Return\n"
       "    BinOp Op=add : i32\n"
       "      Const Value=1 : i32\n"
       "      Const Value=2 : i32\n"},
      {"negation and not", "export fn f(a: i32, b: bool) bool {\n  return !b == (-a > 0)\n}\n",
       "Block\n"
       "  Return\n"
       "    BinOp Op=eq : bool\n"
       "      UnOp Op=not : bool\n"
       "        Get Slot=s1 : bool\n"
       "      BinOp Op=gt : bool\n"
       "        UnOp Op=neg : i32\n"
       "          Get Slot=s0 : i32\n"
       "        Const Value=0 : i32\n"},
      {"a scalar con has no slot; a mut and an aggregate con have one",
       "con limit: i32 = 7\n"
       "mut count: i32 = 0\n"
       "struct P {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "con origin: P = P{ x: 0, y: 0 }\n"
       "export fn f() i32 {\n"
       "  count = count + limit\n"
       "  return origin.x + limit\n"
       "}\n",
       "Block\n"
       "  GlobalSet Name=count\n"
       "    BinOp Op=add : i32\n"
       "      GlobalGet Name=count : i32\n"
       "      Const Value=7 : i32\n"
       "  Return\n"
       "    BinOp Op=add : i32\n"
       "      FieldGet Field=0 : i32\n"
       "        GlobalGet Name=origin : P\n"
       "      Const Value=7 : i32\n"},
  });
}

TEST(Expressions, FoldedConditionsAndValueBlocks) {
  // With debug known to be false, the first if leaves no node behind and the second leaves just
  // its else value, 2, under the Let. The local v still gets slot s1 and is read from it, unlike a
  // top-level scalar con, which is replaced by its value. In the second row the block around a * 2
  // vanishes, and the unused arr is still stored in s2.
  checkShapes({
      {"a known condition keeps one branch, or nothing",
       "con debug = false\n"
       "export fn f(a: i32) i32 {\n"
       "  if debug {\n"
       "    return 1\n"
       "  }\n"
       "  con v = if debug { 1 } else { 2 }\n"
       "  return a + v\n"
       "}\n",
       "Block\n"
       "  Let Slot=s1\n"
       "    Const Value=2 : i32\n"
       "  Return\n"
       "    BinOp Op=add : i32\n"
       "      Get Slot=s0 : i32\n"
       "      Get Slot=s1 : i32\n"},
      {"a value block of its tail alone is the tail; an array literal keeps its elements",
       "export fn f(a: i32) i32 {\n"
       "  con v = {\n"
       "    a * 2\n"
       "  }\n"
       "  con arr = [3]i32[a, 2, 3]\n"
       "  return v\n"
       "}\n",
       "Block\n"
       "  Let Slot=s1\n"
       "    BinOp Op=mul : i32\n"
       "      Get Slot=s0 : i32\n"
       "      Const Value=2 : i32\n"
       "  Let Slot=s2\n"
       "    MakeArray : [3]i32\n"
       "      Get Slot=s0 : i32\n"
       "      Const Value=2 : i32\n"
       "      Const Value=3 : i32\n"
       "  Return\n"
       "    Get Slot=s1 : i32\n"},
  });
}

TEST(Expressions, FieldsAndLiterals) {
  // FieldGet takes a pointer operand directly, with no separate load, and on an array pointer
  // field 0 is ptr and field 1 is len. Variants are indexed from 0, so Green is 1; high follows
  // mid = 5 and becomes 6. A Range is built from start, end and a flag that is true for the
  // inclusive form. The empty tuple makes a bare MakeStruct without a slot. A C union literal is
  // built in a temporary slot inside a Block, which is why u lands in s2 after the temporary s1,
  // and w in s4 after s3.
  checkShapes({
      {"fields through a pointer, of a tuple and of an array pointer",
       "struct P {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "export fn f(p: *con P, t: (i32, bool), s: [*con]u8) i32 {\n"
       "  con q = s.ptr\n"
       "  return p.y + t.0 + s.len\n"
       "}\n",
       "Block\n"
       "  Let Slot=s3\n"
       "    FieldGet Field=0 : *c_ptr u8\n"
       "      Get Slot=s2 : [*con]u8\n"
       "  Return\n"
       "    BinOp Op=add : i32\n"
       "      BinOp Op=add : i32\n"
       "        FieldGet Field=1 : i32\n"
       "          Get Slot=s0 : *con P\n"
       "        FieldGet Field=0 : i32\n"
       "          Get Slot=s1 : (i32, bool)\n"
       "      FieldGet Field=1 : i32\n"
       "        Get Slot=s2 : [*con]u8\n"},
      {"an enum variant named through its type",
       "enum Color {\n  Red,\n  Green,\n}\n"
       "export fn f() Color {\n  return Color.Green\n}\n",
       "Block\n"
       "  Return\n"
       "    MakeVariant TagIdx=1 : Color\n"},
      {"a C enum member counts on from an explicit value",
       "import { c } from \"@c\"\n"
       "c_enum Level { low, mid = 5, high }\n"
       "export fn f() i32 {\n  return c.Level.high\n}\n",
       "Block\n"
       "  Return\n"
       "    Const Value=6 : i32\n"},
      {"a struct literal takes an omitted field's known default",
       "struct S {\n  pub a: i32 = 1,\n  pub b: i32,\n  pub c: bool,\n}\n"
       "export fn f(v: i32) S {\n  return S{ b: v, c: true }\n}\n",
       "Block\n"
       "  Return\n"
       "    MakeStruct : S\n"
       "      Const Value=1 : i32\n"
       "      Get Slot=s0 : i32\n"
       "      Const Value=true : bool\n"},
      {"ranges and the empty tuple",
       "export fn f(n: i32) i32 {\n"
       "  con r = 0..n\n"
       "  con s = 1...3\n"
       "  con u = ()\n"
       "  return n\n"
       "}\n",
       "Block\n"
       "  Let Slot=s1\n"
       "    MakeStruct : Range\n"
       "      Const Value=0 : i32\n"
       "      Get Slot=s0 : i32\n"
       "      Const Value=false : bool\n"
       "  Let Slot=s2\n"
       "    MakeStruct : Range\n"
       "      Const Value=1 : i32\n"
       "      Const Value=3 : i32\n"
       "      Const Value=true : bool\n"
       "  MakeStruct\n"
       "  Return\n"
       "    Get Slot=s0 : i32\n"},
      {"C union literals with one member and with none",
       "import { c } from \"@c\"\n"
       "c_union U { x: i32, f: f32 }\n"
       "type CU = c.U\n"
       "export fn f(a: i32) i32 {\n"
       "  con u: CU = CU{ x: a }\n"
       "  con w: CU = CU{}\n"
       "  return u.x\n"
       "}\n",
       "Block\n"
       "  Let Slot=s2\n"
       "    Block : c_union { x: i32, f: f32 }\n"
       "      Let Slot=s1\n"
       "      FieldSet Field=0\n"
       "        Get Slot=s1 : c_union { x: i32, f: f32 }\n"
       "        Get Slot=s0 : i32\n"
       "      Get Slot=s1 : c_union { x: i32, f: f32 }\n"
       "  Let Slot=s4\n"
       "    Block : c_union { x: i32, f: f32 }\n"
       "      Let Slot=s3\n"
       "      Get Slot=s3 : c_union { x: i32, f: f32 }\n"
       "  Return\n"
       "    FieldGet Field=0 : i32\n"
       "      Get Slot=s2 : c_union { x: i32, f: f32 }\n"},
  });
}

TEST(Coercions, Shapes) {
  // MemberType names the type of the value going in, so widening a union wraps it once more with
  // the whole i32 | bool as the member. A FieldMap entry reads target<-source: B's y, at 0, comes
  // from A's field 1, and B's x, at 1, from A's field 0. The Box row first stores the Box(i32) in
  // s1, then builds the wider instance from that slot, wrapping v on the way; b therefore gets s2.
  checkShapes({
      {"a member flows into its union",
       "export fn f(a: i32) i32 | bool | f64 {\n"
       "  con u: i32 | bool = a\n"
       "  con w: i32 | bool | f64 = u\n"
       "  return w\n"
       "}\n",
       "Block\n"
       "  Let Slot=s1\n"
       "    UnionWrap MemberType=i32 : i32 | bool\n"
       "      Get Slot=s0 : i32\n"
       "  Let Slot=s2\n"
       "    UnionWrap MemberType=i32 | bool : i32 | bool | f64\n"
       "      Get Slot=s1 : i32 | bool\n"
       "  Return\n"
       "    Get Slot=s2 : i32 | bool | f64\n"},
      {"a union of literals alone carries no tag", "export fn f() 1 | 2 {\n  return 1\n}\n",
       "Block\n"
       "  Return\n"
       "    Const Value=1 : i32\n"},
      {"a mixed union of literals is wrapped with the member of the value",
       "export fn f() 1 | \"one\" {\n  return 1\n}\n",
       "Block\n"
       "  Return\n"
       "    UnionWrap MemberType=1 : 1 | \"one\"\n"
       "      Const Value=1 : i32\n"},
      {"a concrete error becomes its tag",
       "error E { A \"a\", B \"b\" }\n"
       "export fn f() error {\n  return E.B\n}\n",
       "Block\n"
       "  Return\n"
       "    VariantTag : error\n"
       "      MakeVariant TagIdx=1 : E\n"},
      {"a compatible struct is copied by field name",
       "struct A {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "struct B {\n  pub y: i32,\n  pub x: i32,\n}\n"
       "export fn f(a: A) B {\n  return a\n}\n",
       "Block\n"
       "  Return\n"
       "    StructCopy FieldMap=[0<-1 1<-0] : B\n"
       "      Get Slot=s0 : A\n"},
      {"an instance widens field by field",
       "fn Box(known T: type) type {\n  return struct {\n    pub v: T,\n  }\n}\n"
       "export fn f(a: i32) Box(i32 | bool) {\n"
       "  con b: Box(i32 | bool) = Box(i32){ v: a }\n"
       "  return b\n"
       "}\n",
       "Block\n"
       "  Let Slot=s2\n"
       "    Block : Box(i32 | bool)\n"
       "      Let Slot=s1\n"
       "        MakeStruct : Box(i32)\n"
       "          Get Slot=s0 : i32\n"
       "      MakeStruct : Box(i32 | bool)\n"
       "        UnionWrap MemberType=i32 : i32 | bool\n"
       "          FieldGet Field=0 : i32\n"
       "            Get Slot=s1 : Box(i32)\n"
       "  Return\n"
       "    Get Slot=s2 : Box(i32 | bool)\n"},
  });
}

// Checks by value two things that a dump shows only indirectly: which field a struct copy fills,
// and which member a union still holds after being widened a second time.
TEST(Coercions, ComputeWhatTheyHold) {
  const Lowering l = Lower(
      "struct A {\n  pub x: i32,\n  pub y: i32,\n}\n"
      "struct B {\n  pub y: i32,\n  pub x: i32,\n}\n"
      "export fn swap(a: i32) B {\n  return A{ x: a, y: a * 2 }\n}\n"
      "export fn widen(a: i32, b: bool) i32 | bool | f64 {\n"
      "  mut u: i32 | bool = a\n"
      "  if b {\n"
      "    u = b\n"
      "  }\n"
      "  con w: i32 | bool | f64 = u\n"
      "  return w\n"
      "}\n");
  ASSERT_TRUE(l.error.empty()) << l.error;
  // A holds x = 3 and y = 6, and B declares y first, so a copy by name prints 6 before 3; a copy
  // by position would give {3, 6}.
  EXPECT_EQ(l.Run("swap", {"3"}), "{6, 3}");
  EXPECT_EQ(l.Run("widen", {"5", "false"}), "5");
  // The member is chosen at run time: u starts as the i32 5 and is overwritten with the bool, and
  // widening to w has to carry that bool along.
  EXPECT_EQ(l.Run("widen", {"5", "true"}), "true");
}

TEST(Coercions, AnInterfaceValueIsItsDataAndAWitnessReference) {
  const Lowering l = Lower(
      "interface Shape {\n  fn area() i32,\n}\n"
      "struct Sq {\n  pub s: i32,\n}\n"
      "fn (q: *con Sq) area() i32 {\n  return q.s * q.s\n}\n"
      "export fn f(q: *con Sq) Shape {\n  return q\n}\n");
  ASSERT_TRUE(l.error.empty()) << l.error;
  std::string area;
  // The method's lowered name is found by its prefix, so the expected text does not depend on the
  // rest of it. The source must keep a single function whose name starts with "area", as the last
  // match wins. With no match the name stays empty and the comparison below would look for empty
  // lists.
  for (const std::string& n : l.Names()) {
    if (n.starts_with("area")) area = n;
  }
  // A pointer receiver is its own slot target.
  EXPECT_EQ(BodyOf(l.Dump("f")),
            "Block\n"
            "  Return\n"
            "    MakeStruct : Shape\n"
            "      Get Slot=s0 : *con Sq\n"
            "      WitnessRef Methods=[" +
                area + "] SlotTargets=[" + area + "] : Shape\n");
}

}  // namespace
}  // namespace osk::lowertest
