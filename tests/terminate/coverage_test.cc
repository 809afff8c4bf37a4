// Exhaustiveness over the solver's answers: programs run through the passes, then each switch of
// the entry rendered as the subject's enum (with the cases its arms miss) or union (with its
// live members), and whether the switch terminates when every arm returns.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parse.h"
#include "solved.h"
#include "transform/intern/intern.h"
#include "transform/terminate/terminate.h"

namespace osk::terminate {
namespace {

using testing::Solved;

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The enum question goes first, and the union question is asked only when that gives no answer.
// The missing cases depend on the arms, but the live members do not: a union switch that forgets a
// member still lists it as live and shows the gap only by ending in "completes". That ending is
// the terminator's own verdict, which also needs arms that terminate, so "missing []" can stand
// beside "completes".
std::string render(const transform::Context& ctx, ast::SwitchStmt* sw) {
  const intern::Pool& pool = ctx.Pool;
  std::string out;
  if (const intern::Index e = EnumOfSwitchSubject(ctx, sw->Subject); e != intern::IndexUnresolved) {
    out = "enum " + intern::Format(pool, e) + " missing [" +
          join(EnumCoverageMissing(pool, e, sw->Arms.span())) + "]";
  } else if (const intern::Index u = UnionOfSwitchSubject(ctx, sw->Subject);
             u != intern::IndexUnresolved) {
    std::vector<std::string> live;
    // With no entry in NarrowedLive for the subject's name, these are all the members of the
    // union, in the order Format prints them.
    for (const intern::Index m : LiveMembersOf(ctx, sw->Subject, u))
      live.push_back(intern::Format(pool, m));
    out = "union " + intern::Format(pool, u) + " live [" + join(live) + "]";
  } else {
    // A subject can be neither and still terminate: a parameter of type 5 is covered by the
    // pattern 5 although its type is no union.
    out = "neither";
  }
  return out + (Terminator(&ctx).Terminates(sw) ? ", terminates" : ", completes");
}

// Every switch of the entry, rendered one per line.
std::string renderAll(const Solved& s) {
  std::string out;
  for (ast::SwitchStmt* sw : s.switches()) out += render(s.ctx(), sw) + "\n";
  return out;
}

struct Case {
  const char* program;
  const char* switches;  // one line per switch, in source order
};

// ASSERT_NE returns from this function when a program yields no context, so the later cases of
// that table are not run. A wrong rendering is only recorded, and the loop goes on.
void check(std::span<const Case> cases) {
  for (const Case& c : cases) {
    Solved s(c.program);
    ASSERT_NE(s.o.ctx, nullptr) << c.program;
    EXPECT_EQ(renderAll(s), c.switches) << c.program;
  }
}

// A wildcard does not shorten the missing list: with the arms A, B and _ the list still holds C,
// yet the switch terminates because _ takes the rest. Conversely, the fourth switch misses nothing
// but completes, since its B, C arm only calls x(). The switch in g shows that a *con E subject is
// judged as the enum it points to.
TEST(Coverage, EnumVariants) {
  const Case cases[] = {
      {R"(enum E { A, B, C }
fn f(e: E) {
  switch e {
    A: return,
    B: return,
    C: return,
  }
  switch e {
    A: return,
    C: return,
  }
  switch e {
    A, B: return,
    _: return,
  }
  switch e {
    A: return,
    B, C: x(),
  }
}
fn x() {}
fn g(p: *con E) {
  switch p {
    A, B, C: return,
  }
}
)",
       "enum E missing [], terminates\n"
       "enum E missing [B], completes\n"
       "enum E missing [C], terminates\n"
       "enum E missing [], completes\n"
       "enum E missing [], terminates\n"},
  };
  check(cases);
}

// A typed payload pattern takes only its own member out of the slot's union: after B(x: i32), what
// is left of i32 | bool is reported as B(bool), while an untyped B(x) covers the whole variant. In
// P's third switch the first slot has bool left and the second u8, a tie, so the first slot gives
// B(bool). In its fourth, u8 and bool use up the second slot, so nothing is missing although the
// first slot was never narrowed.
TEST(Coverage, PayloadMembersNarrowedByType) {
  const Case cases[] = {
      {R"(enum E { A, B(i32 | bool) }
fn f(e: E) {
  switch e {
    A: return,
    B(x: i32): return,
  }
  switch e {
    A: return,
    B(x: i32): return,
    B(y: bool): return,
  }
  switch e {
    A: return,
    B(_: bool): return,
    B(_: i32): return,
  }
  switch e {
    A: return,
    B(x): return,
  }
  switch e {
    B(x: bool): return,
  }
}
)",
       "enum E missing [B(bool)], completes\n"
       "enum E missing [], terminates\n"
       "enum E missing [], terminates\n"
       "enum E missing [], terminates\n"
       "enum E missing [A, B(i32)], completes\n"},
      // Two union slots: a pattern narrowing both at once covers nothing; of two slots with
      // equally many members left, the first is reported.
      {R"(enum P { A, B(i32 | bool, u8 | bool) }
fn f(p: P) {
  switch p {
    A: return,
    B(x: i32, y: bool): return,
  }
  switch p {
    A: return,
    B(x: i32, y): return,
  }
  switch p {
    A: return,
    B(x: i32, _): return,
    B(_, y: bool): return,
  }
  switch p {
    A: return,
    B(_, y: u8): return,
    B(_, y: bool): return,
  }
}
)",
       "enum P missing [B], completes\n"
       "enum P missing [B(bool)], completes\n"
       "enum P missing [B(bool)], completes\n"
       "enum P missing [], terminates\n"},
      // A payload that is itself an enum divides into its variants; a union of literal values
      // does not divide.
      {R"(enum Color { Red, Green }
enum Q { A(Color), B(1 | 2) }
fn f(q: Q) {
  switch q {
    A(c: Red): return,
    B(n: i32): return,
  }
}
)",
       "enum Q missing [A(Green)], completes\n"},
  };
  check(cases);
}

