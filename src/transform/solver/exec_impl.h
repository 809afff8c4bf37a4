#pragma once
// Small helpers shared by the compile-time evaluator's calls, block interpreter and operators.
// Not part of the package's interface.
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// The record of a value as kind T, or nullptr (also for the handle 0, which names no record).
template <class T>
const T* valueAs(const intern::Pool& pool, Index v) {
  return v == Index{} ? nullptr : pool.Get(v).As<T>();
}

// The value of an expression that the syntax may leave out: a missing one fails, silently like
// every other expression without a compile-time value.
inline Out<Index> needPresent(Analyzer& a, ast::Expr e, EnvID env) {
  if (!e) return failedStep();
  return a.need(e, env);
}

}  // namespace osk::solver
