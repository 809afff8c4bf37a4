// The incremental update's paths: what it makes in place (and how much it asks again), what it
// compiles afresh and why, the failed-update rule, and the bounds on a context's growth over a
// long session (identities and bytes, counted, never timed).
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ast/tree.h"
#include "base/arena_stats.h"
#include "base/error.h"
#include "driver/edit_session.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which stands in for malloc's (its statistics read zero).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace osk::driver {
namespace {

using testing::EditSession;

const std::map<std::string, std::string> kProgram = {
    {"main.osk", R"(import { Shape, area, Size } from "./shapes"

fn main() !u8 {
  con s = Shape.Square(3)
  con a = area(s)
  return Ok(0)
}

fn twice(x: i32) i32 {
  return x * 2
}
)"},
    {"shapes.osk", R"(export enum Shape { Square(i32), Rect(i32, i32) }

export fn area(s: Shape) i32 {
  return switch s {
    Square(n): n * n,
    Rect(w, h): w * h,
  }
}

export struct Size { w: i32, h: i32 }

fn unused() i32 {
  return 1
}
)"},
};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Update, NoChangedPathGivesThePreviousResult) {
  EditSession s(kProgram);
  const Result& before = s.Current();
  UpdateReport report;
  Compiled c = UpdateProgram(&before, std::make_shared<MapFS>(s.Files()), "wasm", "wasm32",
                             testing::PackagesDir(), "main.osk", transform::EntryProgram, {}, false,
                             {}, &report);
  ASSERT_TRUE(c.Result.has_value());
  EXPECT_EQ(c.Result->Ctx, before.Ctx);
  EXPECT_EQ(c.Result->Diags, before.Diags);
  EXPECT_FALSE(report.InPlace);
  EXPECT_EQ(report.Fallback, "");
}

