#pragma once
// Internal to the validate package, not interface: the lookups of the cast, error-handling,
// operator, escape and declaration checks, and the type questions they answer. Every lookup
// tolerates a missing entry: a node the solver left without a type reads as type 0 (nodeType,
// validate_impl.h).
#include <optional>
#include <string_view>

#include "ast/ast.h"
#include "token/token.h"
#include "transform/context.h"
#include "transform/intern/intern.h"

namespace osk::validate {

// The symbol name resolution bound to the node, or nullptr.
inline const transform::Symbol* boundSymbol(const transform::Context& ctx, const ast::Node* n) {
  const auto it = ctx.Symbols.Of.find(const_cast<ast::Node*>(n));
  return it != ctx.Symbols.Of.end() ? it->second : nullptr;
}

// casts.cc

// True for an instance of the well-known Optional with a variant whose one payload is a strict
// pointer.
bool optionalOfPointer(const transform::Context& ctx, intern::Index t);
// For an instance of the well-known Optional: the first enum among its one-payload variants
// that has a variant carrying a payload.
std::optional<intern::Index> payloadCarryingOptionalEnum(const transform::Context& ctx,
                                                         intern::Index t);

// errors.cc

enum class FallibleKind { None, Optional, ErrorUnion };
struct Fallible {
  FallibleKind kind = FallibleKind::None;
  intern::Index err{};  // of an error union: its error type; 0 when it has none
};
// Optional and Result instances are fallible; every other type is not.
Fallible fallibleKind(const transform::Context& ctx, intern::Index t);
// A `[*]u8` (const or not), or a struct of exactly `ptr` (a C pointer to u8) and `len`.
bool isU8ArrayPointer(const intern::Pool& pool, intern::Index t);

// operators.cc

struct OperatorMethod {
  std::string_view sym;     // as written: "+"
  std::string_view method;  // the method it desugars to: "@add"
};
// The operator table; nullopt for a token that names no operator method.
std::optional<OperatorMethod> operatorMethodName(token::Kind op);
// Types whose operators exist only as methods.
bool operatorRequiresMethod(const intern::Pool& pool, intern::Index t);
// Whether the expression denotes a type rather than a run-time value.
bool operandIsTypeValue(const transform::Context& ctx, ast::Expr e);
// Whether a value of the type holds a strict pointer, array pointer or interface by value.
bool typeContainsPointer(const intern::Pool& pool, intern::Index t);

}  // namespace osk::validate
