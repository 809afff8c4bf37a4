// Expressions and value flow: the dispatch over expression kinds, constants and literals, what
// an identifier denotes, which top-level bindings live in global slots, unary and binary
// operators, if expressions and value blocks with their expected types, blocks left by valued
// breaks, and array literals.
#include <string>
#include <unordered_set>
#include <utility>

#include "transform/lower/lower_impl.h"
#include "transform/queries.h"

namespace osk::lower {
namespace {

// The kinds whose value is written in the source itself and is therefore the same in every
// instance; knownConst depends on this.
bool isLiteral(ast::Expr e) {
  switch (e.kind()) {
    case ast::NodeKind::IntLit:
    case ast::NodeKind::FloatLit:
    case ast::NodeKind::StringLit:
    case ast::NodeKind::CharLit:
    case ast::NodeKind::BoolLit:
      return true;
    default:
      return false;
  }
}

// Relies on the comparison operators being contiguous in OpKind. Another operator placed between
// OpEq and OpGe would be given a bool result in binary.
bool isComparison(lir::OpKind op) { return op >= lir::OpEq && op <= lir::OpGe; }

}  // namespace

// Picks the expression that gives a block its value from its last statement. A switch, an if or a
// nested block stands for itself; another kind, such as a return, gives an empty expression, and
// the callers treat the block as having no tail.
ast::Expr valueTailExpr(ast::Stmt last) {
  if (const auto* es = ast::As<ast::ExprStmt>(last)) return es->Expr;
  if (auto* sw = ast::As<ast::SwitchStmt>(last)) return sw;
  if (auto* is = ast::As<ast::IfStmt>(last)) return is;
  if (auto* b = ast::As<ast::Block>(last)) return b;
  return {};
}

// Names a node's kind for skip messages; a null node is shown as "nil".
std::string construct(const ast::Node* n) {
  if (n == nullptr) return "nil";
  return std::string(ast::KindName(n->kind));
}

// Types and constant values share one pool, so an index found as a known value may be either; this
// tells them apart. A new kind of type has to be listed here, or ident will not lower a name that
// denotes it.
bool isInternedType(const intern::Pool& pool, Index v) {
  if (static_cast<std::uint32_t>(v) == 0) return false;
  switch (pool.Get(v).Kind()) {
    case intern::ValueKind::InterfaceType:
    case intern::ValueKind::ArrayPointerType:
    case intern::ValueKind::StructType:
    case intern::ValueKind::EnumType:
    case intern::ValueKind::UnionType:
    case intern::ValueKind::PrimitiveType:
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::FnType:
    case intern::ValueKind::PointerType:
    case intern::ValueKind::CPointerType:
    case intern::ValueKind::TupleType:
    case intern::ValueKind::ClosureType:
    case intern::ValueKind::CUnionType:
      return true;
    default:
      return false;
  }
}

// Characters count too, since literalConst interns them as IntValue.
bool isScalarConst(const intern::Pool& pool, Index v) {
  if (static_cast<std::uint32_t>(v) == 0) return false;
  const intern::Value& x = pool.Get(v);
  return x.Is<intern::IntValue>() || x.Is<intern::FloatValue>() || x.Is<intern::StringValue>() ||
         x.Is<intern::BoolValue>();
}

// Index 0 and indexes beyond the pool are refused before the lookup. Enums and interfaces fall to
// the default and are judged separately by globalSlotDecl.
bool isAggregateShape(const intern::Pool& pool, Index t) {
  if (static_cast<std::uint32_t>(t) == 0 || static_cast<std::uint32_t>(t) > pool.Len()) {
    return false;
  }
  const intern::Value& v = pool.Get(t);
  switch (v.Kind()) {
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::StructType:
    case intern::ValueKind::CUnionType:
    case intern::ValueKind::ClosureType:
      return true;
    case intern::ValueKind::TupleType:
      // The empty tuple has nothing to store, so it is no aggregate.
      return !pool.SeqGet(v.As<intern::TupleType>()->Elems).empty();
    case intern::ValueKind::UnionType: {
      const auto& u = *v.As<intern::UnionType>();
      // A union of plain types is an aggregate. For a union of single values the first member
      // decides: strings make it one, integers do not.
      if (!intern::SingletonUnion(pool, u)) return true;
      const auto members = pool.SeqGet(u.Members);
      return pool.Get(members.front()).Is<intern::StringValue>();
    }
    default:
      return false;
  }
}

// Dispatches on the node's kind. An unsupported or empty expression is reported through skip and
// returns a result without ok, which callers must test before they use the node.
lowered producer::expr(ast::Expr e) {
  if (!e) {
    skip(construct(nullptr));
    return {};
  }
  switch (e.kind()) {
    case ast::NodeKind::IntLit:
    case ast::NodeKind::FloatLit:
    case ast::NodeKind::StringLit:
    case ast::NodeKind::CharLit:
    case ast::NodeKind::BoolLit:
      // A value recorded by the checker comes before the literal's own text, which literalConst
      // reads only when none is usable.
      if (const lowered k = knownConst(e); k.ok) return k;
      return literalConst(e);
    case ast::NodeKind::UnaryExpr:
      // A recorded value lets something like -5 become one constant instead of a negation of 5.
      if (const lowered k = knownConst(e); k.ok) return k;
      return unary(ast::As<ast::UnaryExpr>(e));
    case ast::NodeKind::KnownExpr:
      if (const lowered k = knownConst(e); k.ok) return k;
      return expr(ast::As<ast::KnownExpr>(e)->Operand);
    case ast::NodeKind::BinaryExpr:
      return binary(ast::As<ast::BinaryExpr>(e));
    case ast::NodeKind::Ident:
      return ident(ast::As<ast::Ident>(e));
    case ast::NodeKind::FieldExpr:
      return fieldExpr(ast::As<ast::FieldExpr>(e));
    case ast::NodeKind::StructLit:
      return structLit(ast::As<ast::StructLit>(e));
    case ast::NodeKind::TupleExpr:
      return tupleExpr(ast::As<ast::TupleExpr>(e));
    case ast::NodeKind::RangeExpr:
      return rangeExpr(ast::As<ast::RangeExpr>(e));
    case ast::NodeKind::ArrayLit:
      return arrayLit(ast::As<ast::ArrayLit>(e));
    case ast::NodeKind::IndexExpr:
      return indexExpr(ast::As<ast::IndexExpr>(e));
    case ast::NodeKind::CallExpr:
      return call(ast::As<ast::CallExpr>(e), false);
    case ast::NodeKind::ArrowExpr:
      return arrowValue(ast::As<ast::ArrowExpr>(e));
    case ast::NodeKind::IfStmt:
      return ifExpr(ast::As<ast::IfStmt>(e));
    case ast::NodeKind::SwitchStmt:
      return switchValue(ast::As<ast::SwitchStmt>(e));
    case ast::NodeKind::Block:
      // There is no expected type here, so the tail keeps its own.
      return blockValueFlow(ast::As<ast::Block>(e), Index{});
    case ast::NodeKind::CatchExpr:
      return catchSubst(ast::As<ast::CatchExpr>(e));
    case ast::NodeKind::TypeOfExpr:
      return typeOfValue(ast::As<ast::TypeOfExpr>(e));
    case ast::NodeKind::SizeOfExpr:
      return sizeOfExpr(ast::As<ast::SizeOfExpr>(e));
    case ast::NodeKind::AlignExpr:
      return alignExpr(ast::As<ast::AlignExpr>(e));
    case ast::NodeKind::ShapeOfExpr:
      return shapeOfExpr(ast::As<ast::ShapeOfExpr>(e));
    default:
      skip(construct(e.get()));
      return {};
  }
}

// A miss is no error: nothing is reported, and the caller goes on to its next way of lowering the
// expression.
lowered producer::knownConst(ast::Expr e) {
  const auto it = ctx->KnownValues.find(e.get());
  if (it == ctx->KnownValues.end()) return {};
  // Inside an instance the context's values are those of the generic body: only a literal's
  // own value holds there.
  if (f.Instance != nullptr && !isLiteral(e)) return {};
  return constNode(e, it->second);
}

// The constant takes the checker's type for e. If there is none, an integer or float supplies the
// type stored with it, but a string or bool has none to offer and gives no result. The same goes
// for an index that is a type rather than a scalar.
lowered producer::constNode(ast::Expr e, Index value) {
  if (static_cast<std::uint32_t>(value) == 0) return {};
  Index t = typeOrUnresolved(e.get());
  const intern::Value& v = pool().Get(value);
  if (const auto* i = v.As<intern::IntValue>()) {
    if (static_cast<std::uint32_t>(t) == 0) t = i->Type;
  } else if (const auto* fl = v.As<intern::FloatValue>()) {
    if (static_cast<std::uint32_t>(t) == 0) t = fl->Type;
  } else if (!v.Is<intern::StringValue>() && !v.Is<intern::BoolValue>()) {
    return {};
  }
  if (static_cast<std::uint32_t>(t) == 0) return {};
  return {cnst(t, value, idOf(e)), true};
}

// Builds the constant from the source text when no value was recorded. Without a solved type an
// integer becomes i32, a float f64, and characters and bools their own primitive; a string has no
// such default and is reported.
lowered producer::literalConst(ast::Expr e) {
  Index t = typeOrUnresolved(e.get());
  auto orDefault = [&](intern::PrimKind k) {
    if (static_cast<std::uint32_t>(t) == 0) {
      t = pool().Intern(intern::PrimitiveType{k, ""});
    }
  };
  Index value{};
  switch (e.kind()) {
    case ast::NodeKind::IntLit:
      orDefault(intern::PrimI32);
      value = pool().Intern(intern::IntValue{t, std::string(ast::As<ast::IntLit>(e)->Value)});
      break;
    case ast::NodeKind::FloatLit:
      orDefault(intern::PrimF64);
      value = pool().Intern(intern::FloatValue{t, std::string(ast::As<ast::FloatLit>(e)->Value)});
      break;
    case ast::NodeKind::CharLit:
      orDefault(intern::PrimChar);
      // A character is interned as its number in decimal text, so a Value of 65 becomes "65".
      value = pool().Intern(intern::IntValue{t, std::to_string(ast::As<ast::CharLit>(e)->Value)});
      break;
    case ast::NodeKind::BoolLit:
      orDefault(intern::PrimBool);
      value = pool().Intern(intern::BoolValue{ast::As<ast::BoolLit>(e)->Value});
      break;
    case ast::NodeKind::StringLit:
      if (static_cast<std::uint32_t>(t) == 0) {
        skip("string literal without solved type");
        return {};
      }
      value = pool().Intern(intern::StringValue{std::string(ast::As<ast::StringLit>(e)->Value)});
      break;
    default:
      skip("literal without known value");
      return {};
  }
  return {cnst(t, value, idOf(e)), true};
}

// For a type used as a value, the constant's value is the type's own index, and the constant's
// type is the primitive PrimType unless the checker solved another.
lir::Node* producer::typeValueConst(ast::Expr e, Index type) {
  Index t = typeOrUnresolved(e.get());
  if (static_cast<std::uint32_t>(t) == 0) {
    t = pool().Intern(intern::PrimitiveType{intern::PrimType, ""});
  }
  return cnst(t, type, idOf(e));
}

// Tries the possible meanings of a name in a fixed order, and the first that applies wins:
// variants and narrowed unions, then captures, local slots and known bindings, then global slots,
// functions, folded values and types. Moving a step changes which binding a shadowed name reaches.
lowered producer::ident(ast::Ident* id) {
  const std::string_view name = id->Name;
  const ast::NodeID src = idOf(id);
  const transform::Symbol* sym = symbolOf(id);

  if (ctx->BareVariant.contains(id)) {
    const Index t = typeOrUnresolved(id);
    if (const auto* en = typeAs<intern::EnumType>(t)) {
      // The tag is the variant's position in the enum: the third variant gets 2. No payload is
      // attached.
      for (std::size_t i = 0; i < en->Variants.size(); ++i) {
        if (en->Variants[i].Name != name) continue;
        auto* mv = mk<lir::MakeVariant>(t, src);
        mv->TagIdx = static_cast<std::int64_t>(i);
        return {mv, true};
      }
    }
    skip("bare variant without resolved enum");
    return {};
  }
  if (sym != nullptr) {
    if (const auto* d = ast::As<ast::ValueDecl>(sym->Decl)) {
      // An error declared on its own has a single variant, so its tag is 0.
      if (const auto* ee = ast::As<ast::ErrorExpr>(d->Value); ee != nullptr && ee->Single) {
        auto* mv = mk<lir::MakeVariant>(typeOrUnresolved(id), src);
        mv->TagIdx = 0;
        return {mv, true};
      }
    }
    if (sym->Kind == transform::SymRecoverReason) return recoverBindingRead(id);
    // This has to run before the plain slot read, which would yield the whole union instead of the
    // narrowed member. If it gives nothing, the ordinary lookups follow.
    if (sym->Narrow().After) {
      if (const lowered r = narrowedUnionRead(id, sym); r.ok) return r;
    }
  }
  // Inside a closure a captured name is a field of the environment held in envSlot, not a slot of
  // its own.
  if (const captureInfo* c = captures.find(name)) {
    auto* fg = mk<lir::FieldGet>(c->ty, src);
    fg->Subject = get(slotType(envSlot), envSlot, src);
    fg->Field = c->field;
    return {fg, true};
  }
  if (const std::optional<SlotID> slot = scope.find(name)) {
    Index t = typeOrUnresolved(id);
    if (static_cast<std::uint32_t>(t) == 0) t = slotType(*slot);
    return {get(t, *slot, src), true};
  }
  if (const auto it = known.find(name); it != known.end()) {
    const lowered c = constNode(id, it->second);
    // The name is bound at this point, so a failure ends the search; going on could find an
    // unrelated global of the same name.
    if (!c.ok) {
      skip("known binding without scalar value");
      return {};
    }
    return c;
  }
  if (f.Instance != nullptr) {
    // Values bound for this instance are keyed by node id and may be scalars or types. One that is
    // neither falls through to the lookups below.
    if (const auto it = f.Instance->KnownIdents.find(src); it != f.Instance->KnownIdents.end()) {
      if (const lowered c = constNode(id, it->second); c.ok) return c;
      if (isInternedType(pool(), it->second)) return {typeValueConst(id, it->second), true};
    }
  }
  // Comes before the folded values below, so that a mutable global is read from its slot and not
  // replaced by the value it started with.
  if (const std::optional<globalSlot> g = globalSlotDecl(id)) {
    Index t = typeOrUnresolved(id);
    if (static_cast<std::uint32_t>(t) == 0) t = g->ty;
    auto* gg = mk<lir::GlobalGet>(t, src);
    gg->Name = std::string(g->decl->Name);
    return {gg, true};
  }
  if (sym != nullptr) {
    if (auto* d = ast::As<ast::ValueDecl>(sym->Decl)) {
      auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
      if (d->Kind == ast::DeclType && arrow != nullptr && closureInfo(arrow) != nullptr) {
        return arrowValue(arrow);
      }
      // The function is wrapped in a closure that names its adapter and is given no captures, the
      // form devirtTarget can turn back into a direct call.
      if (ctx->FnValueDecls.contains(d)) {
        auto* mc = mk<lir::MakeClosure>(typeOrUnresolved(id), src);
        mc->Code = module::AdapterEmitName(d);
        return {mc, true};
      }
    }
  }
  if (const lowered k = knownConst(id); k.ok) return k;
  if (ast::ValueDecl* d = topLevelValueDecl(id); d != nullptr && d->Value) {
    // The initializer is lowered again at each use; a binding met again inside its own
    // initializer has no value to lower.
    if (expanding.insert(d).second) {
      // Takes the mark away on each way out, so the binding can be expanded again at its next use.
      // While the mark is set, a nested use skips this step and goes on to the lookups below.
      struct unmark {
        std::unordered_set<const ast::ValueDecl*>& set;
        const ast::ValueDecl* d;
        ~unmark() { set.erase(d); }
      } guard{expanding, d};
      return expr(d->Value);
    }
  }
  // Unlike knownConst this also applies inside an instance, but it accepts only types, not scalar
  // values.
  if (const auto it = ctx->KnownValues.find(id);
      it != ctx->KnownValues.end() && isInternedType(pool(), it->second)) {
    return {typeValueConst(id, it->second), true};
  }
  if (sym != nullptr && isInternedType(pool(), sym->Value)) {
    return {typeValueConst(id, sym->Value), true};
  }
  skip("ident denotation " + std::string(name));
  return {};
}

// Reads the payload of a union at the member type the checker narrowed it to. It gives nothing,
// without a report, when the name has no local slot, when the type is unresolved or still the
// whole union, or when the union consists of single values, which coerce leaves unwrapped.
lowered producer::narrowedUnionRead(const ast::Ident* id, const transform::Symbol* sym) {
  const std::optional<SlotID> slot = scope.find(id->Name);
  if (!slot) return {};
  const Index u = typeOrUnresolved(sym->Narrow().Subject.get());
  const auto* ut = typeAs<intern::UnionType>(u);
  if (ut == nullptr || intern::SingletonUnion(pool(), *ut)) return {};
  const Index m = typeOrUnresolved(id);
  if (static_cast<std::uint32_t>(m) == 0 || m == u) return {};
  auto* up = mk<lir::UnionPayload>(m, idOf(id));
  up->Subject = get(slotType(*slot), *slot, idOf(id));
  return {up, true};
}

// Finds the declaration behind a global or an imported name. Declarations other than DeclCon and
// DeclMut give null, so functions and types are not mistaken for stored values.
ast::ValueDecl* producer::topLevelValueDecl(const ast::Ident* id) const {
  const transform::Symbol* sym = symbolOf(id);
  if (sym == nullptr) return nullptr;
  ast::ValueDecl* d = nullptr;
  if (sym->Kind == transform::SymGlobal) {
    d = ast::As<ast::ValueDecl>(sym->Decl);
  } else if (sym->Kind == transform::SymImport) {
    if (const auto* imp = ast::As<ast::ImportDecl>(sym->Decl)) {
      d = transform::ResolveImportedValueDecl(*ctx, imp, sym->Name, 0);
    }
  }
  if (d == nullptr || (d->Kind != ast::DeclCon && d->Kind != ast::DeclMut)) return nullptr;
  return d;
}

// An annotation wins over the initializer's type, because the stored value has been converted to
// it.
Index producer::declValueType(const ast::ValueDecl* d) const {
  if (const Index a = annotationType(d->Type); static_cast<std::uint32_t>(a) != 0) return a;
  return typeOrUnresolved(d->Value.get());
}

// Decides whether a top-level binding is read from storage or has its initializer lowered at each
// use. An i32 constant whose address is never taken gets no slot; an array or a mutable integer
// does. An unresolved type also means no slot.
std::optional<producer::globalSlot> producer::globalSlotDecl(const ast::Ident* id) const {
  ast::ValueDecl* d = topLevelValueDecl(id);
  if (d == nullptr) return std::nullopt;
  const Index t = declValueType(d);
  if (static_cast<std::uint32_t>(t) == 0) return std::nullopt;
  // Both cases need one shared location: lowering the initializer again would miss assignments and
  // give no stable address.
  bool slot = ctx->AddressTaken.contains(d) || d->Kind == ast::DeclMut;
  if (!slot) {
    const intern::Value& v = pool().Get(t);
    if (v.Is<intern::InterfaceType>() || v.Is<intern::FnType>() || v.Is<intern::ClosureType>()) {
      slot = true;
    } else if (const auto* en = v.As<intern::EnumType>()) {
      // One variant with a payload is enough: an enum of A and B(i32) gets a slot, one of bare A
      // and B does not.
      for (const intern::VariantEntry& ve : en->Variants) slot = slot || !ve.Payload.empty();
    } else {
      slot = isAggregateShape(pool(), t);
    }
  }
  if (!slot) return std::nullopt;
  return globalSlot{d, t};
}

// Short-circuit operators go first because their right side may be evaluated only on one outcome
// of the left. Then come a substituted call, the special forms, and last the plain scalar
// operation.
lowered producer::binary(ast::BinaryExpr* b) {
  if (b->Op == token::Kind::AmpAmp || b->Op == token::Kind::PipePipe) return shortCircuit(b);
  {
    const ast::Expr* subst = nullptr;
    // The instance's substitution takes precedence over the context's. The chosen expression
    // replaces the whole operation, operands included.
    if (f.Instance != nullptr) {
      if (const auto it = f.Instance->BinaryCallSubst.find(b);
          it != f.Instance->BinaryCallSubst.end()) {
        subst = &it->second;
      }
    }
    if (subst == nullptr) {
      if (const auto it = ctx->BinaryCallSubst.find(b); it != ctx->BinaryCallSubst.end()) {
        subst = &it->second;
      }
    }
    if (subst != nullptr) return expr(*subst);
  }
  // A form that handles the expression ends the search even if it failed; its ok is passed on. The
  // operands are lowered below only when all five have declined.
  for (tried (producer::*form)(ast::BinaryExpr*) :
       {&producer::pointerArith, &producer::typeValueEq, &producer::stringSingletonEq,
        &producer::byteViewEq, &producer::enumDeepEq}) {
    if (const tried t = (this->*form)(b); t.handled) return {t.node, t.ok};
  }
  const std::optional<lir::OpKind> op = binOpKind(b->Op);
  if (!op) {
    skip("binary operator " + std::string(token::String(b->Op)));
    return {};
  }
  const lowered l = expr(b->LHS);
  if (!l.ok || l.node == nullptr) return {};
  const lowered r = expr(b->RHS);
  if (!r.ok || r.node == nullptr) return {};
  Index lt = typeOrUnresolved(b->LHS.get());
  if (static_cast<std::uint32_t>(lt) == 0) lt = l.node->Ty;
  Index rt = typeOrUnresolved(b->RHS.get());
  if (static_cast<std::uint32_t>(rt) == 0) rt = r.node->Ty;
  if (!scalarOperand(lt) || !scalarOperand(rt)) {
    skip("non-scalar binary operand");
    return {};
  }
  Index t = typeOrUnresolved(b);
  // Without a solved type a comparison yields bool and other operators take the left operand's
  // type: i32 < i32 is bool, i32 + i32 is i32.
  if (static_cast<std::uint32_t>(t) == 0) t = isComparison(*op) ? boolType() : lt;
  auto* n = mk<lir::BinOp>(t, idOf(b));
  n->Op = *op;
  n->L = l.node;
  n->R = r.node;
  return {n, true};
}

// Dereference and address-of leave for their own methods before the operand is lowered here. Only
// negation and logical not reach the code after the switch.
lowered producer::unary(ast::UnaryExpr* u) {
  lir::OpKind op{};
  switch (u->Op) {
    case token::Kind::Minus:
      op = lir::OpNeg;
      break;
    case token::Kind::Bang:
      op = lir::OpNot;
      break;
    case token::Kind::Star:
      return unaryStar(u);
    case token::Kind::Amp:
      return addressOf(u);
    default:
      skip("unary operator " + std::string(token::String(u->Op)));
      return {};
  }
  const lowered o = expr(u->Operand);
  if (!o.ok || o.node == nullptr) return {};
  Index ot = typeOrUnresolved(u->Operand.get());
  if (static_cast<std::uint32_t>(ot) == 0) ot = o.node->Ty;
  // A unit operand is let through along with the scalars.
  if (!scalarOperand(ot) && !intern::IsUnit(&pool(), ot)) {
    skip("non-scalar unary operand");
    return {};
  }
  Index t = typeOrUnresolved(u);
  if (static_cast<std::uint32_t>(t) == 0) t = ot;
  auto* n = mk<lir::UnOp>(t, idOf(u));
  n->Op = op;
  n->Operand = o.node;
  return {n, true};
}

// Looks for the function instance a call resolves to, first in the current instance and then in
// the context. The const_cast serves only to form the lookup key; nothing is changed through it.
transform::MonomorphInstance* producer::callMemo(const ast::CallExpr* c) const {
  auto* key = const_cast<ast::CallExpr*>(c);
  if (f.Instance != nullptr) {
    if (const auto it = f.Instance->CallTargets.find(key); it != f.Instance->CallTargets.end()) {
      return it->second;
    }
  }
  if (const auto it = ctx->CallTargets.find(key); it != ctx->CallTargets.end()) return it->second;
  return nullptr;
}

// Falls back on the resolved instance's return type when the call has none. A missing type or one
// without a value becomes unit, so the caller always has a type to put on the node.
Index producer::callType(const ast::CallExpr* c) const {
  Index t = typeOrUnresolved(c);
  if (static_cast<std::uint32_t>(t) == 0) {
    if (const transform::MonomorphInstance* inst = callMemo(c)) t = inst->Return;
  }
  if (static_cast<std::uint32_t>(t) == 0 || noValue(t)) return unit;
  return t;
}

// In contrast to topLevelValueDecl, the declaration is returned whatever its kind.
ast::ValueDecl* producer::resolveCalleeValueDecl(const ast::Ident* id) const {
  const transform::Symbol* sym = symbolOf(id);
  if (sym == nullptr) return nullptr;
  if (auto* d = ast::As<ast::ValueDecl>(sym->Decl)) return d;
  if (const auto* imp = ast::As<ast::ImportDecl>(sym->Decl)) {
    return transform::ResolveImportedValueDecl(*ctx, imp, sym->Name, 0);
  }
  return nullptr;
}

// An if whose type carries no value is lowered as a statement; otherwise the arms keep their own
// types, since nothing is expected of them.
lowered producer::ifExpr(ast::IfStmt* s) {
  const std::optional<Index> t = nodeType(s);
  if (!t) {
    skip("if-expression without solved type");
    return {};
  }
  if (noValue(*t)) return ifStmt(s);
  return ifExprFlow(s, Index{});
}

// Passes the wanted type into both arms, so that each is converted where it ends and they agree on
// the type of the If node. A wanted type that is missing or carries no value leaves the if's own
// solved type.
lowered producer::ifExprFlow(ast::IfStmt* s, Index want) {
  const std::optional<Index> t = nodeType(s);
  if (!t) {
    skip("if-expression without solved type");
    return {};
  }
  const Index r = static_cast<std::uint32_t>(want) != 0 && !noValue(want) ? want : *t;
  if (s->Pattern) return ifBindingExpr(s, want);
  auto elseValue = [&]() -> lowered {
    // An else-if recurses with the same wanted type, so the whole chain converts to one type.
    if (auto* ei = ast::As<ast::IfStmt>(s->Else)) return ifExprFlow(ei, want);
    if (auto* eb = ast::As<ast::Block>(s->Else)) return blockValueFlow(eb, want);
    skip("if-expression without else");
    return {};
  };
  // With a condition known in advance only the chosen arm is lowered and no If is built, so a
  // construct that cannot be lowered in the other arm does no harm.
  if (const std::optional<bool> k = knownCond(s)) {
    if (*k) return blockValueFlow(s->Then, want);
    return elseValue();
  }
  const lowered c = expr(s->Cond);
  if (!c.ok || c.node == nullptr) {
    skip("if with unhandled condition");
    return {};
  }
  const lowered th = blockValueFlow(s->Then, want);
  if (!th.ok) return {};
  const lowered el = elseValue();
  if (!el.ok) return {};
  auto* n = mk<lir::If>(r, idOf(s));
  n->Cond = c.node;
  n->Then = th.node;
  n->Else = el.node;
  return {n, true};
}

// Lowers the leading statements, then the tail through flowExpr with the wanted type. A block
// without statements, or whose last statement gives no expression, is an error here, except for a
// block left by valued breaks, which has its own method.
lowered producer::blockValueFlow(ast::Block* b, Index want) {
  if (b == nullptr) {
    skip("empty value block");
    return {};
  }
  if (b->ValueBlock && ctx->BlockHasValuedBreak.contains(b)) return valuedBreakBlock(b, want);
  if (b->Stmts.empty()) {
    skip("empty value block");
    return {};
  }
  const ast::Expr tail = valueTailExpr(b->Stmts[b->Stmts.size() - 1]);
  if (!tail) {
    skip("value block without tail expression");
    return {};
  }
  const std::size_t mark = scope.mark();
  // Its type is the tail's, known once the tail is lowered; unused when nothing leads.
  lir::Block* out = block(Index{}, idOf(b), lir::kNoLabel, {});
  stmts(b->Stmts.span().first(b->Stmts.size() - 1), out->Stmts);
  const lowered v = flowExpr(tail, want, false);
  // Restored before the check for failure, so that the block's names go out of scope on either
  // path.
  scope.restore(mark);
  if (!v.ok || v.node == nullptr) return {};
  // A block holding just its tail collapses to that value: {1} becomes the constant alone.
  if (out->Stmts.empty()) return v;
  out->Stmts.push_back(v.node);
  out->Ty = v.node->Ty;
  return {out, true};
}

// All ways out meet in one result slot. The inner block carries the exit label, the loop entry
// tells breaks which slot and label to use, and the slot is read after the inner block. The slot
// has the wanted type, or the block's own when none is usable.
lowered producer::valuedBreakBlock(ast::Block* b, Index want) {
  Index r = want;
  if (static_cast<std::uint32_t>(r) == 0 || noValue(r)) {
    r = typeOrUnresolved(b);
    if (static_cast<std::uint32_t>(r) == 0) {
      skip("valued-break block without solved type");
      return {};
    }
  }
  const ast::NodeID src = idOf(b);
  const SlotID result = addSlot("", r);
  const LabelID exit = newLabel();
  const std::size_t mark = scope.mark();
  loops.push_back(loopScope{std::string(b->Label), exit, lir::kNoLabel, result, r, true});
  lir::Block* inner = block(unit, src, exit, {});
  const ast::Expr tail =
      b->Stmts.empty() ? ast::Expr{} : valueTailExpr(b->Stmts[b->Stmts.size() - 1]);
  // A tail with a value is stored in the slot like a break's value. Otherwise the last statement
  // is lowered with the rest, and the result has to come from the breaks.
  if (tail && exprYieldsValue(tail)) {
    stmts(b->Stmts.span().first(b->Stmts.size() - 1), inner->Stmts);
    const lowered v = flowExpr(tail, r, false);
    if (!v.ok || v.node == nullptr) {
      // The loop entry and the scope must be undone on this path too, or later breaks and names
      // would resolve against a block already left.
      loops.pop_back();
      scope.restore(mark);
      return {};
    }
    inner->Stmts.push_back(set(result, v.node, src));
  } else {
    stmts(b->Stmts.span(), inner->Stmts);
  }
  loops.pop_back();
  scope.restore(mark);
  // The slot is declared outside the inner block, so it is still readable once a break has jumped
  // to the exit.
  return {block(r, src, lir::kNoLabel, {let(result, nullptr, src), inner, get(r, result, src)}),
          true};
}

// Asks only the checker's type and lowers nothing, so it can be called before deciding how to
// treat the tail.
bool producer::exprYieldsValue(ast::Expr e) const {
  const std::optional<Index> t = nodeType(e.get());
  return t && static_cast<std::uint32_t>(*t) != 0 && !noValue(*t);
}

// Elements are lowered in source order, and one that fails drops the whole literal.
lowered producer::arrayLit(const ast::ArrayLit* a) {
  const Index t = typeOrUnresolved(a);
  if (static_cast<std::uint32_t>(t) == 0) {
    skip("array literal without solved type");
    return {};
  }
  auto* n = mk<lir::MakeArray>(t, idOf(a));
  for (ast::Expr e : a->Elems) {
    const lowered v = expr(e);
    if (!v.ok || v.node == nullptr) {
      skip("array literal with unhandled element");
      return {};
    }
    n->Elems.push_back(v.node);
  }
  return {n, true};
}

// Lowers the expression that stands in for the catch, taking the instance's entry before the
// context's. Without an entry in either table the catch is reported.
lowered producer::catchSubst(ast::CatchExpr* c) {
  const ast::Expr* subst = nullptr;
  if (f.Instance != nullptr) {
    if (const auto it = f.Instance->CatchSubst.find(c); it != f.Instance->CatchSubst.end()) {
      subst = &it->second;
    }
  }
  if (subst == nullptr) {
    if (const auto it = ctx->CatchSubst.find(c); it != ctx->CatchSubst.end()) {
      subst = &it->second;
    }
  }
  if (subst != nullptr) {
    // The switch is given the type of the catch itself, so its result fits the place where the
    // catch stood.
    if (auto* sw = ast::As<ast::SwitchStmt>(*subst)) return switchValue(sw, typeOrUnresolved(c));
    return expr(*subst);
  }
  skip("catch without desugared substitution");
  return {};
}

}  // namespace osk::lower
