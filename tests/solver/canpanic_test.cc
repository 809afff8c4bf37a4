// The may-panic and frame-reading analysis over whole programs: which functions may panic
// (their own panic sites, what they call, their closures and instances) and which read the
// frame builtins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyses_util.h"

namespace osk::solver {
namespace {

using testing::Analysed;
using V = std::vector<std::string>;

TEST(CanPanic, SitesAndCallers) {
  Analysed p(R"(
fn direct() { panic "no" }
fn caller() { direct() }
fn callerOfCaller() i32 { caller(); return 1 }
fn quiet(n: i32) i32 { return n + 1 }
fn deferTop() { defer quiet(1) }
fn deferLoop(n: i32) { for i in 0..n { defer quiet(i) } }
fn deferWhile(c: bool) { for c { defer quiet(2) } }
fn viaClosure() { con f = () => { panic "closure" }; f() }
fn valueCall(g: fn(i32) i32) i32 { return g(1) }
export fn main() {
  callerOfCaller()
  deferTop()
  deferLoop(2)
  deferWhile(false)
  viaClosure()
  valueCall(quiet)
  quiet(3)
}
)");
  // valueCall may panic: it calls a function value in a program with a panic site elsewhere.
  // The local f is reached as a function of its own and carries its closure's panic too.
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic),
            (V{"caller", "callerOfCaller", "deferLoop", "deferWhile", "direct", "f", "main",
               "valueCall", "viaClosure"}));
  EXPECT_TRUE(p.ctx().ReadsFrame.empty());
}

TEST(CanPanic, NoPanicSiteMeansNothingPanics) {
  // Calls through function values and unresolved calls make nothing may-panic in a program
  // without any panic site.
  Analysed p(R"(
fn quiet(n: i32) i32 { return n + 1 }
fn valueCall(g: fn(i32) i32) i32 { return g(1) }
export fn main() { valueCall(quiet); defer quiet(1) }
)");
  EXPECT_TRUE(p.ctx().CanPanic.empty());
}

TEST(CanPanic, TrapsOfLoweringArePanicSites) {
  // A destructuring with a literal and a call no overload takes both trap at run time.
  Analysed p(R"(
struct P { x: i32, y: i32 }
enum A { A1, A2 }
enum B { B1, B2 }
fn over(a: A) i32 { return 1 }
fn over(b: B) i32 { return 2 }
fn chosen() i32 { return over(A.A1) }
fn unmatched() i32 { return over(7) }
fn local(p: P) i32 { con P{x: 1, y} = p; return y }
fn param(P{x: 1, y}: P) i32 { return y }
fn plain(P{x, y}: P) i32 { return x + y }
fn caller(p: P) i32 { return param(p) }
export fn main() {
  chosen(); unmatched(); local(P{x: 1, y: 2}); caller(P{x: 1, y: 2}); plain(P{x: 1, y: 2})
}
)");
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic),
            (V{"caller", "local", "main", "param", "unmatched"}));
}

TEST(CanPanic, CallsThatRunNoFunctionAddNothing) {
  // Conversions, enum variants and intrinsics other than the frame builtins, in a program with
  // a panic site elsewhere.
  Analysed p(R"(
import { argCount } from "@intrinsics"
enum E { A(i32), B }
fn conv(x: u8) i32 { return i32(x) }
fn variant() E { return A(1) }
fn optional() ?i32 { return Some(2) }
fn intrinsic() i32 { return argCount() }
fn boom() { panic "no" }
export fn main() { conv(1); variant(); optional(); intrinsic(); boom() }
)");
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic), (V{"boom", "main"}));
}

TEST(CanPanic, MutualRecursionReachesAFixpoint) {
  Analysed p(R"(
fn ping(n: i32) i32 { if n > 10 { panic "deep" }; return pong(n + 1) }
fn pong(n: i32) i32 { return ping(n + 1) }
fn outer() i32 { return pong(0) }
fn alone(n: i32) i32 { if n > 0 { return alone(n - 1) }; return 0 }
export fn main() { outer(); alone(3) }
)");
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic), (V{"main", "outer", "ping", "pong"}));
}

TEST(CanPanic, FrameReadingFollowsKnownEdgesOnly) {
  Analysed p(R"(
import { frameBase, frameCount, argCount } from "@intrinsics"
fn reads() i32 { return frameCount() }
fn base() { mut b = frameBase() }
fn caller() i32 { return reads() }
fn other() i32 { return argCount() }
fn viaValue(g: fn() i32) i32 { return g() }
export fn main() { caller(); base(); other(); viaValue(reads) }
)");
  EXPECT_EQ(Analysed::names(p.ctx().ReadsFrame), (V{"base", "caller", "main", "reads"}));
  EXPECT_TRUE(p.ctx().CanPanic.empty());
}

