// The write-back's checks of types over whole programs: self-containing structs and enums,
// closures that capture a function value of their own signature, run-time array lengths in
// signatures and bindings; and the methods that let their receiver escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "analyses_util.h"
#include "transform/diag_kinds.h"

namespace osk::solver {
namespace {

using testing::Analysed;
using V = std::vector<std::string>;

std::string recursive(std::string_view loc, std::string_view type) {
  return std::string(loc) + " recursiveValueType: type " + std::string(type) +
         " contains itself by value, so it has no finite size; recursion needs indirection (a "
         "pointer field such as `?*con " +
         std::string(type) + "`)";
}

TEST(RecursiveValueTypes, ReportedOnceAtTheFirstOffendingMember) {
  Analysed p(R"(
struct Self { a: i32, me: Self, again: Self }
struct InArray { xs: [2]InArray }
struct InTuple { t: (i32, InTuple) }
struct InUnion { u: i32 | InUnion }
struct ByPointer { next: *con ByPointer, all: [*con]ByPointer }
struct A { b: B }
struct B { a: A }
enum E { Leaf, One(E), Two(i32, E) }
enum Fine { Leaf, Node(*con Fine) }
fn use(a: Self, b: InArray, c: InTuple, d: InUnion, e: ByPointer, f: A, g: E, h: Fine) { }
export fn main() { }
)");
  V got = p.diags();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{
                     recursive("main.osk:2:27+4", "Self"),
                     recursive("main.osk:3:22+10", "InArray"),
                     recursive("main.osk:4:21+14", "InTuple"),
                     recursive("main.osk:5:21+13", "InUnion"),
                     recursive("main.osk:7:15+1", "A"),
                     recursive("main.osk:8:15+1", "B"),
                     recursive("main.osk:9:20+1", "E"),
                 }));
}

TEST(RecursiveValueTypes, ReportedInTheDeclaringFile) {
  Analysed p(R"(
import { Loop } from "./types.osk"
fn use(l: *con Loop) { }
export fn main() { }
// --- types.osk
export struct Loop {
  n: i32,
  inner: Loop,
}
)");
  EXPECT_EQ(p.diags(), (V{recursive("types.osk:3:10+4", "Loop")}));
}

