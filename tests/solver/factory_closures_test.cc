// Concrete closure types of factory functions: every function that returns closures of one
// signature records the one with the widest captured environment, traced through calls of
// other factories and through the bindings it returns; sweeps repeat until nothing is added.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catchdef_util.h"

namespace osk::solver {
namespace {

using testing::Walked;

// The recorded closure of each top-level function of main.osk: its environment struct and
// size, or "none".
std::map<std::string, std::string> recorded(const Walked& w) {
  std::map<std::string, std::string> out;
  for (ast::Decl d : w.ctx().Entry->Decls) {
    auto* v = ast::As<ast::ValueDecl>(d);
    auto* arrow = v != nullptr ? ast::As<ast::ArrowExpr>(v->Value) : nullptr;
    if (arrow == nullptr || v->Name == "main") continue;
    auto it = w.ctx().FnConcreteReturn.find(arrow);
    if (it == w.ctx().FnConcreteReturn.end()) {
      out[std::string(v->Name)] = "none";
      continue;
    }
    const auto* ct = w.ctx().Pool.Get(it->second).As<intern::ClosureType>();
    out[std::string(v->Name)] =
        ct == nullptr
            ? "not a closure"
            : w.fmt(ct->Env) + " " +
                  std::to_string(ct->Env != Index{} ? transform::ValueSize(&w.ctx(), ct->Env) : 0);
  }
  return out;
}

TEST(FactoryClosures, TheWidestClosureOfOneSignature) {
  Walked w(R"(fn one(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn wide(k: i64, j: i64, c: bool) fn(i32) i64 {
  if c { return (x: i32) i64 => k }
  return (x: i32) i64 => k + j
}
fn tie(k: i64, d: f64, c: bool) fn(i32) i64 {
  if c { return (x: i32) i64 => k }
  return (x: i32) i64 => i64(d)
}
fn unlike(k: i64, c: bool) fn(i32) i64 {
  if c { return (x: i32) i64 => k }
  return (x: i32, y: i32) i64 => k
}
fn nested(k: i64) fn(i32) i64 {
  con g = () i32 => { return 1 }
  return (x: i32) i64 => k
}
fn bare(k: i64, c: bool) fn(i32) i64 {
  if c { return }
  return (x: i32) i64 => k
}
fn plain() fn(i32) i64 {
  return one(1)
}
fn notClosures(c: bool) i32 {
  return 1
}
fn main() {}
)");
  const std::map<std::string, std::string> want = {
      {"one", "struct { k: i64 } 8"},
      // The 16-byte environment wins; of equal ones the first returned.
      {"wide", "struct { k: i64; j: i64 } 16"},
      {"tie", "struct { k: i64 } 8"},
      // Closures of two signatures: nothing.
      {"unlike", "none"},
      // Returns of a nested closure are its own; a bare return is passed over.
      {"nested", "struct { k: i64 } 8"},
      {"bare", "struct { k: i64 } 8"},
      // A call of another factory takes its entry.
      {"plain", "struct { k: i64 } 8"},
      {"notClosures", "none"},
  };
  EXPECT_EQ(recorded(w), want);
}

TEST(FactoryClosures, CallsAndBindingsAreFollowed) {
  Walked w(R"(fn early(k: i64) fn(i32) i64 {
  return later(k)
}
fn later(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn wide(k: i64, j: i64) fn(i32) i64 {
  return (x: i32) i64 => k + j
}
fn viaMut(k: i64) fn(i32) i64 {
  mut f: fn(i32) i64 = later(k)
  f = wide(k, k)
  return f
}
fn viaCon(k: i64) fn(i32) i64 {
  con f: fn(i32) i64 = later(k)
  return f
}
struct Fs { f: fn(i32) i64, g: fn(i32) i64 }
fn viaField(k: i64) fn(i32) i64 {
  con s = Fs{ f: later(k), g: wide(k, k) }
  return s.g
}
fn viaIndex(k: i64) fn(i32) i64 {
  mut fs: [2]fn(i32) i64 = [2]fn(i32) i64{ later(k), later(k) }
  fs[1] = wide(k, k)
  return fs[0]
}
fn main() {}
)");
  const std::map<std::string, std::string> want = {
      // Declared after its caller: the caller's entry comes with the next sweep.
      {"early", "struct { k: i64 } 8"},
      {"later", "struct { k: i64 } 8"},
      {"wide", "struct { k: i64; j: i64 } 16"},
      // A mut binding takes the widest closure stored into it; a con binding its value.
      {"viaMut", "struct { k: i64; j: i64 } 16"},
      {"viaCon", "struct { k: i64 } 8"},
      {"viaField", "struct { k: i64; j: i64 } 16"},
      {"viaIndex", "struct { k: i64; j: i64 } 16"},
  };
  EXPECT_EQ(recorded(w), want);
}

TEST(FactoryClosures, CyclesEndWithoutAnEntry) {
  Walked w(R"(fn ping(k: i64) fn(i32) i64 {
  return pong(k)
}
fn pong(k: i64) fn(i32) i64 {
  return ping(k)
}
fn swap(g: fn(i32) i64) fn(i32) i64 {
  mut a: fn(i32) i64 = g
  mut b: fn(i32) i64 = a
  a = b
  return b
}
fn one(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn half(k: i64) fn(i32) i64 {
  mut a: fn(i32) i64 = one(k)
  mut b: fn(i32) i64 = a
  a = b
  return b
}
fn main() {}
)");
  const std::map<std::string, std::string> want = {
      // Mutually recursive factories, and bindings stored into each other.
      {"ping", "none"},
      {"pong", "none"},
      {"swap", "none"},
      // The cycle ends the trace of one candidate; the others still count.
      {"one", "struct { k: i64 } 8"},
      {"half", "struct { k: i64 } 8"},
  };
  EXPECT_EQ(recorded(w), want);
}

// An environment too large to size (a capture of 4 GiB) gives the factory no entry, directly,
// through a binding or in a generic instance, and the compile goes on.
TEST(FactoryClosures, EnvironmentsWithoutASizeGiveNoEntry) {
  Walked w(R"(struct Big { a: [65536][65536]u8 }
fn big(b: Big, k: i64, c: bool) fn(i32) i64 {
  if c { return (x: i32) i64 => k }
  return (x: i32) i64 => i64(b.a[0][0])
}
fn viaMut(b: Big, k: i64) fn(i32) i64 {
  mut f: fn(i32) i64 = (x: i32) i64 => k
  f = (x: i32) i64 => i64(b.a[0][0])
  return f
}
fn gen(known T: type, v: T) fn(i32) T {
  return (x: i32) T => v
}
fn small(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn main() {
  con g = gen(Big, Big{})
}
)");
  ASSERT_NE(w.o.ctx, nullptr);
  const std::map<std::string, std::string> want = {
      {"big", "none"},
      {"viaMut", "none"},
      {"gen", "none"},
      {"small", "struct { k: i64 } 8"},
  };
  EXPECT_EQ(recorded(w), want);
  int instances = 0;
  for (const auto& [key, inst] : w.ctx().Monomorphs) {
    if (inst->Decl == nullptr || inst->Decl->Name != "gen") continue;
    ++instances;
    EXPECT_EQ(inst->ConcreteReturn, Index{});
  }
  EXPECT_EQ(instances, 1);
}

// A chain of con bindings each initialised from the one before is followed to its start, up to
// the trace's depth bound of 64 declarations.
TEST(FactoryClosures, LongChainsOfBindingsStopAtTheTraceBound) {
  const auto chain = [](std::string name, int n) {
    std::string body = "fn " + name + "(k: i64) fn(i32) i64 {\n  con b0: fn(i32) i64 = one(k)\n";
    for (int i = 1; i < n; ++i) {
      body += "  con b" + std::to_string(i) + ": fn(i32) i64 = b" + std::to_string(i - 1) + "\n";
    }
    return body + "  return b" + std::to_string(n - 1) + "\n}\n";
  };
  Walked w("fn one(k: i64) fn(i32) i64 {\n  return (x: i32) i64 => k\n}\n" + chain("short", 64) +
           chain("long", 65) + "fn main() {}\n");
  const std::map<std::string, std::string> want = {
      {"one", "struct { k: i64 } 8"}, {"short", "struct { k: i64 } 8"}, {"long", "none"}};
  EXPECT_EQ(recorded(w), want);
}

}  // namespace
}  // namespace osk::solver
