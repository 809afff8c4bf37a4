// The write-back over whole programs: what it stamps into the context's tables (node types,
// known values, closure records), in project and package files, and the dependency graph it
// exports. Node types of single expressions are in the fixtures of writeback_data/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/tree.h"
#include "program_util.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"
#include "writeback_util.h"

namespace osk::solver {
namespace {

using testing::Written;
using testsupport::Compile;
using testsupport::Outcome;

TEST(Writeback, RecoverBindsAConstantByteArrayPointer) {
  Written w(R"(fn main() {
  recover(r) {
    con x = 1
  }
}
)");
  auto* rec = w.find<ast::RecoverStmt>("recover(r) {\n    con x = 1\n  }");
  EXPECT_EQ(w.nodeType(rec), "[*con]u8");
}

TEST(Writeback, KnownValuesAreKeyedByTheExpression) {
  Written w(R"(con k = 2 + 3
fn main() {
  mut m = 4
  con r = m
}
)");
  EXPECT_EQ(w.knownValue(w.find<ast::BinaryExpr>("2 + 3")), "5");
  EXPECT_EQ(w.nodeType(w.find<ast::BinaryExpr>("2 + 3")), "i32");
  // A run-time read has a type and no value.
  auto* read = w.find<ast::Ident>("m");
  EXPECT_EQ(w.knownValue(read), "-");
}

TEST(Writeback, ClosureRecordsTakeTheirSignatureEnvironmentAndCaptureTypes) {
  Written w(R"(fn main() {
  mut n: i64 = 1
  mut flag = true
  con f = (x: i64) i64 => x + n
  con g = () bool => flag
  con h = (y: u8) u8 => y
  f(1)
  g()
  h(2)
}
)");
  const auto* with = w.ctx().Closure(w.find<ast::ArrowExpr>("(x: i64) i64 => x + n"));
  ASSERT_NE(with, nullptr);
  EXPECT_EQ(w.fmt(with->FnType), "fn(i64) i64");
  ASSERT_NE(with->EnvType, Index{});
  ASSERT_EQ(with->Captures.size(), 1u);
  EXPECT_EQ(with->Captures[0].Name, "n");
  EXPECT_EQ(w.fmt(with->Captures[0].Type), "i64");

  const auto* bools = w.ctx().Closure(w.find<ast::ArrowExpr>("() bool => flag"));
  ASSERT_NE(bools, nullptr);
  ASSERT_EQ(bools->Captures.size(), 1u);
  EXPECT_EQ(w.fmt(bools->Captures[0].Type), "bool");

  // Without captures there is no environment.
  const auto* bare = w.ctx().Closure(w.find<ast::ArrowExpr>("(y: u8) u8 => y"));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(w.fmt(bare->FnType), "fn(u8) u8");
  EXPECT_EQ(bare->EnvType, Index{});
}

TEST(Writeback, PackageFilesAreStampedLikeProjectFiles) {
  Written w(R"(import { scale } from "geo"
fn main() {
  scale(2)
}
// --- package.oskpac
name: app
deps:
  geo: "1.0.0"
// --- dep:geo-1.0.0/package.osk
fn pick(known T: type) i32 {
  switch T {
    u8: { return 1 },
    _: { return 0 },
  }
}
export fn scale(k: i32) i32 {
  mut base: i64 = 3
  con f = () i64 => base
  f()
  pick(u8)
  return k * 2
}
con two = 1 + 1
)");
  const std::string pkg = "geo:1.0.0:package.osk";
  EXPECT_EQ(w.nodeType(w.find<ast::BinaryExpr>("k * 2", pkg)), "i32");
  EXPECT_EQ(w.knownValue(w.find<ast::BinaryExpr>("1 + 1", pkg)), "2");
  const auto* arm = w.find<ast::NamePattern>("u8", pkg);
  ASSERT_NE(arm, nullptr);
  ASSERT_TRUE(w.ctx().TypeArmValues.contains(arm->NodeID()));
  EXPECT_EQ(w.fmt(w.ctx().TypeArmValues.find(arm->NodeID())->second), "u8");
  EXPECT_EQ(w.nodeType(w.find<ast::Ident>("i64", pkg)), "i64");  // the annotation
  const auto* info = w.ctx().Closure(w.find<ast::ArrowExpr>("() i64 => base", pkg));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(w.fmt(info->FnType), "fn() i64");
  ASSERT_EQ(info->Captures.size(), 1u);
  EXPECT_EQ(w.fmt(info->Captures[0].Type), "i64");
}