// The reports against their definition: a struct is reported exactly when a member reaches
// it by value (a walk from each member, valueReaches), at the first such member.
TEST(RecursiveValueTypes, MatchTheirDefinitionOnRandomPrograms) {
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  const auto next = [&](std::uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  for (int round = 0; round < 8; ++round) {
    constexpr int kTypes = 24;
    std::string src;
    for (int t = 0; t < kTypes; ++t) {
      src += "struct S" + std::to_string(t) + " {";
      const std::uint64_t fields = 1 + next(3);
      for (std::uint64_t f = 0; f < fields; ++f) {
        const std::string other = "S" + std::to_string(next(kTypes));
        const std::string forms[] = {
            "i32", other, "*con " + other, "[2]" + other, "(i32, " + other + ")", "?*con " + other,
            other};
        src += std::string(f > 0 ? "," : "") + " f" + std::to_string(f) + ": " + forms[next(7)];
      }
      src += " }\n";
    }
    src += "fn use(";
    for (int t = 0; t < kTypes; ++t)
      src += (t > 0 ? ", " : "") + std::string("a") + std::to_string(t) + ": *con S" +
             std::to_string(t);
    src += ") { }\nexport fn main() { }\n";
    Analysed p(src);
    ASSERT_NE(p.a, nullptr);
    V want;
    for (const auto& [t, spec] : p.a->content) {
      const auto* st = p.ctx().Pool.Get(t).As<intern::StructType>();
      if (st == nullptr) continue;
      for (std::size_t i = 0; i < st->Fields.size(); ++i) {
        std::unordered_set<Index> seen;
        if (!p.a->valueReaches(st->Fields[i].Type, t, seen)) continue;
        want.push_back(std::to_string(spec.fields[i].Type->Span.Start) + " " +
                       p.a->typeSourceName(t));
        break;
      }
    }
    V got;
    for (const transform::Diagnostic* d : p.ctx().Diagnostics) {
      if (d->Op() == "recursiveValueType")
        got.push_back(std::to_string(d->DiagSpan().Start) + " " +
                      static_cast<const transform::RecursiveValueType*>(d)->Type);
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << src;
  }
}

TEST(RecursiveValueTypes, LongChainsAndLongCycles) {
  // Three thousand structs in one by-value cycle, and three thousand in a chain that ends: each
  // of the first is reported, none of the second.
  constexpr int kTypes = 3000;
  std::string src;
  for (int i = 0; i < kTypes; ++i) {
    src += "struct C" + std::to_string(i) + " { n: i32, c: C" + std::to_string((i + 1) % kTypes) +
           " }\n";
    src += "struct T" + std::to_string(i) + " { n: i32" +
           (i > 0 ? ", t: T" + std::to_string(i - 1) : std::string()) + " }\n";
  }
  src += "fn use(c: *con C0, t: T" + std::to_string(kTypes - 1) + ") { }\nexport fn main() { }\n";
  Analysed p(src);
  std::size_t cycle = 0;
  std::size_t chain = 0;
  for (const std::string& d : p.diags()) {
    if (d.find("type C") != std::string::npos) ++cycle;
    if (d.find("type T") != std::string::npos) ++chain;
  }
  EXPECT_EQ(cycle, static_cast<std::size_t>(kTypes));
  EXPECT_EQ(chain, 0u);
}

std::string ownSig(std::string_view loc, std::string_view name) {
  return std::string(loc) + " capturedOwnSignature: closure captures \"" + std::string(name) +
         "\", a fn value of the closure's own signature, so the closure value has no finite "
         "size; recursion through a fn value needs indirection (capture a stable pointer to it "
         "instead)";
}

TEST(ClosureSelfCapture, FunctionValuesOfTheClosuresSignature) {
  Analysed p(R"(
fn direct(g: fn(i32) i32) fn(i32) i32 { return (x: i32) i32 => g(x) }
fn pointer(g: *con fn(i32) i32) fn(i32) i32 { return (x: i32) i32 => x }
fn other(g: fn(u8) u8) fn(i32) i32 { return (x: i32) i32 => x + 1 }
fn tupled(g: (i32, fn(i32) i32)) fn(i32) i32 { return (x: i32) i32 => g.1(x) }
export fn main() { }
)");
  EXPECT_EQ(p.diags(), (V{
                           ownSig("main.osk:2:64+1", "g"),
                           ownSig("main.osk:5:71+1", "g"),
                       }));
}

TEST(ClosureSelfCapture, ThroughClosuresOfAnotherSignature) {
  // h holds a fn(u8) u8, and some closure of that signature holds a fn(i32) i32 in its
  // environment: a closure of fn(i32) i32 capturing h may hold itself.
  Analysed p(R"(
fn make(g: fn(i32) i32) fn(u8) u8 { return (y: u8) u8 => { con r = g(1); y } }
fn outer(h: fn(u8) u8) fn(i32) i32 { return (x: i32) i32 => { con r = h(1); x } }
export fn main() { }
)");
  EXPECT_EQ(p.diags(), (V{
                           ownSig("main.osk:2:68+1", "g"),
                           ownSig("main.osk:3:71+1", "h"),
                       }));
}

TEST(ClosureSelfCapture, InstancesClosuresReportOncePerCapture) {
  // Each instance has the closure of its own; both hold a g of their own signature, at one
  // capture span, reported once.
  Analysed p(R"(
fn gen(known T: type, g: fn(T) T) fn(T) T { return (x: T) T => g(x) }
fn one(g: fn(i32) i32) fn(i32) i32 { return gen(i32, g) }
fn two(g: fn(u8) u8) fn(u8) u8 { return gen(u8, g) }
export fn main(a: fn(i32) i32, b: fn(u8) u8) { one(a); two(b) }
)");
  std::size_t instanceClosures = 0;
  for (const auto& [key, inst] : p.ctx().Monomorphs) instanceClosures += inst->Closures.size();
  EXPECT_EQ(instanceClosures, 2u);
  EXPECT_EQ(p.diags(), (V{ownSig("main.osk:2:64+1", "g")}));
}

TEST(ReceiverEscapes, WritesAddressesAndMethodCalls) {
  Analysed p(R"(
struct P { x: i32 }
fn (self: *mut P) assigns() { self.x = 1 }
fn (self: *mut P) takesAddress() *mut i32 { return &self.x }
fn (self: *con P) reads() i32 { return self.x }
fn (self: *con P) callsMethod() i32 { return self.reads() }
fn (self: *mut P) inClosure() { con f = () => { self.x = 2 }; f() }
fn (self: *con P) shadowed() i32 { mut self2: i32 = 0; self2 = 1; return self.x + self2 }
export fn main() { }
)");
  V got;  // the standard packages' methods are judged too; only this file's are listed
  for (const ast::ArrowExpr* a : p.ctx().ReceiverEscapes) {
    if (p.ctx().FileOfNode(a) == testsupport::FileByKey(p.ctx(), "main.osk"))
      got.emplace_back(a->DeclName);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{"assigns", "callsMethod", "inClosure", "takesAddress"}));
}

std::string runtimeLen(std::string_view loc) {
  return std::string(loc) +
         " runtimeArrayLength: array length here is a runtime value; a return, parameter, or "
         "binding type needs a compile-time-known length";
}

TEST(RuntimeLengthArrays, SignaturesAndBindings) {
  // A length read from a run-time parameter or a mutable global is a run-time value. A function
  // with a compile-time parameter is left out, nested functions included.
  Analysed p(R"(
import { Holder } from "./holder.osk"
mut len: i32 = 4
fn param(n: i32, a: [len]i32, b: [n]u8) { }
fn ret(a: *con [len]i32) [len]i32 { return *a }
fn fixed(known n: i32, a: [n]i32) { con inner = (b: [len]u8) => 1 }
fn pointer(a: *con [len]i32) { }
fn holder(h: Holder) u8 { return h.data[0] }
fn binding(p: *con [len]u8) { con a: [len]u8 = *p }
export fn main() { }
// --- holder.osk
mut size: i32 = 4
export struct Holder {
  data: [size]u8,
}
type Alias = [size]u8
)");
  V got = p.diags();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{
                     runtimeLen("holder.osk:3:10+4"),
                     runtimeLen("main.osk:4:22+3"),
                     runtimeLen("main.osk:4:35+1"),
                     runtimeLen("main.osk:5:27+3"),
                     runtimeLen("main.osk:9:39+3"),
                 }));
}

}  // namespace
}  // namespace osk::solver
