// Cast checks: aggregates cast to primitives, pointer and optional conversions, ordinal casts to
// payload-carrying enums. A cast is a call of a type with one argument; inference lets these
// through, so they are refused here from the recorded types.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/validate/rules_impl.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

namespace {

// The builtin primitive names a cast may name: every one except void, type, any and error.
constexpr std::array<std::string_view, 14> kCastNames{
    "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "iw", "uw", "f32", "f64", "bool", "char"};

// Matches the exact spelling only; "void", "type", "any" and "error" give false, which makes
// primCastChecker leave a call of them alone.
bool isCastName(std::string_view name) {
  return std::find(kCastNames.begin(), kCastNames.end(), name) != kCastNames.end();
}

// Aggregates: their value is their address, so a cast to a scalar reads the address.
bool isAggregate(const intern::Value& v) {
  // Plain pointers and C pointers fall to the default, so casting one to a scalar is not reported
  // by primCastChecker, while an array pointer is.
  switch (v.Kind()) {
    case intern::ValueKind::StructType:
    case intern::ValueKind::EnumType:
    case intern::ValueKind::UnionType:
    case intern::ValueKind::CUnionType:
    case intern::ValueKind::TupleType:
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::ArrayPointerType:
    case intern::ValueKind::InterfaceType:
    case intern::ValueKind::FnType:
    case intern::ValueKind::ClosureType:
      return true;
    default:
      return false;
  }
}

// Gates the ordinal-to-enum report in optionalCastChecker. Non-primitives and primitives outside
// the ten listed kinds, such as bool or a float, give false.
bool isIntegerPrimitive(const intern::Value& v) {
  const auto* p = v.As<intern::PrimitiveType>();
  if (p == nullptr) return false;
  switch (p->Kind) {
    case intern::PrimI8:
    case intern::PrimI16:
    case intern::PrimI32:
    case intern::PrimI64:
    case intern::PrimIW:
    case intern::PrimU8:
    case intern::PrimU16:
    case intern::PrimU32:
    case intern::PrimU64:
    case intern::PrimUW:
      return true;
    default:
      return false;
  }
}

// The variants of an instance of the well-known Optional, or nullptr.
const intern::EnumType* optionalInstance(const transform::Context& ctx, intern::Index t) {
  // The unresolved handle is ruled out before the pool lookup. With no Optional registered the
  // answer is nullptr too; otherwise the comparison below would accept an instance whose callee is
  // also null.
  if (t == intern::IndexUnresolved || ctx.WellKnown.Optional == nullptr) return nullptr;
  const auto* e = ctx.Pool.Get(t).As<intern::EnumType>();
  if (e == nullptr || e->Origin.Mode != intern::OriginInstance ||
      e->Origin.Callee != ctx.WellKnown.Optional) {
    return nullptr;
  }
  return e;
}

// Aggregates cast to a scalar primitive.
class primCastChecker final : public Checker {
 public:
  explicit primCastChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node*) override {}

 private:
  // Held by reference, so the context must outlive the checker.
  transform::Context& ctx_;
};

// Pointer and optional conversions the solver did not record, and ordinal casts to optionals of
// enums with payloads.
class optionalCastChecker final : public Checker {
 public:
  explicit optionalCastChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node*) override {}

 private:
  transform::Context& ctx_;
};

}  // namespace

// True when t is an Optional instance with a variant whose single payload slot is a plain pointer.
// C pointers and array pointers do not count.
bool optionalOfPointer(const transform::Context& ctx, intern::Index t) {
  const intern::EnumType* e = optionalInstance(ctx, t);
  if (e == nullptr) return false;
  for (const intern::VariantEntry& v : e->Variants) {
    // Passes over the variant without a payload, and any slot still unresolved, before the slot's
    // type is looked up.
    if (v.Payload.size() != 1 || v.Payload[0] == intern::IndexUnresolved) continue;
    if (ctx.Pool.Get(v.Payload[0]).Is<intern::PointerType>()) return true;
  }
  return false;
}

// Returns the enum inside the optional rather than the optional itself, so that the report can
// name it. For an inner enum with variants A and B(i32), A has an empty payload and is passed
// over, then B makes the inner enum the result; with A alone the result is nullopt.
std::optional<intern::Index> payloadCarryingOptionalEnum(const transform::Context& ctx,
                                                         intern::Index t) {
  const intern::EnumType* e = optionalInstance(ctx, t);
  if (e == nullptr) return std::nullopt;
  for (const intern::VariantEntry& v : e->Variants) {
    if (v.Payload.size() != 1 || v.Payload[0] == intern::IndexUnresolved) continue;
    const auto* inner = ctx.Pool.Get(v.Payload[0]).As<intern::EnumType>();
    if (inner == nullptr) continue;
    for (const intern::VariantEntry& iv : inner->Variants) {
      if (!iv.Payload.empty()) return v.Payload[0];
    }
  }
  return std::nullopt;
}

