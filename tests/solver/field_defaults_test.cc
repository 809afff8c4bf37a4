// Struct field defaults in frames and under their owners: the defaults a frame's literals leave
// to their types are processed with the frame (their callees reached), those of instances of
// generic struct types under the instance that owns them; after the walk every owned type's
// defaults are typed in the owner's environment, their compile-time names stamped and their
// types checked against the fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catchdef_util.h"
#include "support/harness.h"

namespace osk::solver {
namespace {

using testing::Walked;
using Rows = std::vector<std::string>;

// The defaults recorded for each literal, as "literal .field = default" in source order.
Rows litDefaults(const Walked& w) {
  Rows out;
  for (const auto& [lit, m] : w.ctx().StructLitDefaults) {
    for (const auto& [name, e] : m)
      out.push_back(w.text(lit) + " ." + name + " = " + w.text(e.get()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The reachable functions in the order the walk reached them.
Rows reachedInOrder(const Walked& w) {
  Rows out;
  for (ast::ValueDecl* d : w.ctx().ReachableFns) out.emplace_back(d->Name);
  return out;
}

// What an instance recorded for the program's own nodes: "text: type" and "known text = v".
Rows ownerRecords(const Walked& w, const transform::MonomorphInstance* inst) {
  Rows out;
  for (const auto& [id, t] : inst->NodeType) {
    if (auto it = w.byID.find(id); it != w.byID.end())
      out.push_back(w.text(it->second) + ": " + w.fmt(t));
  }
  for (const auto& [id, v] : inst->KnownIdents) {
    if (auto it = w.byID.find(id); it != w.byID.end())
      out.push_back("known " + w.text(it->second) + " = " + w.fmt(v));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FieldDefaults, AnOwnedTypesDefaultsRunUnderItsOwner) {
  Walked w(R"(struct P { q: i32 }
con PV = P{ q: 1 }
fn Box(known T: type, known K: i32) type {
  return struct { v: T, n: i32 = size(T), k: i32 = K, s: P = PV, b: bool = true }
}
fn size(known T: type) i32 { return 4 }
fn main() {
  con a = Box(i32, 7){ v: 4, b: false }
  con c = Box(i32, 7){ v: 5, b: true }
}
)");
  // Each literal takes the defaults of the fields it leaves out.
  EXPECT_EQ(
      litDefaults(w),
      (Rows{"Box(i32, 7){ v: 4, b: false } .k = K", "Box(i32, 7){ v: 4, b: false } .n = size(T)",
            "Box(i32, 7){ v: 4, b: false } .s = PV", "Box(i32, 7){ v: 5, b: true } .k = K",
            "Box(i32, 7){ v: 5, b: true } .n = size(T)", "Box(i32, 7){ v: 5, b: true } .s = PV"}));
  // The owner's frame is reached, and so are the defaults' callees.
  const Rows reached = reachedInOrder(w);
  EXPECT_NE(std::find(reached.begin(), reached.end(), "Box"), reached.end());
  EXPECT_NE(std::find(reached.begin(), reached.end(), "size"), reached.end());
  ASSERT_EQ(w.ctx().FieldDefaultOwner.size(), 1u);
  transform::MonomorphInstance* owner = w.ctx().FieldDefaultOwner.begin()->second;
  EXPECT_EQ(owner, w.instance("Box"));
  // Typed in the owner's environment; compile-time integers and types are stamped for
  // lowering, a struct value and a function are not.
  EXPECT_EQ(ownerRecords(w, owner),
            (Rows{"K: i32", "PV: P", "T: i32", "known K = 7", "known T = i32", "size(T): i32",
                  "size: fn(type) i32", "true: bool"}));
  EXPECT_TRUE(w.ctx().Diagnostics.empty());
}

TEST(FieldDefaults, PlainTypesRunInTheLiteralsFrameInFieldNameOrder) {
  Walked w(R"(struct Inner { z: i32 = fz() }
struct Outer { w: i32, y: i32 = fy(), i: Inner = Inner{}, a: i32 = fa() }
fn fa() i32 { return 1 }
fn fy() i32 { return 2 }
fn fz() i32 { return 3 }
fn main() {
  con o = Outer{ w: 1 }
  con p = Outer{ w: 2 }
}
)");
  // The literal's own frame evaluates the defaults, in ascending field name order, and then
  // those of the literal inside a default.
  EXPECT_EQ(reachedInOrder(w), (Rows{"main", "fa", "fy", "fz"}));
}

TEST(FieldDefaults, ALiteralThatWritesEveryFieldStillReachesTheOwner) {
  Walked w(R"(fn Box(known T: type) type {
  return struct { v: T, n: i32 = 1 }
}
fn main() {
  con a = Box(i32){ v: 4, n: 2 }
}
)");
  EXPECT_TRUE(litDefaults(w).empty());
  ASSERT_EQ(w.ctx().FieldDefaultOwner.size(), 1u);
  // Surviving the walk means a first-phase enqueue named it.
  EXPECT_EQ(w.ctx().FieldDefaultOwner.begin()->second, w.instance("Box"));
}

// Defaults whose literals leave out each other's fields, of a generic and of a plain struct
// type: the walk ends (the compile-time evaluation of such literals stalls, and says so).
TEST(FieldDefaults, DefaultsThatReferToTheirOwnTypeEnd) {
  Walked w(R"(fn C(known T: type) type {
  return struct { v: T, a: i32 = C(T){ v: 1, b: 1 }.b, b: i32 = C(T){ v: 1, a: 2 }.a }
}
struct S { a: i32 = S{ b: 1 }.b, b: i32 = S{ a: 2 }.a }
fn main() {
  mut c = C(i32){ v: 2 }
  mut s = S{}
}
)");
  // The literals inside the defaults take the other default, once each per frame.
  Rows generic;
  for (const std::string& row : litDefaults(w)) {
    if (row.starts_with("C(")) generic.push_back(row);
  }
  EXPECT_EQ(generic, (Rows{"C(T){ v: 1, a: 2 } .b = C(T){ v: 1, a: 2 }.a",
                           "C(T){ v: 1, b: 1 } .a = C(T){ v: 1, b: 1 }.b",
                           "C(i32){ v: 2 } .a = C(T){ v: 1, b: 1 }.b",
                           "C(i32){ v: 2 } .b = C(T){ v: 1, a: 2 }.a"}));
  ASSERT_EQ(w.ctx().FieldDefaultOwner.size(), 1u);
  EXPECT_EQ(w.ctx().FieldDefaultOwner.begin()->second, w.instance("C"));
  // Their values are only folded when they can be: the cycle leaves them unknown, silently.
  EXPECT_TRUE(w.ctx().Diagnostics.empty());
}

// A default that makes an instance of its own type with a larger argument records a new owner
// each time one is typed: the walk cuts the compile-time recursion, and the owners' rounds
// stop at the same depth.
TEST(FieldDefaults, DefaultsThatGrowTheirOwnTypeEnd) {
  Walked w(R"(fn G(known T: type) type {
  return struct { v: i32, g: i32 = mk(*T) }
}
fn mk(known T: type) i32 {
  con x = G(T){ v: 1 }
  return 1
}
fn main() {
  con c = G(i32){ v: 2 }
}
)");
  Rows diags;
  for (auto* d : w.ctx().Diagnostics) diags.push_back(std::string(d->Op()) + ": " + d->Message());
  EXPECT_EQ(diags, (Rows{"knownRecursion: known evaluation of \"mk\" recurses on itself"}));
  // The walk's 256 nested entries, and as many rounds of owners after it.
  EXPECT_GT(w.ctx().FieldDefaultOwner.size(), 256u);
  EXPECT_LE(w.ctx().FieldDefaultOwner.size(), 2 * 256u + 2);
}

TEST(FieldDefaults, AnOwnedDefaultOfTheWrongTypeIsReportedOnce) {
  testsupport::CheckFixtureFile(testsupport::SourceDir() +
                                    "/tests/solver/catchdef_data/default_not_assignable.osk",
                                "solver");
}

}  // namespace
}  // namespace osk::solver
