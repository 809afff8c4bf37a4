// Blocks, arrows, placeholders, narrowing and pattern bindings, looked at as handles, tables and
// single operations where a rendered type does not show the difference: closure environments,
// the live members narrowing records, divergence, literal members, yield leaves, the one report
// of an uninferable `_`, interface signatures and writable symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "solved_program.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"

namespace osk::solver {
namespace {

using testing::Solved;

// The source text of a node of main.osk.
std::string textOf(const Solved& s, const ast::Node* n) {
  // The source is looked up under the key of main.osk, so the node has to come from that file.
  // Spans are half-open byte ranges: End - Start is the length passed to substr.
  const std::string& src = s.ctx().Sources.at(testsupport::FileByKey(s.ctx(), "main.osk"));
  return src.substr(static_cast<std::size_t>(n->Span.Start),
                    static_cast<std::size_t>(n->Span.End - n->Span.Start));
}

// A capturing arrow is answered with a closure type made of two handles, the plain signature and
// an environment struct. The parameter x is no capture, so it appears in the signature but not
// among the fields.
TEST(Closures, TheEnvironmentIsAStructOfTheCapturesInCaptureOrder) {
  Solved s(R"(fn outer(a: i64, b: bool) {
  con c: char = 'c'
  con f = (x: i32) i64 => { if b { return a }; c; a }
  con g = (x: i32) i32 => x
}
)");
  // The node is found by its source text, so this string has to stay identical to the arrow
  // written in the program above.
  const Index f =
      s.answer(KindType, s.find<ast::ArrowExpr>("(x: i32) i64 => { if b { return a }; c; a }"));
  ASSERT_NE(f, Index{});
  const auto* closure = s.pool().Get(f).As<intern::ClosureType>();
  ASSERT_NE(closure, nullptr) << s.fmt(f);
  EXPECT_EQ(s.fmt(closure->Sig), "fn(i32) i64");
  const auto* env = s.pool().Get(closure->Env).As<intern::StructType>();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->Origin.Mode, intern::OriginStructural);
  EXPECT_TRUE(env->Origin.Structural);
  std::vector<std::string> fields;
  // The pub suffix makes field visibility part of the comparison: a capture stored as a public
  // field would no longer equal the expected strings, which carry no suffix.
  for (const intern::FieldEntry& e : env->Fields)
    fields.push_back(e.Name + ":" + s.fmt(e.Type) + (e.Public ? " pub" : ""));
  // The order is that of first use in the body, not of declaration: the condition reads b, the
  // return inside it reads a, and the bare statement c comes last, although outer declares a, b,
  // c.
  EXPECT_EQ(fields, (std::vector<std::string>{"b:bool", "a:i64", "c:char"}));

  // Without captures: a plain function type, or a closure without environment.
  const Index g = s.answer(KindType, s.find<ast::ArrowExpr>("(x: i32) i32 => x"));
  ASSERT_NE(g, Index{});
  // Both representations are accepted for an arrow that captures nothing, but if it is a closure
  // its environment has to be the null handle, not an empty struct.
  if (const auto* c = s.pool().Get(g).As<intern::ClosureType>()) {
    EXPECT_EQ(c->Env, Index{});
  } else {
    EXPECT_EQ(s.fmt(g), "fn(i32) i32");
  }
}

