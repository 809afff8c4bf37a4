// Solver keys, environments and analyzer state: demands and their handling of failed,
// propagated and finished keys, the step count, dependency-only inputs, key sets and adoption.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "program_util.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"

namespace osk::solver {
namespace {

using osk::testing::FatalMessage;
using testing::A;
using testing::Probe;
using testing::Program;

Index I(std::uint32_t n) { return Index{n}; }

Key valueKey(ast::Node* n, EnvID env = emptyEnv) { return Key{KindValue, n->NodeID(), {}, env}; }
// A key of a probe computation: the value of the declaration's name expression stands in.
Key probeKey(std::uint64_t n) { return Key{KindExec, n, {}, emptyEnv}; }

// Three declarations whose values serve as expressions to ask about; a range has no
// compile-time value, so a's computation fails silently.
const char* kSource = "con a = 0..1\ncon b = 2\ncon c = 3\n";

struct Fixture {
  Program p{{{"main.osk", kSource}}};
  std::shared_ptr<Analyzer> an = NewAnalyzer(*p.ctx);
  ast::Expr a = p.decl("a")->Value;
  ast::Expr b = p.decl("b")->Value;
  ast::Expr c = p.decl("c")->Value;

  // Registers a computation under key that runs body; returns its resume counter.
  void add(Key key, Probe::Body body, int* resumes = nullptr) {
    an->sol->Add(std::make_unique<Probe>(key, std::move(body), resumes));
  }
  // Finishes key's computation with the given step.
  void finishWith(Key key, Step st, int* resumes = nullptr) {
    add(
        key, [st](Analyzer&) { return st; }, resumes);
  }
  std::vector<Key> deps(Key reader) {
    std::vector<Key> out;
    for (sched::KeyID d : an->sol->DepsOf(an->sol->Find(reader.Sched()))) {
      out.push_back(Key::FromSched(an->sol->KeyOf(d)));
    }
    return out;
  }
};

TEST(Env, InternedByCanonicalText) {
  Program p{{{"main.osk", ""}}};
  Analyzer an(*p.ctx);
  Bindings ba;
  ba["b"] = I(7);
  ba["a"] = I(12);
  Bindings ab;
  ab["a"] = I(12);
  ab["b"] = I(7);
  EXPECT_EQ(canonicalEnvText(ba), "a=12;b=7;");
  EXPECT_EQ(canonicalEnvText({}), "");
  const EnvID first = an.internEnv(ba);
  EXPECT_NE(first, emptyEnv);
  EXPECT_EQ(an.internEnv(ab), first);
  EXPECT_EQ(an.internEnv({}), emptyEnv);
  ab["a"] = I(13);
  EXPECT_EQ(static_cast<std::uint32_t>(an.internEnv(ab)), 2u);
  EXPECT_EQ(an.env(first), ba);
  EXPECT_TRUE(an.env(emptyEnv).empty());
  // Extending copies: the interned map stays as it was, equal contents give equal ids.
  const EnvID x = an.envChild(first, "x", I(1));
  EXPECT_EQ(an.envChild(first, "x", I(1)), x);
  EXPECT_EQ(an.env(first).size(), 2u);
  EXPECT_EQ(canonicalEnvText(an.env(x)), "a=12;b=7;x=1;");
  EXPECT_EQ(canonicalEnvText(an.env(an.envChild(x, "a", I(5)))), "a=5;b=7;x=1;");
  EXPECT_EQ(FatalMessage([&] { an.env(EnvID{99}); }), "solver: unknown environment id");
}

TEST(Demand, NeedOfAPendingKeyBlocksOnItAndRegistersNothing) {
  Fixture f;
  const Key ka = valueKey(f.a.get());
  f.add(ka, [](Analyzer&) { return Step::Blocked(sched::kNoKey); });
  Step seen;
  f.add(probeKey(1), [&](Analyzer& an) {
    seen = an.need(f.a, emptyEnv).Step();
    return Step::Done(A(1));
  });
  EXPECT_FALSE(f.an->sol->Run());
  EXPECT_EQ(seen, Step::Blocked(f.an->sol->Find(ka.Sched())));
  EXPECT_EQ(f.an->sol->Pending().size(), 1u);
  EXPECT_EQ(f.an->sol->KnownCount(), 2u);
  EXPECT_EQ(f.deps(probeKey(1)), (std::vector<Key>{ka}));
}

TEST(Demand, FailedPropagatedAndFinishedKeys) {
  Fixture f;
  // a's computation fails silently.
  f.an->DemandValue(f.a);
  f.finishWith(valueKey(f.b.get()), Step::Propagated(A(42)));
  f.finishWith(valueKey(f.c.get()), Step::Done(A(5)));
  ASSERT_TRUE(f.an->sol->Run());
  const std::size_t known = f.an->sol->KnownCount();

  std::vector<Out<Index>> got;
  f.add(probeKey(1), [&](Analyzer& an) {
    for (ast::Expr e : {f.a, f.b, f.c}) got.push_back(an.need(e, emptyEnv));
    return Step::Done(A(0));
  });
  ASSERT_TRUE(f.an->sol->Run());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Step(), Step::Failed());
  EXPECT_EQ(got[1].Step(), Step::Propagated(A(42)));
  ASSERT_TRUE(got[2].Ok());
  EXPECT_EQ(got[2].Value(), I(5));
  EXPECT_EQ(f.an->sol->KnownCount(), known + 1);  // the probe alone is new

