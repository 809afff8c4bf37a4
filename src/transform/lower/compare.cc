// Operands: which types a plain BinOp or UnOp takes. The comparisons whose meaning depends on
// the operand types are pending (pending.cc).
#include "transform/lower/lower_impl.h"
#include "transform/queries.h"

namespace osk::lower {

bool isScalarOperand(const intern::Pool& pool, Index t) {
  if (static_cast<std::uint32_t>(t) == 0) return false;
  const intern::Value& v = pool.Get(t);
  if (const auto* p = v.As<intern::PrimitiveType>()) {
    return (p->Kind >= intern::PrimI8 && p->Kind <= intern::PrimChar) ||
           p->Kind == intern::PrimType;
  }
  if (const auto* u = v.As<intern::UnionType>()) return intern::SingletonUnion(pool, *u);
  if (v.Is<intern::PointerType>() || v.Is<intern::CPointerType>()) return true;
  if (v.Is<intern::BoolValue>() || v.Is<intern::StringValue>() || v.Is<intern::IntValue>()) {
    return true;
  }
  if (const auto* en = v.As<intern::EnumType>()) {
    for (const intern::VariantEntry& ve : en->Variants) {
      if (!ve.Payload.empty()) return false;
    }
    return true;
  }
  return false;
}

bool producer::scalarOperand(Index t) const {
  if (static_cast<std::uint32_t>(t) == 0) return false;
  if (isScalarOperand(pool(), t)) return true;
  // An integer range used as a type is a compile-time range value.
  return transform::RangeValueBounds(pool(), ctx->WellKnown.Range, t).has_value();
}

}  // namespace osk::lower