TEST(Writeback, TheDependencyGraphIsTheSchedulersOwn) {
  Written w(R"(con a = 1
con b = a + 1
)");
  ASSERT_NE(w.a, nullptr);
  auto* reads = dynamic_cast<QueryEdges*>(w.ctx().QueryDeps.get());
  auto* readers = dynamic_cast<QueryEdges*>(w.ctx().QueryDependents.get());
  ASSERT_NE(reads, nullptr);
  ASSERT_NE(readers, nullptr);
  // Every edge of the scheduler reads through the context, in both directions (a group of
  // declaration sets shows as the sets it stands for).
  const sched::DepGraph g = w.a->sol->Graph();
  const auto holds = [](const std::vector<Key>& keys, const Key& k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
  };
  std::size_t edges = 0;
  for (const sched::Key& k : w.a->sol->Keys()) {
    const Key key = Key::FromSched(k);
    const std::vector<Key> deps = reads->Of(key);
    const std::vector<Key> users = readers->Of(key);
    for (const sched::Key& d : g.Deps(k)) {
      if (Analyzer::isDeclSetGroup(Key::FromSched(d))) continue;
      EXPECT_TRUE(holds(deps, Key::FromSched(d)));
      ++edges;
    }
    for (const sched::Key& r : g.Dependents(k)) {
      if (Analyzer::isDeclSetGroup(Key::FromSched(r))) continue;
      EXPECT_TRUE(holds(users, Key::FromSched(r)));
    }
  }
  EXPECT_GT(edges, 0u);
}

// A file with many more stamps than the write-back enters at once: every literal keeps its
// type and value, the last as the first, and every annotation its type.
TEST(Writeback, EveryStampOfALargeFileLands) {
  constexpr int kDecls = 700;
  std::string src = "fn main() {\n";
  for (int i = 0; i < kDecls; ++i) {
    src += "  con v" + std::to_string(i) + ": i64 = " + std::to_string(i) + "\n";
  }
  src += "}\n";
  Written w(src);
  ASSERT_NE(w.a, nullptr);
  ASSERT_EQ(w.diags(), std::vector<std::string>{});
  std::vector<ast::IntLit*> lits;
  std::vector<ast::ValueDecl*> decls;
  ast::EachNode(testsupport::FileByKey(w.ctx(), "main.osk"), [&](ast::Node* n) {
    if (auto* lit = ast::As<ast::IntLit>(n)) lits.push_back(lit);
    if (auto* d = ast::As<ast::ValueDecl>(n); d != nullptr && d->Type) decls.push_back(d);
  });
  ASSERT_EQ(lits.size(), static_cast<std::size_t>(kDecls));
  ASSERT_EQ(decls.size(), static_cast<std::size_t>(kDecls));
  for (int i = 0; i < kDecls; ++i) {
    ASSERT_EQ(w.nodeType(lits[i]), "i64") << i;
    ASSERT_EQ(w.knownValue(lits[i]), std::to_string(i)) << i;
    ASSERT_EQ(w.nodeType(decls[i]->Type.get()), "i64") << i;
  }
}

TEST(Writeback, ASecondRunOverwritesWhatTheFirstStamped) {
  Written w(R"(struct Point { x: i32 }
fn main() {
  mut n = 1
  con f = () i32 => n
  con p = Point{ x: f() }
}
)");
  ASSERT_NE(w.a, nullptr);
  const std::size_t types = w.ctx().NodeType.size();
  const std::size_t values = w.ctx().KnownValues.size();
  const transform::QueryGraph* deps = w.ctx().QueryDeps.get();
  const std::size_t diags = w.ctx().Diagnostics.size();
  w.a->Writeback();
  EXPECT_EQ(w.ctx().NodeType.size(), types);
  EXPECT_EQ(w.ctx().KnownValues.size(), values);
  EXPECT_NE(w.ctx().QueryDeps.get(), deps);
  const auto* info = w.ctx().Closure(w.find<ast::ArrowExpr>("() i32 => n"));
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->Captures.size(), 1u);
  EXPECT_EQ(w.fmt(info->Captures[0].Type), "i32");
  EXPECT_EQ(w.ctx().Diagnostics.size(), diags);
}

