// Switches: enum switches with variant, payload and nested patterns, statically chosen type
// arms, run-time dispatch on union tags, Switch nodes over scalar literals, equality chains over
// strings and errors, and switches that give a value. What they compute is checked by running
// them; the shapes consumers rely on by golden dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

// Checks switches in two ways. The tables passed to CheckCases hold a case name, a source, the
// function to run, and rows of argument texts with the result expected; the shape tests compare
// the dumped body of one function, lowered with inlining off. Shared source such as kShape is put
// in front of a case and supplies a function that builds a different variant or member depending
// on k, so the rows decide at run time which arm has to match. The results are chosen so that a
// wrong arm or a wrong payload shows up as a different number.
const std::string kShape =
    "enum Shape {\n  Dot,\n  Circle(i32),\n  Rect(i32, i32),\n}\n"
    "fn make(k: i32, a: i32, b: i32) Shape {\n"
    "  if k == 0 {\n    return Shape.Dot\n  }\n"
    "  if k == 1 {\n    return Shape.Circle(a)\n  }\n"
    "  return Shape.Rect(a, b)\n"
    "}\n";

// Arms are tried in source order, so a narrow pattern must come before the wide one that also
// covers it. Patterns inside a payload may be tested only after the tag around them has matched,
// because the payload of another variant has a different layout. A test that fails inside an arm
// must go on to the later arms and not end the switch.
TEST(Switches, EnumArmsAndPatterns) {
  // Some rows traced: k = 2 with 5 and 6 builds Rect and gives 5 * 6 = 30. With the wildcard in
  // the middle, k = 2 gives 2, not the 3 of the later Rect arm. Circle(0) gives 100, while
  // Circle(7) falls to the next arm and gives 1. For the nested patterns, k = 0 is Some(Dot),
  // which matches neither Circle nor Rect and reaches Some(_), giving -1. In the last case k = 0
  // returns 99 from f itself without setting v, and k = 1 with a = 4 gives (4 + 1) * 2 = 10.
  CheckCases({
      {"a statement switch over every variant, payloads bound in their arm",
       kShape + "export fn f(k: i32, a: i32, b: i32) i32 {\n"
                "  mut out = 0\n"
                "  switch make(k, a, b) {\n"
                "    Dot: { out = 1 },\n"
                "    Circle(r): { out = 3 * r * r },\n"
                "    Rect(w, h): { out = w * h },\n"
                "  }\n"
                "  return out\n"
                "}\n",
       "f",
       {{{"0", "5", "6"}, "1"}, {{"1", "2", "0"}, "12"}, {{"2", "5", "6"}, "30"}}},
      {"a wildcard ends the chain; the arm after it never runs",
       kShape + "export fn f(k: i32) i32 {\n"
                "  mut out = 0\n"
                "  switch make(k, 1, 2) {\n"
                "    Dot: { out = 1 },\n"
                "    any: { out = 2 },\n"
                "    Rect(a, b): { out = 3 },\n"
                "  }\n"
                "  return out\n"
                "}\n",
       "f",
       {{{"0"}, "1"}, {{"1"}, "2"}, {{"2"}, "2"}}},
      {"alternatives and payload literals",
       kShape + "fn size(s: Shape) i32 {\n"
                "  return switch s {\n"
                "    Circle(0): 100,\n"
                "    Dot, Circle(_): 1,\n"
                "    any: 2,\n"
                "  }\n"
                "}\n"
                "export fn f(k: i32, a: i32) i32 {\n  return size(make(k, a, 0))\n}\n",
       "f",
       {{{"1", "0"}, "100"}, {{"1", "7"}, "1"}, {{"0", "0"}, "1"}, {{"2", "1"}, "2"}}},
      {"a nested variant pattern tests the payload's own tag after the outer one",
       kShape + "fn pick(k: i32, a: i32) ?Shape {\n"
                "  if k < 0 {\n    return None\n  }\n"
                "  return Some(make(k, a, a))\n"
                "}\n"
                "export fn f(k: i32, a: i32) i32 {\n"
                "  return switch pick(k, a) {\n"
                "    Some(Circle(r)): r,\n"
                "    Some(Rect(w, _)): 10 * w,\n"
                "    Some(_): -1,\n"
                "    None: -2,\n"
                "  }\n"
                "}\n",
       "f",
       {{{"1", "4"}, "4"}, {{"2", "3"}, "30"}, {{"0", "3"}, "-1"}, {{"-1", "3"}, "-2"}}},
      {"a switch through a pointer loads the enum once",
       kShape + "fn area(s: *con Shape) i32 {\n"
                "  switch *s {\n"
                "    Circle(r): return r * r,\n"
                "    Rect(w, h): return w * h,\n"
                "    Dot: return 0,\n"
                "  }\n"
                "}\n"
                "export fn f(k: i32) i32 {\n"
                "  con s = make(k, 3, 4)\n"
                "  return area(&s)\n"
                "}\n",
       "f",
       {{{"1"}, "9"}, {{"2"}, "12"}, {{"0"}, "0"}}},
      {"a payload binder typed by a union member tests the member and narrows",
       "enum Cell {\n  Val(i32 | bool),\n  Empty,\n}\n"
       "fn cell(k: i32) Cell {\n"
       "  if k == 0 {\n    return Cell.Empty\n  }\n"
       "  if k == 1 {\n    return Cell.Val(true)\n  }\n"
       "  return Cell.Val(k)\n"
       "}\n"
       "export fn f(k: i32) i32 {\n"
       "  return switch cell(k) {\n"
       "    Val(n: i32): n,\n"
       "    Val(_): -1,\n"
       "    Empty: 0,\n"
       "  }\n"
       "}\n",
       "f",
       {{{"7"}, "7"}, {{"1"}, "-1"}, {{"0"}, "0"}}},
      // A Num's payload is two integers: the string test must not read it as a string.
      {"a string payload compares its bytes, and only on the variant that holds it",
       "enum N {\n  Named([*con]u8),\n  Num(i32, i32),\n}\n"
       "fn make(k: i32) N {\n"
       "  if k == 0 {\n    return N.Named(\"ab\")\n  }\n"
       "  if k == 1 {\n    return N.Named(\"xy\")\n  }\n"
       "  return N.Num(k, 0)\n"
       "}\n"
       "export fn f(k: i32) i32 {\n"
       "  return switch make(k) {\n"
       "    Named(\"ab\"): 1,\n"
       "    Num(5, 0): 5,\n"
       "    Named(_): 2,\n"
       "    Num(_, _): 3,\n"
       "  }\n"
       "}\n",
       "f",
       {{{"0"}, "1"}, {{"1"}, "2"}, {{"5"}, "5"}, {{"4"}, "3"}}},
      {"a value switch whose arms return or declare names of their own",
       kShape + "export fn f(k: i32, a: i32) i32 {\n"
                "  con v = switch make(k, a, 2) {\n"
                "    Dot: return 99,\n"
                "    Circle(r): {\n"
                "      con t = r + 1\n"
                "      t * 2\n"
                "    },\n"
                "    Rect(t, u): t + u,\n"
                "  }\n"
                "  return v\n"
                "}\n",
       "f",
       {{{"0", "1"}, "99"}, {{"1", "4"}, "10"}, {{"2", "4"}, "6"}}},
  });
}

