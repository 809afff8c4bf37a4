// Member access and aggregate literals: field reads of structs, tuples, C unions and array
// pointers, enum variants named through their type, members of C enums, struct literals with
// omitted and defaulted fields, C union, tuple and range literals, and the zero value of a type.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "transform/lower/lower_impl.h"
#include "transform/queries.h"

namespace osk::lower {

// Only one pointer level is stripped, so a pointer to a pointer finds no field. The position
// returned is what a FieldGet or FieldSet stores, with the field's declared type beside it;
// nullopt covers both an unresolved type and an unknown name, and the caller decides whether to
// report it.
std::optional<producer::fieldPos> producer::fieldIndex(Index t, std::string_view name) {
  if (const auto* p = typeAs<intern::PointerType>(t)) t = p->Elem;
  if (static_cast<std::uint32_t>(t) == 0) return std::nullopt;
  const intern::Value& v = pool().Get(t);
  auto byName = [&](const std::vector<intern::FieldEntry>& fields) -> std::optional<fieldPos> {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].Name == name) return fieldPos{static_cast<std::int64_t>(i), fields[i].Type};
    }
    return std::nullopt;
  };
  if (const auto* st = v.As<intern::StructType>()) return byName(st->Fields);
  if (const auto* cu = v.As<intern::CUnionType>()) return byName(cu->Fields);
  if (const auto* tu = v.As<intern::TupleType>()) {
    // Nine digits at most keep k below 1,000,000,000, so the accumulation cannot overflow. The
    // name "12" gives 1, then 1 * 10 + 2 = 12, and resolves only if the tuple has at least 13
    // elements.
    if (name.empty() || name.size() > 9) return std::nullopt;
    std::size_t k = 0;
    for (const char c : name) {
      if (c < '0' || c > '9') return std::nullopt;
      k = k * 10 + static_cast<std::size_t>(c - '0');
    }
    const auto elems = pool().SeqGet(tu->Elems);
    if (k >= elems.size()) return std::nullopt;
    return fieldPos{static_cast<std::int64_t>(k), elems[k]};
  }
  if (const auto* ap = v.As<intern::ArrayPointerType>()) {
    // These two positions fix the layout of an array pointer as seen by field reads: data pointer
    // at 0, length at 1. Neither is declared in the pool, so their types are made up here.
    if (name == "len") return fieldPos{1, i32()};
    if (name == "ptr") return fieldPos{0, pool().Intern(intern::CPointerType{ap->Elem})};
  }
  return std::nullopt;
}

// Tries the solved type of x first, then the result type of the call target if x is a call, then
// the value of the symbol if x is a plain identifier. Every index returned has passed the EnumType
// check, which variantOf relies on when it dereferences the lookup without testing it.
std::optional<Index> producer::enumTypeOf(const ast::Node* x) const {
  const Index t = typeOrUnresolved(x);
  if (typeAs<intern::EnumType>(t) != nullptr) return t;
  if (const auto* c = ast::As<ast::CallExpr>(const_cast<ast::Node*>(x))) {
    if (const auto it = ctx->CallTargets.find(const_cast<ast::CallExpr*>(c));
        it != ctx->CallTargets.end() && it->second != nullptr &&
        typeAs<intern::EnumType>(it->second->Result) != nullptr) {
      return it->second->Result;
    }
  }
  if (ast::As<ast::Ident>(const_cast<ast::Node*>(x)) != nullptr) {
    if (const transform::Symbol* sym = symbolOf(x);
        sym != nullptr && typeAs<intern::EnumType>(sym->Value) != nullptr) {
      return sym->Value;
    }
  }
  return std::nullopt;
}

// The index is the variant's place in the enum's variant list, the same numbering that zeroValue
// uses when it picks tag 0.
std::optional<producer::variantRef> producer::variantOf(ast::Expr e, std::string_view name) const {
  const std::optional<Index> t = enumTypeOf(e.get());
  if (!t) return std::nullopt;
  const auto& variants = typeAs<intern::EnumType>(*t)->Variants;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].Name == name) return variantRef{*t, static_cast<std::int64_t>(i)};
  }
  return std::nullopt;
}

// A nullopt means "not a variant" and records no skip, so fieldExpr can go on to its other
// readings. The payload stays empty.
std::optional<lir::Node*> producer::enumVariantAccess(const ast::FieldExpr* fe) {
  const std::optional<variantRef> v = variantOf(fe->Subject, fe->Name);
  if (!v) return std::nullopt;
  auto* mv = mk<lir::MakeVariant>(v->type, idOf(fe));
  mv->TagIdx = v->index;
  return mv;
}