TEST(Writeback, AProgramWithoutFilesWalksNothingAndStillExportsTheGraph) {
  Outcome o = Compile("fn main() {\n  con x = 1\n}\n", "markers");
  ASSERT_NE(o.ctx, nullptr);
  o.ctx->EnsureNodeIDs();
  o.ctx->Files.clear();
  o.ctx->Entry = nullptr;
  std::shared_ptr<Analyzer> a = NewAnalyzer(*o.ctx);
  ASSERT_TRUE(a->AnalyzeProgram(kComptimeStepBudget));
  a->Writeback();
  EXPECT_TRUE(o.ctx->NodeType.empty());
  EXPECT_TRUE(o.ctx->KnownValues.empty());
  EXPECT_TRUE(o.ctx->BlockHasValuedBreak.empty());
  EXPECT_NE(dynamic_cast<QueryEdges*>(o.ctx->QueryDeps.get()), nullptr);
  EXPECT_NE(dynamic_cast<QueryEdges*>(o.ctx->QueryDependents.get()), nullptr);
}

// A file's slots of the answer scan: pages made where written, nothing found elsewhere, and
// nothing found once they went back.
TEST(Writeback, ScanSlotsLiveInPagesMadeWhereWritten) {
  using Slots = Analyzer::RunAnswers::FileSlots;
  constexpr std::uint32_t kPage = Analyzer::RunAnswers::Page::kNodes;
  const std::uint32_t written[] = {0u, kPage - 1, kPage, 3 * kPage + 5};
  const auto empty = [](const Analyzer::RunAnswers::Slot& slot) {
    return slot.flags == 0 && slot.word == nullptr;  // no page there
  };
  Slots s;
  EXPECT_TRUE(empty(s.find(0)));
  for (const std::uint32_t local : written) {
    Analyzer::RunAnswers::Page& page = s.make(local);
    page.flags[local % kPage] = 1u << (2 * KindType);
    page.word[local % kPage][KindType] = local + 1;
  }
  EXPECT_EQ(s.pages.size(), 4u);
  EXPECT_EQ(s.pages[2], nullptr);  // nothing written there
  for (const std::uint32_t local : written) {
    sched::Answer a;
    ASSERT_TRUE(s.find(local).Found(KindType, a));
    EXPECT_EQ(a, (sched::Answer{local + 1, false}));
    EXPECT_FALSE(s.find(local).Found(KindValue, a));
  }
  EXPECT_EQ(s.find(1).flags, 0);  // a fresh page reads as found nothing
  EXPECT_NE(s.find(1).word, nullptr);
  EXPECT_TRUE(empty(s.find(2 * kPage)));
  EXPECT_TRUE(empty(s.find(4 * kPage)));
  s.giveBack();
  EXPECT_TRUE(s.given);
  EXPECT_TRUE(empty(s.find(0)));
  EXPECT_TRUE(empty(s.find(kPage)));
}

