// Type syntax resolution and nominal contents, looked at as handles: nominal types are one
// handle however they are reached, structural ones are shared by their contents, contents are
// filled in later and once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "solved_program.h"
#include "transform/context.h"

namespace osk::solver {
namespace {

using testing::Solved;

const intern::StructType* structOf(const Solved& s, Index t) {
  return s.pool().Get(t).As<intern::StructType>();
}

TEST(NominalTypes, RecursiveDeclarationsResolveToOneHandle) {
  Solved s(R"(struct Node {
  next: *con Node,
  v: i32,
}
struct A {
  b: *mut B,
}
struct B {
  a: *mut A,
}
)");
  const Index node = s.resolved(s.decl("Node")->Value.get());
  ASSERT_NE(node, Index{});
  const auto* n = structOf(s, node);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->Fields.size(), 2u);
  const auto* next = s.pool().Get(n->Fields[0].Type).As<intern::PointerType>();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Elem, node);  // the field points at the very handle being declared
  EXPECT_EQ(s.fmt(n->Fields[1].Type), "i32");

  const Index a = s.resolved(s.decl("A")->Value.get());
  const Index b = s.resolved(s.decl("B")->Value.get());
  ASSERT_NE(a, Index{});
  ASSERT_NE(b, Index{});
  EXPECT_EQ(s.pool().Get(structOf(s, a)->Fields[0].Type).As<intern::PointerType>()->Elem, b);
  EXPECT_EQ(s.pool().Get(structOf(s, b)->Fields[0].Type).As<intern::PointerType>()->Elem, a);
  EXPECT_TRUE(s.a->sol->Pending().empty());
}

TEST(NominalTypes, ErrorSetsAreEnumsOfTheirMembers) {
  Solved s("error Failure {\n  Lost,\n  Broken,\n}\nmut e = Failure\n");
  const Index t = s.resolved(s.decl("Failure")->Value.get());
  ASSERT_NE(t, Index{});
  const auto* e = s.pool().Get(t).As<intern::EnumType>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Origin.Mode, intern::OriginDeclared);
  ASSERT_EQ(e->Variants.size(), 2u);
  EXPECT_EQ(e->Variants[1].Name, "Broken");
}

TEST(StructuralTypes, EqualLiteralsShareOneHandleAndTheLastDefaults) {
  Solved s("fn f(a: struct { x: i32 = 1 }, b: struct { x: i32 = 2 }) {}\n");
  ast::ArrowExpr* f = s.arrow("f");
  const Index a = s.resolved(f->Params[0].Type.get());
  const Index b = s.resolved(f->Params[1].Type.get());
  ASSERT_NE(a, Index{});
  EXPECT_EQ(a, b);
  auto* second = ast::As<ast::StructExpr>(f->Params[1].Type);
  const auto& defaults = s.ctx().FieldDefaults.at(a);
  EXPECT_EQ(defaults.at("x"), second->Fields[0].Default);  // resolved last
}

// The same syntax asked in two environments is two questions; asked again, one.
TEST(TypeSyntax, OneQuestionPerEnvironment) {
  Solved s("fn g(known T: type, x: *con T) {}\n");
  ast::Type t = s.arrow("g")->Params[1].Type;
  const EnvID withI32 = s.a->internEnv({{"T", s.a->prim(intern::PrimI32)}});
  const EnvID withBool = s.a->internEnv({{"T", s.a->prim(intern::PrimBool)}});
  const std::size_t before = s.a->sol->KnownCount();
  s.ask([&](Analyzer& x) -> Step {
    OSK_TAKE(Index i, x.needResolveType(t, withI32));
    OSK_TAKE(Index b, x.needResolveType(t, withBool));
    OSK_TAKE(Index again, x.needResolveType(t, withI32));
    EXPECT_EQ(again, i);
    EXPECT_NE(i, b);
    return x.done(i);
  });
  EXPECT_EQ(s.fmt(s.resolved(t.get(), withI32)), "*con i32");
  EXPECT_EQ(s.fmt(s.resolved(t.get(), withBool)), "*con bool");
  EXPECT_EQ(s.resolved(t.get()), Index{});  // T has no value without a binding
  // The probe and, in each environment, the pointer, its element T and the value of T.
  EXPECT_EQ(s.a->sol->KnownCount(), before + 7);
}

