// Witnesses recorded while the solver pass processes frames: a value converted to an expected
// interface, or a concrete receiver of a method declared on an interface, gets the table of the
// methods implementing the interface (all or nothing), whose instances the walk reaches; a
// closure made in an instance gets the record of its captures and of the enclosing compile-time
// values it mentions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth_util.h"

namespace osk::solver::testing {
namespace {

// A witness as "interface Shows for S: show() on S, size() on S" or "closure fn(i32) i32 by
// (3, i32): y: i32".
std::string render(const Program& p, const transform::Witness* w) {
  if (w == nullptr) return "none";
  std::string out = w->Kind == transform::WitnessInterface ? "interface " : "closure ";
  out += p.fmt(w->Subject) + (w->Kind == transform::WitnessInterface ? " for " : " by ") +
         p.fmt(w->Selector) + ":";
  for (std::size_t i = 0; i < w->Slots.size(); ++i) {
    const transform::WitnessSlot& s = w->Slots[i];
    out += i > 0 ? ", " : " ";
    if (s.Kind == transform::WitnessSlotMethod) {
      transform::MonomorphInstance probe;
      probe.Decl = s.Decl;
      probe.Recv = s.Recv;
      probe.Args = s.Args;
      out += p.name(&probe);
    } else {
      out += s.Name + ": " + p.fmt(s.Type);
    }
  }
  return out;
}

// The witnesses of an overlay as "<node text> => <witness>", in source order.
Rows witnesses(const Program& p, const transform::Overlays& ov) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const auto& [id, w] : ov.Witnesses) {
    auto it = p.byID.find(id);
    if (it == p.byID.end()) continue;
    rows.push_back({it->second->Span.Start, p.text(it->second) + " => " + render(p, w)});
  }
  std::sort(rows.begin(), rows.end());
  Rows out;
  for (auto& [pos, row] : rows) out.push_back(std::move(row));
  return out;
}

// The entries of WitnessTables, sorted.
Rows tables(const Program& p) {
  Rows out;
  for (const auto& [key, w] : p.ctx().WitnessTables) out.push_back(render(p, w));
  std::sort(out.begin(), out.end());
  return out;
}

bool reached(const Program& p, std::string_view name) {
  const Rows r = p.reachable();
  return std::find(r.begin(), r.end(), name) != r.end();
}

constexpr std::string_view kShows = R"(interface Shows {
  fn show() i32,
  fn size(by: i32) i32,
}
struct S { n: i32 }
fn (s: S) show() i32 { return 1 }
fn (s: *con S) size(by: i32) i32 { return by }
fn take(x: Shows) { }
)";

TEST(Witnesses, ConversionsToAnExpectedInterface) {
  Program p(std::string(kShows) + R"(interface Other {
  fn show() i32,
}
fn takeOther(x: Other) { }
fn pass(x: Shows) {
  take(x)
}
fn unused(s: S) {
  takeOther(s)
}
fn main(s: S, p: *con S) {
  take(s)
  take(p)
  con v: Shows = s
}
)");
  // A pointer's witness selects its element type; the methods are instantiated on S, and
  // reached. A value already of the interface type needs none.
  EXPECT_EQ(witnesses(p, p.ctx()), (Rows{
                                       "s => interface Other for S: show() on S",
                                       "s => interface Shows for S: show() on S, size() on S",
                                       "p => interface Shows for S: show() on S, size() on S",
                                       "s => interface Shows for S: show() on S, size() on S",
                                   }));
  EXPECT_TRUE(reached(p, "show") && reached(p, "size"));
  // Equal witnesses share one table entry; a conversion only the checking phase reaches has
  // none.
  EXPECT_EQ(tables(p), (Rows{"interface Shows for S: show() on S, size() on S"}));
  // A value that is no pointer still flows into an interface only through a pointer: the
  // write-back reports each such conversion.
  EXPECT_EQ(testsupport::DiagLines(p.o),
            (Rows{"main.osk:17:13+1 notAssignable: argument 1 has type S, expected Other",
                  "  = expected type declared here @ main.osk:12:17+5",
                  "main.osk:20:8+1 notAssignable: argument 1 has type S, expected Shows",
                  "  = expected type declared here @ main.osk:8:12+5",
                  "main.osk:22:18+1 notAssignable: cannot assign S to Shows",
                  "  = expected type declared here @ main.osk:22:10+5"}));
}