// Type patterns count towards a union only under typeof: the plain switch on x names both members
// and still gives "neither, completes". A pattern has to name the member itself, so *con u8 does
// nothing for *con i32, while the struct pattern Q{b} covers Q. The live lists stay complete here
// because no narrowing is recorded.
TEST(Coverage, UnionMembers) {
  const Case cases[] = {
      {R"(struct P { a: i32 }
struct Q { b: i32 }
fn f(x: i32 | bool, y: *con i32 | bool, z: P | Q) {
  switch typeof x {
    i32: return,
    bool: return,
  }
  switch typeof x {
    i32: return,
  }
  switch x {
    i32: return,
    bool: return,
  }
  switch typeof y {
    *con i32: return,
    bool: return,
  }
  switch typeof y {
    *con u8: return,
    bool: return,
  }
  switch typeof z {
    P: return,
    Q{b}: return,
  }
}
)",
       "union i32 | bool live [i32, bool], terminates\n"
       "union i32 | bool live [i32, bool], completes\n"
       "neither, completes\n"
       "union *con i32 | bool live [*con i32, bool], terminates\n"
       "union *con i32 | bool live [*con i32, bool], completes\n"
       "union P | Q live [P, Q], terminates\n"},
  };
  check(cases);
}

// Integer patterns match by spelling, so the pattern 1 leaves the member 01 uncovered and the
// switch on w completes. A character pattern matches by its code instead: 'a' covers 97 and 'b'
// covers 98.
TEST(Coverage, LiteralValues) {
  const Case cases[] = {
      {R"(fn f(x: 1 | 2 | 3, s: "a" | "b", v: 1 | "a" | true, c: 97 | 98, w: 01 | 2) {
  switch x {
    1: return,
    2: return,
    3: return,
  }
  switch x {
    1, 3: return,
  }
  switch s {
    "a": return,
    "b": return,
  }
  switch v {
    1: return,
    "a": return,
    true: return,
  }
  switch c {
    'a': return,
    'b': return,
  }
  switch w {
    1: return,
    2: return,
  }
}
)",
       "union 1 | 2 | 3 live [1, 2, 3], terminates\n"
       "union 1 | 2 | 3 live [1, 2, 3], completes\n"
       "union \"a\" | \"b\" live [\"a\", \"b\"], terminates\n"
       "union 1 | \"a\" | true live [1, \"a\", true], terminates\n"
       "union 97 | 98 live [97, 98], terminates\n"
       "union 01 | 2 live [01, 2], completes\n"},
      // A subject whose type is one value is covered by a pattern of that value.
      {R"(fn f(x: 5, s: "k") {
  switch x {
    5: return,
  }
  switch s {
    "j": return,
  }
  switch s {
    "k": return,
  }
}
)",
       "neither, terminates\n"
       "neither, completes\n"
       "neither, terminates\n"},
  };
  check(cases);
}

// The arms cover two of the three members, so the verdict has to flip from completes to terminates
// once u8 is no longer live, with the syntax tree and the recorded types unchanged.
TEST(Coverage, NarrowedSubjectsNeedOnlyTheirLiveMembers) {
  Solved s(R"(fn f(x: i32 | bool | u8) {
  switch typeof x {
    i32: return,
    bool: return,
  }
}
)");
  ASSERT_NE(s.o.ctx, nullptr);
  ast::SwitchStmt* sw = s.switches().at(0);
  EXPECT_EQ(render(s.ctx(), sw), "union i32 | bool | u8 live [i32, bool, u8], completes");

  // What flow typing leaves of the name once u8 is ruled out.
  const auto [operand, ok] = ast::TypeSwitchOperand(sw->Subject);
  ASSERT_TRUE(ok);
  // NarrowedLive is keyed by symbol, so the operand of typeof is first resolved through
  // Symbols.Of, which is keyed by the name's node.
  transform::Symbol* x = s.ctx().Symbols.Of.at(operand.get());
  const auto members = s.ctx().Pool.SeqGet(s.ctx()
                                               .Pool.Get(UnionOfSwitchSubject(s.ctx(), sw->Subject))
                                               .As<intern::UnionType>()
                                               ->Members);
  // Members come in the order of the rendered union, so 0 and 1 are i32 and bool. The entry limits
  // only the live list; the union itself still prints all three members.
  s.ctx().NarrowedLive[x] = {members[0], members[1]};
  EXPECT_EQ(render(s.ctx(), sw), "union i32 | bool | u8 live [i32, bool], terminates");
}