// Each edit: made in place (reconciled or reloaded) or compiled afresh for the reason given;
// either way the outcome is a fresh compile's.
TEST(Update, InPlaceOrAfresh) {
  struct Case {
    std::string name;
    std::string path, from, to;
    std::string want;  // "reconcile", "reload", or the fall-back's reason
  };
  const std::vector<Case> cases = {
      {"a body", "shapes.osk", "return 1", "return 2", "reconcile"},
      {"a new function", "main.osk", "fn twice",
       "fn thrice(x: i32) i32 {\n  return x * 3\n}\n\nfn twice", "reconcile"},
      {"a struct's fields", "shapes.osk", "h: i32 }", "h: i32, d: i32 }", "reload"},
      {"a syntax error", "main.osk", "return x * 2", "return x * (2", "reload"},
      {"a function removed", "shapes.osk", "fn unused() i32 {\n  return 1\n}\n", "", "reload"},
      {"an import", "main.osk", "area, Size", "area",
       "main.osk: imports, exports, C functions or enum variants changed"},
      {"an enum variant", "shapes.osk", "Rect(i32, i32) }", "Rect(i32, i32), Dot }",
       "shapes.osk: imports, exports, C functions or enum variants changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditSession s(kProgram);
    const EditSession::Step step =
        s.Apply({{c.path, replaced(s.Files().at(c.path), c.from, c.to)}});
    EXPECT_EQ(step.updated, step.fresh);
    std::string got = step.report.Fallback;
    if (step.report.InPlace) got = step.report.Reconciled == 1 ? "reconcile" : "reload";
    EXPECT_EQ(got, c.want);
  }
}

TEST(Update, PathsTheProgramDoesNotHold) {
  EditSession s(kProgram);
  const Result& before = s.Current();
  auto update = [&](std::vector<std::string> changed) {
    UpdateReport report;
    auto fsys = std::make_shared<MapFS>(s.Files());
    fsys->Set("notes.osk", "fn other() { }\n");
    Compiled c = UpdateProgram(&before, fsys, "wasm", "wasm32", testing::PackagesDir(), "main.osk",
                               transform::EntryProgram, {}, false, changed, &report);
    EXPECT_TRUE(c.Result.has_value());
    return report.Fallback;
  };
  EXPECT_EQ(update({"gone.osk"}), "cannot read gone.osk");
  EXPECT_EQ(update({"notes.osk"}), "notes.osk is not a file of the program");
}

// A body edit asks again only what depended on the edited function: the other files' questions
// stay answered.
TEST(Update, ABodyEditAsksAgainLittle) {
  EditSession s(kProgram);
  const EditSession::Step step =
      s.Apply({{"shapes.osk", replaced(s.Files().at("shapes.osk"), "return 1", "return 7")}});
  EXPECT_EQ(step.updated, step.fresh);
  ASSERT_TRUE(step.report.InPlace);
  EXPECT_EQ(step.report.Invalidated, 1u);  // shapes.osk alone
  EXPECT_LT(step.report.Evicted, 20u);
}

// The bytes the context holds more after ten more edits of main.osk than after the first, each
// edit made by edit(text, i) and checked against a fresh compile; no growth bound cuts it short.
std::size_t BytesGrownOverEdits(EditSession& s,
                                const std::function<void(std::string&, int)>& edit) {
  UpdateOptions unbounded;
  unbounded.Bounds.BytesFactor = 1e9;
  std::size_t first = 0;
  for (int i = 1; i <= 11; ++i) {
    std::string text = s.Files().at("main.osk");
    edit(text, i);
    const EditSession::Step step = s.Apply({{"main.osk", text}}, true, unbounded);
    EXPECT_EQ(step.updated, step.fresh);
    EXPECT_TRUE(step.report.InPlace) << step.report.Fallback;
    if (i == 1) first = s.Current().Ctx->BytesHeld();
  }
  return s.Current().Ctx->BytesHeld() - first;
}

// Each edit of a function's body replaces its declaration: the memory of the replaced ones goes
// back once enough of it has gathered, so a long series of edits of one function, or of two in
// turn (the first edit of each replaces the declaration the file was loaded with), leaves the
// context about as large as it was after the first few.
TEST(Update, ReplacedDeclarationsGiveTheirMemoryBack) {
  EditSession s(std::map<std::string, std::string>{{"main.osk", R"(fn tweak() i32 {
  con a = 1 + 2 * 3
  con b = a * a - 4
  return 0
}
fn other() i32 {
  con c = 5 * 6 + 7
  return 0
}
fn main() !u8 {
  return Ok(0)
}
)"}});
  UpdateOptions unbounded;
  unbounded.Bounds.BytesFactor = 1e9;
  std::size_t early = 0, highest = 0;
  for (int i = 1; i <= 400; ++i) {
    std::string text = s.Files().at("main.osk");
    const std::size_t at =
        text.find("return ", text.find(i % 2 == 0 ? "fn tweak" : "fn other")) + 7;
    text.replace(at, text.find('\n', at) - at, std::to_string(i));
    const EditSession::Step step = s.Apply({{"main.osk", text}}, i % 100 == 0, unbounded);
    ASSERT_TRUE(step.report.InPlace) << step.report.Fallback;
    if (i % 100 == 0) {
      EXPECT_EQ(step.updated, step.fresh) << i;
    }
    const std::size_t held = s.Current().Ctx->BytesHeld();
    if (i == 10) early = held;
    if (i > 10) highest = std::max(highest, held);
  }
  // Kept, the 400 copies would add twice as much.
  EXPECT_LT(highest, early + 256 * 1024);
}

// The witnesses of the code an edit does not reach are recorded again by every update: what
// the update leaves behind must not grow with them, or a long session over a program rich in
// interface conversions soon compiles afresh for its bound.
TEST(Update, WitnessesRecordedAgainDoNotAccumulate) {
  const auto growth = [](int conversions) {
    std::string calls;
    for (int i = 0; i < conversions; ++i) calls += "  take(p)\n";
    EditSession s({{"main.osk", R"(interface Shows {
  fn show() i32,
}
struct S { n: i32 }
fn (s: S) show() i32 { return 1 }
fn take(x: Shows) { }
fn convert(p: *con S) {
)" + calls + R"(}
fn tweak() i32 {
  return 0
}
fn main() !u8 {
  return Ok(0)
}
)"}});
    return BytesGrownOverEdits(s, [](std::string& text, int i) {
      const std::size_t at = text.find("return ", text.find("fn tweak")) + 7;
      text.replace(at, text.find('\n', at) - at, std::to_string(i));
    });
  };
  // Ten updates of 200 conversions each would leave 2,000 witnesses behind.
  EXPECT_LT(growth(200), growth(0) + 1000 * sizeof(transform::Witness));
}

// An edit of one file changes the instance of a generic function that another file declares:
// the facts of the declaring file that the update keeps must be those of the new instance.
// The body edit of a third file, which reaches neither, must leave both as they were.
TEST(Update, AnEditChangesTheInstanceOfAnotherFile) {
  EditSession s({{"gen.osk", R"(export fn bump(known T: type, x: T, y: T) T {
  mut a = x
  a += y
  return a
}
)"},
                 {"use.osk", R"(import { bump } from "./gen"
struct Acc { n: i32 }
fn (a: *mut Acc) @compAdd(b: Acc) {
  a.n += b.n
}
struct Bare { n: i32 }
export fn useIt(a: Acc, b: Bare) i32 {
  con p = bump(i32, 1, 2)
  return 0
}
)"},
                 {"main.osk", R"(import { useIt } from "./use"
fn main() !u8 {
  return Ok(0)
}
fn tweak() i32 {
  return 0
}
)"}});
  UpdateOptions unbounded;
  unbounded.Bounds.BytesFactor = 1e9;  // a small program: never cut short by a fresh compile
  const std::string use = s.Files().at("use.osk");
  const std::string main = s.Files().at("main.osk");
  bool reported = false;
  int tweak = 0;
  for (const std::string to :
       {"bump(Bare, b, b)", "bump(Acc, a, a)", "bump(Bare, b, b)", "bump(i32, 1, 2)"}) {
    const EditSession::Step step =
        s.Apply({{"use.osk", replaced(use, "bump(i32, 1, 2)", to)}}, true, unbounded);
    EXPECT_EQ(step.updated, step.fresh) << to;
    EXPECT_TRUE(step.report.InPlace) << step.report.Fallback;
    reported = reported || step.fresh.find("gen.osk:3") != std::string::npos;
    for (int i = 0; i < 2; ++i) {
      const EditSession::Step body =
          s.Apply({{"main.osk", replaced(main, "return 0", "return " + std::to_string(++tweak))}},
                  true, unbounded);
      EXPECT_EQ(body.updated, body.fresh) << to;
      EXPECT_TRUE(body.report.InPlace) << body.report.Fallback;
    }
  }
  EXPECT_TRUE(reported);  // Bare has no `+`: reported in the instance's body
}

// The functions an update's walk reaches (by name and file) are those a fresh compile reaches,
// after edits of a function that another file's code calls.
TEST(Update, ReachedFunctionsFollowAnEditOfAnotherFile) {
  EditSession s({{"main.osk", R"(import { helper } from "./a"
import { viaB } from "./b"
fn main() !u8 {
  con x = viaB()
  return Ok(0)
}
)"},
                 {"b.osk", R"(import { helper } from "./a"
export fn viaB() i32 {
  return helper()
}
)"},
                 {"a.osk", R"(fn one() i32 { return 1 }
fn two() i32 { return 2 }
export fn helper() i32 {
  return one()
}
)"}});
  UpdateOptions unbounded;
  unbounded.Bounds.BytesFactor = 1e9;  // a small program: never cut short by a fresh compile
  const auto reached = [](const Result& r) {
    std::vector<std::string> names;
    for (const ast::ValueDecl* d : r.Ctx->ReachableFns) {
      names.push_back(std::string(d->Name) + "@" + std::to_string(ast::FileOf(d->NodeID())));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string a = s.Files().at("a.osk");
  for (const std::string to : {"two()", "one() + two()", "one()", "7"}) {
    const EditSession::Step step =
        s.Apply({{"a.osk", replaced(a, "return one()", "return " + to)}}, true, unbounded);
    EXPECT_EQ(step.updated, step.fresh) << to;
    EXPECT_TRUE(step.report.InPlace) << step.report.Fallback;
    const Compiled fresh =
        CompileProgram(std::make_shared<MapFS>(s.Files()), "main.osk", transform::EntryProgram, {},
                       false, "wasm", "wasm32", testing::PackagesDir());
    ASSERT_TRUE(fresh.Result);
    EXPECT_EQ(reached(s.Current()), reached(*fresh.Result)) << to;
  }
}

// The facts the write-back's program-wide analyses leave for lowering and the editor, rendered
// by place in the project's files: those of an update are those of a fresh compile, though it
// walks again only the files it reaches.
std::vector<std::string> programFacts(const Result& r) {
  const transform::Context& ctx = *r.Ctx;
  std::unordered_map<ast::NodeID, const ast::Node*> byID;
  for (ast::File* f : ctx.Files) {
    if (ctx.FilePackage.contains(f)) continue;
    ast::EachNode(f, [&](ast::Node* n) {
      if (n->NodeID() != 0) byID[n->NodeID()] = n;
    });
  }
  std::vector<std::string> out;
  const auto note = [&](std::string_view what, const ast::Node* n, std::string more = {}) {
    const ast::File* f = n != nullptr ? ctx.FileOfNode(n) : nullptr;
    if (f == nullptr || ctx.FilePackage.contains(const_cast<ast::File*>(f))) return;
    out.push_back(std::string(what) + " " + ctx.FilePaths.at(const_cast<ast::File*>(f)) + ":" +
                  std::to_string(n->Span.Start) + "-" + std::to_string(n->Span.End) + more);
  };
  for (const ast::ValueDecl* d : ctx.FnValueDecls) note("fnValue", d);
  for (const ast::ArrowExpr* a : ctx.ReceiverEscapes) note("receiverEscapes", a);
  for (const ast::Block* b : ctx.BlockHasValuedBreak) note("valuedBreak", b);
  for (const ast::Node* n : ctx.StableExprs) note("stable", n);
  for (const auto& [a, t] : ctx.FnConcreteReturn)
    note("concrete", a, " " + intern::Format(ctx.Pool, t));
  for (const auto& [id, t] : ctx.UnderscoreHintType) {
    if (const auto n = byID.find(id); n != byID.end())
      note("underscore", n->second, " " + intern::Format(ctx.Pool, t));
  }
  for (const std::string& name : ctx.InlineNames) out.push_back("inline " + name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Update, ProgramWideFactsFollowEditsOfOtherFiles) {
  EditSession s({{"main.osk", R"(import { usesPick } from "./b"
fn main() !u8 {
  con x = usesPick()
  return Ok(0)
}
)"},
                 {"b.osk", R"(import { pick, factory } from "./a"
struct P { x: i32 }
fn (self: *mut P) bump() { self.x = 1 }
export fn usesPick() i32 {
  con f = pick
  con g = factory(3)
  return f() + i32(g(1)) + early(true) + two()
}
fn two() _ {
  return 2
}
fn early(c: bool) i32 {
  con v = #l { if c { break 1 }; 2 }
  return v
}
fn keep(p: *con i32) *con i32 {
  return p
}
)"},
                 {"a.osk", R"(export fn pick() i32 {
  return 1
}
export fn factory(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn spare() i32 {
  return 3
}
)"}});
  UpdateOptions unbounded;
  unbounded.Bounds.BytesFactor = 1e9;  // a small program: never cut short by a fresh compile
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> edits = {
      {"a.osk", {"return 1", "return 5"}}, {"a.osk", {"=> k\n", "=> k + 1\n"}},
      {"a.osk", {"return 3", "return 4"}}, {"b.osk", {"return 2", "return 6"}},
      {"b.osk", {"break 1", "break 7"}},   {"a.osk", {"return 5", "return 1"}},
  };
  for (const auto& [path, change] : edits) {
    const EditSession::Step step = s.Apply(
        {{path, replaced(s.Files().at(path), change.first, change.second)}}, true, unbounded);
    EXPECT_EQ(step.updated, step.fresh) << change.second;
    EXPECT_TRUE(step.report.InPlace) << step.report.Fallback;
    const Compiled fresh =
        CompileProgram(std::make_shared<MapFS>(s.Files()), "main.osk", transform::EntryProgram, {},
                       false, "wasm", "wasm32", testing::PackagesDir());
    ASSERT_TRUE(fresh.Result);
    const std::vector<std::string> facts = programFacts(*fresh.Result);
    EXPECT_EQ(programFacts(s.Current()), facts) << change.second;
    for (const char* kind : {"fnValue", "valuedBreak", "receiverEscapes", "underscore"}) {
      EXPECT_TRUE(std::ranges::any_of(facts, [&](const std::string& f) {
        return f.starts_with(kind);
      })) << kind;
    }
  }
}

// What the solve makes for unchanged code is not made again by each update: a call asked again
// gets the instance record its unchanged calls name (one record serves every call with the same
// declaration, receiver type and arguments), and a call written at file scope keeps the binding
// it is processed as.
TEST(Update, RecordsOfUnchangedCodeAreNotMadeAgain) {
  enum class Extra { None, MethodCall, FileScopeCall };
  const auto growth = [](Extra extra) {
    EditSession s({{"main.osk", std::string(R"(struct P { x: i32 }
fn (self: *con P) get() i32 { return self.x }
fn other(p: P) i32 {
  return p.get()
}
fn tick() i32 { return 1 }
)") + (extra == Extra::FileScopeCall ? "tick()\n" : "") +
                                    R"(fn tweak(p: P) i32 {
  return )" + (extra == Extra::MethodCall ? "p.get() + " : "") +
                                    R"(0
}
fn main() !u8 {
  return Ok(0)
}
)"}});
    return BytesGrownOverEdits(s, [](std::string& text, int i) {
      const std::size_t at = text.rfind('\n', text.find("\n}", text.find("fn tweak"))) - 1;
      text.replace(at, 1, std::to_string(i % 10));
    });
  };
  // Ten updates would leave ten records, or ten bindings, behind.
  const std::size_t plain = growth(Extra::None);
  EXPECT_LT(growth(Extra::MethodCall), plain + 3 * sizeof(transform::MonomorphInstance));
  EXPECT_LT(growth(Extra::FileScopeCall), plain + 5 * sizeof(ast::ValueDecl));
}

// The parent links and the notes of the walk that an update's analyzer takes over, walking only
// the edited files again, are those a walk of every file makes: after a body edit, an added
// function, a syntax error and its fix, and beside the catch rewrite's own links.
TEST(Update, AdoptedParentLinksMatchAFreshWalk) {
  EditSession s(std::map<std::string, std::string>{{"main.osk", R"(import { half } from "./lib"

struct P { x: i32 }
fn (self: *con P) get() i32 { return self.x }
fn pick(o: ?i32, r: Result(bool, i32)) Result(bool, i32) {
  con a = try r
  con b = o catch { 3 }
  if a { return Ok(b) }
  return Ok(half(b))
}
fn main() !u8 {
  con p = P{ x: 1 }
  con r = pick(None, Ok(true))
  return Ok(0)
}
)"},
                                                   {"lib.osk", R"(export fn half(n: i32) i32 {
  return switch n {
    0: 0,
    any: n / 2,
  }
}
)"}});
  // Of the nodes of the trees: the solve links the nodes it makes too.
  std::unordered_set<ast::NodeID> inTrees;
  const auto render = [&](const solver::Analyzer& a) {
    std::vector<std::string> out;
    for (const auto& [id, l] : a.parent) {
      if (!inTrees.contains(id)) continue;
      out.push_back(std::to_string(id) + " " + std::to_string(l.role) + " " +
                    std::to_string(l.parent != nullptr ? l.parent->NodeID() : 0) + " " +
                    std::to_string(l.index) + (l.rightOperand ? " right" : ""));
    }
    for (const auto& [id, m] : a.matchBind) {
      if (inTrees.contains(id)) out.push_back("bind " + std::to_string(id));
    }
    for (const auto& [id, arrow] : a.returnHole) out.push_back("hole " + std::to_string(id));
    for (const auto& [c, arrow] : a.catchArrow)
      out.push_back("catch " + std::to_string(c->NodeID()));
    out.push_back("ifs " + std::to_string(a.ifPaths.size()));
    // The method sweep keeps the owners sorted and without repeats.
    const std::set<const ast::Node*> owners(a.methodScopeOwners.begin(), a.methodScopeOwners.end());
    out.push_back("methods " + std::to_string(a.methodDecls.size()) + " " +
                  std::to_string(owners.size()));
    out.push_back(a.noInterfaceSyntax ? "no interfaces" : "interfaces");
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Edit {
    std::string path, from, to;
  };
  const Edit edits[] = {
      {"lib.osk", "n / 2", "n / 3"},
      {"main.osk", "catch { 3 }", "catch { 4 }"},
      {"lib.osk", "export fn half", "fn third(n: i32) i32 { return n / 3 }\nexport fn half"},
      {"main.osk", "x: 1 }", "x: (1 }"},
      {"main.osk", "x: (1 }", "x: 1 }"},
  };
  for (const Edit& e : edits) {
    const EditSession::Step step =
        s.Apply({{e.path, replaced(s.Files().at(e.path), e.from, e.to)}});
    EXPECT_EQ(step.updated, step.fresh);
    const solver::Analyzer* now = solver::AnalyzerOf(*s.Current().Ctx);
    ASSERT_NE(now, nullptr);
    inTrees.clear();
    for (ast::File* f : s.Current().Ctx->Files)
      ast::EachNode(f, [&](ast::Node* n) { inTrees.insert(n->NodeID()); });
    const std::vector<std::string> adopted = render(*now);
    const std::vector<std::string> walked = render(*solver::NewAnalyzer(*s.Current().Ctx));
    std::vector<std::string> only, missing;
    std::ranges::set_difference(adopted, walked, std::back_inserter(only));
    std::ranges::set_difference(walked, adopted, std::back_inserter(missing));
    EXPECT_EQ(only, std::vector<std::string>{}) << e.to;
    EXPECT_EQ(missing, std::vector<std::string>{}) << e.to;
  }
}

// A new syntax error in the entry is among the result's parse diagnostics (its text parsed
// again), and gone with the fix.
TEST(Update, EntrySyntaxErrors) {
  EditSession s(kProgram);
  const std::string good = s.Files().at("main.osk");
  s.Apply({{"main.osk", replaced(good, "return x * 2", "return x * (2")}});
  ASSERT_EQ(s.Current().ParseDiags.size(), 1u);
  EXPECT_EQ(s.Current().ParseDiags[0].Message, "expected RParen, got RBrace");
  const EditSession::Step fixed = s.Apply({{"main.osk", good}});
  EXPECT_EQ(fixed.updated, fixed.fresh);
  EXPECT_TRUE(s.Current().ParseDiags.empty());
}

// Each update counts its solver steps from zero: a long session never exhausts the budget.
TEST(Update, StepsCountFromZero) {
  EditSession s(kProgram);
  auto steps = [&] { return solver::SchedulerOf(*solver::AnalyzerOf(*s.Current().Ctx)).Steps(); };
  const std::int64_t fresh = steps();
  std::string text = s.Files().at("main.osk");
  for (int i = 0; i < 5; ++i) {
    text = replaced(text, "x * " + std::to_string(i + 2), "x * " + std::to_string(i + 3));
    const EditSession::Step step = s.Apply({{"main.osk", text}}, false);
    ASSERT_TRUE(step.report.InPlace);
    EXPECT_LT(steps(), fresh);
  }
}

// An update that fails half-way gives a fresh compile's result, and the context it left half
// changed is never updated in place again.
TEST(Update, AFailedUpdateLeavesNothingBehind) {
  EditSession s(kProgram);
  const Result before = s.Current();
  UpdateOptions failing;
  failing.AfterEdits = [](transform::Context&) { throw FatalError("test: broken half-way"); };
  const EditSession::Step step =
      s.Apply({{"shapes.osk", replaced(s.Files().at("shapes.osk"), "return 1", "return 5")}}, true,
              failing);
  EXPECT_EQ(step.updated, step.fresh);
  EXPECT_FALSE(step.report.InPlace);
  EXPECT_EQ(step.report.Fallback, "test: broken half-way");
  EXPECT_NE(s.Current().Ctx, before.Ctx);
  // The previous result's context answers no further update.
  UpdateReport again;
  const std::vector<std::string> changed = {"shapes.osk"};
  Compiled c = UpdateProgram(&before, std::make_shared<MapFS>(s.Files()), "wasm", "wasm32",
                             testing::PackagesDir(), "main.osk", transform::EntryProgram, {}, false,
                             changed, &again);
  ASSERT_TRUE(c.Result.has_value());
  EXPECT_NE(c.Result->Ctx, before.Ctx);
  EXPECT_EQ(again.Fallback, "no solver state");
}

// Past a file's identity bound an update compiles afresh, which starts the counters again:
// identities never come near their 24-bit end.
TEST(Update, IdentitiesNeverWrap) {
  EditSession s(kProgram);
  UpdateOptions small;
  small.Bounds.IdentityLimit = 1000;
  small.Bounds.BytesFactor = 1e9;  // this bound alone
  std::string text = s.Files().at("shapes.osk");
  std::uint32_t highest = 0;
  int afresh = 0;
  for (int i = 0; i < 60; ++i) {
    // A removed and re-added function: a reload, which stamps the whole file again.
    text = i % 2 == 0 ? replaced(text, "fn unused() i32 {\n  return 1\n}\n", "")
                      : text + "fn unused() i32 {\n  return 1\n}\n";
    const EditSession::Step step = s.Apply({{"shapes.osk", text}}, false, small);
    if (step.report.Fallback == "a file's node identities near their limit") ++afresh;
    for (const auto& [file, gen] : s.Current().Ctx->FileGens)
      highest = std::max(highest, gen->Local());
  }
  EXPECT_GT(afresh, 0);
  EXPECT_LT(highest, 1000u + 500u);  // the bound, and what one update stamps past it
}

// The bytes the process holds over 10,000 edits of one program (every kind the update makes in
// place, a fresh compile now and then) stay within 1.5 times what they were after the first
// 100: the context's growth is bounded by the update's policy.
std::size_t liveBytes() {
#if defined(__SANITIZE_ADDRESS__)
  const std::size_t heap = __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  const std::size_t heap = m.uordblks + m.hblkhd;
#endif
  return heap + HeldSlabBytes();
}

TEST(Update, TenThousandEditsStayWithinBounds) {
  EditSession s(kProgram);
  std::string shapes = s.Files().at("shapes.osk");
  std::string main = s.Files().at("main.osk");
  std::size_t level = 0, highest = 0;
  int afresh = 0;
  bool broken = false;
  for (int i = 1; i <= 10'000; ++i) {
    std::map<std::string, std::string> edit;
    switch (i % 5) {
      case 0:  // a new syntax error, or its fix: reloads
        main = broken ? replaced(main, "x * (2", "x * 2") : replaced(main, "x * 2", "x * (2");
        broken = !broken;
        edit["main.osk"] = main;
        break;
      case 1:
      case 2: {  // a body
        const std::string n = std::to_string(i % 97);
        const std::size_t at = shapes.find("return ", shapes.find("fn unused")) + 7;
        shapes.replace(at, shapes.find('\n', at) - at, n);
        edit["shapes.osk"] = shapes;
        break;
      }
      case 3:  // a doc comment on a function, toggled
        main = main.starts_with("///") ? main.substr(main.find('\n') + 1) : "/// entry\n" + main;
        edit["main.osk"] = main;
        break;
      default:  // both files at once
        shapes = shapes.find("w * h") != std::string::npos ? replaced(shapes, "w * h", "h * w")
                                                           : replaced(shapes, "h * w", "w * h");
        edit["shapes.osk"] = shapes;
        edit["main.osk"] = main;
        break;
    }
    const EditSession::Step step = s.Apply(edit, false);
    if (!step.report.InPlace) ++afresh;
    for (const auto& [file, gen] : s.Current().Ctx->FileGens)
      ASSERT_LT(gen->Local(), 1u << 24) << "identity wrapped";
    if (i == 100) level = liveBytes();
    if (i > 100 && i % 50 == 0) highest = std::max(highest, liveBytes());
  }
  ASSERT_GT(level, 0u);
  std::printf("live bytes after 100 edits: %zu; highest after: %zu (%.2fx); fresh compiles: %d\n",
              level, highest, static_cast<double>(highest) / static_cast<double>(level), afresh);
  EXPECT_LE(static_cast<double>(highest), 1.5 * static_cast<double>(level));
  EXPECT_GT(afresh, 0);  // the bound was met
}

}  // namespace
}  // namespace osk::driver
