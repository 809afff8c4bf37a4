// Pointer stability over whole programs: which returned values are recorded as not pointing
// into their function's frame, and which closures are reported for capturing a pointer that
// may not outlive the defining frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyses_util.h"

namespace osk::solver {
namespace {

using testing::Analysed;
using V = std::vector<std::string>;

// Every returned value of the main file as "<function>: <text> stable|unstable", in source
// order.
V returns(const Analysed& p) {
  // Values come out as an outer return before any return nested inside it, so a return whose
  // expression holds another return, as in a catch block, gives two rows under the same function
  // name.
  V out;
  ast::File* f = testsupport::FileByKey(p.ctx(), "main.osk");
  for (ast::Decl d : f->Decls) {
    auto* vd = ast::As<ast::ValueDecl>(d);
    // Structs fail the cast and are skipped. Methods are value declarations like plain functions,
    // so they are listed under their bare name, without the receiver type.
    if (vd == nullptr || !vd->Value) continue;
    ast::EachNode(vd->Value.get(), [&](ast::Node* n) {
      auto* r = ast::As<ast::ReturnStmt>(n);
      // A bare return has no expression to look up and gives no row.
      if (r == nullptr || !r->Value) return;
      // The verdict is plain set membership by expression node: an expression that was never
      // recorded reads as unstable, so a missing entry and a negative verdict look the same here.
      out.push_back(std::string(vd->Name) + ": " + p.text(r->Value.get()) +
                    (p.ctx().StableExprs.contains(r->Value.get()) ? " stable" : " unstable"));
    });
  }
  return out;
}

// Provenance starts at what an address is taken of and passes through bindings, offsets and calls.
// A call's verdict depends on which parameters the callee hands back, not on the callee's name or
// on all of its arguments.
TEST(Stability, AddressesParametersAndCalls) {
  Analysed p(R"(
struct S { x: i32, p: *con i32 }
mut g: i32 = 0
fn localAddr() *con i32 { con x: i32 = 1; return &x }
fn paramAddr(n: i32) *con i32 { return &n }
fn globalAddr() *con i32 { return &g }
fn param(p: *con i32) *con i32 { return p }
fn fieldThrough(s: *con S) *con i32 { return &s.x }
fn offset(p: [*con]i32) [*con]i32 { return p + 1 }
fn localElem() *con i32 { con a = [2]i32[1, 2]; return &a[0] }
fn elemThrough(a: [*con]i32) *con i32 { return &a[1] }
fn deref(pp: *con *con i32) *con i32 { return *pp }
fn plain(p: *con i32) i32 { return 1 }
fn first(a: *con i32, b: *con i32) *con i32 { return a }
fn viaFirst(p: *con i32) *con i32 { con x: i32 = 1; return first(p, &x) }
fn viaSecond(p: *con i32) *con i32 { con x: i32 = 1; return first(&x, p) }
fn viaLocal() *con i32 { return localAddr() }
fn chain(p: *con i32) *con i32 { con a = p; con b = a; return b }
fn marked() *con i32 {
  :<markStablePtr()
  con q = localAddr()
  return q
}
export fn main() { }
)");
  // A parameter's own slot belongs to the frame, so &n is unstable while the pointer p passed in
  // is stable. Loading a pointer through pp gives no known origin and counts as unstable. An i32
  // such as 1 is recorded as stable. In viaFirst, first returns only a, so p decides and &x is
  // ignored; viaSecond swaps them and fails. The directive in marked overrides the verdict of
  // localAddr().
  EXPECT_EQ(returns(p), (V{
                            "localAddr: &x unstable",
                            "paramAddr: &n unstable",
                            "globalAddr: &g stable",
                            "param: p stable",
                            "fieldThrough: &s.x stable",
                            "offset: p + 1 stable",
                            "localElem: &a[0] unstable",
                            "elemThrough: &a[1] stable",
                            "deref: *pp unstable",
                            "plain: 1 stable",
                            "first: a stable",
                            "viaFirst: first(p, &x) stable",
                            "viaSecond: first(&x, p) unstable",
                            "viaLocal: localAddr() unstable",
                            "chain: b stable",
                            "marked: q stable",
                        }));
}

// Arguments must be matched to parameters, not to raw call positions. Parameter a is call argument
// 0 in b.first(p, &x) but argument 1 in b.first(i32, p, &x); an off-by-one would take the verdict
// from c or from the type argument.
TEST(Stability, ArgumentsOfMethodsWithCompileTimeParameters) {
  // The type argument written or left to inference: the pointer arguments stand at different
  // positions of the call.
  Analysed p(R"(
struct Box { v: i32 }
fn (b: Box) first(known T: type, a: *con T, c: *con T) *con T { return a }
fn inferred(b: Box, p: *con i32) *con i32 { con x: i32 = 1; return b.first(p, &x) }
fn inferredLocal(b: Box, p: *con i32) *con i32 { con x: i32 = 1; return b.first(&x, p) }
fn written(b: Box, p: *con i32) *con i32 { con x: i32 = 1; return b.first(i32, p, &x) }
fn writtenLocal(b: Box, p: *con i32) *con i32 { con x: i32 = 1; return b.first(i32, &x, p) }
export fn main() { }
)");
  EXPECT_EQ(returns(p), (V{
                            "first: a stable",
                            "inferred: b.first(p, &x) stable",
                            "inferredLocal: b.first(&x, p) unstable",
                            "written: b.first(i32, p, &x) stable",
                            "writtenLocal: b.first(i32, &x, p) unstable",
                        }));
}

// With a pointer receiver, b.inner() on a value passes &b implicitly, so the place where b lives
// decides. A local or a by-value parameter lives in the frame, a global does not, and a receiver
// that is already a pointer is passed on as it is.
TEST(Stability, APointerReceiverCalledOnAValueGetsItsAddress) {
  Analysed p(R"(
struct Box { v: i32 }
mut global = Box{ v: 2 }
fn (b: *con Box) inner() *con i32 { return &b.v }
fn local() *con i32 { con b = Box{ v: 1 }; return b.inner() }
fn param(b: Box) *con i32 { return b.inner() }
fn pointer(b: *con Box) *con i32 { return b.inner() }
fn viaGlobal() *con i32 { return global.inner() }
export fn main() { }
)");
  EXPECT_EQ(returns(p), (V{
                            "inner: &b.v stable",
                            "local: b.inner() unstable",
                            "param: b.inner() unstable",
                            "pointer: b.inner() stable",
                            "viaGlobal: global.inner() stable",
                        }));
}

// A mut binding joins its initial value with every assignment, whatever the control flow: in
// reassigned, q starts as &g, but the conditional q = &x is enough to make it unstable. Moving q
// with += keeps the provenance of p.
TEST(Stability, AMutBindingHoldsWhatIsAssignedToIt) {
  Analysed p(R"(
mut g: i32 = 0
fn reassigned(c: bool) *con i32 { con x: i32 = 1; mut q: *con i32 = &g; if c { q = &x }; return q }
fn kept(c: bool, p: *con i32) *con i32 { mut q: *con i32 = &g; if c { q = p }; return q }
fn offset(p: [*con]i32) [*con]i32 { mut q = p; q += 1; return q }
export fn main() { }
)");
  EXPECT_EQ(returns(p), (V{
                            "reassigned: q unstable",
                            "kept: q stable",
                            "offset: q stable",
                        }));
}

// A call that leads back to a function still being judged must not count against it; otherwise
// self could not be stable although p is the only pointer that enters it. In bad, &x enters from
// outside the recursion, so the function is unstable and so is its own call bad(n - 1), even
// though that return comes first in the source.
TEST(Stability, RecursionEndsWithAnOptimisticVerdict) {
  Analysed p(R"(
fn ping(p: *con i32, n: i32) *con i32 { if n > 0 { return pong(p, n - 1) }; return p }
fn pong(p: *con i32, n: i32) *con i32 { return ping(p, n) }
fn self(p: *con i32, n: i32) *con i32 { if n > 0 { return self(p, n - 1) }; return p }
fn bad(n: i32) *con i32 { con x: i32 = 1; if n > 0 { return bad(n - 1) }; return &x }
export fn main() { }
)");
  EXPECT_EQ(returns(p), (V{
                            "ping: pong(p, n - 1) stable",
                            "ping: p stable",
                            "pong: ping(p, n) stable",
                            "self: self(p, n - 1) stable",
                            "self: p stable",
                            "bad: bad(n - 1) unstable",
                            "bad: &x unstable",
                        }));
}

// The binder q takes the provenance of the optional p it is matched against. The two rows of opt
// differ because the verdict belongs to each returned expression, not to the function as a whole.
TEST(Stability, PatternBindersTakeTheirSubjectsProvenance) {
  Analysed p(R"(
fn opt(p: ?*con i32) *con i32 {
  if Some(q) = p { return q }
  con x: i32 = 1
  con r = &x
  return r
}
fn loop(a: [*con]i32, n: i32) i32 { for i in 0..n { return i }; return 0 }
export fn main() { }
)");
  EXPECT_EQ(returns(p), (V{
                            "opt: q stable",
                            "opt: r unstable",
                            "loop: i stable",
                            "loop: 0 stable",
                        }));
}

// The result of a catch is either the unwrapped success value or what the handler yields, so both
// must be stable. A handler block yields its last expression.
TEST(Stability, ACatchJoinsWhatItsFailureYields) {
  Analysed p(R"(
mut g: i32 = 0
fn value(o: ?*con i32) *con i32 { con x: i32 = 1; return o catch &x }
fn block(o: ?*con i32) *con i32 { con x: i32 = 1; return o catch { &x } }
fn blockGlobal(o: ?*con i32) *con i32 { return o catch { &g } }
fn blockReturns(o: ?*con i32) *con i32 { return o catch { return &g } }
fn propagates(o: ?*con i32) ?*con i32 { con q = try o; return Some(q) }
export fn main() { }
)");
  // In blockReturns the handler leaves the function and yields nothing to the catch, so only o
  // counts for the outer return; its inner &g is judged as a return of its own.
  EXPECT_EQ(returns(p), (V{
                            "value: o catch &x unstable",
                            "block: o catch { &x } unstable",
                            "blockGlobal: o catch { &g } stable",
                            "blockReturns: o catch { return &g } stable",
                            "blockReturns: &g stable",
                            "propagates: Some(q) stable",
                        }));
}

// A report needs both an unstable captured pointer and a closure that may leave the frame, by
// being returned or passed to another function. In calledOnly the closure is only called locally,
// param captures a stable pointer, and value captures an i32, so none of these is reported.
TEST(Stability, ClosureCapturesOfUnstablePointers) {
  Analysed p(R"(
fn escapes() fn() i32 {
  con x: i32 = 1
  con p = &x
  return () i32 => *p
}
fn calledOnly() i32 {
  con x: i32 = 1
  con p = &x
  con f = () i32 => *p
  return f()
}
fn passedOn(g: fn(fn() i32) i32) i32 {
  con x: i32 = 1
  con p = &x
  con f = () i32 => *p
  return g(f)
}
fn param(q: *con i32) fn() i32 { return () i32 => *q }
fn value() fn() i32 { con x: i32 = 1; return () i32 => x }
export fn main() { }
)");
  EXPECT_EQ(p.diags(),
            (V{
                "main.osk:5:21+1 capturedUnstablePointer: closure captures \"p\", whose "
                "pointer may not outlive the defining frame; capture a stable pointer "
                "instead",
                "  = binding declared here @ main.osk:4:7+1",
                "main.osk:16:22+1 capturedUnstablePointer: closure captures \"p\", whose "
                "pointer may not outlive the defining frame; capture a stable pointer "
                "instead",
                "  = binding declared here @ main.osk:15:7+1",
            }));
}

TEST(Stability, BindingsThatReachThemselvesEnd) {
  // Name resolution never lets a binding's value name the binding itself; the guard against it
  // is tested by pointing the use q in a's value at b, whose value names a. A cycle adds
  // nothing to a provenance: what enters it from outside decides.
  Analysed p(R"(
fn second(a: *con i32, b: *con i32) *con i32 { return b }
fn calm(q: *con i32) *con i32 { con a = q; con b = a; return b }
fn wild(q: *con i32) *con i32 { con x: i32 = 1; con a = second(q, &x); con b = a; return b }
export fn main() { }
)");
  transform::Context& c = p.ctx();
  // Both functions get the same rewiring, so the only difference left between them is the &x that
  // enters the binding a in wild.
  for (std::string_view fn : {"calm", "wild"}) {
    ast::ValueDecl* a = nullptr;
    ast::ValueDecl* b = nullptr;
    ast::Ident* q = nullptr;
    ast::EachNode(testsupport::FileByKey(c, "main.osk"), [&](ast::Node* n) {
      if (auto* vd = ast::As<ast::ValueDecl>(n); vd != nullptr && vd->Name == fn) {
        ast::EachNode(vd->Value.get(), [&](ast::Node* m) {
          if (auto* d = ast::As<ast::ValueDecl>(m); d != nullptr && d->Name == "a") a = d;
          if (auto* d = ast::As<ast::ValueDecl>(m); d != nullptr && d->Name == "b") b = d;
          // Requiring a to be found first skips any earlier q, so the identifier taken is the one
          // in a's value: the whole value in calm, the first argument of second in wild.
          if (auto* id = ast::As<ast::Ident>(m);
              id != nullptr && id->Name == "q" && q == nullptr && a != nullptr)
            q = id;
        });
      }
    });
    ASSERT_TRUE(a != nullptr && b != nullptr && q != nullptr) << fn;
    ast::Ident* useOfA = ast::As<ast::Ident>(b->Value);
    ASSERT_NE(useOfA, nullptr);
    // The cycle needs both edges. This checks that b's value really resolves to a; redirecting q
    // then adds the edge from a back to b.
    transform::Symbol* symA = c.Symbols.Of.at(useOfA);
    ASSERT_EQ(symA->Decl, a);
    // A fresh symbol is enough to stand for b, as its declaration is what leads on to b's value.
    transform::Symbol* symB =
        c.NewSymbol(transform::Symbol{.Name = "b", .Kind = transform::SymLocal, .Decl = b});
    c.Symbols.Of[q] = symB;
  }
  // Building the fixture already recorded verdicts for the unchanged program. They must go before
  // the second run, or b would still read as stable from the first one.
  c.StableExprs.clear();
  p.a->recordStability();
  // In calm nothing but the cycle feeds a and b, so no unstable source is found. In wild, second
  // returns its second parameter, so &x reaches a and through it b.
  EXPECT_EQ(returns(p), (V{
                            "second: b stable",
                            "calm: b stable",
                            "wild: b unstable",
                        }));
}

TEST(Stability, LongChainsDoNotRecurseOnTheHost) {
  // Ten thousand bindings, each the previous one, and a thousand functions, each returning
  // the next one's result: followed on the analysis's own stack.
  constexpr int kBindings = 10'000;
  constexpr int kFns = 1'000;
  std::string src = "fn chain(p: *con i32) *con i32 {\n  con b0 = p\n";
  // Starts at 1 because b0 is already bound to p above; the last binding is b9999, and its verdict
  // needs the whole chain back to p.
  for (int i = 1; i < kBindings; ++i)
    src += "  con b" + std::to_string(i) + " = b" + std::to_string(i - 1) + "\n";
  src += "  return b" + std::to_string(kBindings - 1) + "\n}\n";
  for (int i = 0; i < kFns; ++i) {
    src += "fn f" + std::to_string(i) + "(p: *con i32) *con i32 { return ";
    // Each function calls one declared after it, so f0 depends on all the others and only the
    // last, f999, returns p directly.
    src += i + 1 < kFns ? "f" + std::to_string(i + 1) + "(p)" : "p";
    src += " }\n";
  }
  src += "export fn main() { }\n";
  Analysed p(src);
  V got = returns(p);
  // One return from chain and one from each of the thousand functions, 1001 in all. It is asserted
  // so that the element accesses below stay in range.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kFns + 1));
  EXPECT_EQ(got.front(), "chain: b" + std::to_string(kBindings - 1) + " stable");
  EXPECT_EQ(got[1], "f0: f1(p) stable");
  EXPECT_EQ(got.back(), "f" + std::to_string(kFns - 1) + ": p stable");
}

}  // namespace
}  // namespace osk::solver