TEST(Coverage, EnumSubjectFromItsDeclaredType) {
  Solved s(R"(enum E { A, B }
fn f(e: E) {
  switch e {
    A: return,
    B: return,
  }
}
)");
  ASSERT_NE(s.o.ctx, nullptr);
  transform::Context& ctx = s.ctx();
  ast::SwitchStmt* sw = s.switches().at(0);
  const intern::Index e = EnumOfSwitchSubject(ctx, sw->Subject);
  ASSERT_NE(e, intern::IndexUnresolved);

  // Without a recorded type of the subject: the parameter's written type, by its recorded type
  // and then by the value of the symbol it names.
  ctx.NodeType.erase(sw->Subject->NodeID());
  EXPECT_EQ(EnumOfSwitchSubject(ctx, sw->Subject), e);
  // With both recorded types gone, the only source left is the value of the symbol that the
  // annotation names. Clearing that as well leaves no enum, and the patterns A and B alone do not
  // prove the switch exhaustive.
  ctx.NodeType.erase(s.find<ast::Param>("e: E")->Type->NodeID());
  ctx.Symbols.Of.at(s.find<ast::Param>("e: E")->Type.get())->Value = {};  // the write-back's copy
  EXPECT_EQ(EnumOfSwitchSubject(ctx, sw->Subject), intern::IndexUnresolved);
  EXPECT_EQ(render(ctx, sw), "neither, completes");
  // Putting back the symbol's value alone is enough, since both NodeType entries stay erased.
  ctx.Symbols.Of.at(s.find<ast::Param>("e: E")->Type.get())->Value = e;
  EXPECT_EQ(EnumOfSwitchSubject(ctx, sw->Subject), e);
  EXPECT_EQ(EnumFromTypeExpr(ctx, s.find<ast::Param>("e: E")->Type), e);
  EXPECT_EQ(render(ctx, sw), "enum E missing [], terminates");
  // Without a context the oracle proves nothing by type.
  EXPECT_FALSE(Terminator().Terminates(sw));
}

// Literal patterns against interned values, outside any program.
TEST(Coverage, LiteralCoversValue) {
  const std::unique_ptr<intern::Pool> pool = intern::New();
  const intern::Index i32 = pool->Intern(intern::PrimitiveType{intern::PrimI32});
  // The literal's text is interned as given, so "1" and "01" become different values of the same
  // type.
  const auto intv = [&](const char* lit) { return pool->Intern(intern::IntValue{i32, lit}); };
  struct Row {
    const char* literal;
    intern::Index value;
    bool covers;
  };
  // Numbers compare as text: 0x10 does not cover 16, nor 1_000 the value 1000. A character
  // compares by number, so 'a' covers both 97 and 0x61. A negated number, a float and a name cover
  // nothing here, and neither an unresolved index nor one beyond the pool's length is ever
  // covered.
  const Row rows[] = {
      {"1", intv("1"), true},
      {"1", intv("01"), false},
      {"0x10", intv("16"), false},
      {"0x10", intv("0x10"), true},
      {"1_000", intv("1000"), false},
      {"\"a\"", pool->Intern(intern::StringValue{"a"}), true},
      {"\"a\"", pool->Intern(intern::StringValue{"A"}), false},
      {"\"1\"", intv("1"), false},
      {"true", pool->Intern(intern::BoolValue{true}), true},
      {"false", pool->Intern(intern::BoolValue{true}), false},
      {"'a'", intv("97"), true},
      {"'a'", intv("0x61"), true},
      {"'a'", intv("98"), false},
      {"'a'", pool->Intern(intern::StringValue{"a"}), false},
      {"1", intern::IndexUnresolved, false},
      {"1", intern::Index{pool->Len() + 1}, false},
      {"-1", intv("-1"), false},
      {"1.0", intv("1"), false},
      {"x", intv("1"), false},
  };
  // Each literal is parsed as the initializer of a declaration, so the function under test gets
  // the expression node the parser really builds for it.
  for (const Row& r : rows) {
    testing::ParsedBody p(std::string("con x = ") + r.literal);
    ASSERT_NE(p.body, nullptr);
    const auto* d = ast::As<ast::ValueDecl>(p.body->Stmts[0]);
    ASSERT_NE(d, nullptr) << r.literal;
    EXPECT_EQ(LiteralCoversValue(*pool, d->Value, r.value), r.covers) << r.literal;
  }
  // A null pattern is accepted and covers nothing.
  EXPECT_FALSE(LiteralCoversValue(*pool, nullptr, intv("1")));
}

}  // namespace
}  // namespace osk::terminate
