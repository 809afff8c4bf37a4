// Casts: conversions written as calls of a type with one argument. The three conversions into
// and out of Optional (a C pointer into an optional pointer, an optional pointer into a C
// pointer, an integer into an optional payload-less enum) are recognised from the types first;
// the rest are value conversions, reinterpretations of bits, struct copies by field name and
// the assembly of two-field array pointers.
#include <string>

#include "transform/lower/lower_impl.h"

namespace osk::lower {
namespace {

// Lowers a one-argument cast call, guided by the solved types of the call and its argument.
// optionalCast picks out the Optional forms and returns an empty result when none applies; castTo
// handles the other conversions by switching on the kind of the destination. Where a helper reads
// its operand twice, it binds it with temp first, and the binding node has to stand in the block
// before the nodes made by the reader.
bool isIntPrim(const intern::Pool& pool, Index t, bool* isSigned = nullptr) {
  if (!nonZero(t)) return false;
  const auto* p = pool.Get(t).As<intern::PrimitiveType>();
  // The tests rely on enumerator order: signed kinds run from PrimI8 to PrimIW and the unsigned
  // ones follow, up to PrimUW.
  if (p == nullptr || p->Kind < intern::PrimI8 || p->Kind > intern::PrimUW) return false;
  // Written only on success, so a caller must initialise its flag.
  if (isSigned != nullptr) *isSigned = p->Kind <= intern::PrimIW;
  return true;
}

bool hasPayload(const intern::EnumType& en) {
  for (const intern::VariantEntry& v : en.Variants) {
    if (!v.Payload.empty()) return true;
  }
  return false;
}

// An instance of the well-known Optional with both its variants: the some variant (exactly one
// payload) and the none variant (no payload), the last of each in variant order.
struct optionalShape {
  std::int64_t some = -1;
  std::int64_t none = -1;
  Index payload{};
};

// Matches by origin, not by shape: an enum with the same two variants is refused unless it is an
// instance of the well-known Optional. For the variants Some(T), None the loop leaves some = 0,
// none = 1 and payload = T.
std::optional<optionalShape> optionalOf(const transform::Context& ctx, Index t) {
  if (!nonZero(t) || ctx.WellKnown.Optional == nullptr) return std::nullopt;
  const auto* en = ctx.Pool.Get(t).As<intern::EnumType>();
  if (en == nullptr || en->Origin.Mode != intern::OriginInstance ||
      en->Origin.Callee != ctx.WellKnown.Optional) {
    return std::nullopt;
  }
  optionalShape s;
  for (std::size_t i = 0; i < en->Variants.size(); ++i) {
    const auto& p = en->Variants[i].Payload;
    if (p.empty()) s.none = static_cast<std::int64_t>(i);
    if (p.size() == 1) {
      s.some = static_cast<std::int64_t>(i);
      s.payload = p.front();
    }
  }
  if (s.some < 0 || s.none < 0) return std::nullopt;
  return s;
}

}  // namespace

// Decides whether the callee stands for a type by asking in turn its syntax, its compile-time
// value, its solved type and its symbol. A callee with a callable signature is ruled out before
// its symbol is looked at.
bool producer::calleeDenotesType(ast::CallExpr* c) const {
  const ast::Expr callee = c->Callee;
  if (!callee) return false;
  const ast::NodeKind k = callee.kind();
  // An identifier, a field or a call can just as well denote a function, so for these the syntax
  // proves nothing and the later checks decide.
  if ((ast::FamiliesOf(k) & ast::kFamType) != 0 && k != ast::NodeKind::Ident &&
      k != ast::NodeKind::FieldExpr && k != ast::NodeKind::CallExpr) {
    return true;
  }
  if (const auto it = ctx->KnownValues.find(callee.get());
      it != ctx->KnownValues.end() && isInternedType(pool(), it->second)) {
    return true;
  }
  if (const Index t = typeOrUnresolved(callee.get()); nonZero(t)) {
    if (isPrim(t, intern::PrimType)) return true;
    if (callableSig(pool(), t) != nullptr) return false;
  }
  const transform::Symbol* sym = symbolOf(callee.get());
  if (sym == nullptr) return false;
  if (k == ast::NodeKind::Ident) {
    // A type declaration whose value is an arrow is a function over types, so its bare name is not
    // a destination type.
    if (const auto* d = ast::As<ast::ValueDecl>(sym->Decl);
        d != nullptr && d->Kind == ast::DeclType && ast::As<ast::ArrowExpr>(d->Value) != nullptr) {
      return false;
    }
    return isInternedType(pool(), sym->Value);
  }
  return k == ast::NodeKind::FieldExpr && isInternedType(pool(), sym->Value);
}

// Tries a C pointer destination as the way out of an Optional, and an Optional destination by its
// payload and the argument's type. An empty result means that no form matched; {nullptr, false,
// true} from the helpers means that the form matched but its operand could not be lowered.
tried producer::optionalCast(ast::CallExpr* c) {
  if (c->Args.size() != 1) return {};
  const Index t = typeOrUnresolved(c);
  if (!nonZero(t)) return {};
  if (typeAs<intern::CPointerType>(t) != nullptr) {
    if (!calleeDenotesType(c)) return {};
    return cPtrOptionalOut(c, t);
  }
  const std::optional<optionalShape> opt = optionalOf(*ctx, t);
  if (!opt || !calleeDenotesType(c)) return {};
  const Index s = typeOrUnresolved(c->Args[0].get());
  if (!nonZero(s)) return {};
  if (typeAs<intern::PointerType>(opt->payload) != nullptr &&
      typeAs<intern::CPointerType>(s) != nullptr) {
    return cPtrOptionalIn(c, t, opt->payload, opt->some, opt->none);
  }
  if (const auto* en = typeAs<intern::EnumType>(opt->payload);
      en != nullptr && !hasPayload(*en) && isIntPrim(pool(), s)) {
    return enumOptionalIn(c, t, opt->payload, opt->some, opt->none);
  }
  return {};
}

// Some(payload) of the optional type opt when cond holds, else None.
lir::Node* producer::someOrNone(Index opt, std::int64_t some, std::int64_t none, lir::Node* cond,
                                lir::Node* payload, ast::NodeID src) {
  // The payload node hangs only in the Then arm, so the conversion inside it is reached only when
  // cond holds.
  auto* yes = mk<lir::MakeVariant>(opt, src);
  yes->TagIdx = some;
  yes->Payload = {payload};
  auto* no = mk<lir::MakeVariant>(opt, src);
  no->TagIdx = none;
  auto* pick = mk<lir::If>(opt, src);
  pick->Cond = cond;
  pick->Then = yes;
  pick->Else = no;
  return pick;
}

tried producer::cPtrOptionalIn(ast::CallExpr* c, Index opt, Index payload, std::int64_t some,
                               std::int64_t none) {
  const ast::Expr arg = c->Args[0];
  const lowered v = expr(arg);
  if (!v.ok || v.node == nullptr) return {nullptr, false, true};
  Index s = typeOrUnresolved(arg.get());
  if (!nonZero(s)) s = v.node->Ty;
  const ast::NodeID src = idOf(c);
  // The pointer is needed for the null test and again for the payload; the temp keeps the argument
  // evaluated once.
  auto [l, read] = temp(v.node, s);
  auto* cond = mk<lir::BinOp>(boolType(), src);
  cond->Op = lir::OpNe;
  cond->L = read();
  cond->R = cnst(i32(), intConst(0), src);
  auto* ptr = mk<lir::Reinterpret>(payload, src);
  ptr->Operand = read();
  return {block(opt, src, lir::kNoLabel, {l, someOrNone(opt, some, none, cond, ptr, src)}), true,
          true};
}

tried producer::cPtrOptionalOut(ast::CallExpr* c, Index cptr) {
  const ast::Expr arg = c->Args[0];
  const ast::NodeID src = idOf(c);
  // An identifier recorded as a bare variant yields the null pointer at once, before a solved type
  // is asked for.
  if (ast::As<ast::Ident>(arg) != nullptr && ctx->BareVariant.contains(arg.get())) {
    return {cnst(cptr, intConst(0), src), true, true};
  }
  const Index o = typeOrUnresolved(arg.get());
  const std::optional<optionalShape> opt = optionalOf(*ctx, o);
  if (!opt) return {};
  const lowered v = expr(arg);
  if (!v.ok || v.node == nullptr) return {nullptr, false, true};
  auto [l, read] = temp(v.node, o);
  auto* tag = mk<lir::VariantTag>(i32(), src);
  tag->Subject = read();
  auto* cond = mk<lir::BinOp>(boolType(), src);
  cond->Op = lir::OpEq;
  cond->L = tag;
  // With some = 0, tag 0 selects the payload and tag 1 the null constant; the payload is read only
  // under its own tag.
  cond->R = cnst(i32(), intConst(opt->some), src);
  auto* payload = mk<lir::VariantPayload>(opt->payload, src);
  payload->Subject = read();
  payload->TagIdx = opt->some;
  payload->Index = 0;
  auto* ptr = mk<lir::Reinterpret>(cptr, src);
  ptr->Operand = payload;
  auto* pick = mk<lir::If>(cptr, src);
  pick->Cond = cond;
  pick->Then = ptr;
  pick->Else = cnst(cptr, intConst(0), src);
  return {block(cptr, src, lir::kNoLabel, {l, pick}), true, true};
}

// Accepts the ordinals from 0 to one less than the variant count. For an enum of three variants, 2
// becomes Some of the third variant, while 3 and -1 become None.
tried producer::enumOptionalIn(ast::CallExpr* c, Index opt, Index payload, std::int64_t some,
                               std::int64_t none) {
  const ast::Expr arg = c->Args[0];
  const Index s = typeOrUnresolved(arg.get());
  bool isSigned = false;
  // Called only for the signedness: optionalCast has already checked that s is an integer and that
  // payload is an enum, which the unchecked typeAs below depends on.
  isIntPrim(pool(), s, &isSigned);
  const auto variants =
      static_cast<std::int64_t>(typeAs<intern::EnumType>(payload)->Variants.size());
  const lowered v = expr(arg);
  if (!v.ok || v.node == nullptr) return {nullptr, false, true};
  const ast::NodeID src = idOf(c);
  auto [l, read] = temp(v.node, s);
  auto sConst = [&](std::int64_t k) {
    return cnst(s, pool().Intern(intern::IntValue{s, std::to_string(k)}), src);
  };
  auto* below = mk<lir::BinOp>(boolType(), src);
  below->Op = lir::OpLt;
  below->L = read();
  below->R = sConst(variants);
  lir::Node* cond = below;
  // A signed -1 would pass the test -1 < 3, so a lower bound is added; an unsigned value needs
  // only the upper one.
  if (isSigned) {
    auto* nonNeg = mk<lir::BinOp>(boolType(), src);
    nonNeg->Op = lir::OpGe;
    nonNeg->L = read();
    nonNeg->R = sConst(0);
    auto* both = mk<lir::BinOp>(boolType(), src);
    both->Op = lir::OpAnd;
    both->L = below;
    both->R = nonNeg;
    cond = both;
  }
  auto* ordinal = mk<lir::Cast>(payload, src);
  ordinal->Operand = read();
  return {block(opt, src, lir::kNoLabel, {l, someOrNone(opt, some, none, cond, ordinal, src)}),
          true, true};
}

// An array pointer is a pair with the data pointer in field 0 and the length in field 1. Other
// types pass through unchanged, so castTo need not test the source first.
lir::Node* producer::apDataPtr(lir::Node* n, Index ty, ast::NodeID src) {
  if (!isArrayPointerLike(pool(), ty)) return n;
  auto* fg = mk<lir::FieldGet>(apPtrFieldType(pool(), ty), src);
  fg->Subject = n;
  fg->Field = 0;
  return fg;
}

lowered producer::castTo(ast::CallExpr* c) {
  if (c->Args.size() != 1) {
    skip("cast with wrong arity");
    return {};
  }
  const Index to = typeOrUnresolved(c);
  if (!nonZero(to)) {
    skip("cast without solved destination");
    return {};
  }
  const ast::Expr arg = c->Args[0];
  const Index from = typeOrUnresolved(arg.get());
  if (!nonZero(from)) {
    skip("cast without solved source");
    return {};
  }
  const lowered v = expr(arg);
  if (!v.ok || v.node == nullptr) return {};
  if (to == from) return v;
  const ast::NodeID src = idOf(c);
  auto valueCast = [&](lir::Node* n) -> lowered {
    auto* cast = mk<lir::Cast>(to, src);
    cast->Operand = n;
    return {cast, true};
  };
  auto reinterpret = [&](Index ty, lir::Node* n) {
    auto* r = mk<lir::Reinterpret>(ty, src);
    r->Operand = n;
    return r;
  };
  const intern::Value& tv = pool().Get(to);
  switch (tv.Kind()) {
    case intern::ValueKind::ArrayType: {
      if (!isArrayPointerLike(pool(), from)) return {reinterpret(to, v.node), true};
      // The pair holds a pointer to the elements, so it is viewed as a pointer to the whole array,
      // which is then loaded through it.
      const Index ptrTo = pool().Intern(intern::PointerType{to, false});
      auto* ld = mk<lir::Load>(to, src);
      ld->Ptr = reinterpret(ptrTo, apDataPtr(v.node, from, src));
      return {ld, true};
    }
    case intern::ValueKind::PointerType:
      return {reinterpret(to, apDataPtr(v.node, from, src)), true};
    case intern::ValueKind::ArrayPointerType:
      return arrayPointerCast(c, v.node, from, to, src);
    case intern::ValueKind::CPointerType:
      // An integer is converted by value; other sources keep their bits, an array pointer being
      // reduced to its data pointer first.
      if (isIntPrim(pool(), from)) return valueCast(v.node);
      return {reinterpret(to, apDataPtr(v.node, from, src)), true};
    case intern::ValueKind::StructType:
      // Has to precede the struct copy, because some struct types are themselves
      // pointer-and-length pairs and must be assembled from those two parts.
      if (isArrayPointerLike(pool(), to)) return arrayPointerCast(c, v.node, from, to, src);
      if (typeAs<intern::StructType>(from) != nullptr) return structCopy(v.node, from, to);
      skip("cast to struct from non-struct");
      return {};
    case intern::ValueKind::EnumType:
      if (!hasPayload(*tv.As<intern::EnumType>()) && isIntPrim(pool(), from)) {
        return valueCast(v.node);
      }
      skip("cast with unsupported direction");
      return {};
    case intern::ValueKind::PrimitiveType:
      if (tv.As<intern::PrimitiveType>()->Kind == intern::PrimType) {
        skip("cast to meta type");
        return {};
      }
      return valueCast(v.node);
    default:
      skip("cast with unsupported direction");
      return {};
  }
}

// Builds the pair of data pointer and length. An array pointer source hands on its own length,
// while an array or a pointer to an array takes it from the array type.
lowered producer::arrayPointerCast(ast::CallExpr*, lir::Node* v, Index from, Index to,
                                   ast::NodeID src) {
  const Index data = apPtrFieldType(pool(), to);
  auto* ms = mk<lir::MakeStruct>(to, src);
  auto* ptr = mk<lir::Reinterpret>(data, src);
  if (isArrayPointerLike(pool(), from)) {
    auto [l, read] = temp(v, from);
    ptr->Operand = apDataPtr(read(), from, src);
    auto* len = mk<lir::FieldGet>(i32(), src);
    len->Subject = read();
    len->Field = 1;
    ms->Fields = {ptr, len};
    return {block(to, src, lir::kNoLabel, {l, ms}), true};
  }
  const intern::ArrayType* arr = typeAs<intern::ArrayType>(from);
  if (arr == nullptr) {
    const auto* p = typeAs<intern::PointerType>(from);
    if (p == nullptr) {
      skip("array-pointer cast from unsupported source");
      return {};
    }
    arr = typeAs<intern::ArrayType>(p->Elem);
    if (arr == nullptr) {
      skip("array-pointer cast from non-array pointer");
      return {};
    }
  }
  lir::Node* len = nullptr;
  // Len of -1 together with a LenExpr means that the length has to be computed, so the expression
  // is lowered; Len of 8 gives the constant 8.
  if (arr->Len == -1 && arr->LenExpr) {
    const lowered n = expr(arr->LenExpr);
    if (!n.ok || n.node == nullptr) {
      skip("array-pointer cast with unhandled length");
      return {};
    }
    len = n.node;
  } else {
    len = cnst(i32(), intConst(arr->Len), src);
  }
  ptr->Operand = v;
  ms->Fields = {ptr, len};
  return {ms, true};
}

}  // namespace osk::lower
