#pragma once
// The compile-time reducer: the known value of an expression computed from its syntax alone,
// before names are resolved. Names reduce only through the reducer's own environment frames;
// calls reduce only when they are operator-method calls. Every success is recorded in the
// context's KnownValues; only the integer faults (a literal that is not an int64, a zero
// divisor) are reported. Never throws for anything in the analysed program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ast/ast.h"
#include "transform/intern/intern.h"
#include "transform/symbols.h"

namespace osk::transform {
struct Context;
}

namespace osk::known {

class Reducer {
 public:
  // A reducer over ctx with no frames; it lives for the elaboration of one file.
  explicit Reducer(transform::Context& ctx) : ctx_(ctx) {}

  void PushEnv();
  // Drops the innermost frame; paired with PushEnv.
  void PopEnv();
  // Sets name in the innermost frame, replacing an earlier value there.
  void Bind(std::string_view name, intern::Index v);
  // Bind, and remembers the name as a loop variable.
  void BindName(std::string_view name, intern::Index v);
  // The innermost frame's binding of name, or nullopt.
  std::optional<intern::Index> LookupEnv(std::string_view name) const;
  bool IsNameBinding(std::string_view name) const;

  // The known value of e (nullopt when it does not reduce); recorded in KnownValues.
  std::optional<intern::Index> Reduce(ast::Expr e);
  // Reduce of the same node: every type-syntax node is an expression node.
  std::optional<intern::Index> ReduceType(ast::Type t) { return Reduce(ast::Expr(t)); }

 private:
  std::optional<intern::Index> reduceNode(ast::Node* n);
  std::optional<intern::Index> reduceLiteral(ast::Node* n);
  std::optional<intern::Index> reduceArrayLit(ast::ArrayLit* a);
  std::optional<intern::Index> reduceTupleType(ast::TupleType* t);
  std::optional<intern::Index> reducePointer(ast::Node* n);
  std::optional<intern::Index> applyUnary(ast::UnaryExpr* u, intern::Index v);
  std::optional<intern::Index> applyBinary(ast::BinaryExpr* b, intern::Index l, intern::Index r);
  std::optional<intern::Index> reduceCall(ast::CallExpr* c);
  std::optional<intern::Index> reduceArrayType(ast::ArrayType* a);
  std::optional<intern::Index> reduceStructExpr(ast::StructExpr* s);
  std::optional<intern::Index> reduceEnumExpr(ast::EnumExpr* e);
  // Folds two integers; a zero divisor is reported at `at`.
  std::optional<intern::Index> foldInts(token::Kind op, intern::Index type, std::int64_t a,
                                        std::int64_t b, const ast::Node* at);
  std::optional<intern::Index> negate(const ast::Node* at, intern::Index v, bool reportBadLit);
  void reportImpure(const ast::Node* at, std::string_view reason);

  transform::Context& ctx_;
  std::vector<transform::StringMap<intern::Index>> env_;  // innermost last
  std::unordered_set<std::string, transform::StringHash, std::equal_to<>>
      nameBindings_;  // only grows
};

}  // namespace osk::known
