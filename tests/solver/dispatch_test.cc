// Method lookup: receiver pattern names, candidate order through the lexical chain, the flavour,
// the program-wide sweeps and interface methods, ranking by receiver form with the hints of
// excluded methods, arity, static methods, free functions and the lookup indexes against the
// scans they replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dispatch_util.h"
#include "transform/solver/dispatch_impl.h"

namespace osk::solver {
namespace {

using testing::Resolved;

// "(<receiver type>).<name>" of a method, "<name>/<arity>" of a free function.
std::string describe(Resolved& r, ast::ArrowExpr* a) {
  ast::ValueDecl* d = r.an().topDeclOf(a);
  const std::string name = d != nullptr ? std::string(d->Name) : "?";
  if (a->Receiver == nullptr) return name + "/" + std::to_string(a->Params.size());
  ast::File* f = r.ctx().FileOfNode(a);
  const std::string& src = r.ctx().Sources.at(f);
  const token::Span s = a->Receiver->Type->Span;
  return "(" + src.substr(s.Start, s.End - s.Start) + ")." + name;
}

std::vector<std::string> describe(Resolved& r, const std::vector<ast::ArrowExpr*>& as) {
  std::vector<std::string> out;
  for (ast::ArrowExpr* a : as) out.push_back(describe(r, a));
  return out;
}

using Names = std::vector<std::string>;

// Grouped by name alone (no receiver is read): groups past the first table size keep each
// name's declarations in the order added, and unknown names or an empty table find nothing.
TEST(DeclGroups, ByNameKeepsOrderAcrossGrowth) {
  DeclGroups empty(false);
  empty.Seal();
  EXPECT_TRUE(empty.Find("f").empty());

  std::vector<ast::ValueDecl> decls(120);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i));
  DeclGroups g(false);
  for (std::size_t i = 0; i < decls.size(); ++i) g.Add(names[i % 40], {}, &decls[i]);
  g.Seal();
  for (std::size_t n = 0; n < 40; ++n) {
    const auto found = g.Find(names[n]);
    ASSERT_EQ(found.size(), 3u) << names[n];
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(found[k], &decls[n + 40 * k]) << names[n];
  }
  EXPECT_TRUE(g.Find("n40").empty());
  std::vector<std::string_view> order;
  g.ForEach([&](std::string_view name, auto) { order.push_back(name); });
  EXPECT_EQ(order, std::vector<std::string_view>(names.begin(), names.end()));
}

TEST(ReceiverPattern, Forms) {
  Resolved r(R"(struct Box { }
fn G(known X: type) type { return struct { v: X } }
fn (b: Box) plain() { }
fn (b: *mut Box) mutPtr() { }
fn (b: *con Box) conPtr() { }
fn (g: G(X)) generic() { }
fn (s: [*con]u8) bytes() { }
fn (s: *mut [*mut]Box) ptrToSlice() { }
fn (t: (Box, Box)) tuple() { }
fn (p: **mut Box) twice() { }
)");
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"plain", "Box"},      {"mutPtr", "Box"},           {"conPtr", "Box"}, {"generic", "G"},
      {"bytes", "[*con]u8"}, {"ptrToSlice", "[*mut]Box"}, {"tuple", ""},     {"twice", ""},
  };
  for (const auto& [method, want] : rows) {
    EXPECT_EQ(Analyzer::receiverPatternName(r.fn(method)->Receiver->Type), want) << method;
  }
}

TEST(MethodCandidates, TypesWithoutSourceNameHaveNone) {
  Resolved r("struct Box { }\nfn (b: Box) m() { }\n");
  Analyzer& a = r.an();
  const Index i32 = r.prim(intern::PrimI32);
  for (Index t : {r.pool().Intern(intern::TupleType{r.pool().SeqIntern({i32, i32})}),
                  r.pool().Intern(intern::UnionType{r.pool().SeqIntern({i32})}),
                  r.pool().Intern(intern::FnType{{}, i32})}) {
    EXPECT_TRUE(a.collectMethodCandidates(nullptr, t, "m", 0, callAny).empty());
  }
  EXPECT_EQ(describe(r, a.collectMethodCandidates(nullptr, r.declared("Box"), "m", 0, callAny)),
            Names{"(Box).m"});
}