// Names that no declaration types (loop variables, pattern binders) are captured with the type
// they have inside the closure.
TEST(Closures, CapturesOfLoopVariablesBindersAndReasonsAreTyped) {
  // The captured types come from different sources: x from the array element, k from the range, v
  // from inside the optional, px and py from struct fields, r from the second tuple element, w
  // from one union member. The arrows all differ in text, so that find can tell them apart.
  Solved s(R"(struct P { x: i64, y: bool }
fn outer(xs: [2]u8, o: ?i32, p: P, pair: (i32, char), u: i64 | bool) {
  for x in xs {
    con a = (n: i32) u8 => x
  }
  for k in 0..2 {
    con c = (n: i32) i32 => k
  }
  if Some(v) = o {
    con d = (n: i32) i32 => v
  }
  if P{x: px, y: py} = p {
    con e = (n: i32) i64 => { if py { return px }; px }
  }
  con (q, r) = pair
  con f = (n: i32) char => r
  if w: i64 = u {
    con h = (n: i32) i64 => w
  }
}
)");
  // Fields are written as name:type in environment order, joined by a space. In the fourth case py
  // precedes px because the closure's condition reads it first, though the pattern binds px first.
  const struct {
    const char* arrow;
    const char* fields;
  } cases[] = {
      {"(n: i32) u8 => x", "x:u8"},
      {"(n: i32) i32 => k", "k:i32"},
      {"(n: i32) i32 => v", "v:i32"},
      {"(n: i32) i64 => { if py { return px }; px }", "py:bool px:i64"},
      {"(n: i32) char => r", "r:char"},
      {"(n: i32) i64 => w", "w:i64"},
  };
  for (const auto& c : cases) {
    const Index t = s.answer(KindType, s.find<ast::ArrowExpr>(c.arrow));
    ASSERT_NE(t, Index{}) << c.arrow;
    const auto* closure = s.pool().Get(t).As<intern::ClosureType>();
    ASSERT_NE(closure, nullptr) << c.arrow << ": " << s.fmt(t);
    // The environment is checked before it is looked up, because a closure without captures may
    // carry the null handle.
    ASSERT_NE(closure->Env, Index{}) << c.arrow;
    const auto* env = s.pool().Get(closure->Env).As<intern::StructType>();
    ASSERT_NE(env, nullptr) << c.arrow;
    std::string fields;
    for (const intern::FieldEntry& e : env->Fields)
      fields += (fields.empty() ? "" : " ") + e.Name + ":" + s.fmt(e.Type);
    EXPECT_EQ(fields, c.fields) << c.arrow;
  }
}

// The members still live where a union is narrowed to two or more of them are recorded for the
// narrowed copy of the name; the copy keeps the whole union as its type.
TEST(Narrowing, LiveMembersAreRecordedForTheCopy) {
  // Neither branch of the if leaves, so all three members are live again at the switch. Its B arm
  // returns, which removes B from what reaches the declaration of t, while the default arm falls
  // through with A and C.
  Solved s(R"(struct A { a: i32 }
struct B { b: i32 }
struct C { c: i32 }
fn f(x: A | B | C) {
  if typeof x == A { con a = x } else { con r = x }
  switch x {
    B: { return },
    _: { },
  }
  con t = x
}
)");
  // The members recorded for the symbol the initialiser of a local declaration resolves to.
  const auto live = [&](std::string_view decl) {
    auto* d = s.find<ast::ValueDecl>(decl);
    // The ASSERT macros return void and cannot be used in a lambda that returns a string, so a
    // missing declaration is turned into a marker text that fails the comparison.
    if (d == nullptr) return std::string("<no decl>");
    EXPECT_EQ(s.fmt(s.answer(KindType, d->Value.get())), "A | B | C") << decl;
    // The record is keyed by symbol, and a name inside a narrowed region resolves to the copy made
    // for that region. The two uses of x therefore lead to separate member lists.
    transform::Symbol* sym = s.ctx().Symbols.Of.at(d->Value.get());
    auto it = s.ctx().NarrowedLive.find(sym);
    if (it == s.ctx().NarrowedLive.end()) return std::string("<none>");
    std::string out;
    for (const Index m : it->second) out += (out.empty() ? "" : ", ") + s.fmt(m);
    return out;
  };
  EXPECT_EQ(live("con r = x"), "B, C");
  EXPECT_EQ(live("con t = x"), "A, C");
}

