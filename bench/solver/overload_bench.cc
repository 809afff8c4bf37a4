// Overload selection at scale: a program with N overloads of one free function f (each taking
// a struct type of its own) and 10,000 calls of f, each with an argument of one of those types.
// Every call is a computation that gathers f's candidates and selects among them, as the typing
// and the evaluation of a call do. With "fixed", the argument and parameter types are answers
// registered beforehand, so only lookup and selection are timed; without, they are typed and
// resolved by the solver in the timed run. The analysis time per call site should
// not grow with N: the overload set of f is resolved once per environment and exact matches are
// found through an index. "plain" selects by checking every candidate, for comparison.
// reads/call: the dependency edges each call records (its reads of the questions it asked).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/packages.h"
#include "parser/parser.h"
#include "pipeline/pipeline.h"
#include "transform/builtins/builtins.h"
#include "transform/context.h"
#include "transform/elaborate/elaborate.h"
#include "transform/elaborate/fn_desugar.h"
#include "transform/imports/imports.h"
#include "transform/markers/markers.h"
#include "transform/resolve/resolve.h"
#include "transform/solver/analyzer_impl.h"

namespace {

using namespace osk;
using namespace osk::solver;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10'000;
constexpr int kCallsPerFn = 100;

using PassMaker = std::unique_ptr<pipeline::Pass> (*)();
constexpr PassMaker kPasses[] = {&imports::Pass,  &elaborate::FnDesugarPass,
                                 &builtins::Pass, &elaborate::Pass,
                                 &resolve::Pass,  &markers::Pass};

// N struct types T<k>, N overloads f(x: T<k>), and the calls f(a<k>) in functions of 100
// parameters a<k> each.
std::string program(int overloads) {
  std::string src;
  for (int k = 0; k < overloads; ++k) src += "struct T" + std::to_string(k) + " { }\n";
  for (int k = 0; k < overloads; ++k)
    src += "fn f(x: T" + std::to_string(k) + ") i32 { return " + std::to_string(k) + " }\n";
  for (int c = 0; c < kCalls; c += kCallsPerFn) {
    src += "fn use" + std::to_string(c) + "(";
    for (int i = 0; i < kCallsPerFn; ++i) {
      const int k = (c + i) * 7919 % overloads;
      src += (i > 0 ? ", a" : "a") + std::to_string(i) + ": T" + std::to_string(k);
    }
    src += ") {\n";
    for (int i = 0; i < kCallsPerFn; ++i) src += "  f(a" + std::to_string(i) + ")\n";
    src += "}\n";
  }
  return src;
}

std::shared_ptr<transform::Context> resolved(const std::string& src) {
  static const std::shared_ptr<const install::PackageFS> store = [] {
    auto pk = driver::LoadPackagesAt(std::string(OSK_SOURCE_DIR) + "/packages", "");
    if (!pk) throw FatalError("bench: shipped packages: " + pk.error().Message());
    return std::shared_ptr<const install::PackageFS>(pk->Store);
  }();
  auto fsys = std::make_shared<MapFS>();
  fsys->Set("main.osk", src);
  parser::Result parsed = parser::Parse(src);
  auto ctx = transform::NewContext(parsed.File, fsys, std::move(parsed.Arena));
  ctx->FilePaths[parsed.File] = "main.osk";
  ctx->Sources[parsed.File] = src;
  ctx->Stdlib = store;
  for (PassMaker make : kPasses) {
    if (auto r = make()->Run(*ctx); !r) throw FatalError("bench: " + r.error().Message());
  }
  ctx->EnsureNodeIDs();
  return ctx;
}

// A question answered with a fixed type.
struct Answer final : sched::Comp {
  solver::Key key;
  Index type;
  Answer(solver::Key k, Index t) : key(k), type(t) {}
  sched::Key Key() const override { return key.Sched(); }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).done(type); }
};

