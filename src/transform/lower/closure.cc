// Closure values: an arrow used as a value becomes a MakeClosure naming the function lowered
// from the arrow and carrying the captured values in the order of its environment, each read
// where the closure is made: a local slot, a field of the enclosing closure's own environment,
// a compile-time constant, or a top-level binding.
#include <string>
#include <unordered_set>

#include "transform/lower/lower_impl.h"

namespace osk::lower {

// Builds the closure node from the arrow's type, its code name and one environment entry per
// captured value. The witness lists the captures, and bindingValue finds each by name, trying the
// nearest source first so that a local shadows an outer binding. For a top-level binding,
// hasGlobalSlot decides between reading a global and lowering the initializer again in place.
lowered producer::arrowValue(ast::ArrowExpr* arrow) {
  const transform::ClosureInfo* info = closureInfo(arrow);
  if (info == nullptr) {
    skip("fn value without closure info");
    return {};
  }
  const Index t = closureValueType(arrow, *info);
  const transform::Witness* w = closureWitnessFor(arrow);
  std::string key;
  // Inside an instance the witness selector enters the key, so closures made from one arrow in
  // different instances can get different code names.
  if (f.Instance != nullptr && w != nullptr) key = module::ClosureInstanceKey(w->Selector, pool());
  const ast::NodeID src = idOf(arrow);
  auto* mc = mk<lir::MakeClosure>(t, src);
  mc->Code = module::ClosureEmitName(arrow, key);
  if (w == nullptr) return {mc, true};
  for (const transform::WitnessSlot& slot : w->Slots) {
    // Slots of other kinds take no place in the environment: for value, other, value the two
    // captures become entries 0 and 1.
    if (slot.Kind != transform::WitnessSlotValue) continue;
    const lowered v = bindingValue(slot.Name, slot.CapDecl, slot.Type, src);
    if (!v.ok || v.node == nullptr) {
      skip("closure capture without readable binding");
      return {};
    }
    mc->Env.push_back(v.node);
  }
  return {mc, true};
}

transform::Witness* producer::closureWitnessFor(const ast::ArrowExpr* arrow) const {
  transform::Witness* w = witnessFor(arrow);
  if (w == nullptr || w->Kind != transform::WitnessClosure) return nullptr;
  return w;
}

Index producer::closureValueType(ast::ArrowExpr* arrow, const transform::ClosureInfo& info) {
  if (const Index t = typeOrUnresolved(arrow); nonZero(t)) return t;
  if (nonZero(info.FnType)) return info.FnType;
  std::vector<Index> params;
  for (const ast::Param& p : arrow->Params) {
    // Parameters marked Known are left out of the runtime signature.
    if (!p.Known) params.push_back(annotationType(p.Type));
  }
  const SeqIndex seq = pool().SeqIntern(params);
  return pool().Intern(intern::FnType{seq, closureReturnType(arrow)});
}

Index producer::closureReturnType(const ast::ArrowExpr* arrow) {
  if (const Index r = annotationType(arrow->Return); nonZero(r)) return r;
  if (arrow->Body && ast::As<ast::Block>(arrow->Body) == nullptr) {
    if (const Index t = typeOrUnresolved(arrow->Body.get()); nonZero(t)) return t;
  }
  // Reached by a block body without an annotation, or an expression body without a solved type.
  return unit;
}

// A mutable or address-taken binding needs one lasting location; for the rest the type decides. On
// false, bindingValue lowers the initializer at the point of use.
bool producer::hasGlobalSlot(const ast::ValueDecl* d, Index ty) const {
  if (!nonZero(ty)) return false;
  if (ctx->AddressTaken.contains(const_cast<ast::ValueDecl*>(d))) return true;
  if (d->Kind == ast::DeclMut) return true;
  const intern::Value& v = pool().Get(ty);
  if (v.Is<intern::InterfaceType>() || v.Is<intern::FnType>() || v.Is<intern::ClosureType>()) {
    return true;
  }
  if (const auto* en = v.As<intern::EnumType>()) {
    for (const intern::VariantEntry& ve : en->Variants) {
      if (!ve.Payload.empty()) return true;
    }
  }
  return isAggregateShape(pool(), ty);
}

lowered producer::bindingValue(std::string_view name, ast::Node* decl, Index ty, ast::NodeID src) {
  if (const std::optional<SlotID> slot = scope.find(name)) {
    return {get(nonZero(ty) ? ty : slotType(*slot), *slot, src), true};
  }
  if (const captureInfo* c = captures.find(name)) {
    auto* fg = mk<lir::FieldGet>(c->ty, src);
    fg->Subject = get(slotType(envSlot), envSlot, src);
    fg->Field = c->field;
    return {fg, true};
  }
  if (const auto it = known.find(name); it != known.end()) {
    Index t = ty;
    if (!nonZero(t)) {
      // Without a requested type only an integer constant can supply one; other constants fall
      // through to the declaration.
      if (const auto* i = pool().Get(it->second).As<intern::IntValue>()) t = i->Type;
    }
    if (nonZero(t)) return {cnst(t, it->second, src), true};
  }
  if (auto* d = ast::As<ast::ValueDecl>(decl);
      d != nullptr && d->Value && (d->Kind == ast::DeclCon || d->Kind == ast::DeclMut)) {
    const Index t = declValueType(d);
    if (hasGlobalSlot(d, t)) {
      auto* gg = mk<lir::GlobalGet>(t, src);
      gg->Name = std::string(d->Name);
      return {gg, true};
    }
    // A binding met again inside its own initializer has no value to lower.
    if (expanding.insert(d).second) {
      const lowered v = expr(d->Value);
      // Removed again so that a later use of the same binding can still be expanded.
      expanding.erase(d);
      return v;
    }
  }
  return {};
}

}  // namespace osk::lower
