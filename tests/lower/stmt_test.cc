// Statements: the loop and block shapes that consumers read (golden dumps), labels and defer
// sites numbered in order, break and continue targets, scoping of names, bindings that make no
// slot, compound assignment, and what folded conditions leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

// Lowers small programs and compares the dumped tree with the expected text line by line. Most
// tests go through expectDump, which first requires a lowering without errors or diagnostics; its
// assertions leave only the helper, not the test that called it. The tests that need a second
// program or a generic instance call Lower or LowerOne themselves. Labels, slots and defer sites
// appear by number, so changing the order in which the lowering hands them out changes these texts
// even where the program would behave the same.
void expectDump(std::string_view source, std::string_view fn, std::string_view want) {
  const Lowering l = Lower(source);
  ASSERT_TRUE(l.error.empty()) << l.error;
  ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
  EXPECT_EQ(l.Dump(fn), want);
}

// A loop is a Block holding a Loop: branching to the Block's label leaves, branching to the Loop's
// label starts the next round. The closing Br to the Loop is written even after a break. A
// condition is negated into a BrIf that leaves: with n = 0, n > 0 is false, its negation is true,
// and control goes to L3. Labels are taken from the outside in, so the second loop goes on with L3
// and L4.
TEST(Statements, ConditionLoopShapesAndLabelsInOrder) {
  expectDump(
      "export fn f(n: i32) {\n"
      "  for {\n"
      "    break\n"
      "  }\n"
      "  for n > 0 {\n"
      "  }\n"
      "}\n",
      "f",
      "fn f(s0) ()\n"
      "  s0 n: i32\n"
      "Block\n"
      "  Block Label=L1\n"
      "    Loop Label=L2\n"
      "      Block\n"
      "        Br Label=L1\n"
      "        Br Label=L2\n"
      "  Block Label=L3\n"
      "    Loop Label=L4\n"
      "      Block\n"
      "        BrIf Label=L3\n"
      "          UnOp Op=not : bool\n"
      "            BinOp Op=gt : bool\n"
      "              Get Slot=s0 : i32\n"
      "              Const Value=0 : i32\n"
      "        Br Label=L4\n");
}

// A bare block is a break target too: the first break goes to L3, the block's own label, and the
// loop carries on. The labelled break goes to L1, the Block around the loop, since L2 would start
// another round. The continue is a Br to L2 and the closing one follows it, hence two in a row.
TEST(Statements, BreakLeavesTheInnermostBlockOrTheLabelledLoop) {
  expectDump(
      "export fn f(n: i32) {\n"
      "  #outer for {\n"
      "    {\n"
      "      break\n"
      "    }\n"
      "    #b {\n"
      "      break #outer\n"
      "    }\n"
      "    continue\n"
      "  }\n"
      "}\n",
      "f",
      "fn f(s0) ()\n"
      "  s0 n: i32\n"
      "Block\n"
      "  Block Label=L1\n"
      "    Loop Label=L2\n"
      "      Block\n"
      "        Block Label=L3\n"
      "          Br Label=L3\n"
      "        Block Label=L4\n"
      "          Br Label=L1\n"
      "        Br Label=L2\n"
      "        Br Label=L2\n");
}

