#pragma once
// The computations of the solver's question kinds, registered by the demand operations. Each
// runs its question from the start and finds its earlier demands memoised; a type question
// that blocked at its tail keeps only that (see Analyzer::TailRule). (The block interpreter's
// task, which keeps more state, is exec's.) Not part of the package's interface.
#include "ast/ast.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/sched/sched.h"

namespace osk::solver {

// Keeps the tail a resume ended at (and forgets one it left).
inline void keep(Analyzer& a, const Step& st, const ast::Node* n, EnvID env, sched::KeyID& tail,
                 Analyzer::TailRule& rule) {
  const Analyzer::TailRule marked = a.tailWait_.rule;
  if (a.tookTail(st, n, env)) {
    tail = st.BlockedOn;
    rule = marked;
  } else {
    tail = sched::kNoKey;
  }
}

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
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    a.tailWait_ = {};
    const Step st = tail_ != sched::kNoKey && a.tailLive(tail_)
                        ? a.resumeTail(tail_, rule_, expr_.get(), env_)
                        : a.typeOfExpr(expr_, env_);
    keep(a, st, expr_.get(), env_, tail_, rule_);
    return st;
  }

 private:
  ast::Expr expr_;
  EnvID env_;
  sched::KeyID tail_ = sched::kNoKey;  // the question it waits on at its tail
  Analyzer::TailRule rule_ = Analyzer::TailRule::Answer;
};

// The type denoted by type syntax (KindResolvedType).
class ResolveTypeTask final : public sched::Comp {
 public:
  ResolveTypeTask(ast::Type t, EnvID env) : type_(t), env_(env) {}
  sched::Key Key() const override {
    return solver::Key{KindResolvedType, type_->NodeID(), {}, env_}.Sched();
  }
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    a.tailWait_ = {};
    const Step st = tail_ != sched::kNoKey && a.tailLive(tail_)
                        ? a.resumeTail(tail_, rule_, type_.get(), env_)
                        : a.solveResolveType(type_, env_);
    keep(a, st, type_.get(), env_, tail_, rule_);
    return st;
  }

 private:
  ast::Type type_;
  EnvID env_;
  sched::KeyID tail_ = sched::kNoKey;
  Analyzer::TailRule rule_ = Analyzer::TailRule::Answer;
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