// An enum switch becomes a chain of Ifs that compare the variant's tag, not a Switch node, since
// patterns may need further tests after the tag. Tags count the variants in declaration order, A
// as 0 and B as 1.
TEST(Switches, EnumSwitchShape) {
  // The subject is read once into a temporary; the chain ends without an else. Not inlined, so
  // the calls stay as the switch lowers them.
  const Lowering l = LowerInlined(
      "enum C {\n  A,\n  B,\n}\n"
      "fn hit() {\n}\n"
      "export fn f(c: C) {\n"
      "  switch c {\n    A: hit(),\n    B: {},\n  }\n"
      "}\n",
      std::nullopt);
  // Stops here if the lowering failed, so that an error is reported as such and not as a
  // difference in the dump.
  ASSERT_TRUE(l.error.empty()) << l.error;
  // The test for B sits in the else branch of the test for A, so it runs only when A did not
  // match. Both tests read s1, the temporary, and not the parameter s0. B is still tested although
  // it is the last variant left, and its empty arm stays as an empty Block. The outer Block holds
  // the temporary together with the chain.
  EXPECT_EQ(BodyOf(l.Dump("f")),
            "Block\n"
            "  Block\n"
            "    Let Slot=s1\n"
            "      Get Slot=s0 : C\n"
            "    If\n"
            "      BinOp Op=eq : bool\n"
            "        VariantTag : i32\n"
            "          Get Slot=s1 : C\n"
            "        Const Value=0 : i32\n"
            "      Call Target=hit Discarded\n"
            "      If\n"
            "        BinOp Op=eq : bool\n"
            "          VariantTag : i32\n"
            "            Get Slot=s1 : C\n"
            "          Const Value=1 : i32\n"
            "        Block\n");
}