// The value block gets a result slot, s1, declared by a Let without a value. The valued break sets
// s1 and then branches to L1, past both the loop and the closing Set of 0; running off the end
// stores that 0 instead. With n = 1, i grows to 4 and r is 4; with n = 100 the loop never starts
// and r is 0. Slot r comes last, s3, because it is taken after its initializer has been lowered.
TEST(Statements, ValuedBreakFromALoopLeavesTheValueBlock) {
  expectDump(
      "export fn f(n: i32) i32 {\n"
      "  con r = #v {\n"
      "    mut i = n\n"
      "    for i < 100 {\n"
      "      i += 1\n"
      "      if i > 3 {\n"
      "        break #v i\n"
      "      }\n"
      "      continue\n"
      "    }\n"
      "    0\n"
      "  }\n"
      "  return r\n"
      "}\n",
      "f",
      "fn f(s0) i32\n"
      "  s0 n: i32\n"
      "  s1 _: i32\n"
      "  s2 i: i32\n"
      "  s3 r: i32\n"
      "Block\n"
      "  Let Slot=s3\n"
      "    Block : i32\n"
      "      Let Slot=s1\n"
      "      Block Label=L1\n"
      "        Let Slot=s2\n"
      "          Get Slot=s0 : i32\n"
      "        Block Label=L2\n"
      "          Loop Label=L3\n"
      "            Block\n"
      "              BrIf Label=L2\n"
      "                UnOp Op=not : bool\n"
      "                  BinOp Op=lt : bool\n"
      "                    Get Slot=s2 : i32\n"
      "                    Const Value=100 : i32\n"
      "              Set Slot=s2\n"
      "                BinOp Op=add : i32\n"
      "                  Get Slot=s2 : i32\n"
      "                  Const Value=1 : i32\n"
      "              If\n"
      "                BinOp Op=gt : bool\n"
      "                  Get Slot=s2 : i32\n"
      "                  Const Value=3 : i32\n"
      "                Block\n"
      "                  Set Slot=s1\n"
      "                    Get Slot=s2 : i32\n"
      "                  Br Label=L1\n"
      "              Br Label=L3\n"
      "              Br Label=L3\n"
      "        Set Slot=s1\n"
      "          Const Value=0 : i32\n"
      "      Get Slot=s1 : i32\n"
      "  Return\n"
      "    Get Slot=s3 : i32\n");
}

// Sites are numbered in source order, and each deferred body sits under its DeferRegister. The
// header counts sites, not registrations, and marks that one of them is in a loop, where it may be
// registered more than once. Since f has no result and can run off its end, DeferRunAll closes the
// body after the loop's Block, where the loop's exit also arrives.
TEST(Statements, DeferSitesCountInOrderAndAUnitFunctionRunsThemAtItsEnd) {
  expectDump(
      "mut g: i32 = 0\n"
      "export fn f(n: i32) {\n"
      "  defer {\n"
      "    g = 1\n"
      "  }\n"
      "  for n > g {\n"
      "    defer {\n"
      "      g = 2\n"
      "    }\n"
      "  }\n"
      "}\n",
      "f",
      "fn f(s0) ()\n"
      "  s0 n: i32\n"
      "  defers 2 in a loop\n"
      "Block\n"
      "  DeferRegister Site=0\n"
      "    GlobalSet Name=g\n"
      "      Const Value=1 : i32\n"
      "  Block Label=L1\n"
      "    Loop Label=L2\n"
      "      Block\n"
      "        BrIf Label=L1\n"
      "          UnOp Op=not : bool\n"
      "            BinOp Op=gt : bool\n"
      "              Get Slot=s0 : i32\n"
      "              GlobalGet Name=g : i32\n"
      "        DeferRegister Site=1\n"
      "          GlobalSet Name=g\n"
      "            Const Value=2 : i32\n"
      "        Br Label=L2\n"
      "  DeferRunAll\n");
  // With a result the deferred bodies run at the returns: no DeferRunAll is added.
  const Lowering l = Lower(
      "mut g: i32 = 0\n"
      "export fn f(n: i32) i32 {\n"
      "  defer {\n"
      "    g = 1\n"
      "  }\n"
      "  return n\n"
      "}\n");
  ASSERT_TRUE(l.error.empty()) << l.error;
  // The header has no loop mark here, since the one site lies outside any loop. The Return itself
  // looks the same as in a function without defers.
  EXPECT_EQ(l.Dump("f"),
            "fn f(s0) i32\n"
            "  s0 n: i32\n"
            "  defers 1\n"
            "Block\n"
            "  DeferRegister Site=0\n"
            "    GlobalSet Name=g\n"
            "      Const Value=1 : i32\n"
            "  Return\n"
            "    Get Slot=s0 : i32\n");
}

