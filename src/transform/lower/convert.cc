// Coercions: a value moved into a place with a type of its own (an argument, a binding, an
// assignment, a returned or yielded value, a field, a payload) is converted where the checker
// allowed the types to differ: wrapped into a union, boxed into an interface, tagged as an open
// error, widened to a wider instance of its generic, or copied by field name into a compatible
// struct. Also the temporaries and i32 constants every lowering file uses.
#include <string>
#include <utility>

#include "transform/lower/lower_impl.h"

namespace osk::lower {

// Stores n in a fresh unnamed slot and hands back the Let along with a maker that produces a read
// of that slot on each call, so a value needed several times is computed once. The caller has to
// place the Let ahead of the reads, as genericWiden does. A null n gives source id 0.
std::pair<lir::Let*, getMaker> producer::temp(lir::Node* n, Index ty) {
  const SlotID s = addSlot("", ty);
  const ast::NodeID src = n != nullptr ? n->SrcID : 0;
  lir::Let* l = let(s, n, src);
  // The slot's type and the Let's source are ty and src: the maker fits in its own buffer.
  return {l,
          [this, l] { return static_cast<lir::Node*>(get(slotType(l->Slot), l->Slot, l->SrcID)); }};
}

// The pool keeps integers as decimal text, so 3 is interned as the i32 literal "3"; constIndex
// parses such text back.
Index producer::intConst(std::int64_t v) {
  return pool().Intern(intern::IntValue{i32(), std::to_string(v)});
}

// The instance's table is asked before the context's, because one generic body serves several
// instances and the same node can need a different witness in each. Id 0 cannot serve as a key and
// gives null.
transform::Witness* producer::witnessFor(const ast::Node* n) const {
  const ast::NodeID id = idOf(n);
  if (id == 0) return nullptr;
  if (f.Instance != nullptr) {
    if (const auto it = f.Instance->Witnesses.find(id); it != f.Instance->Witnesses.end()) {
      return it->second;
    }
  }
  if (const auto it = ctx->Witnesses.find(id); it != ctx->Witnesses.end()) return it->second;
  return nullptr;
}

// An if without a pattern, or a block, receives the wanted type and converts inside its own arms
// or tail. Other expressions are lowered first and their result is then passed to coerceExpr,
// which also covers an if with a pattern.
lowered producer::flowExpr(ast::Expr e, Index want, bool noWiden) {
  if (auto* is = ast::As<ast::IfStmt>(e); is != nullptr && !is->Pattern) {
    if (const std::optional<Index> t = nodeType(is); t && !noValue(*t)) {
      return ifExprFlow(is, want);
    }
  }
  if (auto* b = ast::As<ast::Block>(e)) return blockValueFlow(b, want);
  const lowered v = expr(e);
  if (!v.ok || v.node == nullptr) return v;
  return coerceExpr(v.node, e, want, noWiden);
}

// The checker's type for e is the source type; the node's own type stands in only when the checker
// left none.
lowered producer::coerceExpr(lir::Node* n, ast::Expr e, Index want, bool noWiden) {
  Index from = typeOrUnresolved(e.get());
  if (static_cast<std::uint32_t>(from) == 0) from = n->Ty;
  return coerce(n, e, from, want, noWiden);
}

lir::Node* producer::unionWrap(lir::Node* n, ast::Expr e, Index unionTy, Index member) {
  auto* w = mk<lir::UnionWrap>(unionTy, idOf(e));
  w->Member = n;
  w->MemberType = member;
  return w;
}

// The order of the tests decides the conversion, and the first rule that fits wins. When no rule
// fits, n comes back unchanged with ok set, so a failure can come only from boxing, widening or
// struct copying.
lowered producer::coerce(lir::Node* n, ast::Expr e, Index from, Index to, bool noWiden) {
  const lowered same{n, true};
  if (static_cast<std::uint32_t>(from) == 0 || static_cast<std::uint32_t>(to) == 0 || from == to) {
    return same;
  }
  if (noValue(to)) return same;
  if (const auto* u = typeAs<intern::UnionType>(to)) {
    if (intern::SingletonUnion(pool(), *u)) return same;
    const auto members = pool().SeqGet(u->Members);
    // Here a member can be a single value rather than a type, so the known value of e is compared
    // as well. An expression of type i32 known to be 3 matches the member that is the interned 3,
    // even though i32 itself is no member.
    if (flow().MixedSingletonMembers(to)) {
      Index k{};
      if (e) {
        if (const auto it = ctx->KnownValues.find(e.get()); it != ctx->KnownValues.end()) {
          k = it->second;
        }
      }
      for (Index m : members) {
        if (m == from || (static_cast<std::uint32_t>(k) != 0 && m == k)) {
          return {unionWrap(n, e, to, m), true};
        }
      }
      return same;
    }
    // A union moved into a wider union is wrapped whole: the source union is recorded as the
    // member type and its own tag is not unpacked.
    if (typeAs<intern::UnionType>(from) != nullptr) {
      if (flow().Assignable(from, to)) return {unionWrap(n, e, to, from), true};
      return same;
    }
    // Exact matches get a pass of their own. With members A and B and a source B that is also
    // assignable to A, a single combined pass would tag the value as A.
    for (Index m : members) {
      if (m == from) return {unionWrap(n, e, to, m), true};
    }
    for (Index m : members) {
      if (flow().Assignable(from, m)) return {unionWrap(n, e, to, m), true};
    }
    return same;
  }
  if (typeAs<intern::InterfaceType>(to) != nullptr) return boxValue(n, e, from, to);
  if (isPrim(to, intern::PrimError)) {
    // The error's number is its variant tag plus the base of its set: base 5 and tag 2 give 7.
    // With base 0 the addition is dropped and the tag is typed as the error directly.
    if (const std::optional<std::int64_t> base = ctx->ErrorBase(from)) {
      const ast::NodeID src = n->SrcID;
      if (*base == 0) {
        auto* tag = mk<lir::VariantTag>(to, src);
        tag->Subject = n;
        return {tag, true};
      }
      auto* tag = mk<lir::VariantTag>(i32(), src);
      tag->Subject = n;
      auto* sum = mk<lir::BinOp>(to, src);
      sum->Op = lir::OpAdd;
      sum->L = tag;
      sum->R = cnst(i32(), intConst(*base), src);
      return {sum, true};
    }
  }
  if (flow().SingletonMembers(to)) return same;
  // noWiden turns off this step alone. It has to come before the struct copy below, which pairs
  // fields without converting their values.
  if (!noWiden && flow().IsGenericWidenSlot(to) && flow().GenericWidenApplies(from, to)) {
    return genericWiden(n, from, to);
  }
  if (typeAs<intern::StructType>(to) != nullptr && typeAs<intern::StructType>(from) != nullptr &&
      flow().ShapeCompatible(from, to)) {
    return structCopy(n, from, to);
  }
  return same;
}

// An interface source passes through without a second box. The witness is looked up by the source
// expression, so a concrete value that arrives without one, as from genericWiden, is refused.
lowered producer::boxValue(lir::Node* n, ast::Expr e, Index from, Index iface) {
  if (typeAs<intern::InterfaceType>(from) != nullptr) return {n, true};
  if (!e) {
    skip("interface boxing without a source expression");
    return {};
  }
  const transform::Witness* w = witnessFor(e.get());
  if (w == nullptr) {
    skip("interface boxing without a captured witness");
    return {};
  }
  const ast::NodeID src = idOf(e);
  auto* ref = mk<lir::WitnessRef>(iface, src);
  // The order of the slots becomes the method index that devirtDispatch uses, so it must be kept.
  for (const transform::WitnessSlot& slot : w->Slots) {
    ref->Methods.push_back(mod->NameOf(slot.Decl, slot.Recv, slot.Args, pool()));
  }
  auto* ms = mk<lir::MakeStruct>(iface, src);
  // Field 0 is the data word and field 1 the method table; devirtDispatch relies on these
  // positions.
  ms->Fields = {n, ref};
  return {ms, true};
}

// Both types must already be known to be structs, since they are dereferenced unchecked. Pairs are
// (destination, source): copying {x, y} into {y, x} records (0, 1) and (1, 0). Source fields
// without a counterpart are left out.
lowered producer::structCopy(lir::Node* n, Index from, Index to) {
  const auto& src = typeAs<intern::StructType>(from)->Fields;
  const auto& dst = typeAs<intern::StructType>(to)->Fields;
  auto* sc = mk<lir::StructCopy>(to, n->SrcID);
  sc->From = n;
  for (std::size_t j = 0; j < dst.size(); ++j) {
    std::optional<std::size_t> k;
    for (std::size_t i = 0; i < src.size() && !k; ++i) {
      if (src[i].Name == dst[j].Name) k = i;
    }
    if (!k) {
      skip("struct copy without matching source field");
      return {};
    }
    sc->FieldMap.push_back(
        lir::FieldPair{static_cast<std::int64_t>(j), static_cast<std::int64_t>(*k)});
  }
  return {sc, true};
}

// Rebuilds the value as the wider instance, converting each field or payload through coerce, which
// may come back here for nested generics. The source goes into a temporary first because it is
// read once per part.
lowered producer::genericWiden(lir::Node* n, Index from, Index to) {
  const ast::NodeID c = n->SrcID;
  if (const auto* dst = typeAs<intern::StructType>(to)) {
    const auto* src = typeAs<intern::StructType>(from);
    if (src == nullptr) {
      skip("generic widen from non-struct");
      return {};
    }
    auto [l, read] = temp(n, from);
    auto* ms = mk<lir::MakeStruct>(to, c);
    for (const intern::FieldEntry& df : dst->Fields) {
      std::optional<std::size_t> i;
      for (std::size_t k = 0; k < src->Fields.size() && !i; ++k) {
        if (src->Fields[k].Name == df.Name) i = k;
      }
      if (!i) {
        skip("generic widen without matching source field");
        return {};
      }
      const Index st = src->Fields[*i].Type;
      auto* fg = mk<lir::FieldGet>(st, c);
      fg->Subject = read();
      fg->Field = static_cast<std::int64_t>(*i);
      // No expression is passed on, so the nested conversion works from the types alone.
      const lowered v = coerce(fg, {}, st, df.Type, false);
      if (!v.ok) return {};
      ms->Fields.push_back(v.node);
    }
    return {block(to, c, lir::kNoLabel, {l, ms}), true};
  }
  if (const auto* dst = typeAs<intern::EnumType>(to)) {
    const auto* src = typeAs<intern::EnumType>(from);
    // Variants are paired by position, not by name, so the two counts must agree.
    if (src == nullptr || src->Variants.size() != dst->Variants.size()) {
      skip("generic widen from non-matching enum");
      return {};
    }
    auto [l, read] = temp(n, from);
    auto* sw = mk<lir::Switch>(to, c);
    auto* tag = mk<lir::VariantTag>(i32(), c);
    tag->Subject = read();
    sw->Subject = tag;
    for (std::size_t j = 0; j < dst->Variants.size(); ++j) {
      const auto& dp = dst->Variants[j].Payload;
      const auto& sp = src->Variants[j].Payload;
      auto* mv = mk<lir::MakeVariant>(to, c);
      mv->TagIdx = static_cast<std::int64_t>(j);
      for (std::size_t k = 0; k < dp.size(); ++k) {
        if (k >= sp.size()) {
          skip("generic widen with mismatched payload arity");
          return {};
        }
        // The payload is read at the source's type and converted to the destination's, while the
        // tag index j stays the same on both sides.
        auto* vp = mk<lir::VariantPayload>(sp[k], c);
        vp->Subject = read();
        vp->TagIdx = static_cast<std::int64_t>(j);
        vp->Index = static_cast<std::int64_t>(k);
        const lowered v = coerce(vp, {}, sp[k], dp[k], false);
        if (!v.ok) return {};
        mv->Payload.push_back(v.node);
      }
      sw->Arms.push_back(lir::SwitchArm{{intConst(static_cast<std::int64_t>(j))}, mv});
    }
    return {block(to, c, lir::kNoLabel, {l, sw}), true};
  }
  skip("generic widen into non-generic slot");
  return {};
}

}  // namespace osk::lower