TEST(Contents, TheFirstDeferredSpecStays) {
  Solved s("struct S {\n  x: i32,\n}\n", false);
  auto* lit = ast::As<ast::StructExpr>(s.decl("S")->Value);
  const Index t = s.pool().Intern(intern::StructType{{intern::OriginDeclared, s.decl("S")}, {}});
  const EnvID other = s.a->internEnv({{"N", s.a->i32()}});
  s.a->deferStructContent(t, lit->Fields.span(), emptyEnv);
  s.a->deferStructContent(t, lit->Fields.span(), other);
  EXPECT_EQ(s.a->content.at(t).env, emptyEnv);
  ASSERT_TRUE(s.a->sol->Run());
  ASSERT_EQ(structOf(s, t)->Fields.size(), 1u);
  EXPECT_EQ(s.fmt(structOf(s, t)->Fields[0].Type), "i32");
}

TEST(Contents, ATypeWithoutSpecIsDoneAtOnce) {
  Solved s("con z = 0\n", false);
  const Index t = s.pool().Intern(intern::StructType{{intern::OriginStructural}, {}});
  bool ok = false;
  s.ask([&](Analyzer& x) -> Step {
    OSK_TAKE(std::monostate unused, x.needContent(t));
    (void)unused;
    ok = true;
    return x.done(t);
  });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(structOf(s, t)->Fields.empty());
}

// A struct that holds an array of itself: the deep walk ends and asks the content once.
TEST(Contents, DeepWalkEndsOnSelfContainingTypes) {
  Solved s("struct R {\n  r: [2]R,\n  o: (i32, R),\n}\n");
  const Index r = s.resolved(s.decl("R")->Value.get());
  ASSERT_NE(r, Index{});
  int resumes = 0;
  s.ask([&](Analyzer& x) -> Step {
    ++resumes;
    OSK_TAKE(std::monostate unused, x.contentDeep(r));
    (void)unused;
    return x.done(r);
  });
  EXPECT_EQ(resumes, 1);  // the run had solved it already
  EXPECT_TRUE(s.a->hasValueCycle(r));
}

// Defaults of a struct deferred in an environment with bindings are folded there; in the
// empty environment they are only recorded.
TEST(Contents, KnownDefaultsOnlyWithBindings) {
  Solved s("con N = 5\nstruct S {\n  x: i32 = N,\n}\n", false);
  auto* lit = ast::As<ast::StructExpr>(s.decl("S")->Value);
  const Index plain =
      s.pool().Intern(intern::StructType{{intern::OriginDeclared, s.decl("S")}, {}});
  intern::OriginKey other{intern::OriginDeclared, s.decl("N")};
  const Index bound = s.pool().Intern(intern::StructType{other, {}});
  s.a->deferStructContent(plain, lit->Fields.span(), emptyEnv);
  s.a->deferStructContent(bound, lit->Fields.span(), s.a->internEnv({{"M", s.a->i32()}}));
  ASSERT_TRUE(s.a->sol->Run());
  EXPECT_TRUE(s.ctx().FieldDefaults.at(plain).contains("x"));
  EXPECT_FALSE(s.ctx().FieldDefaultKnown.contains(plain));
  EXPECT_EQ(s.fmt(s.ctx().FieldDefaultKnown.at(bound).at("x")), "5");
}

// A generic struct whose field default builds an instance of the same struct: the default
// is folded once the content is finished, and nothing waits on itself.
TEST(Contents, DefaultThatBuildsItsOwnStructIsFolded) {
  Solved s(R"(fn Box(known T: type) type {
  return struct { v: T, n: i32 = Box(T){ v: 1, n: 2 }.n }
}
mut b = Box(i32){ v: 3 }
)");
  EXPECT_EQ(testsupport::DiagLines(s.o), std::vector<std::string>{});
  std::vector<std::string> folded;
  for (const auto& [type, byField] : s.ctx().FieldDefaultKnown) {
    for (const auto& [field, value] : byField)
      folded.push_back(s.fmt(type) + "." + field + " = " + s.fmt(value));
  }
  EXPECT_EQ(folded, std::vector<std::string>{"Box(i32).n = 2"});

  // An update that evicts the fold evicts the content with it; solving again folds again.
  std::vector<sched::Key> fold;
  for (const sched::Key& k : s.a->sol->Keys()) {
    if (Key::FromSched(k).Kind == KindFieldDefaults) fold.push_back(k);
  }
  ASSERT_EQ(fold.size(), 1u);
  const sched::Key content = Key{KindContent, 0, Key::FromSched(fold[0]).Idx, emptyEnv}.Sched();
  const std::vector<sched::Key> closure = s.a->sol->ReadersClosure(fold);
  EXPECT_NE(std::ranges::find(closure, content), closure.end());
  s.a->sol->Evict(closure);
  s.ctx().FieldDefaultKnown.clear();
  ASSERT_TRUE(s.a->AnalyzeProgram(kComptimeStepBudget));
  EXPECT_EQ(s.ctx().FieldDefaultKnown.size(), 1u);
}