// Pages of files made in turn share blocks: each page keeps its own slots, a file's pages
// going back leave the pages of the files beside them whole, and a page made afterwards, in
// the carver's open block or a new one, starts empty.
TEST(Writeback, ScanPagesOfFilesMadeInTurnShareBlocks) {
  using Slots = Analyzer::RunAnswers::FileSlots;
  constexpr std::uint32_t kPage = Analyzer::RunAnswers::Page::kNodes;
  Analyzer::RunAnswers::PageCarver carver;
  Slots a, b, c;
  for (Slots* s : {&a, &b, &c}) s->carver = &carver;
  const auto word = [&](const Slots& s, std::uint32_t local) {
    return local + (&s == &a ? 1 : 1000001);
  };
  constexpr std::uint32_t kPages = 6;  // more than a block holds
  for (std::uint32_t p = 0; p < kPages; ++p) {
    for (Slots* s : {&a, &b}) {
      const std::uint32_t local = p * kPage + p;
      Analyzer::RunAnswers::Page& page = s->make(local);
      page.flags[local % kPage] = 1u << (2 * KindType);
      page.word[local % kPage][KindType] = word(*s, local);
    }
  }
  EXPECT_EQ(&a.make(3), a.pages[0]);  // made once
  const auto holds = [&](const Slots& s) {
    for (std::uint32_t p = 0; p < kPages; ++p) {
      const std::uint32_t local = p * kPage + p;
      sched::Answer got;
      if (!s.find(local).Found(KindType, got) || got.Word != word(s, local)) return false;
      if (s.find(local + 1).flags != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(holds(a));
  EXPECT_TRUE(holds(b));
  a.giveBack();
  EXPECT_TRUE(holds(b));
  for (std::uint32_t p = 0; p < 2 * kPages; ++p) {
    EXPECT_EQ(c.make(p * kPage).flags[0], 0);
    c.make(p * kPage).flags[0] = 1;
  }
  EXPECT_TRUE(holds(b));
  b.giveBack();
  c.giveBack();
  EXPECT_TRUE(c.given);
  EXPECT_EQ(c.find(0).flags, 0);
}

// The scan answers each question of the empty environment it met as the scheduler does, a
// node's value, type and resolved type all three included.
TEST(Writeback, ScanAnswersAsTheScheduler) {
  Outcome o = Compile(R"(fn pick(known T: type, x: T) T { return x }
fn main() {
  con n = sizeof(i32)
  con a = pick(u16, 3)
  con t = i64
  con s = sizeof(t)
}
)",
                      "markers");
  ASSERT_NE(o.ctx, nullptr);
  ASSERT_EQ(testsupport::DiagLines(o), std::vector<std::string>{});
  transform::Context& c = *o.ctx;
  c.EnsureNodeIDs();
  std::shared_ptr<Analyzer> a = NewAnalyzer(c);
  ASSERT_TRUE(a->AnalyzeProgram(kComptimeStepBudget));
  a->recordFnValueDecls();
  a->materializeReachable();
  std::size_t checked = 0;
  for (ast::File* f : c.Files) {
    for (const Key& k : KeysOfFile(*a, c.FileIDs.at(f))) {
      if (k.Kind > KindResolvedType || k.Env != emptyEnv || k.Idx != Index{}) continue;
      const std::optional<sched::Answer> want = a->sol->Result(k.Sched());
      if (!want) continue;
      sched::Answer got;
      ASSERT_TRUE(a->scannedAnswer(k.Kind, k.Node, got)) << k.Kind << " " << k.Node;
      EXPECT_EQ(got, *want) << k.Kind << " " << k.Node;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20u);
}

// The write-back gives each file's slots of the answer scan back once the file is stamped; a
// question about such a file is asked of the scheduler. With one file's slots gone before the
// walk from the roots' scan is refreshed, every expression answers as before, and the
// write-back stamps what a plain run stamps.
TEST(Writeback, AFileWhoseScanSlotsWentBackAnswersTheSame) {
  const char* fixture = R"(import { twice, Pair, k } from "./lib"
fn main() {
  con p = Pair{ a: twice(3), b: k }
  con s = p.a + p.b
  con f = (y: i32) i32 => y + s
  f(1)
}
// --- lib.osk
export struct Pair { a: i32, b: i32 }
export fn twice(x: i32) i32 { return x * 2 }
export con k = 1 + 2
)";
  Outcome o = Compile(fixture, "markers");
  ASSERT_NE(o.ctx, nullptr);
  ASSERT_EQ(testsupport::DiagLines(o), std::vector<std::string>{});
  transform::Context& c = *o.ctx;
  c.EnsureNodeIDs();
  std::shared_ptr<Analyzer> a = NewAnalyzer(c);
  ASSERT_TRUE(a->AnalyzeProgram(kComptimeStepBudget));
  a->recordFnValueDecls();
  a->materializeReachable();
  a->snapshotRunAnswers();  // whole again: silence means no answer
  a->drainSolver();         // finishes nothing: the scan stays whole
  ASSERT_TRUE(a->runAnswers_->complete);
  ast::File* lib = testsupport::FileByKey(c, "lib.osk");
  ASSERT_NE(lib, nullptr);
  const auto fmt = [&](std::optional<Index> i) { return i ? intern::Format(c.Pool, *i) : "-"; };
  const auto answers = [&] {
    std::vector<std::string> out;
    for (ast::File* f : c.Files) {
      ast::EachNode(f, [&](ast::Node* n) {
        if (const ast::Expr e = ast::Expr::Of(n); e && n->NodeID() != 0)
          out.push_back(fmt(a->Value(e)) + " " + fmt(a->TypeOf(e)));
      });
    }
    return out;
  };
  const std::vector<std::string> before = answers();
  ast::Node* twice = nullptr;  // `x * 2`, the file's first binary expression
  ast::EachNode(lib, [&](ast::Node* n) {
    if (twice == nullptr && n->kind == ast::NodeKind::BinaryExpr) twice = n;
  });
  ASSERT_NE(twice, nullptr);
  ASSERT_NE(a->scannedSlot(twice->NodeID()).flags, 0);
  a->runAnswers_->files.at(c.FileIDs.find(lib)->second).giveBack();
  EXPECT_EQ(a->scannedSlot(twice->NodeID()).flags, 0);
  std::optional<sched::Answer> out;
  EXPECT_FALSE(a->runAnswer(KindType, twice->NodeID(), out));  // not the scan's to answer
  EXPECT_EQ(answers(), before);
  a->snapshotRunAnswers();  // a refresh leaves the given file to the scheduler
  EXPECT_EQ(a->scannedSlot(twice->NodeID()).flags, 0);
  EXPECT_EQ(answers(), before);
  // A run that finishes a key leaves the scan's silence to the scheduler.
  a->sol->Add(std::make_unique<testing::Probe>(
      Key{KindExec, 1, {}, emptyEnv}, [](Analyzer&) { return Step::Done(testing::A(0)); }));
  a->drainSolver();
  EXPECT_FALSE(a->runAnswers_->complete);

  a->Writeback();
  Written plain(fixture);
  ASSERT_NE(plain.a, nullptr);
  const auto stamps = [](const transform::Context& x) {
    std::vector<std::string> out;
    for (const ast::File* f : x.Files) {
      ast::EachNode(const_cast<ast::File*>(f), [&](ast::Node* n) {
        const auto t = x.NodeType.find(n->NodeID());
        const auto v = x.KnownValues.find(n);
        out.push_back((t == x.NodeType.end() ? "-" : intern::Format(x.Pool, t->second)) + " " +
                      (v == x.KnownValues.end() ? "-" : intern::Format(x.Pool, v->second)));
      });
    }
    return out;
  };
  EXPECT_EQ(stamps(c), stamps(plain.ctx()));
  EXPECT_EQ(c.Diagnostics.size(), 0u);
}

// The write-back finds valued breaks, receiver escapes and factory returns in one shared walk;
// each analysis run on its own afterwards records the same entries in the same order.
TEST(Writeback, TheSharedSyntaxWalkRecordsWhatEachAnalysisRecordsAlone) {
  Outcome o = Compile(R"(struct P { x: i32 }
fn (self: *mut P) assigns() { self.x = 1 }
fn (self: *con P) reads() i32 { return self.x }
fn (self: *con P) callsMethod() i32 { return self.reads() }
fn f(c: bool) i64 {
  con v = #out {
    for c {
      if c { break 1 }
    }
    break 2
  }
  return v
}
fn h() i32 {
  con g = () i32 => {
    con w = #in { break 3 }
    return w
  }
  return g()
}
fn one(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn two(k: i64, c: bool) fn(i32) i64 {
  if c { return one(k) }
  return (x: i32) i64 => k + 1
}
fn main() { }
)",
                      "solver");
  ASSERT_NE(o.ctx, nullptr);
  ASSERT_FALSE(o.error) << o.error->Message();
  Analyzer* a = AnalyzerOf(*o.ctx);
  ASSERT_NE(a, nullptr);
  transform::Context& c = *o.ctx;
  const auto snapshot = [&] {
    std::vector<const void*> out;
    for (const ast::Block* b : c.BlockHasValuedBreak) out.push_back(b);
    out.push_back(nullptr);
    for (const ast::ArrowExpr* m : c.ReceiverEscapes) out.push_back(m);
    out.push_back(nullptr);
    for (const auto& [arrow, t] : c.FnConcreteReturn) {
      out.push_back(arrow);
      out.push_back(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(t)));
    }
    return out;
  };
  const std::vector<const void*> shared = snapshot();
  EXPECT_GE(c.BlockHasValuedBreak.size(), 6u);
  EXPECT_GE(c.ReceiverEscapes.size(), 2u);
  EXPECT_GE(c.FnConcreteReturn.size(), 2u);
  c.BlockHasValuedBreak.clear();
  c.ReceiverEscapes.clear();
  c.FnConcreteReturn.clear();
  a->recordFnConcreteReturns();
  a->recordReceiverEscapes();
  a->recordValuedBreaks();
  EXPECT_EQ(snapshot(), shared);
}

}  // namespace
}  // namespace osk::solver