// Handles a member reached through a nested access, as in a.B.C, where the inner a.B must resolve
// to a C type symbol declared as a C enum. Each mismatch returns a result that is not ok without a
// skip, because fieldExpr then tries an ordinary field read.
lowered producer::cEnumConst(const ast::FieldExpr* fe) {
  const auto* inner = ast::As<ast::FieldExpr>(fe->Subject);
  if (inner == nullptr) return {};
  const transform::Symbol* sym = symbolOf(inner);
  if (sym == nullptr || sym->Kind != transform::SymCType) return {};
  const auto* decl = ast::As<ast::CEnumDecl>(sym->Decl);
  if (decl == nullptr) return {};
  const std::unordered_map<std::string, std::int64_t> values = transform::CEnumValues(decl);
  const auto it = values.find(std::string(fe->Name));
  if (it == values.end()) return {};
  Index t = typeOrUnresolved(fe);
  // Without a solved type the constant falls back to i32; the same type goes into both the
  // interned value and the node.
  if (static_cast<std::uint32_t>(t) == 0) t = i32();
  const Index v = pool().Intern(intern::IntValue{t, std::to_string(it->second)});
  return {cnst(t, v, idOf(fe)), true};
}

// Variants and C enum members come first because their subject can name a type, which has no value
// to lower. The field is then resolved before the subject is lowered, so an unknown field stops
// the work early.
lowered producer::fieldExpr(ast::FieldExpr* fe) {
  if (const std::optional<lir::Node*> v = enumVariantAccess(fe)) return {*v, true};
  if (const lowered c = cEnumConst(fe); c.ok) return c;
  const Index s = typeOrUnresolved(fe->Subject.get());
  if (static_cast<std::uint32_t>(s) == 0) {
    skip("field access with untyped subject");
    return {};
  }
  const std::optional<fieldPos> pos = fieldIndex(s, fe->Name);
  if (!pos) {
    skip("field access without resolved field");
    return {};
  }
  const lowered subject = expr(fe->Subject);
  if (!subject.ok || subject.node == nullptr) return {};
  Index t = typeOrUnresolved(fe);
  // The type solved for the expression wins; the declared field type only fills in when there is
  // none.
  if (static_cast<std::uint32_t>(t) == 0) t = pos->ty;
  auto* fg = mk<lir::FieldGet>(t, idOf(fe));
  fg->Subject = subject.node;
  fg->Field = pos->index;
  return {fg, true};
}

// The field type is passed to flowExpr as the type the value has to flow into. A failure is
// reported here, so structLit returns on it without a second skip.
lowered producer::fieldValue(Index fieldTy, ast::Expr value) {
  const lowered v = flowExpr(value, fieldTy, false);
  if (!v.ok || v.node == nullptr) {
    skip("struct literal with unhandled field value");
    return {};
  }
  return v;
}

