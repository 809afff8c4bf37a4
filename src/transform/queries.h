#pragma once
// Small questions about a loaded program that several passes ask in the same way. None of them
// changes the program; they answer nullopt, 0, "" or an empty list for what they do not
// recognise. The error queries are operations of Context (context.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/ast.h"
#include "transform/context.h"
#include "transform/diag.h"
#include "transform/intern/intern.h"

namespace osk::transform {

// The value of each member of a C enum by name: an explicit integer literal (or minus one)
// when it parses, else one more than the previous member (0 for the first).
std::unordered_map<std::string, std::int64_t> CEnumValues(const ast::CEnumDecl* decl);

// The declaration behind `name` imported through `imp`, following re-exporting imports at most
// 16 levels deep, or nullptr; callers start with depth 0.
ast::ValueDecl* ResolveImportedValueDecl(const Context& ctx, const ast::ImportDecl* imp,
                                         std::string_view name, int depth = 0);

// The name under which methods of a type are declared in source ("" when it has none).
std::string TypeSourceName(const intern::Pool& pool, intern::Index t);

// The name a receiver type is matched by: through one pointer, an identifier's name or the
// callee name of a generic application T(...); "" for anything else.
std::string_view RecvPatternName(ast::Type t);

// Every method declared for the type, each once, sorted by name.
std::vector<ast::ValueDecl*> MethodsOf(const Context& ctx, intern::Index t);

// The payload of the first failure (success) variant of an Optional or Result instance; 0 for
// anything else or when that payload is not exactly one type.
intern::Index FailurePayload(const Context* ctx, intern::Index t);
intern::Index SuccessPayload(const Context* ctx, intern::Index t);
// True for "Some" and "Ok".
bool IsSuccessVariant(std::string_view name);
bool IsWellKnownResult(const Context* ctx, intern::Index t);

struct RangeBounds {
  std::int64_t Start = 0;
  std::int64_t End = 0;  // exclusive
  friend bool operator==(const RangeBounds&, const RangeBounds&) = default;
};
// The bounds of a compile-time range value, half-open. With a declaration the value's struct
// type must be declared by it; without one its first two fields must be start and end.
std::optional<RangeBounds> RangeValueBounds(const intern::Pool& pool, const ast::ValueDecl* decl,
                                            intern::Index value);

// Related notes that point at declarations (ctx may be null: the note then names no file).
std::optional<RelatedLocation> DeclNameNote(const Context* ctx, const ast::ValueDecl* decl,
                                            std::string_view message);
std::optional<RelatedLocation> TypeDeclNote(const Context* ctx, intern::Index t,
                                            std::string_view message);
std::optional<RelatedLocation> BindingNote(const Context* ctx, const ast::Node* node,
                                           std::string_view message);
std::optional<RelatedLocation> FieldDeclNote(const Context* ctx, const intern::OriginKey* origin,
                                             std::string_view field, std::string_view message);

}  // namespace osk::transform