// The three members have different field names and different values, 10, 20 and 30. An arm can
// therefore read its field only if the subject has been narrowed to the right member, and the
// result tells which member was found.
const std::string kMessages =
    "struct Ping {\n  pub seq: i32,\n}\n"
    "struct Data {\n  pub len: i32,\n}\n"
    "struct Close {\n  pub code: i32,\n}\n"
    "fn msg(k: i32) Ping | Data | Close {\n"
    "  if k == 0 {\n    return Ping{ seq: 10 }\n  }\n"
    "  if k == 1 {\n    return Data{ len: 20 }\n  }\n"
    "  return Close{ code: 30 }\n"
    "}\n";

// A switch on typeof is decided at one of two moments. Over a union the member is known only at
// run time, so the arms test the value's tag; in a generic instance T is already fixed, so the arm
// is chosen while lowering. The cases cover both, because choosing early for a union would give
// the same arm for every value.
TEST(Switches, TypeAndUnionSwitches) {
  // Some rows traced: with k = 2 and a wildcard arm that does nothing, control reaches code(m);
  // Ping and Data have returned by then, so m counts as a Close and gives 30. For the literal
  // fields, k = 0 holds seq 10, so the arm for 3 fails, the next Ping arm binds s, and the result
  // is 10. k = 1 is a Data, which has no arm there and gives 0. In the Named and Count case, "xy"
  // fails the test for "ab" but still reaches the later Named arm, giving 2. The generic calls
  // give 1 * 100 + 2 * 10 + 3 = 123.
  CheckCases({
      {"union arms see the subject narrowed to their member",
       kMessages + "export fn f(k: i32) i32 {\n"
                   "  con m = msg(k)\n"
                   "  switch typeof m {\n"
                   "    Ping: return m.seq,\n"
                   "    Data: return m.len + 1,\n"
                   "    Close: return m.code + 2,\n"
                   "  }\n"
                   "}\n",
       "f",
       {{{"0"}, "10"}, {{"1"}, "21"}, {{"2"}, "32"}}},
      // Over a union the wildcard is the default of the run-time dispatch: taking it statically
      // would skip the arms before it whatever member the value holds.
      {"a wildcard after member arms is the default, and the name after the switch is the rest",
       kMessages + "fn code(c: Close) i32 {\n  return c.code\n}\n"
                   "export fn f(k: i32) i32 {\n"
                   "  con m = msg(k)\n"
                   "  switch typeof m {\n"
                   "    Ping: return m.seq,\n"
                   "    Data: return m.len,\n"
                   "    any: {},\n"
                   "  }\n"
                   "  return code(m)\n"
                   "}\n",
       "f",
       {{{"0"}, "10"}, {{"1"}, "20"}, {{"2"}, "30"}}},
      {"alternatives share an arm; struct patterns bind fields of the member",
       kMessages + "export fn f(k: i32) i32 {\n"
                   "  con m = msg(k)\n"
                   "  switch typeof m {\n"
                   "    Ping{seq: s}: return s + 100,\n"
                   "    Data, Close: return 7,\n"
                   "  }\n"
                   "}\n",
       "f",
       {{{"0"}, "110"}, {{"1"}, "7"}, {{"2"}, "7"}}},
      {"a literal field of a member's struct pattern is tested",
       kMessages + "export fn f(k: i32) i32 {\n"
                   "  con m = msg(k)\n"
                   "  switch typeof m {\n"
                   "    Close{code: 30}: return 1,\n"
                   "    Ping{seq: 3}: return 2,\n"
                   "    Ping{seq: s}: return s,\n"
                   "    any: return 0,\n"
                   "  }\n"
                   "}\n",
       "f",
       {{{"0"}, "10"}, {{"1"}, "0"}, {{"2"}, "1"}}},
      // The members differ in layout: the string field test must not read a Count's payload.
      {"a member's field tests run only on a value that holds that member",
       "struct Named {\n  pub name: [*con]u8,\n}\n"
       "struct Count {\n  pub n: i32,\n  pub m: i32,\n}\n"
       "fn item(k: i32) Named | Count {\n"
       "  if k == 0 {\n    return Named{ name: \"ab\" }\n  }\n"
       "  if k == 1 {\n    return Named{ name: \"xy\" }\n  }\n"
       "  return Count{ n: k, m: 0 }\n"
       "}\n"
       "export fn f(k: i32) i32 {\n"
       "  con v = item(k)\n"
       "  switch typeof v {\n"
       "    Named{name: \"ab\"}: return 1,\n"
       "    Count{n: 5, m: 0}: return 5,\n"
       "    Named{name: _}: return 2,\n"
       "    any: return 0,\n"
       "  }\n"
       "}\n",
       "f",
       {{{"0"}, "1"}, {{"1"}, "2"}, {{"5"}, "5"}, {{"3"}, "0"}}},
      {"a typeof switch as a value",
       kMessages + "export fn f(k: i32) i32 {\n"
                   "  con m = msg(k)\n"
                   "  return switch typeof m {\n"
                   "    Ping: m.seq,\n"
                   "    any: 0,\n"
                   "  }\n"
                   "}\n",
       "f",
       {{{"0"}, "10"}, {{"2"}, "0"}}},
      {"a typeof switch in a generic instance picks its arm statically",
       "fn kind(known T: type, x: T) i32 {\n"
       "  switch typeof x {\n"
       "    i32: return 1,\n"
       "    bool: return 2,\n"
       "    any: return 3,\n"
       "  }\n"
       "}\n"
       "export fn f(a: i32, b: bool, c: i8) i32 {\n"
       "  return kind(i32, a) * 100 + kind(bool, b) * 10 + kind(i8, c)\n"
       "}\n",
       "f",
       {{{"1", "true", "2"}, "123"}}},
  });
}