// Builds one value per declared field, in declaration order, whatever order the literal uses. An
// omitted field takes a known scalar default first, then its default expression, then zero. For
// fields a, b, c and a literal setting only c to 1, with a known default of 5 for b, the result is
// 0, 5, 1 when all are integers.
lowered producer::structLit(ast::StructLit* sl) {
  const Index t = typeOrUnresolved(sl);
  if (static_cast<std::uint32_t>(t) == 0) {
    skip("struct literal without solved type");
    return {};
  }
  if (const auto* cu = typeAs<intern::CUnionType>(t)) return cUnionLit(sl, t, *cu);
  const auto* st = typeAs<intern::StructType>(t);
  if (st == nullptr) {
    skip("struct literal typed as non-struct");
    return {};
  }
  std::unordered_set<std::string_view> written;
  std::unordered_map<std::string_view, ast::Expr> values;
  std::unordered_set<std::string_view> defaulted;
  for (const ast::StructLitField& fl : sl->Fields) {
    written.insert(fl.Name);
    // A name written twice keeps its last value.
    values.insert_or_assign(fl.Name, fl.Value);
  }
  if (const auto it = ctx->StructLitDefaults.find(sl); it != ctx->StructLitDefaults.end()) {
    for (const auto& [name, e] : it->second) {
      // try_emplace leaves a written value in place, so only names really filled from the defaults
      // enter defaulted.
      if (values.try_emplace(name, e).second) defaulted.insert(name);
    }
  }
  const std::unordered_map<std::string, Index>* knownDefaults = nullptr;
  if (const auto it = ctx->FieldDefaultKnown.find(t); it != ctx->FieldDefaultKnown.end()) {
    knownDefaults = &it->second;
  }
  transform::MonomorphInstance* owner = nullptr;
  if (const auto it = ctx->FieldDefaultOwner.find(t); it != ctx->FieldDefaultOwner.end()) {
    owner = it->second;
  }
  // Records stay at their addresses while the pool grows.
  const std::vector<intern::FieldEntry>& fields = st->Fields;
  auto* ms = mk<lir::MakeStruct>(t, idOf(sl));
  for (const intern::FieldEntry& fd : fields) {
    // The test uses written, not values, because values by now also holds default expressions. The
    // constant is typed by the field, so an unresolved field type cannot take this path.
    if (!written.contains(fd.Name) && knownDefaults != nullptr &&
        static_cast<std::uint32_t>(fd.Type) != 0) {
      if (const auto k = knownDefaults->find(fd.Name);
          k != knownDefaults->end() && isScalarConst(pool(), k->second)) {
        ms->Fields.push_back(cnst(fd.Type, k->second, idOf(sl)));
        continue;
      }
    }
    if (const auto v = values.find(fd.Name); v != values.end()) {
      const ast::Expr e = v->second;
      const Index ft = fd.Type;
      // A default expression is lowered under the owner instance recorded for the struct type,
      // while a value written in the literal stays in the current instance. Mixing them up would
      // resolve the expression in the wrong instance.
      const lowered r = defaulted.contains(fd.Name) && owner != nullptr
                            ? withInstance(owner, [&] { return fieldValue(ft, e); })
                            : fieldValue(ft, e);
      if (!r.ok) return {};
      ms->Fields.push_back(r.node);
      continue;
    }
    const lowered z = zeroValue(fd.Type, sl);
    if (!z.ok) {
      skip("struct literal with unhandled uninitialized field");
      return {};
    }
    ms->Fields.push_back(z.node);
  }
  return {ms, true};
}

// A union cannot be built with MakeStruct, which takes a value for each field. Instead a block
// declares a temporary slot, stores the one member through FieldSet, and ends with a read of the
// slot, which is the block's value.
lowered producer::cUnionLit(ast::StructLit* sl, Index t, const intern::CUnionType& u) {
  if (sl->Fields.size() > 1) {
    skip("c_union literal with multiple members");
    return {};
  }
  const ast::NodeID src = idOf(sl);
  const SlotID r = addSlot("", t);
  std::vector<lir::Node*> list{let(r, nullptr, src)};
  if (sl->Fields.size() == 1) {
    const ast::StructLitField& fl = sl->Fields[0];
    std::optional<fieldPos> pos;
    for (std::size_t i = 0; i < u.Fields.size(); ++i) {
      if (u.Fields[i].Name == fl.Name) {
        pos = fieldPos{static_cast<std::int64_t>(i), u.Fields[i].Type};
        break;
      }
    }
    if (!pos) {
      skip("c_union literal with unknown member");
      return {};
    }
    const lowered v = flowExpr(fl.Value, pos->ty, false);
    if (!v.ok || v.node == nullptr) return {};
    auto* fs = mk<lir::FieldSet>(unit, idOf(fl.Value));
    fs->Subject = get(t, r, src);
    fs->Field = pos->index;
    fs->Value = v.node;
    list.push_back(fs);
  }
  list.push_back(get(t, r, src));
  return {block(t, src, lir::kNoLabel, std::move(list)), true};
}

lowered producer::tupleExpr(const ast::TupleExpr* te) {
  Index t = typeOrUnresolved(te);
  if (static_cast<std::uint32_t>(t) == 0) {
    if (!te->Elems.empty()) {
      skip("tuple literal without solved type");
      return {};
    }
    // Only the empty tuple can do without a solved type, since it can be typed as unit.
    t = unit;
  }
  std::vector<Index> elemTypes;
  if (const auto* tu = typeAs<intern::TupleType>(t)) {
    const auto elems = pool().SeqGet(tu->Elems);
    // The element types are copied out, so the loop does not depend on the pool's sequence while
    // lowering elements may intern new entries.
    elemTypes.assign(elems.begin(), elems.end());
  }
  auto* ms = mk<lir::MakeStruct>(t, idOf(te));
  for (std::size_t i = 0; i < te->Elems.size(); ++i) {
    // A zero Index tells flowExpr that no target type is known.
    const Index want = i < elemTypes.size() ? elemTypes[i] : Index{};
    const lowered v = flowExpr(te->Elems[i], want, false);
    if (!v.ok || v.node == nullptr) {
      skip("tuple literal with unhandled element");
      return {};
    }
    ms->Fields.push_back(v.node);
  }
  return {ms, true};
}

