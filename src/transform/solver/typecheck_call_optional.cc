// Optional casts: conversions between optionals, C pointers and integers, recorded for
// lowering.
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// Records the casts between optionals, C pointers and integers that need their own lowering, as
// entries in ctx->OptionalCasts. One entry point looks at casts into an optional, the other at
// casts from an optional to a C pointer. A returned step means a type or its content is still
// awaited. An empty result means there is nothing to wait for, whether or not a cast was recorded.
bool isBlocked(const sched::Step& s) { return s.Status == sched::StatusBlocked; }

// The first payload of a variant that holds exactly one type and is of kind T, in variant
// order; nullptr when there is none or the type is no Optional instance.
template <class T>
const T* optionalSinglePayload(const Analyzer& a, Index t, Index* payload) {
  if (!a.isWellKnownOptional(t)) return nullptr;
  // Variants stay empty until the type's content is solved, so callers run needContent on t first;
  // otherwise a real payload would go unseen.
  for (const intern::VariantEntry& v : a.ctx->Pool.Get(t).As<intern::EnumType>()->Variants) {
    if (v.Payload.size() != 1 || v.Payload[0] == Index{}) continue;
    if (const auto* p = a.ctx->Pool.Get(v.Payload[0]).As<T>()) {
      *payload = v.Payload[0];
      return p;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Step> Analyzer::recordOptionalInCast(ast::CallExpr* cast, Index target, EnvID env) {
  if (cast->Args.size() != 1 || !cast->Args[0]) return std::nullopt;
  const ast::Expr arg = cast->Args[0];
  if (Settled c = needContent(target); !c.Ok()) return c.Step();

  if (const std::optional<Index> pointee = optionalPointerElem(target)) {
    Out<Index> from = needType(arg, env);
    if (!from.Ok()) {
      if (isBlocked(from.Step())) return from.Step();
      return std::nullopt;  // an argument without a type is no reason to stop
    }
    const Index s = from.Value();
    if (s == Index{}) return std::nullopt;
    // The source element goes first and the destination element second, as in the opposite cast
    // below.
    if (const auto* cp = ctx->Pool.Get(s).As<intern::CPointerType>();
        cp != nullptr && cPtrElemCompatible(cp->Elem, *pointee))
      recordOptionalCast(cast, transform::CastCPtrToOptional);
    return std::nullopt;
  }

  if (const std::optional<Index> wrapped = optionalEnumPayload(target)) {
    // The payload enum's content is separate from the optional's. Without this wait its variant
    // list could still be empty, and the loop below would accept an enum whose variants carry
    // payloads.
    if (Settled c = needContent(*wrapped); !c.Ok()) return c.Step();
    for (const intern::VariantEntry& v : ctx->Pool.Get(*wrapped).As<intern::EnumType>()->Variants) {
      if (!v.Payload.empty()) return std::nullopt;
    }
    Out<Index> from = needType(arg, env);
    if (!from.Ok()) {
      if (isBlocked(from.Step())) return from.Step();
      return std::nullopt;
    }
    if (isIntegerType(from.Value())) recordOptionalCast(cast, transform::CastIntToEnum);
  }
  return std::nullopt;
}

std::optional<Step> Analyzer::recordCPtrOptionalOut(ast::CallExpr* cast, Index target, EnvID env) {
  if (cast->Args.size() != 1 || !cast->Args[0] || target == Index{}) return std::nullopt;
  const auto* cp = ctx->Pool.Get(target).As<intern::CPointerType>();
  if (cp == nullptr) return std::nullopt;
  const Index elem = cp->Elem;
  Out<Index> from = needType(cast->Args[0], env);
  if (!from.Ok()) {
    if (isBlocked(from.Step())) return from.Step();
    return std::nullopt;
  }
  const Index s = from.Value();
  if (!isWellKnownOptional(s)) return std::nullopt;
  // Here the optional is the source, so its content can be awaited only once the argument's type
  // is known.
  if (Settled c = needContent(s); !c.Ok()) return c.Step();
  if (const std::optional<Index> pointee = optionalPointerElem(s);
      pointee && cPtrElemCompatible(*pointee, elem))
    recordOptionalCast(cast, transform::CastOptionalToCPtr);
  return std::nullopt;
}

std::optional<Index> Analyzer::optionalPointerElem(Index t) {
  Index payload{};
  if (const auto* p = optionalSinglePayload<intern::PointerType>(*this, t, &payload))
    return p->Elem;
  return std::nullopt;
}

std::optional<Index> Analyzer::optionalEnumPayload(Index t) {
  Index payload{};
  if (optionalSinglePayload<intern::EnumType>(*this, t, &payload) != nullptr) return payload;
  return std::nullopt;
}

void Analyzer::recordOptionalCast(ast::CallExpr* call, transform::OptionalCastKind kind) {
  // The key is the call alone, without its environment: a repeated run overwrites the entry, and
  // the kind written last stands.
  ctx->OptionalCasts[call] = kind;
}

}  // namespace osk::solver
