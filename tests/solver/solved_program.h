#pragma once
// A program loaded and resolved through the pass table (the harness), its nodes stamped, with
// an analyzer of its own: run through the whole-program analysis, or left for a test to drive.
// For tests that look at handles, tables and single operations rather than rendered answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ast/ast.h"
#include "ast/tree.h"
#include "program_util.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver::testing {

struct Solved {
  testsupport::Outcome o;
  std::shared_ptr<Analyzer> a;

  // The fixture compiled up to "markers"; with run, analysed with the budget of a real run.
  explicit Solved(std::string_view fixture, bool run = true)
      : o(testsupport::Compile(fixture, "markers")) {
    if (o.ctx == nullptr) return;
    o.ctx->EnsureNodeIDs();
    a = NewAnalyzer(*o.ctx);
    if (run) {
      EXPECT_TRUE(a->AnalyzeProgram(kComptimeStepBudget));
    }
  }

  transform::Context& ctx() const { return *o.ctx; }
  intern::Pool& pool() const { return o.ctx->Pool; }
  std::string fmt(Index i) const { return i == Index{} ? "<0>" : intern::Format(pool(), i); }

  // The top-level value declaration named name in the file with key path file.
  ast::ValueDecl* decl(std::string_view name, std::string_view file = "main.osk") const {
    if (ast::File* f = testsupport::FileByKey(ctx(), file)) {
      for (ast::Decl d : f->Decls) {
        if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == name) return v;
      }
    }
    ADD_FAILURE() << "no declaration " << name << " in " << file;
    return nullptr;
  }
  // The function literal of a function declaration.
  ast::ArrowExpr* arrow(std::string_view name) const {
    ast::ValueDecl* d = decl(name);
    return d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
  }
  // The first node of the file of the given kind whose source text is text, or nullptr.
  template <class T>
  T* find(std::string_view text, std::string_view file = "main.osk") const {
    ast::File* f = testsupport::FileByKey(ctx(), file);
    auto src = ctx().Sources.find(f);
    if (f == nullptr || src == ctx().Sources.end()) return nullptr;
    T* found = nullptr;
    ast::EachNode(f, [&](ast::Node* n) {
      auto* t = ast::As<T>(n);
      if (found != nullptr || t == nullptr) return;
      const auto s = static_cast<std::size_t>(n->Span.Start);
      const auto e = static_cast<std::size_t>(n->Span.End);
      if (src->second.str().substr(s, e - s) == text) found = t;
    });
    if (found == nullptr) ADD_FAILURE() << "no " << ast::KindName(T::kKind) << " `" << text << "`";
    return found;
  }

  // The stored answer of a key, or 0.
  Index answer(Kind k, const ast::Node* n, EnvID env = emptyEnv) const {
    const auto r = a->sol->Result(Key{k, n->NodeID(), {}, env}.Sched());
    return r && r->Set ? Index{r->Word} : Index{};
  }
  Index resolved(const ast::Node* n, EnvID env = emptyEnv) const {
    return answer(KindResolvedType, n, env);
  }

  // Runs body as a computation until it finishes, and gives its last outcome.
  Step ask(const std::function<Step(Analyzer&)>& body) {
    static std::uint64_t next = 1;
    Step last;
    a->sol->Add(std::make_unique<Probe>(Key{KindExec, next++, {}, emptyEnv},
                                        [&](Analyzer& x) { return last = body(x); }));
    (void)a->sol->Run();
    return last;
  }
};

}  // namespace osk::solver::testing