// A range becomes a struct of three fields in fixed order: low end, high end, inclusive flag. Both
// ends must be present, and the left one is lowered first.
lowered producer::rangeExpr(const ast::RangeExpr* r) {
  if (!r->LHS || !r->RHS) {
    skip("range with absent endpoint");
    return {};
  }
  const Index t = typeOrUnresolved(r);
  if (static_cast<std::uint32_t>(t) == 0) {
    skip("range without solved type");
    return {};
  }
  const lowered lo = expr(r->LHS);
  if (!lo.ok || lo.node == nullptr) return {};
  const lowered hi = expr(r->RHS);
  if (!hi.ok || hi.node == nullptr) return {};
  auto* ms = mk<lir::MakeStruct>(t, idOf(r));
  ms->Fields = {lo.node, hi.node, boolConstNode(r, r->Inclusive)};
  return {ms, true};
}

lir::Node* producer::boolConstNode(const ast::Node* src, bool v) {
  return boolConstAt(idOf(src), v);
}

lir::Node* producer::boolConstAt(ast::NodeID src, bool v) {
  return cnst(boolType(), pool().Intern(intern::BoolValue{v}), src);
}

// Recurses through structs, tuples and enum payloads, and one part without a zero value fails the
// whole. No skip is recorded here; structLit does that itself.
lowered producer::zeroValue(Index t, const ast::Node* x) {
  if (static_cast<std::uint32_t>(t) == 0 || static_cast<std::uint32_t>(t) > pool().Len()) {
    return {};
  }
  const ast::NodeID src = idOf(x);
  const intern::Value& v = pool().Get(t);
  if (const auto* p = v.As<intern::PrimitiveType>()) {
    Index zero{};
    if (p->Kind == intern::PrimF32 || p->Kind == intern::PrimF64) {
      zero = pool().Intern(intern::FloatValue{t, "0"});
    } else if (p->Kind == intern::PrimBool) {
      zero = pool().Intern(intern::BoolValue{false});
    } else {
      // Every primitive other than the two floats and bool is given an integer zero typed as t.
      zero = pool().Intern(intern::IntValue{t, "0"});
    }
    return {cnst(t, zero, src), true};
  }
  if (v.Is<intern::PointerType>() || v.Is<intern::CPointerType>()) {
    // The null pointer is an i32 zero in the pool, but the node carries the pointer type t.
    // Pointees are not visited, so a struct that points to itself does not recurse.
    return {cnst(t, pool().Intern(intern::IntValue{i32(), "0"}), src), true};
  }
  auto fieldsOf = [&](const std::vector<Index>& types) -> lowered {
    auto* ms = mk<lir::MakeStruct>(t, src);
    for (Index ft : types) {
      const lowered z = zeroValue(ft, x);
      if (!z.ok) return {};
      ms->Fields.push_back(z.node);
    }
    return {ms, true};
  };
  if (const auto* st = v.As<intern::StructType>()) {
    std::vector<Index> types;
    for (const intern::FieldEntry& fe : st->Fields) types.push_back(fe.Type);
    return fieldsOf(types);
  }
  if (const auto* tu = v.As<intern::TupleType>()) {
    const auto elems = pool().SeqGet(tu->Elems);
    return fieldsOf(std::vector<Index>(elems.begin(), elems.end()));
  }
  if (const auto* en = v.As<intern::EnumType>()) {
    auto* mv = mk<lir::MakeVariant>(t, src);
    // The zero of an enum is its first variant with a zeroed payload: if that variant carries an
    // i32 and a bool, the result is tag 0 with 0 and false. An enum without variants gets tag 0
    // and no payload.
    mv->TagIdx = 0;
    if (!en->Variants.empty()) {
      for (Index pt : en->Variants.front().Payload) {
        const lowered z = zeroValue(pt, x);
        if (!z.ok) return {};
        mv->Payload.push_back(z.node);
      }
    }
    return {mv, true};
  }
  // The array node is left without elements, and the element type is not checked for a zero value
  // of its own.
  if (v.Is<intern::ArrayType>()) return {mk<lir::MakeArray>(t, src), true};
  return {};
}

}  // namespace osk::lower