// Ranking by receiver form: the subject expression of x.m() decides whether an address may be
// taken; the receiver type whether it is a pointer.
constexpr std::string_view kRanked = R"(struct T { }
fn (t: T) byValue() i32 { return 1 }
fn (t: *mut T) mutOnly() i32 { return 1 }
fn (t: *con T) conOnly() i32 { return 1 }
fn (t: *con T) both() i32 { return 1 }
fn (t: *mut T) both() i32 { return 2 }
fn (t: T) viaPtr() i32 { return 1 }
fn (t: *con T) viaPtr() i32 { return 2 }
fn (T) make() T { return T{} }
fn (T) same() T { return T{} }
fn (t: T) same() T { return T{} }
fn fresh() T { return T{} }
fn use(x: T, p: *mut T, q: *con T) {
  con c = x
  c.mutOnly()
  fresh().conOnly()
  fresh().byValue()
  p.both()
  p.conOnly()
  q.both()
  q.viaPtr()
  p.viaPtr()
  x.same()
}
)";

struct Ranked {
  Resolved r{kRanked};
  Index T = r.declared("T");
  Index mutT = r.pool().Intern(intern::PointerType{T, false});
  Index conT = r.pool().Intern(intern::PointerType{T, true});

  Names ranked(std::string_view site, Index recv, std::string_view name) {
    auto* f = r.find<ast::FieldExpr>(site);
    return describe(r, r.an().methodCandidates(f, recv, name, 0, callInstance, emptyEnv));
  }
  // The first hint among the collected candidates, as the report of an unknown method takes it.
  std::string hint(std::string_view site, Index recv, std::string_view name) {
    auto* f = r.find<ast::FieldExpr>(site);
    for (ast::ArrowExpr* c : r.an().collectMethodCandidates(f, recv, name, 0, callInstance)) {
      if (std::string h = r.an().excludedMethodHint(c, recv, f, emptyEnv); !h.empty()) return h;
    }
    return "";
  }
};

TEST(MethodRanking, ByReceiverForm) {
  Ranked k;
  // A value subject takes *mut T by address only when it may be written: a con binding may not.
  EXPECT_EQ(k.ranked("c.mutOnly", k.T, "mutOnly"), Names{});
  EXPECT_EQ(k.hint("c.mutOnly", k.T, "mutOnly"),
            "method is defined for *mut T, but not callable on an immutable value");
  // A call's result is a known rvalue: no address for *con T either.
  EXPECT_EQ(k.ranked("fresh().conOnly", k.T, "conOnly"), Names{});
  EXPECT_EQ(k.hint("fresh().conOnly", k.T, "conOnly"),
            "method is defined for *con T, but not callable on this subject");
  EXPECT_EQ(k.ranked("fresh().byValue", k.T, "byValue"), Names{"(T).byValue"});
  EXPECT_EQ(k.hint("fresh().byValue", k.T, "byValue"), "");
  // On *mut T: the *mut T method ranks 0 and beats *con T (rank 1); alone, *con T is taken.
  EXPECT_EQ(k.ranked("p.both", k.mutT, "both"), Names{"(*mut T).both"});
  EXPECT_EQ(k.ranked("p.conOnly", k.mutT, "conOnly"), Names{"(*con T).conOnly"});
  // On *con T: *mut T is excluded.
  EXPECT_EQ(k.ranked("q.both", k.conT, "both"), Names{"(*con T).both"});
  EXPECT_EQ(k.hint("q.both", k.conT, "both"),
            "method is defined for *mut T, but not callable on *con T");
  // A value method through a pointer ranks 2 and loses to a pointer receiver.
  EXPECT_EQ(k.ranked("q.viaPtr", k.conT, "viaPtr"), Names{"(*con T).viaPtr"});
  EXPECT_EQ(k.ranked("p.viaPtr", k.mutT, "viaPtr"), Names{"(*con T).viaPtr"});
}

