#pragma once
// A resolved program with an analyzer over it, for tests that call the dispatch and relation
// operations directly: nodes found by their source text, declared types interned from their
// declarations, and fixed answers standing in for the types of chosen expressions and type
// syntax, so a case shows exactly the types an operation sees.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "program_util.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver::testing {

class Resolved {
 public:
  // Runs the passes up to "markers" over the fixture (harness format).
  explicit Resolved(std::string_view fixture) : out_(testsupport::Compile(fixture, "markers")) {
    EXPECT_FALSE(out_.error.has_value()) << out_.error->Message();
    for (const std::string& d : testsupport::DiagLines(out_)) ADD_FAILURE() << d;
    ctx().EnsureNodeIDs();
    an_ = NewAnalyzer(ctx());
  }

  transform::Context& ctx() { return *out_.ctx; }
  Analyzer& an() { return *an_; }
  intern::Pool& pool() { return ctx().Pool; }
  ast::File* main() { return testsupport::FileByKey(ctx(), "main.osk"); }

  // The top-level value declaration of that name, main.osk first.
  ast::ValueDecl* decl(std::string_view name) {
    for (ast::File* f : ctx().Files) {
      for (ast::Decl d : f->Decls) {
        if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == name) return v;
      }
    }
    ADD_FAILURE() << "no declaration " << name;
    return nullptr;
  }
  ast::ArrowExpr* fn(std::string_view name) { return ast::As<ast::ArrowExpr>(decl(name)->Value); }

  // The declared struct, enum or interface type of a declaration (its contents left empty).
  Index declared(std::string_view name) {
    ast::ValueDecl* d = decl(name);
    intern::OriginKey o{intern::OriginDeclared, d};
    if (ast::As<ast::EnumExpr>(d->Value) || ast::As<ast::ErrorExpr>(d->Value))
      return pool().Intern(intern::EnumType{o, {}});
    if (ast::As<ast::InterfaceExpr>(d->Value)) return pool().Intern(intern::InterfaceType{o, {}});
    return pool().Intern(intern::StructType{o, {}});
  }
  Index prim(intern::PrimKind k) { return pool().Intern(intern::PrimitiveType{k, ""}); }

  // The outermost node of kind T in main.osk whose source text is exactly text (the nth one).
  template <class T>
  T* find(std::string_view text, int nth = 0) {
    const std::string& src = ctx().Sources.at(main());
    T* found = nullptr;
    struct walker : visitor::Visitor {
      std::function<bool(ast::Node*)> pre;
      bool Pre(ast::Node* n) override { return pre(n); }
      void Post(ast::Node*) override {}
    } w;
    w.pre = [&](ast::Node* n) {
      if (found != nullptr) return false;
      if (n->kind == T::kKind && static_cast<std::size_t>(n->Span.End) <= src.size() &&
          std::string_view(src).substr(n->Span.Start, n->Span.End - n->Span.Start) == text &&
          nth-- == 0) {
        found = static_cast<T*>(n);
        return false;
      }
      return true;
    };
    visitor::Walk(w, main());
    if (found == nullptr) ADD_FAILURE() << "no node " << text;
    return found;
  }

  // Every node of kind T in main.osk whose source text is exactly text, in walk order.
  template <class T>
  std::vector<T*> findAll(std::string_view text) {
    std::vector<T*> out;
    const std::string& src = ctx().Sources.at(main());
    struct walker : visitor::Visitor {
      std::function<void(ast::Node*)> pre;
      bool Pre(ast::Node* n) override {
        pre(n);
        return true;
      }
      void Post(ast::Node*) override {}
    } w;
    w.pre = [&](ast::Node* n) {
      if (n->kind == T::kKind && static_cast<std::size_t>(n->Span.End) <= src.size() &&
          std::string_view(src).substr(n->Span.Start, n->Span.End - n->Span.Start) == text)
        out.push_back(static_cast<T*>(n));
    };
    visitor::Walk(w, main());
    return out;
  }
  // Every identifier of that name has the type t.
  void namesHaveType(std::string_view name, Index t) {
    for (ast::Ident* id : findAll<ast::Ident>(name)) typeIs(id, t);
  }

  // Fixed answers: the type of an expression, the type denoted by type syntax, in env.
  void typeIs(ast::Expr e, Index t, EnvID env = emptyEnv) {
    answer(Key{KindType, e->NodeID(), {}, env}, t);
  }
  void resolvesTo(ast::Type t, Index r, EnvID env = emptyEnv) {
    answer(Key{KindResolvedType, t->NodeID(), {}, env}, r);
  }
  // A question of that key that fails.
  void fails(Key k) {
    an_->sol->Add(std::make_unique<Probe>(k, [](Analyzer&) { return Step::Failed(); }));
  }

  // Runs body inside a computation, resumed until it settles (ok, failed, or blocked with
  // nothing left to run), and gives its last outcome.
  template <class T>
  Out<T> run(const std::function<Out<T>(Analyzer&)>& body) {
    std::optional<Out<T>> last;
    const Key k{static_cast<Kind>(200), ++probes_, {}, emptyEnv};
    an_->sol->Add(std::make_unique<Probe>(k, [&](Analyzer& a) {
      last = body(a);
      if (last->Ok()) return Step::Done(A(0));
      return last->Step();
    }));
    (void)an_->sol->Run();
    // A computation left waiting must not run again once body is gone.
    an_->sol->Evict(std::vector<sched::Key>{k.Sched()});
    return *last;
  }

  // Every diagnostic of the context, as the harness renders them.
  std::vector<std::string> diags() { return testsupport::DiagLines(out_); }

 private:
  void answer(Key k, Index t) {
    an_->sol->Add(std::make_unique<Probe>(
        k, [t](Analyzer&) { return Step::Done(A(static_cast<std::uint32_t>(t))); }));
  }

  testsupport::Outcome out_;
  std::shared_ptr<Analyzer> an_;
  std::uint64_t probes_ = 0;
};

}  // namespace osk::solver::testing
