#pragma once
// Termination and exhaustiveness over analysed syntax trees: whether a statement can never
// complete normally (it always leaves by `return`, `panic` or an endless loop), whether a
// `switch` covers every value of its subject, and which cases a switch over an enum leaves out.
// Reads the context's recorded node types, symbols and narrowing facts and the intern pool;
// writes nothing, reports nothing and never fails. Recursion follows the statement nesting,
// which the parser bounds.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "transform/context_fwd.h"
#include "transform/intern/intern.h"

namespace osk::terminate {

// The compile-time value of an `if` statement's condition; nullopt when it is not known.
using KnownCondHook = std::function<std::optional<bool>(const ast::IfStmt*)>;

// The termination oracle. Without a context no switch is proven exhaustive by its subject's
// type; with a known-condition hook an `if` whose condition is known counts its taken branch
// only. Callers that need both judgements build one oracle with the hook and one without.
class Terminator {
 public:
  explicit Terminator(const transform::Context* ctx = nullptr, KnownCondHook knownCond = nullptr)
      : ctx_(ctx), knownCond_(std::move(knownCond)) {}

  // True when s never completes normally; false for an absent statement. An expression
  // statement holding an `if`, a `switch` or a block (a switch arm's body) is that statement.
  bool Terminates(ast::Stmt s) const;

 private:
  bool blockTerminates(ast::Block* b) const;
  bool switchTerminates(ast::SwitchStmt* s) const;
  bool switchExhaustive(ast::SwitchStmt* s) const;

  const transform::Context* ctx_;
  KnownCondHook knownCond_;
};

// The cases a switch with these arms leaves uncovered of an enum, in variant order: a variant's
// name, or "Variant(Member)" for each member of a payload slot that call patterns narrowed
// by type without covering it. Empty when every variant is covered; wildcards are the
// caller's to test for.
std::vector<std::string> EnumCoverageMissing(const intern::Pool& pool, intern::Index enumType,
                                             std::span<const ast::Arm> arms);

// The members of the union still possible for a switch subject (`typeof x` stands for x): those
// flow typing left for a narrowed name, else all members in order. Empty for a non-union.
std::vector<intern::Index> LiveMembersOf(const transform::Context& ctx, ast::Expr subject,
                                         intern::Index unionType);

// Whether a literal pattern's expression (a char, string, int or bool literal) equals an
// interned value. Int literals compare by text: 0x10 does not cover 16.
bool LiteralCoversValue(const intern::Pool& pool, ast::Expr literal, intern::Index value);

// The union a switch discriminates: the operand's union type for `typeof x`, else the
// subject's own type when it is a union of int, string and bool values. 0 when none.
intern::Index UnionOfSwitchSubject(const transform::Context& ctx, ast::Expr subject);

// The enum type of a switch subject (seen through one pointer), from its recorded type or, for
// a name, from its declared type. 0 when none.
intern::Index EnumOfSwitchSubject(const transform::Context& ctx, ast::Expr subject);

// The enum type a type expression denotes: its recorded type, or the value of the symbol its
// name resolves to. 0 when none.
intern::Index EnumFromTypeExpr(const transform::Context& ctx, ast::Type typeExpr);

}  // namespace osk::terminate