TEST(MethodRanking, StaticMethods) {
  Ranked k;
  Analyzer& a = k.r.an();
  // Static methods only: unranked. In a mixed list they drop out.
  EXPECT_EQ(describe(k.r, a.methodCandidates(nullptr, k.T, "make", 0, callStatic, emptyEnv)),
            Names{"(T).make"});
  EXPECT_EQ(describe(k.r, a.methodCandidates(nullptr, k.T, "make", 0, callInstance, emptyEnv)),
            Names{});
  EXPECT_EQ(k.ranked("x.same", k.T, "same"), Names{"(T).same"});
  EXPECT_EQ(describe(k.r, a.collectMethodCandidates(nullptr, k.T, "same", 0, callAny)),
            (Names{"(T).same", "(T).same"}));
  EXPECT_EQ(describe(k.r, a.methodCandidates(nullptr, k.T, "same", 0, callAny, emptyEnv)),
            Names{"(T).same"});
  EXPECT_EQ(a.resolveMethod(k.T, "make", 0), nullptr);
  ASSERT_NE(a.resolveMethod(k.T, "byValue", 0), nullptr);
}

TEST(Arity, KnownLeadingAndDefaultedTrailing) {
  Resolved r("fn f(known n: i32, x: i32, y: i32 = 1) { }\nfn g() { }\nfn h(a: i32 = 1) { }\n");
  const std::vector<std::pair<const char*, std::vector<bool>>> rows = {
      {"f", {false, true, true, true, false}},
      {"g", {true, false, false, false, false}},
      {"h", {true, true, false, false, false}},
  };
  for (const auto& [name, fits] : rows) {
    for (std::size_t n = 0; n < fits.size(); ++n) {
      EXPECT_EQ(Analyzer::arityMatches(r.fn(name), static_cast<std::int64_t>(n)), fits[n])
          << name << " with " << n;
    }
  }
}

// Candidate order: the lexical chain innermost first (with the flavour just before the file's
// method scope), then the program-wide sweeps, then interface methods.
TEST(MethodCandidates, OrderFromSource) {
  Resolved r(R"(import { Box } from "./box"
interface Shape { }
fn (s: Shape) describe(n: i32) i32 { return n }
fn use(b: Box) {
  fn (x: Box) describe(n: i32) i32 { return 1 }
  b.describe(1)
}
fn (x: Box) describe(n: i32) i32 { return 2 }
// --- box.osk
export struct Box { }
export fn (x: Box) describe(n: i32) i32 { return 3 }
fn (x: Box) describe(n: i32) i32 { return 4 }
)");
  Analyzer& a = r.an();
  auto* site = r.find<ast::FieldExpr>("b.describe");
  const std::vector<ast::ArrowExpr*> got =
      a.collectMethodCandidates(site, r.declared("Box"), "describe", 1, callInstance);
  auto returns = [&](ast::ArrowExpr* x) {
    const auto* body = ast::As<ast::Block>(x->Body);
    const auto* ret = ast::As<ast::ReturnStmt>(body->Stmts[0]);
    const auto* lit = ast::As<ast::IntLit>(ret->Value);
    return lit != nullptr ? std::string(lit->Value) : std::string("interface");
  };
  std::vector<std::string> order;
  for (ast::ArrowExpr* x : got) order.push_back(returns(x));
  // The block's method, main's own, the import's flavour, the private one of box.osk by the
  // sweep, then the interface method every type fulfils.
  EXPECT_EQ(order, (Names{"1", "2", "3", "4", "interface"}));
  // Without a site only the sweeps and the interface methods supply candidates.
  std::vector<std::string> bare;
  for (ast::ArrowExpr* x :
       a.collectMethodCandidates(nullptr, r.declared("Box"), "describe", 1, callInstance))
    bare.push_back(returns(x));
  EXPECT_EQ(bare, (Names{"2", "1", "3", "4", "interface"}));
}