// The local struct leaves no node and no slot, while con _ keeps both, so its initializer is still
// evaluated. In con x = x + 2 the right side reads the outer x, s2, because the new name takes
// effect only after its initializer. Once the block ends, x means s2 again. With a = 5 the inner x
// and y are 7, and f returns 6. Compound assignment becomes a Set whose value reads the same slot.
TEST(Statements, BindingsScopesAndAssignments) {
  expectDump(
      "export fn f(a: i32) i32 {\n"
      "  struct Local {\n"
      "    pub x: i32,\n"
      "  }\n"
      "  con _ = a + 1\n"
      "  mut x = a\n"
      "  {\n"
      "    con x = x + 2\n"
      "    con y = x\n"
      "  }\n"
      "  x += 1\n"
      "  return x\n"
      "}\n",
      "f",
      "fn f(s0) i32\n"
      "  s0 a: i32\n"
      "  s1 _: i32\n"
      "  s2 x: i32\n"
      "  s3 x: i32\n"
      "  s4 y: i32\n"
      "Block\n"
      "  Let Slot=s1\n"
      "    BinOp Op=add : i32\n"
      "      Get Slot=s0 : i32\n"
      "      Const Value=1 : i32\n"
      "  Let Slot=s2\n"
      "    Get Slot=s0 : i32\n"
      "  Block Label=L1\n"
      "    Let Slot=s3\n"
      "      BinOp Op=add : i32\n"
      "        Get Slot=s2 : i32\n"
      "        Const Value=2 : i32\n"
      "    Let Slot=s4\n"
      "      Get Slot=s3 : i32\n"
      "  Set Slot=s2\n"
      "    BinOp Op=add : i32\n"
      "      Get Slot=s2 : i32\n"
      "      Const Value=1 : i32\n"
      "  Return\n"
      "    Get Slot=s2 : i32\n");
}

TEST(Statements, AnInstanceFoldsItsOwnConditionsAndDropsDeadCode) {
  // What the folding leaves out is never lowered: the calls below would not lower.
  const std::string src =
      "fn other(x: i32) i32 {\n  return x\n}\n"
      "fn g(known n: i32, x: i32) i32 {\n"
      "  if n > 0 {\n"
      "    return other(x)\n"
      "  }\n"
      "  return x + 1\n"
      "}\n"
      "fn h(known n: i32, x: i32) i32 {\n"
      "  if n > 0 {\n"
      "    return x\n"
      "  }\n"
      "  return other(x)\n"
      "}\n"
      "export fn f(a: i32) i32 {\n  return g(0, a) + h(1, a)\n}\n";
  // For g(0, a) the condition 0 > 0 is false, so the if vanishes with its body and only x + 1 is
  // left. The known n takes no slot, which makes x slot s0.
  const OneFn g = LowerOne(src, "g__");
  EXPECT_EQ(g.errors, "");
  // Cuts off the header, so the comparison starts at the body's first line. If no such line were
  // found, npos + 1 wraps to 0 and the whole dump would be compared.
  EXPECT_EQ(g.dump.substr(g.dump.find("\nBlock\n") + 1),
            "Block\n"
            "  Return\n"
            "    BinOp Op=add : i32\n"
            "      Get Slot=s0 : i32\n"
            "      Const Value=1 : i32\n");
  // For h(1, a) the condition 1 > 0 is true. The return inside the if moves straight into the
  // function's Block, with no If or inner Block around it, and the return after it is dropped as
  // dead.
  const OneFn h = LowerOne(src, "h__");
  EXPECT_EQ(h.errors, "");
  EXPECT_EQ(h.dump.substr(h.dump.find("\nBlock\n") + 1),
            "Block\n"
            "  Return\n"
            "    Get Slot=s0 : i32\n");
}

}  // namespace
}  // namespace osk::lowertest
