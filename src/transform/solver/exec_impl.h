#pragma once
// Small helpers shared by the compile-time evaluator's calls, block interpreter and operators.
// Not part of the package's interface.
#include <cstdint>
#include <optional>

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

// Integer operators on the numbers read: comparisons give 1 or 0; + - * wrap in 64-bit two's
// complement; the smallest number over -1 stays itself and its remainder is 0. nullopt for a
// division or remainder by zero.
enum class IntOp : std::uint8_t { Eq, Lt, Le, Add, Sub, Mul, Div, Rem };
std::optional<std::int64_t> intArith(IntOp op, std::int64_t a, std::int64_t b);

}  // namespace osk::solver