// The sweep reads only the scopes the parent walk noted as owning a method's scope: they are
// every scope of the program that holds a method (a block's, a branch's, a closure's, and the
// narrowing scope that holds the rest of a block after a test of a name), and the sweep finds
// what a read of every scope finds, in the same order.
TEST(MethodSweep, NotedOwnersFindEveryScopeHoldingAMethod) {
  const std::string src = R"(import { Box } from "./box"
fn (x: Box) describe(n: i32) i32 { return 1 }
fn use(k: i32, b: Box) {
  {
    fn (x: Box) describe(n: i32) i32 { return 2 }
  }
  if k > 0 {
    fn (x: Box) describe(n: i32) i32 { return 3 }
  }
  if k == 1 { return }
  fn (x: Box) describe(n: i32) i32 { return 4 }
  con f = () i32 => {
    fn (x: Box) describe(n: i32) i32 { return 5 }
    return 0
  }
}
// --- box.osk
export struct Box { }
fn (x: Box) describe(n: i32) i32 { return 6 }
)";
  Resolved r(src);
  std::vector<std::pair<ast::Node*, transform::Scope*>> held;
  ASSERT_TRUE(r.an().methodScopes(held));
  std::set<const transform::Scope*> noted, all;
  for (const auto& [owner, scope] : held) noted.insert(scope);
  bool narrowing = false;
  for (const auto& [owner, scope] : r.ctx().Symbols.Scopes) {
    if (scope == nullptr || !std::ranges::any_of(scope->Methods, [](const auto& m) {
          return std::ranges::any_of(m.second, [](auto* d) { return methodArrow(d) != nullptr; });
        }))
      continue;
    all.insert(scope);
    narrowing |= owner->kind == ast::NodeKind::IfStmt;
  }
  EXPECT_TRUE(narrowing);     // the method after `if k == 1` lives in the narrowing scope
  EXPECT_GE(all.size(), 6u);  // five in main.osk, one in box.osk, and the prelude's
  EXPECT_EQ(noted, all);

  const auto sweep = [](Resolved& x) {
    Names got;
    for (ast::ArrowExpr* a :
         x.an().collectMethodCandidates(nullptr, x.declared("Box"), "describe", 1, callInstance)) {
      const auto* ret = ast::As<ast::ReturnStmt>(ast::As<ast::Block>(a->Body)->Stmts[0]);
      got.emplace_back(ast::As<ast::IntLit>(ret->Value)->Value);
    }
    return got;
  };
  Resolved full(src);
  full.an().methodOwnersKnown = false;  // every scope is read
  EXPECT_EQ(sweep(r), sweep(full));
  EXPECT_EQ(sweep(r).size(), 6u);
}

// An analyzer answers a site's candidates once per scope that offers methods, flavour,
// receiver, name and arity: sites asked after others get what a fresh analyzer finds. Sites
// differ by a local method in their own or an enclosing block (found through a block that
// declares none) and by where the sweep puts the other blocks' local methods.
TEST(MethodCandidates, RememberedAnswersMatchFreshOnes) {
  const std::string src = R"(import { Box } from "./box"
fn (x: Box) describe(n: i32) i32 { return 2 }
fn use(b: Box) {
  fn (x: Box) describe(n: i32) i32 { return 1 }
  b.describe(1)
  if pos(1) { b.describe(2) }
}
fn pos(k: i32) bool { return k > 0 }
fn other(b: Box) { b.describe(3) }
fn third() {
  con b = Box{ }
  b.describe(4)
}
fn fourth(b: Box) {
  fn (x: Box) describe(n: i32) i32 { return 5 }
  if pos(2) { b.describe(5) }
}
// --- box.osk
export struct Box { }
export fn (x: Box) describe(n: i32) i32 { return 3 }
)";
  const std::vector<std::string> sites{"b.describe(1)", "b.describe(3)", "b.describe(2)",
                                       "b.describe(4)", "b.describe(5)"};
  const auto answer = [&](Resolved& r, const std::string& call) {
    auto* site = ast::As<ast::FieldExpr>(r.find<ast::CallExpr>(call)->Callee);
    Names got;  // each candidate by the value it returns
    for (ast::ArrowExpr* x :
         r.an().collectMethodCandidates(site, r.declared("Box"), "describe", 1, callInstance)) {
      const auto* ret = ast::As<ast::ReturnStmt>(ast::As<ast::Block>(x->Body)->Stmts[0]);
      got.emplace_back(ast::As<ast::IntLit>(ret->Value)->Value);
    }
    return got;
  };
  std::vector<Names> fresh;
  for (const std::string& call : sites) {
    Resolved r(src);
    fresh.push_back(answer(r, call));
  }
  // Neighbours differ, so a key that lumped two of them together would show.
  for (std::size_t i = 0; i + 1 < fresh.size(); ++i) EXPECT_NE(fresh[i], fresh[i + 1]) << i;
  for (const bool reversed : {false, true}) {
    Resolved r(src);
    for (std::size_t k = 0; k < sites.size(); ++k) {
      const std::size_t i = reversed ? sites.size() - 1 - k : k;
      EXPECT_EQ(answer(r, sites[i]), fresh[i]) << sites[i];
      EXPECT_EQ(answer(r, sites[i]), fresh[i]) << sites[i] << ", asked again";
    }
  }
}