// One call site: f's candidates, then the selection among them.
struct CallSite final : sched::Comp {
  ast::CallExpr* call;
  bool plain;
  CallSite(ast::CallExpr* c, bool p) : call(c), plain(p) {}
  sched::Key Key() const override {
    return solver::Key{KindInstance, call->NodeID(), {}, emptyEnv}.Sched();
  }
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    const std::vector<ast::ArrowExpr*>& cands = a.freeFnCandidates("f", 1);
    // Another name is no overload set: every candidate is checked.
    OSK_TAKE(ast::ArrowExpr * chosen, a.selectOverload(cands, call->Args.span(), emptyEnv,
                                                       call->Span, plain ? "g" : "f", call));
    return a.done(Index{static_cast<std::uint32_t>(chosen->Params.size())});
  }
};

void BM_OverloadedCalls(benchmark::State& state) {
  const int overloads = static_cast<int>(state.range(0));
  const bool plain = state.range(1) != 0;
  const bool fixed = state.range(2) != 0;
  auto ctx = resolved(program(overloads));
  ast::File* main = ctx->Files.front();

  // The type of each T<k> declaration, and what every question of selection is answered with.
  std::vector<std::pair<solver::Key, Index>> answers;
  std::vector<ast::CallExpr*> calls;
  auto typeOf = [&](ast::Type t) {
    auto* d = ctx->Symbols.Of.at(t.get())->Decl;
    return ctx->Pool.Intern(
        intern::StructType{{intern::OriginDeclared, static_cast<ast::ValueDecl*>(d)}, {}});
  };
  for (ast::Decl d : main->Decls) {
    auto* v = ast::As<ast::ValueDecl>(d);
    auto* fn = v != nullptr ? ast::As<ast::ArrowExpr>(v->Value) : nullptr;
    if (fn == nullptr) continue;
    if (v->Name == "f") {
      const ast::Type t = fn->Params[0].Type;
      answers.emplace_back(solver::Key{KindResolvedType, t->NodeID(), {}, emptyEnv}, typeOf(t));
      continue;
    }
    // A caller: each argument has the type of the parameter it names.
    for (ast::Stmt s : ast::As<ast::Block>(fn->Body)->Stmts) {
      auto* call = ast::As<ast::CallExpr>(ast::As<ast::ExprStmt>(s)->Expr);
      auto* arg = ast::As<ast::Ident>(call->Args[0]);
      auto* param = static_cast<ast::Param*>(ctx->Symbols.Of.at(arg)->Decl);
      answers.emplace_back(solver::Key{KindType, arg->NodeID(), {}, emptyEnv}, typeOf(param->Type));
      calls.push_back(call);
    }
  }

  double ns = 0;
  std::size_t reads = 0;  // dependency edges the calls recorded, in the last iteration
  for (auto _ : state) {
    state.PauseTiming();
    auto a = NewAnalyzer(*ctx);
    if (fixed) {
      for (const auto& [k, t] : answers) a->sol->Add(std::make_unique<Answer>(k, t));
      (void)a->sol->Run();
    }
    for (ast::CallExpr* c : calls) a->sol->Add(std::make_unique<CallSite>(c, plain));
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!a->sol->Run() || a->sol->PendingCount() != 0) {
      state.SkipWithError("calls left unselected");
      break;
    }
    ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.PauseTiming();
    reads = 0;
    for (ast::CallExpr* c : calls) {
      const solver::Key k{KindInstance, c->NodeID(), {}, emptyEnv};
      reads += a->sol->DepsOf(a->sol->Find(k.Sched())).size();
    }
    if (!ctx->Diagnostics.empty()) {
      state.SkipWithError(std::string(ctx->Diagnostics.front()->Message()).c_str());
      break;
    }
    a.reset();
    state.ResumeTiming();
  }
  state.counters["overloads"] = overloads;
  state.counters["calls"] = kCalls;
  state.counters["ns/call"] = ns / (static_cast<double>(kCalls) * state.iterations());
  state.counters["reads/call"] = static_cast<double>(reads) / kCalls;
}
BENCHMARK(BM_OverloadedCalls)
    ->ArgNames({"overloads", "plain", "fixed"})
    ->Args({100, 0, 1})
    ->Args({1000, 0, 1})
    ->Args({100, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({100, 1, 1})
    ->Args({1000, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