// Covers subjects that are compared by value: integers, strings, errors, unions of literals and
// structs. Without a default, a value that no arm takes must leave the state as it was, which the
// u8 case shows with 122 keeping out at 5.
TEST(Switches, ValueSwitches) {
  // Some rows traced: n = 4 has no arm in the first switch, so out is -1, and the second gives 2,
  // together 1; n = 2 gives 10 + 2 = 12. The string "on" is a prefix of "one" and must not match
  // it, so it gives 0. Among the errors, Denied has no arm and gives the default 2, while Gone is
  // declared outside E and is still told apart from E's members. For the struct, 1 and 7 fail the
  // first arm on y, and the second binds y and gives 7.
  CheckCases({
      {"literal arms with alternatives and a default, as a statement and as a value",
       "export fn f(n: i32) i32 {\n"
       "  mut out = 0\n"
       "  switch n {\n"
       "    1, 2: { out = 10 },\n"
       "    3: { out = 30 },\n"
       "    any: { out = -1 },\n"
       "  }\n"
       "  con v = switch n {\n"
       "    1: 1,\n"
       "    4, 2: 2,\n"
       "    any: 0,\n"
       "  }\n"
       "  return out + v\n"
       "}\n",
       "f",
       {{{"1"}, "11"}, {{"2"}, "12"}, {{"3"}, "30"}, {{"4"}, "1"}, {{"9"}, "-1"}}},
      {"a switch without a default does nothing when no arm takes the value",
       "export fn f(c: u8) i32 {\n"
       "  mut out = 5\n"
       "  switch c {\n    97: { out = 1 },\n    98: { out = 2 },\n  }\n"
       "  return out\n"
       "}\n",
       "f",
       {{{"98"}, "2"}, {{"122"}, "5"}}},
      {"string arms compare the bytes",
       "export fn f(s: [*con]u8) i32 {\n"
       "  return switch s {\n"
       "    \"one\": 1,\n"
       "    \"two\", \"deux\": 2,\n"
       "    any: 0,\n"
       "  }\n"
       "}\n",
       "f",
       {{{"\"one\""}, "1"}, {{"\"deux\""}, "2"}, {{"\"on\""}, "0"}, {{"\"\""}, "0"}}},
      {"error arms compare program-wide tags",
       "error E { NotFound \"not found\", Denied \"denied\" }\n"
       "error Gone \"gone\"\n"
       "fn fail(k: i32) error {\n"
       "  if k == 0 {\n    return E.NotFound\n  }\n"
       "  if k == 1 {\n    return E.Denied\n  }\n"
       "  return Gone\n"
       "}\n"
       "export fn f(k: i32) i32 {\n"
       "  return switch fail(k) {\n"
       "    E.NotFound: 1,\n"
       "    Gone: 3,\n"
       "    any: 2,\n"
       "  }\n"
       "}\n",
       "f",
       {{{"0"}, "1"}, {{"1"}, "2"}, {{"2"}, "3"}}},
      {"a union of literal singletons is switched by value",
       "export fn f(n: 1 | 2 | 3) i32 {\n"
       "  return switch n {\n    1: 10,\n    2: 20,\n    any: 30,\n  }\n"
       "}\n",
       "f",
       {{{"1"}, "10"}, {{"2"}, "20"}, {{"3"}, "30"}}},
      {"struct arms test their literal fields and bind the others",
       "struct P {\n  pub x: i32,\n  pub y: i32,\n}\n"
       "export fn f(a: i32, b: i32) i32 {\n"
       "  con p = P{ x: a, y: b }\n"
       "  return switch p {\n"
       "    P{x: 1, y: 2}: 100,\n"
       "    P{x: 1, y}: y,\n"
       "    P{x, y: _}: x * 10,\n"
       "  }\n"
       "}\n",
       "f",
       {{{"1", "2"}, "100"}, {{"1", "7"}, "7"}, {{"3", "2"}, "30"}}},
  });
}