// Accepts two callee forms, a bare primitive name and a field bound to a primitive type symbol,
// then judges the argument's recorded type. Each path returns true, so casts nested in the callee
// or the argument are visited as well.
bool primCastChecker::Pre(ast::Node* n) {
  auto* call = ast::As<ast::CallExpr>(n);
  if (call == nullptr || !call->Callee) return true;
  std::string to;
  if (const auto* id = ast::As<ast::Ident>(call->Callee)) {
    if (!isCastName(id->Name)) return true;
    to = std::string(id->Name);
  } else if (const auto* fe = ast::As<ast::FieldExpr>(call->Callee)) {
    const transform::Symbol* sym = boundSymbol(ctx_, fe);
    // A field callee counts as a cast only if its symbol is a primitive type with a resolved
    // value; this keeps method calls and calls through fields out.
    if (sym == nullptr || sym->Kind != transform::SymPrimType ||
        sym->Value == intern::IndexUnresolved) {
      return true;
    }
    to = "c." + std::string(fe->Name);
  } else {
    return true;
  }
  // A call with no argument or several is not a cast.
  if (call->Args.size() != 1) return true;
  const intern::Index from = nodeType(ctx_, call->Args[0].get());
  // An argument without a recorded type is skipped, since nothing can be concluded about it.
  if (from == intern::IndexUnresolved || !isAggregate(ctx_.Pool.Get(from))) return true;
  ctx_.Diag(transform::InvalidPrimitiveCast(transform::DiagBase{call->Span},
                                            intern::Format(ctx_.Pool, from), std::move(to)));
  return true;
}

bool optionalCastChecker::Pre(ast::Node* n) {
  auto* call = ast::As<ast::CallExpr>(n);
  if (call == nullptr || !call->Callee || call->Args.size() != 1) return true;
  // A nonzero entry means the solver recorded a conversion for this call, so it is accepted; a
  // zero entry is treated like no entry.
  if (const auto it = ctx_.OptionalCasts.find(call);
      it != ctx_.OptionalCasts.end() && it->second != 0) {
    return true;
  }
  // The call's own recorded type is the target of the cast. Both ends must be resolved before
  // either is looked up or formatted.
  const intern::Index to = nodeType(ctx_, call);
  const intern::Index from = nodeType(ctx_, call->Args[0].get());
  if (to == intern::IndexUnresolved || from == intern::IndexUnresolved) return true;
  const intern::Value& fromV = ctx_.Pool.Get(from);
  const auto castError = [&] {
    ctx_.Diag(transform::NotAssignable(transform::DiagBase{call->Span}, "cast",
                                       intern::Format(ctx_.Pool, from),
                                       intern::Format(ctx_.Pool, to)));
  };
  // The case is chosen by how the target is written, not by its resolved type: a target written as
  // a plain name reaches the default and is not judged here.
  switch (call->Callee.kind()) {
    case ast::NodeKind::CPointerType:
      if (optionalOfPointer(ctx_, from)) castError();
      break;
    // Only a C pointer source is refused for a plain pointer target; other sources pass without a
    // report from this checker.
    case ast::NodeKind::PointerType:
      if (fromV.Is<intern::CPointerType>()) castError();
      break;
    // The callee is itself a call when the target is a type applied to arguments, such as an
    // Optional instance. The two tests below exclude each other, as a source cannot be both a C
    // pointer and an integer, so one cast gets at most one report.
    case ast::NodeKind::CallExpr:
      if (fromV.Is<intern::CPointerType>() && optionalOfPointer(ctx_, to)) castError();
      // An ordinal can select a variant but supplies no payload. With an inner enum of A and
      // B(i32), an i32 source is reported, while a bool source is not.
      if (const std::optional<intern::Index> e = payloadCarryingOptionalEnum(ctx_, to);
          e && isIntegerPrimitive(ctx_.Pool.Get(from))) {
        ctx_.Diag(transform::EnumFromIntCast(transform::DiagBase{call->Span},
                                             intern::Format(ctx_.Pool, from),
                                             intern::Format(ctx_.Pool, *e)));
      }
      break;
    default:
      break;
  }
  return true;
}

std::unique_ptr<Checker> newPrimCastChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<primCastChecker>(ctx);
}

std::unique_ptr<Checker> newOptionalCastChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<optionalCastChecker>(ctx);
}

}  // namespace osk::validate
