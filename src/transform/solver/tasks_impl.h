#pragma once
// The computations of the solver's question kinds, registered by the demand operations. Each
// runs its question from the start and finds its earlier demands memoised; a type question
// that blocked at its tail keeps only that (see Analyzer::TailRule). (The block interpreter's
// task, which keeps more state, is exec's.) Not part of the package's interface.
#include "ast/ast.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/sched/sched.h"

namespace osk::solver {

// Carries the asker on inside: resumes the question of id here when the scheduler may (see
// Scheduler::ResumeInside). Whether the question finished, its answer ready for the asker. The
// asker's tail mark is its own: a nested resume's does not replace it.
inline bool resumeInside(Analyzer& a, sched::KeyID id) {
  if (a.sol->Nesting() == 0) return false;
  const Analyzer::TailWait kept = a.tailWait_;
  const bool finished = a.sol->ResumeInside(id);
  a.tailWait_ = kept;
  return finished;
}

// The question a type task waits on at its tail, and how its outcome finishes the task.
struct TailKept {
  sched::KeyID key = sched::kNoKey;
  Analyzer::TailRule rule = Analyzer::TailRule::Answer;
};

// One resume of a type task: from its tail's outcome while that is still among its reads,
// otherwise from the start (`fresh`); then keeps the tail it ended at, or forgets one it left.
template <class Fresh>
Step resumeTailed(Analyzer& a, ast::Node* n, EnvID env, TailKept& w, Fresh fresh) {
  a.tailWait_ = {};
  const Step st =
      w.key != sched::kNoKey && a.tailLive(w.key) ? a.resumeTail(w.key, w.rule, n, env) : fresh();
  const Analyzer::TailRule marked = a.tailWait_.rule;
  if (a.tookTail(st, n, env)) {
    w = {st.BlockedOn, marked};
  } else {
    w.key = sched::kNoKey;
  }
  return st;
}

// The compile-time value of an expression (KindValue).
class ValueTask final : public sched::Comp {
 public:
  ValueTask(ast::Expr e, EnvID env) : expr_(e), env_(env) {}
  sched::Key Key() const override {
    return solver::Key{KindValue, expr_->NodeID(), {}, env_}.Sched();
  }
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    const Analyzer::ExecCharge charge(a);
    return a.solveValue(expr_, env_);
  }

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
    return resumeTailed(a, expr_.get(), env_, tail_, [&] { return a.typeOfExpr(expr_, env_); });
  }

 private:
  ast::Expr expr_;
  EnvID env_;
  TailKept tail_;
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
    return resumeTailed(a, type_.get(), env_, tail_,
                        [&] { return a.solveResolveType(type_, env_); });
  }

 private:
  ast::Type type_;
  EnvID env_;
  TailKept tail_;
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