// There is one unit type: the tuple of the empty sequence, which is the zero sequence.
TEST(Contents, UnitIsTheOneEmptyTuple) {
  Solved s("con z = 0\n", false);
  const Index u = s.a->unit();
  EXPECT_EQ(s.a->unit(), u);
  EXPECT_EQ(s.pool().Intern(intern::TupleType{SeqIndex{}}), u);
  EXPECT_EQ(s.fmt(u), "()");
}

// Members held by value: fields, array elements, tuple elements and union members; pointers
// end the search.
TEST(RecursiveValueTypes, OnlyByValue) {
  Solved s(R"(struct F { f: F }
struct Arr { a: [3]Arr }
struct Tup { t: (i32, Tup) }
struct Uni { u: i32 | Uni }
struct Ptr { p: *con Ptr }
struct APtr { p: [*con]APtr }
struct X { y: Y }
struct Y { x: X }
enum E { A, B(E) }
enum EP { A, B(*con EP) }
)");
  for (const auto& [name, cycle] : std::vector<std::pair<std::string, bool>>{{"F", true},
                                                                             {"Arr", true},
                                                                             {"Tup", true},
                                                                             {"Uni", true},
                                                                             {"Ptr", false},
                                                                             {"APtr", false},
                                                                             {"X", true},
                                                                             {"Y", true},
                                                                             {"E", true},
                                                                             {"EP", false}}) {
    const Index t = s.resolved(s.decl(name)->Value.get());
    ASSERT_NE(t, Index{}) << name;
    EXPECT_EQ(s.a->hasValueCycle(t), cycle) << name;
  }
  EXPECT_FALSE(s.a->hasValueCycle(s.a->i32()));
}

// Reported once per type, in the file that declares it (at the offending field's type), unless
// the caller names the node whose span it is.
TEST(RecursiveValueTypes, ReportedOnceInTheDeclaringFile) {
  Solved s(R"(import { R } from "./lib"
// --- lib.osk
export struct R {
  r: R,
}
)");
  ast::ValueDecl* decl = s.decl("R", "lib.osk");
  const Index t = s.resolved(decl->Value.get());
  ASSERT_NE(t, Index{});
  const token::Span at = ast::As<ast::StructExpr>(decl->Value)->Fields[0].Type->Span;
  s.a->emitRecursiveValueType(t, at);
  s.a->emitRecursiveValueType(t, at);
  EXPECT_EQ(testsupport::DiagLines(s.o),
            (std::vector<std::string>{
                "lib.osk:2:6+1 recursiveValueType: type R contains itself by value, so it has no "
                "finite size; recursion needs indirection (a pointer field such as `?*con R`)"}));
}

// A C struct whose type is made before the struct it holds by value has its members: the
// answer for that struct is not fixed while its members are missing.
TEST(OpaqueTypes, NotFixedBeforeTheMembersAreKnown) {
  Solved s(R"(import { c } from "@c"
fn g(h: *c_ptr c.H, w: W) {}
c_struct FILE
c_struct H { w: W }
struct W { f: c.FILE }
)");
  const Index w = s.resolved(s.decl("W")->Value.get());
  ASSERT_NE(w, Index{});
  EXPECT_TRUE(s.a->containsOpaque(w));
}

// A C struct's field that holds an opaque struct inside a declared struct is reported whatever
// the order of the declarations, also where the C struct's type is made before the declared
// struct has its members (used first, with members that wait on a computed length).
TEST(OpaqueTypes, CFieldsAreReportedInAnyDeclarationOrder) {
  const std::vector<std::string> decls = {
      "c_struct FILE",
      "struct W { a: [size()]i32, f: c.FILE }",
      "fn size() i32 {\n  mut n = 1\n  for i in 0..3 { n = n * 2 }\n  return n\n}",
      "c_struct H { w: W, n: i32 }",
      "fn g(h: *c_ptr c.H) {}",
  };
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4}, {0, 2, 4, 1, 3}, {0, 4, 3, 1, 2}, {4, 3, 2, 1, 0}};
  for (const std::vector<std::size_t>& order : orders) {
    std::string src = "import { c } from \"@c\"\n";
    for (const std::size_t i : order) src += decls[i] + "\n";
    Solved s(src);
    std::vector<std::string> reports;
    for (const std::string& line : testsupport::DiagLines(s.o))
      reports.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "cOpaqueByValue: W is or contains an opaque c_struct: it has no size "
                           "and can only be used behind a pointer"}))
        << src;
  }
}

}  // namespace
}  // namespace osk::solver