// The check is called without an analyzer object on a bare statement list, so its answer rests on
// the shape of the statements and not on solved types.
TEST(Divergence, ReturnsPanicsAndIfsWithBothBranchesLeaving) {
  struct Row {
    std::string body;
    bool diverges;
  };
  // An if counts when it has an else and both sides leave, applied recursively along else-if
  // chains and nested blocks. A for or a switch does not count even when its body returns, not
  // even a switch whose single arm is the default.
  const std::vector<Row> rows = {
      {"return", true},
      {"panic \"p\"", true},
      {"take(); return", true},
      {"return; take()", true},  // wherever it stands
      {"{ return }", true},
      {"{ take() }", false},
      {"#l { return }", false},  // a labelled block may be left by a break
      {"if c { return } else { panic \"p\" }", true},
      {"if c { return }", false},
      {"if c { take() } else { return }", false},
      {"if c { return } else if d { return } else { return }", true},
      {"if c { return } else if d { return }", false},
      {"if c { { return } } else { if d { return } else { return } }", true},
      {"for { return }", false},
      {"switch c { _: { return }, }", false},
      {"take()", false},
  };
  std::string src = "fn take() {}\n";
  // The row index becomes the function name, f0, f1 and so on, which is how the second loop finds
  // the body belonging to a row. The parameters c and d serve as conditions.
  for (std::size_t i = 0; i < rows.size(); ++i)
    src += "fn f" + std::to_string(i) + "(c: bool, d: bool) {\n  " + rows[i].body + "\n}\n";
  Solved s(src, false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ast::ArrowExpr* f = s.arrow("f" + std::to_string(i));
    ASSERT_NE(f, nullptr);
    auto* body = ast::As<ast::Block>(f->Body);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(Analyzer::stmtsDiverge(body->Stmts.span()), rows[i].diverges) << rows[i].body;
  }
}

TEST(LiteralMembers, IntegersByNumberStringsByBytesCharsByCodePoint) {
  Solved s(R"(con i = 0x10
con j = 17
con k = "on"
con l = 'a'
con m = true
con n = 99999999999999999999
)",
           false);
  intern::Pool& pool = s.pool();
  const Index i32 = s.a->i32();
  const auto lit = [&](std::string_view name) { return s.decl(name)->Value; };
  // The text is interned as given, so 16 and 0x10 are spelled differently but have to match the
  // same literal. The type is i32 throughout, which means the character rows below compare a char
  // literal with an i32 member: 'a' matches 97.
  const auto intv = [&](std::string text) { return pool.Intern(intern::IntValue{i32, text}); };
  struct Row {
    std::string_view lit;
    Index member;
    bool matches;
  };
  // Kinds do not mix: the integer 0x10 does not match the string "16". In the last row literal and
  // member have the same digits and still do not match, since equality is decided on the number
  // read, not on the spelling.
  const std::vector<Row> rows = {
      {"i", intv("16"), true},
      {"i", intv("0x10"), true},
      {"j", intv("16"), false},
      {"i", pool.Intern(intern::StringValue{"16"}), false},
      {"k", pool.Intern(intern::StringValue{"on"}), true},
      {"k", pool.Intern(intern::StringValue{"off"}), false},
      {"l", intv("97"), true},
      {"l", intv("98"), false},
      {"m", pool.Intern(intern::BoolValue{true}), true},
      {"m", pool.Intern(intern::BoolValue{false}), false},
      {"n", intv("99999999999999999999"), false},  // does not read as a signed 64-bit number
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Analyzer::literalMatchesMember(pool, lit(r.lit), r.member), r.matches)
        << r.lit << " " << s.fmt(r.member);
  }
}

TEST(YieldLeaves, TheExpressionsAValueComesFrom) {
  struct Row {
    std::string expr;
    std::vector<std::string> leaves;
  };
  // An if or switch that yields no value is a leaf itself, as the inner if d { } shows. A labelled
  // block gives its tail first and then the values of its breaks, so a precedes b although the
  // break stands earlier. A break to the nested label #m belongs to that block and adds nothing to
  // the outer one.
  const std::vector<Row> rows = {
      {"if c { a } else { b }", {"a", "b"}},
      {"if c { a } else if d { b } else { e }", {"a", "b", "e"}},
      {"if c { a } else if d { }", {"a", "if d { }"}},
      {"if c { }", {"if c { }"}},
      {"if c { if d { a } else { b } } else { e }", {"a", "b", "e"}},
      {"switch c { true: a, false: { b }, }", {"a", "b"}},
      {"switch c { _: return, }", {"switch c { _: return, }"}},
      {"#l { if c { break b }; a }", {"a", "b"}},
      {"#l { if c { break b } }", {"if c { break b }", "b"}},
      {"{ con q = #m { break b }; a }", {"a"}},
      {"a catch b", {"a", "b"}},
      {"try a", {"a"}},
      {"{ if c { a } else { b } }", {"a", "b"}},
      {"{ { a } }", {"{ { a } }"}},  // the inner block is a statement, not a tail
      {"take(a)", {"take(a)"}},
  };
  std::string src = "fn take(x: i32) i32 {\n  return x\n}\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
    src += "fn f" + std::to_string(i) +
           "(c: bool, d: bool, a: i32, b: i32, e: i32) {\n  con v = " + rows[i].expr + "\n}\n";
  Solved s(src, false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ast::ArrowExpr* f = s.arrow("f" + std::to_string(i));
    ASSERT_NE(f, nullptr);
    // The generated body holds one statement, the declaration of v, whose initialiser is the row's
    // expression.
    auto* decl = ast::As<ast::ValueDecl>(ast::As<ast::Block>(f->Body)->Stmts[0]);
    ASSERT_NE(decl, nullptr);
    std::vector<std::string> got;
    for (const ast::Expr leaf : Analyzer::valueYieldLeaves(decl->Value))
      got.push_back(textOf(s, leaf.get()));
    EXPECT_EQ(got, rows[i].leaves) << rows[i].expr;
  }
}

