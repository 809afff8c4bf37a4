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
// every other expression without a compile-time value. A simple one (a name, a literal, integer
// arithmetic over them) is evaluated in place when it may be (needSimple): the operands and
// arguments of compile-time calls then cost no question each.
inline Out<Index> needPresent(Analyzer& a, ast::Expr e, EnvID env) {
  if (!e) return failedStep();
  return a.needSimple(e, env);
}

// Integer operators on the numbers read: comparisons give 1 or 0; + - * wrap in 64-bit two's
// complement; the smallest number over -1 stays itself and its remainder is 0. nullopt for a
// division or remainder by zero. Inline: the interpreter runs it for nearly every operator.
enum class IntOp : std::uint8_t { Eq, Lt, Le, Add, Sub, Mul, Div, Rem };
inline std::optional<std::int64_t> intArith(IntOp op, std::int64_t a, std::int64_t b) {
  const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  switch (op) {
    case IntOp::Eq:
      return a == b ? 1 : 0;
    case IntOp::Lt:
      return a < b ? 1 : 0;
    case IntOp::Le:
      return a <= b ? 1 : 0;
    case IntOp::Add:
      return static_cast<std::int64_t>(ua + ub);
    case IntOp::Sub:
      return static_cast<std::int64_t>(ua - ub);
    case IntOp::Mul:
      return static_cast<std::int64_t>(ua * ub);
    case IntOp::Div:
      if (b == 0) return std::nullopt;
      // The smallest number over -1 stays itself.
      return b == -1 ? static_cast<std::int64_t>(0 - ua) : a / b;
    case IntOp::Rem:
      if (b == 0) return std::nullopt;
      return b == -1 ? 0 : a % b;
  }
  return std::nullopt;
}

}  // namespace osk::solver
