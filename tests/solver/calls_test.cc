// Call typing over whole programs: the types of calls of every callee form, the intrinsics,
// callees that cannot be called, C interop types and twins (testdata/calls/, one program per
// file); and what typing keeps beside the types: the functions named by computed names, the
// report-once set of NotCallable, the types of C declarations and twins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solved_program.h"
#include "support/harness.h"
#include "transform/symbols.h"

namespace osk::solver {
namespace {

using testing::Solved;

TEST(CallFixtures, Testdata) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/solver/testdata/calls", "solver");
}

// The codes of the run's diagnostics, in report order.
std::vector<std::string> codes(const Solved& s) {
  std::vector<std::string> out;
  for (const transform::Diagnostic* d : s.ctx().Diagnostics) out.emplace_back(d->Op());
  return out;
}

// Only the calls that reach a function needing no instance are recorded, each with the
// declaration its name found.
TEST(DynCallee, RecordsTheFunctionsComputedNamesReach) {
  Solved s(R"(struct Names { a: [*con]u8, b: [*con]u8, c: [*con]u8, d: [*con]u8 }
con n = Names{ a: "plain", b: "withKnown", c: "missing", d: "Names" }
fn plain(a: i32) bool { return true }
fn withKnown(known k: i32) bool { return true }
mut a = [n.a](1)
mut b = [n.b](1)
mut c = [n.c](1)
mut d = [n.d](1)
mut again = [n.a](2)
)");
  ASSERT_NE(s.a, nullptr);
  std::vector<std::string> recorded;
  for (const char* call : {"[n.a](1)", "[n.b](1)", "[n.c](1)", "[n.d](1)", "[n.a](2)"}) {
    auto it = s.ctx().DynCallee.find(s.find<ast::CallExpr>(call));
    recorded.push_back(it == s.ctx().DynCallee.end() ? "-" : std::string(it->second->Name));
  }
  EXPECT_EQ(recorded, (std::vector<std::string>{"plain", "-", "-", "-", "plain"}));
  EXPECT_EQ(s.ctx().DynCallee.size(), 2u);
}

// A callee that cannot be called is reported once per span, in however many environments its
// call is typed.
TEST(NotCallable, OncePerCalleeSpanAcrossEnvironments) {
  Solved s("mut a = 1(2)\nmut b = 1(2)\n");
  ASSERT_NE(s.a, nullptr);
  EXPECT_EQ(codes(s), (std::vector<std::string>{"notCallable", "notCallable"}));
  auto* call = s.find<ast::CallExpr>("1(2)");
  const EnvID other = s.a->internEnv(Bindings{{"T", s.a->i32()}});
  const Step st = s.ask([&](Analyzer& a) { return a.needType(ast::Expr(call), other).Step(); });
  EXPECT_EQ(st.Status, sched::StatusFailed);
  EXPECT_EQ(codes(s).size(), 2u);
}

// A C declaration is typed once and keeps its type in its symbol; equal twins are one type; a
// C enum is the C int, which is not the language's i32.
TEST(CInterop, DeclarationTypesAndTwinsAreInternedOnce) {
  Solved s(R"(import { c } from "@c"
c_struct Point { x: c.int, y: i32 }
c_enum Color { red }
struct S { a: i32, p: *mut u8 }
fn f(a: c.Point, b: c.Point, d: c_struct(S), e: c_struct(S), g: c.Color) {}
)");
  ASSERT_NE(s.a, nullptr);
  ast::ArrowExpr* f = s.arrow("f");
  ASSERT_NE(f, nullptr);
  const auto type = [&](std::size_t i) { return s.resolved(f->Params[i].Type.get()); };
  EXPECT_NE(type(0), Index{});
  EXPECT_EQ(type(0), type(1));
  EXPECT_EQ(s.ctx().CNamespace->LookupLocal("Point")->Value, type(0));
  EXPECT_NE(type(2), Index{});
  EXPECT_EQ(type(2), type(3));
  EXPECT_EQ(s.fmt(type(2)), "struct { a: i32; p: *mut u8 }");
  EXPECT_EQ(type(4), s.ctx().CNamespace->LookupLocal("int")->Value);
  EXPECT_NE(type(4), s.a->i32());
  EXPECT_TRUE(codes(s).empty());
}

// A C struct that reaches itself behind a pointer is one handle, which its pointer fields lead
// back to, directly or through the struct they point at; two of equal fields stay apart. A C
// struct whose fields do not reach it is still its fields: equal to the twin of equal fields.
TEST(CInterop, StructsThatPointToThemselvesAreOneHandle) {
  Solved s(R"(import { c } from "@c"
c_struct Node { value: i32, next: *c_ptr c.Node }
c_struct Other { value: i32, next: *c_ptr c.Other }
c_struct Tree { left: *c_ptr c.Leaf, n: i32 }
c_struct Leaf { owner: *c_ptr c.Tree }
c_struct Plain { a: i32, p: *c_ptr c.Node }
struct S { a: i32, p: *c_ptr c.Node }
fn f(a: c.Node, b: c.Other, d: c.Tree, e: c.Plain, g: c_struct(S)) {}
)");
  ASSERT_NE(s.a, nullptr);
  ast::ArrowExpr* f = s.arrow("f");
  ASSERT_NE(f, nullptr);
  const auto type = [&](std::size_t i) { return s.resolved(f->Params[i].Type.get()); };
  // The element of field i of struct t, a C pointer.
  const auto target = [&](Index t, std::size_t i) {
    const auto* st = s.ctx().Pool.Get(t).As<intern::StructType>();
    if (st == nullptr || i >= st->Fields.size()) return Index{};
    const auto* p = s.ctx().Pool.Get(st->Fields[i].Type).As<intern::CPointerType>();
    return p != nullptr ? p->Elem : Index{};
  };
  const Index node = type(0);
  ASSERT_NE(node, Index{});
  EXPECT_EQ(target(node, 1), node);
  EXPECT_NE(type(1), node);
  EXPECT_EQ(target(type(1), 1), type(1));
  const Index leaf = target(type(2), 0);
  ASSERT_NE(leaf, Index{});
  EXPECT_EQ(target(leaf, 0), type(2));
  EXPECT_EQ(target(type(3), 1), node);
  EXPECT_EQ(type(3), type(4));
  EXPECT_EQ(s.fmt(node), "struct { value: i32; next: *c_ptr c.Node }");
  EXPECT_TRUE(codes(s).empty());
}

// Nested struct twins are derived on a stack of their own and once per struct: a chain of
// structs deeper than any host stack would take, and a lattice whose paths double at every
// level, whose one offending field at the bottom is reported once.
TEST(CInterop, NestedTwinsAreDerivedOncePerStruct) {
  constexpr int kChain = 20000;
  std::string chain = "fn f(a: c_struct(S0)) {}\n";
  for (int i = 0; i < kChain; ++i)
    chain += "struct S" + std::to_string(i) + " { n: i32, s: S" + std::to_string(i + 1) + " }\n";
  chain += "struct S" + std::to_string(kChain) + " { n: i32 }\n";
  Solved deep(chain);
  ASSERT_NE(deep.a, nullptr);
  EXPECT_NE(deep.resolved(deep.arrow("f")->Params[0].Type.get()), Index{});

  constexpr int kLattice = 64;
  std::string lattice = "fn f(a: c_struct(L0)) {}\n";
  for (int i = 0; i < kLattice; ++i) {
    const std::string next = "L" + std::to_string(i + 1);
    lattice += "struct L" + std::to_string(i) + " { a: " + next + ", b: " + next + " }\n";
  }
  lattice += "struct L" + std::to_string(kLattice) + " { bad: (i32, i32) }\n";
  Solved wide(lattice);
  ASSERT_NE(wide.a, nullptr);
  EXPECT_EQ(wide.resolved(wide.arrow("f")->Params[0].Type.get()), Index{});
  EXPECT_EQ(codes(wide), (std::vector<std::string>{"cTwinDerive"}));
}

// A twin's operand whose nested structs are met one at a time, each only once the one before
// it is answered (declared in a file seeded after the twin's): each resume of the twin goes on
// where the last one stopped, so the chain is walked once, not again from its head.
TEST(CInterop, TwinOfAChainInALaterFileWalksItOnce) {
  constexpr int kChain = 20000;
  std::string structs;
  for (int i = 0; i < kChain; ++i)
    structs += "struct S" + std::to_string(i) + " { n: i32, s: S" + std::to_string(i + 1) + " }\n";
  structs += "struct S" + std::to_string(kChain) + " { n: i32, bad: (i32, i32) }\n";
  Solved s("import { S0 } from \"./chain\"\nfn f(a: c_struct(S0)) {}\n// --- chain.osk\nexport " +
           structs);
  ASSERT_NE(s.a, nullptr);
  EXPECT_EQ(s.resolved(s.arrow("f")->Params[0].Type.get()), Index{});
  EXPECT_EQ(codes(s), (std::vector<std::string>{"cTwinDerive"}));
}

// Casts between C pointers, optionals of pointers and integers get their kind recorded when
// the elements fit (the source side's element first); other casts get none. An argument typed
// only later is waited for.
TEST(OptionalCasts, KindsRecordedWhereTheElementsFit) {
  Solved s(R"(import { c } from "@c"
enum Plain { A, B }
enum Loaded { A, B(i32) }
fn casts(cp: *c_ptr u8, ci: *c_ptr c.int, o: ?*mut u8, oi: ?*con i32, p: *mut u8, n: u64) {
  con a = ?*mut u8(cp)
  con b = ?*mut u8(ci)
  con d = ?*con i32(ci)
  con e = *c_ptr u8(o)
  con g = *c_ptr c.int(oi)
  con h = *c_ptr u8(oi)
  con i = *c_ptr u8(p)
  con j = ?Plain(n)
  con k = ?Plain(later())
  con l = ?Plain(true)
  con m = ?Loaded(n)
  con q = ?*mut u8(cp, cp)
}
fn later() i8 { return 1 }
)");
  ASSERT_NE(s.a, nullptr);
  std::vector<int> kinds;
  for (const char* call : {"?*mut u8(cp)", "?*mut u8(ci)", "?*con i32(ci)", "*c_ptr u8(o)",
                           "*c_ptr c.int(oi)", "*c_ptr u8(oi)", "*c_ptr u8(p)", "?Plain(n)",
                           "?Plain(later())", "?Plain(true)", "?Loaded(n)", "?*mut u8(cp, cp)"}) {
    auto it = s.ctx().OptionalCasts.find(s.find<ast::CallExpr>(call));
    kinds.push_back(it == s.ctx().OptionalCasts.end() ? 0 : it->second);
  }
  EXPECT_EQ(kinds, (std::vector<int>{1, 0, 1, 2, 2, 0, 0, 3, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace osk::solver