TEST(InferHole, ReportedOncePerIdentifier) {
  Solved s("con a = _\ncon b = _\n", false);
  auto* first = ast::As<ast::Ident>(s.decl("a")->Value);
  auto* second = ast::As<ast::Ident>(s.decl("b")->Value);
  // The identifier alone decides whether a report is a repeat: the second call names another role,
  // yet the first wording, value, is the one that stays. A null identifier is accepted and reports
  // nothing.
  s.a->emitInferHole(first, "value");
  s.a->emitInferHole(first, "return");
  s.a->emitInferHole(second, "operand");
  s.a->emitInferHole(nullptr, "value");
  EXPECT_EQ(testsupport::DiagLines(s.o),
            (std::vector<std::string>{
                "main.osk:1:9+1 cannotInferType: cannot infer value type from the surrounding code",
                "main.osk:2:9+1 cannotInferType: cannot infer operand type from the surrounding "
                "code"}));
}

TEST(InterfaceSignatures, TheFirstFunctionTypedMethodOfTheName) {
  Solved s("con z = 1\n", false);
  intern::Pool& pool = s.pool();
  const Index b = s.a->prim(intern::PrimBool);
  const Index u8 = s.a->prim(intern::PrimU8);
  const Index c = s.a->prim(intern::PrimChar);
  const auto fn = [&](std::vector<Index> params, Index ret) {
    return pool.Intern(intern::FnType{pool.SeqIntern(params), ret});
  };
  intern::OriginKey origin;
  origin.Mode = intern::OriginStructural;
  // The entries named m are a bool, a function of one parameter and a function of two. The bool is
  // skipped, so the return type asked for is u8, from the first function and not the later one
  // returning char.
  const Index iface = pool.Intern(intern::InterfaceType{
      origin, {{"m", b}, {"m", fn({b}, u8)}, {"m", fn({b, c}, c)}, {"n", fn({}, b)}}});
  Analyzer& a = *s.a;
  EXPECT_EQ(a.interfaceMethodReturn(iface, "m"), u8);
  EXPECT_EQ(a.interfaceMethodReturn(iface, "n"), b);
  EXPECT_EQ(a.interfaceMethodReturn(iface, "o"), std::nullopt);
  EXPECT_EQ(a.interfaceMethodParam(iface, "m", 0), b);
  EXPECT_EQ(a.interfaceMethodParam(iface, "m", 1), c);  // the first with two parameters
  EXPECT_EQ(a.interfaceMethodParam(iface, "m", 2), std::nullopt);
  EXPECT_EQ(a.interfaceMethodParam(iface, "m", -1), std::nullopt);
  // A valid handle of a type that is no interface gives an empty answer, whereas the null handle
  // and one past the end of the pool are fatal errors.
  EXPECT_EQ(a.interfaceMethodReturn(b, "m"), std::nullopt);
  EXPECT_THROW(a.interfaceMethodReturn(Index{}, "m"), FatalError);
  EXPECT_THROW(a.interfaceMethodParam(Index{pool.Len() + 1}, "m", 0), FatalError);
}