  // After solving, Value reads without recording anything.
  EXPECT_EQ(f.an->Value(f.a), std::nullopt);
  EXPECT_EQ(f.an->Value(f.b), I(42));
  EXPECT_EQ(f.an->Value(f.c), I(5));
  EXPECT_EQ(f.an->sol->Dependents(valueKey(f.c.get()).Sched()).size(), 1u);
}

TEST(Demand, NeedRegistersTheQuestionAndTheAskerFailsWithIt) {
  Fixture f;
  int resumes = 0;
  f.add(
      probeKey(1),
      [&](Analyzer& an) -> Step {
        OSK_TAKE(Index v, an.need(f.a, emptyEnv));
        return an.done(v);
      },
      &resumes);
  ASSERT_TRUE(f.an->sol->Run());
  EXPECT_EQ(resumes, 2);  // blocked once, then woken by the failure and failed in turn
  EXPECT_TRUE(f.an->sol->Poisoned(probeKey(1).Sched()));
  EXPECT_TRUE(f.an->sol->Poisoned(valueKey(f.a.get()).Sched()));
}

TEST(Demand, TypeSideDemandsReadTheirKeysTheirWay) {
  Fixture f;
  const Key typeA{KindType, f.a->NodeID(), {}, emptyEnv};
  const Key resolvedB{KindResolvedType, f.b->NodeID(), {}, emptyEnv};
  const Key typeC{KindType, f.c->NodeID(), {}, emptyEnv};
  const Key content{KindContent, 0, I(9), emptyEnv};
  f.finishWith(typeA, Step::Propagated(A(3)));
  f.finishWith(resolvedB, Step::Propagated(A(4)));
  f.finishWith(typeC, Step::Failed());
  f.finishWith(content, Step::Failed());
  ASSERT_TRUE(f.an->sol->Run());
  std::vector<std::string> got;
  auto show = [](const auto& o) {
    if (o.Ok()) return std::string("ok");
    return "status " + std::to_string(o.Step().Status);
  };
  f.add(probeKey(1), [&](Analyzer& an) {
    auto t = an.needType(f.a, emptyEnv);
    got.push_back(show(t) + " " + std::to_string(static_cast<std::uint32_t>(t.Value())));
    auto r = an.needResolveType(ast::Type::Of(f.b.get()), emptyEnv);
    got.push_back(show(r) + " " + std::to_string(static_cast<std::uint32_t>(r.Value())));
    got.push_back(show(an.needType(f.c, emptyEnv)));
    got.push_back(show(an.needContent(I(9))));   // a failed content key counts as finished
    got.push_back(show(an.needContent(I(10))));  // registered now: blocked
    return Step::Done(A(0));
  });
  ASSERT_TRUE(f.an->sol->Run());
  EXPECT_EQ(got, (std::vector<std::string>{"ok 3", "ok 4", "status 2", "ok", "status 1"}));
  // After solving, TypeOf reads like Value.
  EXPECT_EQ(f.an->TypeOf(f.a), I(3));
  EXPECT_EQ(f.an->TypeOf(f.c), std::nullopt);
}

TEST(Demand, TypeDemandsAfterAnEvictionReadTheKeyAndNotWhatTookItsID) {
  // The first demand keeps the key's id; the key is evicted and its id given to another key:
  // the next demand must register the key afresh and read it, not the key that took the id.
  Fixture f;
  const Key typeA{KindType, f.a->NodeID(), {}, emptyEnv};
  const Key other = valueKey(f.c.get());
  f.finishWith(typeA, Step::Done(A(3)));
  ASSERT_TRUE(f.an->sol->Run());
  std::vector<Out<Index>> got;
  auto ask = [&](std::uint64_t probe) {
    f.add(probeKey(probe), [&](Analyzer& an) {
      got.push_back(an.needType(f.a, emptyEnv));
      return Step::Done(A(0));
    });
  };
  ask(1);
  ask(2);
  ASSERT_TRUE(f.an->sol->Run());
  EXPECT_EQ(got.at(0).Value(), I(3));
  EXPECT_EQ(got.at(1).Value(), I(3));
  EXPECT_EQ(f.deps(probeKey(2)), (std::vector<Key>{typeA}));
  const sched::KeyID old = f.an->sol->Find(typeA.Sched());
  const Key gone[] = {typeA};
  f.an->EvictSet(gone);
  ASSERT_EQ(f.an->sol->Intern(other.Sched()), old);
  ask(3);
  (void)f.an->sol->Run();  // the probe, then the type key's own computation
  const sched::KeyID fresh = f.an->sol->Find(typeA.Sched());
  EXPECT_NE(fresh, sched::kNoKey);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(got.at(2).Step(), Step::Blocked(fresh));
  EXPECT_EQ(f.deps(probeKey(3)), (std::vector<Key>{typeA}));
  EXPECT_TRUE(f.an->sol->DependentsOf(old).empty());
}

TEST(Demand, ARepeatedDemandIsRecordedOnceAndEachNewResumeRecordsItsOwn) {
  // The second demand in one resume finds its read recorded; the first demand of another
  // computation's resume records its own, and a computation resumed reads as before.
  Fixture f;
  const Key typeA{KindType, f.a->NodeID(), {}, emptyEnv};
  const Key typeB{KindType, f.b->NodeID(), {}, emptyEnv};
  f.finishWith(typeA, Step::Done(A(3)));
  ASSERT_TRUE(f.an->sol->Run());
  std::vector<Out<Index>> got;
  f.add(probeKey(1), [&](Analyzer& an) {
    got.push_back(an.needType(f.a, emptyEnv));
    got.push_back(an.needType(f.a, emptyEnv));
    return Step::Done(A(0));
  });
  f.add(probeKey(2), [&](Analyzer& an) {
    got.push_back(an.needType(f.a, emptyEnv));
    return Step::Done(A(0));
  });
  // Its first resume asks for a's type, then blocks on b's; its second asks for a's again.
  f.add(probeKey(3), [&, resumed = false](Analyzer& an) mutable {
    got.push_back(an.needType(f.a, emptyEnv));
    if (!std::exchange(resumed, true)) return an.needType(f.b, emptyEnv).Step();
    return Step::Done(A(0));
  });
  f.finishWith(typeB, Step::Done(A(4)));
  ASSERT_TRUE(f.an->sol->Run());
  ASSERT_EQ(got.size(), 5u);
  for (const Out<Index>& o : got) EXPECT_EQ(o.Value(), I(3));
  EXPECT_EQ(f.deps(probeKey(1)), (std::vector<Key>{typeA}));
  EXPECT_EQ(f.deps(probeKey(2)), (std::vector<Key>{typeA}));
  EXPECT_EQ(f.deps(probeKey(3)), (std::vector<Key>{typeA, typeB}));
}

TEST(Demand, DoneCountsOneStepAndFailsOverTheBudget) {
  Fixture f;
  f.an->sol->SetBudget(2);
  EXPECT_EQ(f.an->done(I(1)), Step::Done(A(1)));
  EXPECT_EQ(f.an->done(I(1)), Step::Done(A(1)));
  EXPECT_EQ(f.an->done(I(1)), Step::Failed());
  EXPECT_EQ(f.an->sol->Steps(), 3);
}

TEST(Demand, OutcomesAndBrokenInvariants) {
  EXPECT_TRUE(Out<Index>(I(1)).Ok());
  EXPECT_FALSE(Out<Index>::NotApplicable().Applies());
  EXPECT_EQ(Out<Index>::NotApplicable().Step(), Step::Failed());
  EXPECT_EQ(Out<Index>(failedStep()).Step(), Step::Failed());
  EXPECT_EQ(FatalMessage([] { (void)Out<Index>(Pending{Step{}}); }),
            "solver: an empty step handed up");
  EXPECT_EQ(FatalMessage([] { indexOf(sched::Answer{}); }),
            "solver: a stored result is not an Index");

  Fixture f;
  ast::Ident loose;  // never stamped
  EXPECT_EQ(FatalMessage([&] { (void)f.an->need(ast::Expr(&loose), emptyEnv); }),
            "solver: need of a node without identity");
  EXPECT_EQ(FatalMessage([&] { f.an->DemandType(ast::Expr()); }), "solver: DemandType of no node");
}

TEST(Inputs, RecordedOnlyForProjectFilesInsideAResume) {
  Program p{{{"main.osk", "con a = 1\n"}, {"pkg.osk", "con b = 2\n", true}}};
  auto an = NewAnalyzer(*p.ctx);
  ast::ValueDecl* a = p.decl("a");
  ast::ValueDecl* b = p.decl("b");
  ast::ValueDecl loose;  // no identity
  // Outside a resume nothing is recorded.
  an->recordFileInput(a);
  an->recordDeclSetRead();
  EXPECT_EQ(an->sol->KnownCount(), 0u);

  an->sol->Add(std::make_unique<Probe>(probeKey(1), [&](Analyzer& x) {
    x.recordFileInput(a);
    x.recordFileInput(b);
    x.recordFileInput(&loose);
    x.recordFileInput(nullptr);
    x.recordDeclSetRead();
    return Step::Done(A(0));
  }));
  ASSERT_TRUE(an->sol->Run());
  // The declaration sets are read through one group key, which the graph face shows as the
  // files' sets themselves.
  const std::vector<Key> deps = QueryEdges(an, QueryEdges::Reads).Of(probeKey(1));
  EXPECT_EQ(deps,
            (std::vector<Key>{Key{KindDeclInput, a->NodeID(), {}, emptyEnv},
                              Key{KindDeclSet, ast::MakeNodeID(p.fileID(0), 0), {}, emptyEnv}}));
}

TEST(Inputs, DeclarationsBehindSymbols) {
  Program p{{{"main.osk", "import { f } from \"lib\"\ncon a = 1\n"}, {"lib.osk", "con f = 2\n"}}};
  auto* imp = ast::As<ast::ImportDecl>(p.files[0]->Decls[0]);
  ASSERT_NE(imp, nullptr);
  p.ctx->Imports[imp] = p.files[1];
  transform::Symbol viaValue{.Name = "a", .Kind = transform::SymGlobal, .Decl = p.decl("a")};
  transform::Symbol viaImport{.Name = "f", .Kind = transform::SymImport, .Decl = imp};
  transform::Symbol missing{.Name = "g", .Kind = transform::SymImport, .Decl = imp};
  ast::Param param;
  transform::Symbol other{.Name = "x", .Kind = transform::SymParam, .Decl = &param};
  auto an = NewAnalyzer(*p.ctx);
  std::vector<ast::ValueDecl*> got;
  an->sol->Add(std::make_unique<Probe>(probeKey(1), [&](Analyzer& x) {
    for (auto* s : {&viaValue, &viaImport, &missing, &other}) got.push_back(x.declForSym(s));
    got.push_back(x.declForSym(nullptr));
    return Step::Done(A(0));
  }));
  ASSERT_TRUE(an->sol->Run());
  EXPECT_EQ(got,
            (std::vector<ast::ValueDecl*>{p.decl("a"), p.decl("f"), nullptr, nullptr, nullptr}));
  // Both declarations found are recorded as inputs of the asker.
  EXPECT_EQ(an->sol->DepsOf(an->sol->Find(probeKey(1).Sched())).size(), 2u);

  // declOf goes through the symbol table.
  p.ctx->Symbols.Of[p.decl("a")->Value.get()] = &viaImport;
  EXPECT_EQ(an->declOf(p.decl("a")->Value.get()), p.decl("f"));
  EXPECT_EQ(an->declOf(p.decl("f")->Value.get()), nullptr);
}

TEST(KeySets, FilesNodesClosureAndEviction) {
  Program p{{{"main.osk", "con a = 1\ncon b = 2\n"}, {"other.osk", "con c = 3\n"}}};
  auto an = NewAnalyzer(*p.ctx);
  const ast::FileID main = p.fileID(0);
  const Key declSet{KindDeclSet, ast::MakeNodeID(main, 0), {}, emptyEnv};
  // A file without known keys still gives its declaration-set key.
  EXPECT_EQ(KeysOfFile(*an, main), (std::vector<Key>{declSet}));

  ast::Expr a = p.decl("a")->Value, b = p.decl("b")->Value, c = p.decl("c")->Value;
  const Key ka = valueKey(a.get()), kb = valueKey(b.get()), kc = valueKey(c.get());
  // c reads b, b reads a; a reads the declaration sets.
  an->sol->Add(std::make_unique<Probe>(kc, [&](Analyzer& x) -> Step {
    OSK_TAKE(Index v, x.need(b, emptyEnv));
    return x.done(v);
  }));
  an->sol->Add(std::make_unique<Probe>(kb, [&](Analyzer& x) -> Step {
    OSK_TAKE(Index v, x.need(a, emptyEnv));
    return x.done(v);
  }));
  an->sol->Add(std::make_unique<Probe>(ka, [&](Analyzer& x) {
    x.recordDeclSetRead();
    return x.done(I(1));
  }));
  ASSERT_TRUE(an->sol->Run());
  EXPECT_EQ(an->Value(c), I(1));

  EXPECT_EQ(KeysOfFile(*an, main), (std::vector<Key>{kb, ka, declSet, declSet}));
  // The declaration-set read covers every project file.
  const Key otherSet{KindDeclSet, ast::MakeNodeID(p.fileID(1), 0), {}, emptyEnv};
  EXPECT_EQ(KeysOfFile(*an, p.fileID(1)), (std::vector<Key>{kc, otherSet, otherSet}));
  EXPECT_EQ(KeysOfNodes(*an, {a->NodeID(), c->NodeID(), 12345}), (std::vector<Key>{kc, ka}));

  const Key nobody[] = {kc};
  EXPECT_EQ(CollectClosure(*an, nobody), (std::vector<Key>{kc}));
  const Key chain[] = {ka};
  std::vector<Key> closure = CollectClosure(*an, chain);
  std::sort(closure.begin(), closure.end(),
            [](const Key& x, const Key& y) { return x.Node < y.Node; });
  EXPECT_EQ(closure, (std::vector<Key>{ka, kb, kc}));
  const Key fromInput[] = {declSet};
  EXPECT_EQ(CollectClosure(*an, fromInput).size(), 4u);  // the input and a, b, c

  EvictSet(*an, CollectClosure(*an, chain));
  EXPECT_EQ(an->Value(c), std::nullopt);
  EXPECT_EQ(KeysOfFile(*an, main), (std::vector<Key>{declSet, declSet}));

  // Once a file's declaration set is evicted, a later reader is reached from it and from the
  // other file's set again; nothing from before is.
  EvictSet(*an, CollectClosure(*an, fromInput));
  an->sol->Add(std::make_unique<Probe>(probeKey(2), [&](Analyzer& x) {
    x.recordDeclSetRead();
    return x.done(I(2));
  }));
  ASSERT_TRUE(an->sol->Run());
  EXPECT_EQ(CollectClosure(*an, fromInput), (std::vector<Key>{declSet, probeKey(2)}));
  const Key fromOther[] = {otherSet};
  EXPECT_EQ(CollectClosure(*an, fromOther), (std::vector<Key>{otherSet, probeKey(2)}));
  EXPECT_EQ(QueryEdges(an, QueryEdges::Readers).Of(otherSet), (std::vector<Key>{probeKey(2)}));
}

TEST(Adopt, TakesOverTheSchedulerAndRebuildsTheRest) {
  Fixture f;
  // A first run: a fails (no value), b is answered, c waits on a pending key.
  f.an->DemandValue(f.a);
  int bResumes = 0;
  f.finishWith(valueKey(f.b.get()), Step::Done(A(7)), &bResumes);
  bool open = false;
  Analyzer* resumedBy = nullptr;
  f.add(valueKey(f.c.get()), [&](Analyzer& x) {
    resumedBy = &x;
    return open ? x.done(I(8)) : Step::Blocked(sched::kNoKey);
  });
  f.an->sol->SetBudget(100);
  EXPECT_FALSE(f.an->sol->Run());
  Bindings bind;
  bind["T"] = I(3);
  const EnvID env = f.an->internEnv(bind);
  f.an->content[I(4)] = ContentSpec{};
  f.an->callInst[valueKey(f.a.get())] = nullptr;
  f.an->emittedInferHole.insert(1);
  f.an->condFacts[CondKey{1, emptyEnv}] = true;
  ASSERT_FALSE(f.an->parent.empty());
  Analyzer* prev = f.an.get();

  auto next = Adopt(*f.p.ctx, prev);
  EXPECT_EQ(next->sol->Steps(), 0);
  EXPECT_EQ(next->sol->Budget(), 100);
  EXPECT_EQ(next->internEnv(bind), env);
  EXPECT_TRUE(next->content.contains(I(4)));
  EXPECT_EQ(next->callInst.size(), 1u);
  EXPECT_TRUE(next->emittedInferHole.empty());
  EXPECT_TRUE(next->condFacts.empty());
  EXPECT_EQ(next->parent.size(), prev->parent.size());
  // The previous analyzer is left empty but usable.
  EXPECT_EQ(prev->sol->KnownCount(), 0u);
  EXPECT_EQ(prev->envs.size(), 1u);

  // Answers of the earlier run come back without resuming anything.
  std::vector<Out<Index>> got;
  next->sol->Add(std::make_unique<Probe>(probeKey(1), [&](Analyzer& x) {
    got.push_back(x.need(f.a, emptyEnv));
    got.push_back(x.need(f.b, emptyEnv));
    return Step::Done(A(0));
  }));
  open = true;
  ASSERT_TRUE(next->sol->Run());
  EXPECT_EQ(bResumes, 1);
  EXPECT_EQ(got[0].Step(), Step::Failed());
  EXPECT_EQ(got[1].Value(), I(7));
  // The computation left pending is resumed for the new analyzer.
  EXPECT_EQ(resumedBy, next.get());
  EXPECT_EQ(next->Value(f.c), I(8));

  // An evicted key is asked afresh.
  const Key gone[] = {valueKey(f.a.get())};
  next->EvictSet(gone);
  Step again;
  next->sol->Add(std::make_unique<Probe>(probeKey(2), [&](Analyzer& x) {
    again = x.need(f.a, emptyEnv).Step();
    return Step::Done(A(0));
  }));
  ASSERT_TRUE(next->sol->Run());
  EXPECT_EQ(again.Status, sched::StatusBlocked);
  EXPECT_TRUE(next->sol->Poisoned(valueKey(f.a.get()).Sched()));
}

TEST(Adopt, TheContextKeepsTheAnalyzerAndItsGraph) {
  Fixture f;
  EXPECT_EQ(AnalyzerOf(*f.p.ctx), nullptr);
  f.p.ctx->SolverHandle = f.an;
  EXPECT_EQ(AnalyzerOf(*f.p.ctx), f.an.get());
  // The dependency graph as the context holds it reads the scheduler's edges live.
  auto reads = std::make_shared<QueryEdges>(f.an, QueryEdges::Reads);
  auto readers = std::make_shared<QueryEdges>(f.an, QueryEdges::Readers);
  f.p.ctx->QueryDeps = reads;
  f.p.ctx->QueryDependents = readers;
  f.finishWith(valueKey(f.a.get()), Step::Done(A(1)));
  f.add(probeKey(1), [&](Analyzer& x) -> Step {
    OSK_TAKE(Index v, x.need(f.a, emptyEnv));
    return x.done(v);
  });
  ASSERT_TRUE(f.an->sol->Run());
  EXPECT_EQ(reads->Of(probeKey(1)), (std::vector<Key>{valueKey(f.a.get())}));
  EXPECT_EQ(readers->Of(valueKey(f.a.get())), (std::vector<Key>{probeKey(1)}));
  // An update adopts it from the handle.
  auto next = Adopt(*f.p.ctx, AnalyzerOf(*f.p.ctx));
  f.p.ctx->SolverHandle = next;
  EXPECT_EQ(next->Value(f.a), I(1));
}

TEST(Adopt, WithoutAPreviousAnalyzerIsNew) {
  Program p{{{"main.osk", kSource}}};
  auto an = Adopt(*p.ctx, nullptr);
  EXPECT_EQ(an->sol->KnownCount(), 0u);
  EXPECT_FALSE(an->parent.empty());
  EXPECT_EQ(&analyzerOf(SchedulerOf(*an)), an.get());
}

}  // namespace
}  // namespace osk::solver