TEST(Witnesses, AreAllOrNothing) {
  Program p(R"(interface Three {
  fn a() i32,
  fn b() i32,
  fn c() i32,
}
struct T { n: i32 }
fn (t: T) a() i32 { return 1 }
fn (t: T) b() i32 { return 2 }
fn take(x: Three) { }
fn main(t: T) {
  take(t)
}
)");
  EXPECT_EQ(witnesses(p, p.ctx()), Rows{});
  EXPECT_EQ(tables(p), Rows{});
  EXPECT_FALSE(reached(p, "a") || reached(p, "b"));
}

// The only interface literal may stand inside an annotation, nowhere declared by name: its
// conversions are still seen.
TEST(Witnesses, OfAnInterfaceWrittenInline) {
  Program p(R"(struct S { n: i32 }
fn (s: S) show() i32 { return 1 }
fn take(x: interface { fn show() i32, }) { }
fn main(p: *con S) {
  take(p)
}
)");
  EXPECT_EQ(witnesses(p, p.ctx()),
            (Rows{"p => interface interface { fn show() i32 } for S: show() on S"}));
  EXPECT_TRUE(reached(p, "show"));
}

TEST(Witnesses, PerInstanceAndAtInterfaceReceivers) {
  Program p(std::string(kShows) + R"(fn (x: Shows) twice() i32 { return 2 }
fn wrap(known T: type, x: T, s: S) {
  take(s)
}
fn conv(known T: type, x: T) {
  take(x)
}
fn main(s: S) {
  wrap(i32, 1, s)
  wrap(bool, true, s)
  con n = s.twice()
  conv(S, s)
}
)");
  const Rows one = {"s => interface Shows for S: show() on S, size() on S"};
  EXPECT_EQ(witnesses(p, *p.instance("wrap(i32)")), one);
  EXPECT_EQ(witnesses(p, *p.instance("wrap(bool)")), one);
  // A value whose type comes from the instance's bindings is converted with that type.
  EXPECT_EQ(witnesses(p, *p.instance("conv(S)")),
            (Rows{"x => interface Shows for S: show() on S, size() on S"}));
  // The subject of a method declared on the interface gets the concrete type's witness.
  auto* call = p.node<ast::CallExpr>("s.twice()");
  ASSERT_NE(call, nullptr);
  const auto* callee = ast::As<ast::FieldExpr>(call->Callee);
  EXPECT_EQ(render(p, p.ctx().Witnesses.at(callee->Subject->NodeID())),
            "interface Shows for S: show() on S, size() on S");
  EXPECT_EQ(tables(p), (Rows{"interface Shows for S: show() on S, size() on S"}));
}

TEST(Witnesses, ClosuresOfInstances) {
  Program p(R"(fn make(known k: i32, y: i32) {
  con f = (x: i32) => x + k + y
  con g = (x: i32) => x
  f(1)
  g(1)
}
fn main() {
  make(3, 1)
  make(4, 1)
}
)");
  EXPECT_EQ(witnesses(p, *p.instance("make(3)")),
            (Rows{"(x: i32) => x + k + y => closure fn(i32) i32 by (3, i32): y: i32",
                  "(x: i32) => x => closure fn(i32) i32 by ():"}));
  EXPECT_EQ(witnesses(p, *p.instance("make(4)")),
            (Rows{"(x: i32) => x + k + y => closure fn(i32) i32 by (4, i32): y: i32",
                  "(x: i32) => x => closure fn(i32) i32 by ():"}));
  // Closure witnesses stay in the overlays.
  EXPECT_EQ(tables(p), Rows{});
}

}  // namespace
}  // namespace osk::solver::testing