// Mutability of the symbol a name resolves to; a narrowed copy answers like its original.
TEST(WritablePlaces, MutBindingsAndMutLoopVariables) {
  Solved s("fn f(p: i32) {\n  mut m = p\n  con c = p\n}\n", false);
  auto* body = ast::As<ast::Block>(s.arrow("f")->Body);
  auto* m = ast::As<ast::ValueDecl>(body->Stmts[0]);
  auto* c = ast::As<ast::ValueDecl>(body->Stmts[1]);
  // Loop variables are judged by the Mut flag of their binding, so two hand-made bindings that
  // differ in that flag are enough, without a loop in the program.
  ast::Binding mutVar;
  mutVar.Mut = true;
  ast::Binding conVar;
  const auto sym = [](transform::SymbolKind k, ast::Node* decl) {
    transform::Symbol out;
    out.Kind = k;
    out.Decl = decl;
    return out;
  };
  transform::SymbolStore store;
  const transform::Symbol* copy =
      store.NewNarrowedSymbol(sym(transform::SymLocal, m), {.After = body->Stmts[1]});
  EXPECT_TRUE(Analyzer::symMutable(copy));
  // The same mut declaration has to answer alike as a local and as a global.
  const transform::Symbol rows[] = {sym(transform::SymLocal, m), sym(transform::SymGlobal, m)};
  for (const transform::Symbol& r : rows) EXPECT_TRUE(Analyzer::symMutable(&r));
  // None of these is writable: a con local, a parameter, a loop variable without mut, and a
  // function declaration.
  const transform::Symbol notRows[] = {
      sym(transform::SymLocal, c), sym(transform::SymParam, &s.arrow("f")->Params[0]),
      sym(transform::SymForVar, &conVar), sym(transform::SymDecl, s.decl("f"))};
  for (const transform::Symbol& r : notRows) EXPECT_FALSE(Analyzer::symMutable(&r));
  const transform::Symbol loop = sym(transform::SymForVar, &mutVar);
  EXPECT_TRUE(Analyzer::symMutable(&loop));
  EXPECT_FALSE(Analyzer::symMutable(nullptr));
}

// A binder inside an alternative pattern of a switch arm has no path.
TEST(PatternBindings, AlternativeBindersHaveNoPath) {
  Solved s(R"(enum E {
  P(i32),
  Q(i32),
}
fn f(e: E) {
  switch e {
    P(x), Q(y): { },
  }
}
)",
           false);
  auto* alt = s.find<ast::BindPattern>("y");
  ASSERT_NE(alt, nullptr);
  EXPECT_FALSE(s.a->matchBind.contains(alt->NodeID()));
  // Asking for the type of a binder without a recorded path ends in a failed step, not in one that
  // waits for an answer that never comes.
  const Step st = s.ask([&](Analyzer& a) { return a.typeOfMatchBinding(alt, emptyEnv); });
  EXPECT_EQ(st.Status, sched::StatusFailed);
}

// The Range struct is the well-known declaration; without one, any top-level struct named
// Range, found by its name.
TEST(RangeType, TheWellKnownDeclarationOrTheNamedStruct) {
  // Both the program and the standard library supply a Range here. The literal takes the
  // library's, so the program's struct is neither its type nor accepted by isRangeType.
  Solved known("struct Range { lo: i32 }\nmut r = 1..2\n");
  const Index mine = known.resolved(known.decl("Range")->Value.get());
  const Index range = known.answer(KindType, known.find<ast::RangeExpr>("1..2"));
  ASSERT_NE(range, Index{});
  // The two structs share a name, so handles are compared instead of rendered types.
  EXPECT_NE(range, mine);
  EXPECT_TRUE(known.a->isRangeType(range));
  EXPECT_FALSE(known.a->isRangeType(mine));

  // With the standard library switched off, the name lookup finds the program's struct. Its single
  // field lo does not matter, as the name decides.
  Solved alone("struct Range { lo: i32 }\nmut r = 1..2\n// --- options\nstdlib: none\n");
  const Index own = alone.answer(KindType, alone.find<ast::RangeExpr>("1..2"));
  ASSERT_NE(own, Index{});
  EXPECT_EQ(alone.fmt(own), "Range");
  EXPECT_TRUE(alone.a->isRangeType(own));
  // The fallback still tells types apart: i32 is not taken for a range.
  EXPECT_FALSE(alone.a->isRangeType(alone.a->i32()));
}

}  // namespace
}  // namespace osk::solver