TEST(CanPanic, ArrayPointerIndexIsAPanicSite) {
  Analysed p(R"(
fn read(p: [*con]i32, i: usize) i32 { return p[i] }
fn write(p: [*mut]i32, i: usize) { p[i] = 1 }
fn array(a: [4]i32) i32 { return a[1] }
fn user(p: [*mut]i32, a: [4]i32) i32 { write(p, 0); return array(a) }
export fn main(p: [*mut]i32, a: [4]i32) { read(p, 1); user(p, a) }
)");
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic), (V{"main", "read", "user", "write"}));
}

TEST(CanPanic, AnIndexServedByAMethodIsChargedToTheMethod) {
  // The operator-method call that replaces an index stands in the substitute table; the calls
  // of calls() stand in for the synthesized ones.
  Analysed p(R"(
fn boom(i: i32) i32 { panic "no" }
fn fine(i: i32) i32 { return i }
fn calls() i32 { return boom(1) + fine(2) }
fn viaBoom(p: [*con]i32) i32 { return p[0] }
fn viaFine(p: [*con]i32) i32 { return p[1] }
export fn main(p: [*con]i32) { viaBoom(p); viaFine(p); calls() }
)");
  transform::Context& c = p.ctx();
  ast::File* f = testsupport::FileByKey(c, "main.osk");
  std::vector<ast::CallExpr*> calls;
  std::vector<ast::IndexExpr*> indexes;
  ast::EachNode(f, [&](ast::Node* n) {
    if (auto* call = ast::As<ast::CallExpr>(n);
        call != nullptr && p.text(call).ends_with(")") &&
        (p.text(call) == "boom(1)" || p.text(call) == "fine(2)"))
      calls.push_back(call);
    if (auto* x = ast::As<ast::IndexExpr>(n)) indexes.push_back(x);
  });
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(indexes.size(), 2u);
  // Without substitutes both index through an array pointer.
  EXPECT_EQ(Analysed::names(c.CanPanic), (V{"boom", "calls", "main", "viaBoom", "viaFine"}));
  c.IndexCallSubst[indexes[0]] = calls[0];
  c.IndexCallSubst[indexes[1]] = calls[1];
  p.a->recordCanPanic();
  EXPECT_EQ(Analysed::names(c.CanPanic), (V{"boom", "calls", "main", "viaBoom"}));
}

TEST(CanPanic, ACatchHandlerIsCalledByTheCatchingFunction) {
  // The handler of a `catch` runs through the call its rewrite makes; a replacement value or
  // block calls nothing of its own.
  Analysed p(R"(
error E { Bad "bad" }
fn get(n: i32) E!i32 { if n > 1 { return Err(E.Bad) }; return Ok(n) }
fn opt(n: i32) ?i32 { if n > 1 { return None }; return Some(n) }
fn onErr(e: E) i32 { panic "handled" }
fn onNone() i32 { panic "none" }
fn quiet(e: E) i32 { return 0 }
fn handled(n: i32) i32 { return get(n) catch onErr }
fn noneHandled(n: i32) i32 { return opt(n) catch onNone }
fn local(n: i32) i32 { con h = (e: E) i32 => { panic "local" }; return get(n) catch h }
fn viaValue(n: i32, h: fn(E) i32) i32 { return get(n) catch h }
fn calm(n: i32) i32 { return get(n) catch quiet }
fn replaced(n: i32) i32 { return get(n) catch 0 }
export fn main() {
  handled(1); noneHandled(1); local(1); viaValue(1, quiet); calm(1); replaced(1)
}
)");
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic),
            (V{"handled", "local", "main", "noneHandled", "onErr", "onNone", "viaValue"}));
}

TEST(CanPanic, DeadCodeDoesNotCount) {
  Analysed p(R"(
con debug = false
fn f(n: i32) {
  if debug { panic "dead" }
  if debug { for i in 0..n { } }
  for i in 0..n { defer g() }
}
fn g() { }
fn h() { if debug { panic "dead" } }
export fn main() { f(1); h() }
)");
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic), (V{"f", "main"}));
}

TEST(CanPanic, InstancesShareTheirDeclarationsVerdict) {
  // The panic sits in the body as an instance sees it; a closure of the instance is charged to
  // the generic declaration too.
  Analysed p(R"(
fn pick(known T: type, x: T, c: bool) T { if c { panic "no" }; return x }
fn wrap(known T: type, x: T) T { con f = (y: T) T => { for i in 0..2 { defer noop() }; y }; return f(x) }
fn noop() { }
fn user() i32 { return pick(i32, 1, false) }
export fn main() { user(); wrap(u8, 1) }
)");
  EXPECT_EQ(Analysed::names(p.ctx().CanPanic), (V{"f", "main", "pick", "user", "wrap"}));
}

}  // namespace
}  // namespace osk::solver