// The value after catch replaces the result only when the call gives Err; an Ok passes its payload
// through. Both forms are used in one function so that each can fail without the other.
TEST(Switches, CatchSubstitutes) {
  // readByte fails above 10. With pos = 1 both calls succeed, 1 + 6 = 7. With pos = 8 only the
  // second fails, since 13 is above 10, and its block gives 7, so 8 + 7 = 15. With pos = 20 both
  // fail and the result is 100 + 7 = 107. The sums stay within a u8.
  CheckCases({
      {"a catch with a default or a block, in a function whose switches carry no type",
       "error IoError { Closed \"stream closed\" }\n"
       "fn readByte(pos: i32) IoError!u8 {\n"
       "  if pos > 10 {\n    return Err(IoError.Closed)\n  }\n"
       "  return Ok(u8(pos))\n"
       "}\n"
       "export fn f(pos: i32) !u8 {\n"
       "  con a = readByte(pos) catch 100\n"
       "  con b = readByte(pos + 5) catch {\n    7\n  }\n"
       "  return Ok(a + b)\n"
       "}\n",
       "f",
       {{{"1"}, "Ok(7)"}, {{"8"}, "Ok(15)"}, {{"20"}, "Ok(107)"}}},
  });
}

// Integer literals can be told apart by one dispatch, so this switch needs no chain of
// comparisons. Calls with different arguments mark the arms, which shows in the dump where each
// one went.
TEST(Switches, LiteralSwitchShape) {
  // One Switch node: the wildcard arm is the default, and its literal is dropped; an arm after
  // it is not lowered.
  const Lowering l = LowerInlined(
      "fn hit(n: i32) {\n}\n"
      "export fn f(n: i32) {\n"
      "  switch n {\n"
      "    1, 2: hit(1),\n"
      "    3: hit(3),\n"
      "    4, any: hit(4),\n"
      "    5: hit(5),\n"
      "  }\n"
      "}\n",
      std::nullopt);
  // As in the enum shape test, a failed lowering ends the test before its dump is compared.
  ASSERT_TRUE(l.error.empty()) << l.error;
  // The subject appears once, as the Switch's operand, so it needs no temporary. The alternatives
  // 1 and 2 share one arm and one copy of its body. The value 4 has no arm of its own and reaches
  // the default, which does the same call; 5 goes there too and gets hit(4), because the wildcard
  // stands before its arm.
  EXPECT_EQ(BodyOf(l.Dump("f")),
            "Block\n"
            "  Switch\n"
            "    Get Slot=s0 : i32\n"
            "    arm 1 2\n"
            "      Call Target=hit Discarded\n"
            "        Const Value=1 : i32\n"
            "    arm 3\n"
            "      Call Target=hit Discarded\n"
            "        Const Value=3 : i32\n"
            "    default\n"
            "      Call Target=hit Discarded\n"
            "        Const Value=4 : i32\n");
}

}  // namespace
}  // namespace osk::lowertest