TEST(Flavor, FollowsUntypedInitialisersUpToALimit) {
  std::string src = "import { Box } from \"./box\"\nfn use(b: Box) {\n  con v0 = b\n";
  for (int i = 1; i <= 16; ++i)
    src += "  con v" + std::to_string(i) + " = v" + std::to_string(i - 1) + "\n";
  src +=
      "  v15.m()\n  v16.m()\n}\n// --- box.osk\nexport struct Box { }\n"
      "export fn (x: Box) m() { }\n";
  Resolved r(src);
  Analyzer& a = r.an();
  // The parameter's annotation names the imported type: its symbol is the flavour.
  transform::Symbol* box = a.flavorOf(r.find<ast::Ident>("b"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Kind, transform::SymImport);
  // v15 reaches b through 16 initialisers, v16 through 17: one too many.
  EXPECT_EQ(a.flavorOf(r.find<ast::FieldExpr>("v15.m")->Subject), box);
  EXPECT_EQ(a.flavorOf(r.find<ast::FieldExpr>("v16.m")->Subject), nullptr);
}

TEST(FreeFunctions, FilesThenDeclarationOrder) {
  Resolved r(R"(import { f } from "./other"
fn f(a: i32) i32 { return 1 }
fn f(a: i32, b: i32) i32 { return 2 }
fn f(known T: type, a: T) i32 { return 3 }
fn once() { }
// --- other.osk
export fn f(a: bool) i32 { return 4 }
)");
  Analyzer& a = r.an();
  EXPECT_EQ(describe(r, a.freeFnCandidates("f", 1)), (Names{"f/1", "f/2", "f/1"}));
  EXPECT_EQ(describe(r, a.freeFnCandidates("f", 2)), (Names{"f/2", "f/2"}));
  EXPECT_TRUE(a.freeFnNameOverloaded("f"));
  EXPECT_FALSE(a.freeFnNameOverloaded("once"));
  EXPECT_FALSE(a.freeFnNameOverloaded("missing"));
}

// The prelude's Array instances index, slice and count through methods that every program sees,
// with the receiver's generic parameters bound from the instance.
TEST(StandardPackages, ArrayProtocolMethods) {
  Resolved r("con x = 1\n");
  Analyzer& a = r.an();
  intern::Pool& p = r.pool();
  ast::ValueDecl* array = r.ctx().WellKnown.Array;
  ASSERT_NE(array, nullptr);
  const Index i32 = r.prim(intern::PrimI32);
  const Index four = p.Intern(intern::IntValue{r.prim(intern::PrimI64), "4"});
  const Index inst = p.Intern(intern::StructType{
      {intern::OriginInstance, nullptr, array, p.SeqIntern({i32, four}), 0}, {}});
  const std::vector<std::pair<const char*, std::int64_t>> rows = {
      {"@index", 1}, {"@setIndex", 2}, {"@slice", 1}, {"len", 0}};
  for (const auto& [name, argc] : rows) {
    ast::ArrowExpr* m = a.resolveMethod(inst, name, argc);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(canonicalEnvText(a.methodReceiverBindings(m, inst).value_or(Bindings{})),
              "N=" + std::to_string(static_cast<std::uint32_t>(four)) +
                  ";T=" + std::to_string(static_cast<std::uint32_t>(i32)) + ";")
        << name;
  }
}

TEST(TypeOfValue, ByValueKind) {
  Resolved r("con x = 1\n");
  Analyzer& a = r.an();
  intern::Pool& p = r.pool();
  const Index i64 = r.prim(intern::PrimI64);
  EXPECT_EQ(a.typeOfValue(p.Intern(intern::IntValue{i64, "3"})), i64);
  EXPECT_EQ(a.typeOfValue(p.Intern(intern::BoolValue{true})), r.prim(intern::PrimBool));
  EXPECT_EQ(a.typeOfValue(p.Intern(intern::StringValue{"s"})), Index{});
  EXPECT_EQ(a.typeOfValue(i64), Index{});
}

}  // namespace
}  // namespace osk::solver
