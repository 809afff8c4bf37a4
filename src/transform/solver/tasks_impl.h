#pragma once
// The computations of the solver's question kinds, registered by the demand operations. Each
// keeps no state between resumes: it runs its question from the start and finds its earlier
// demands memoised. (The block interpreter's task, which does keep state, is exec's.) Not part
// of the package's interface.
#include "ast/ast.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/sched/sched.h"

namespace osk::solver {

// The compile-time value of an expression (KindValue).
class ValueTask final : public sched::Comp {
 public:
  ValueTask(ast::Expr e, EnvID env) : expr_(e), env_(env) {}
  sched::Key Key() const override {
    return solver::Key{KindValue, expr_->NodeID(), {}, env_}.Sched();
  }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).solveValue(expr_, env_); }

 private:
  ast::Expr expr_;
  EnvID env_;
};

// The type of an expression (KindType).
class TypeTask final : public sched::Comp {
 public:
  TypeTask(ast::Expr e, EnvID env) : expr_(e), env_(env) {}
  sched::Key Key() const override {
    return solver::Key{KindType, expr_->NodeID(), {}, env_}.Sched();
  }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).typeOfExpr(expr_, env_); }

 private:
  ast::Expr expr_;
  EnvID env_;
};

// The type denoted by type syntax (KindResolvedType).
class ResolveTypeTask final : public sched::Comp {
 public:
  ResolveTypeTask(ast::Type t, EnvID env) : type_(t), env_(env) {}
  sched::Key Key() const override {
    return solver::Key{KindResolvedType, type_->NodeID(), {}, env_}.Sched();
  }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).solveResolveType(type_, env_); }

 private:
  ast::Type type_;
  EnvID env_;
};

// The members of a nominal type (KindContent).
class ContentTask final : public sched::Comp {
 public:
  explicit ContentTask(Index t) : type_(t) {}
  sched::Key Key() const override { return solver::Key{KindContent, 0, type_, emptyEnv}.Sched(); }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).solveContent(type_); }

 private:
  Index type_;
};

// The instance chosen for a call in an environment (KindInstance).
class InstanceTask final : public sched::Comp {
 public:
  InstanceTask(ast::CallExpr* call, EnvID env) : call_(call), env_(env) {}
  sched::Key Key() const override {
    return solver::Key{KindInstance, call_->NodeID(), {}, env_}.Sched();
  }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).solveInstance(call_, env_); }

 private:
  ast::CallExpr* call_;
  EnvID env_;
};

}  // namespace osk::solver
