// Places, addresses and array pointers: dereference, address-of, indexing of fixed arrays, C
// pointers and array pointers, slices of array pointers, the short-circuit operators, and the
// assignments to a field, through a pointer and to an element. The only run-time checks of the
// lowering live here: every index into an array pointer and every slice of one is guarded, and a
// failed test panics with a fixed message.
#include <limits>
#include <string>

#include "transform/lower/lower_impl.h"

namespace osk::lower {

// Array pointers are left out on purpose of the result: they have their own guarded paths, and a
// plain dereference of one is reported by the callers.
std::optional<Index> producer::pointeeOf(ast::Expr e) const {
  const Index t = typeOrUnresolved(e.get());
  if (const auto* p = typeAs<intern::PointerType>(t)) return p->Elem;
  if (const auto* p = typeAs<intern::CPointerType>(t)) return p->Elem;
  return std::nullopt;
}

// Loads through the operand at the pointee type taken from the operand's solved type, not from the
// type of the dereference itself.
lowered producer::unaryStar(ast::UnaryExpr* u) {
  const lowered o = expr(u->Operand);
  if (!o.ok || o.node == nullptr) return {};
  const std::optional<Index> elem = pointeeOf(u->Operand);
  if (!elem) {
    skip("deref of non-pointer");
    return {};
  }
  auto* ld = mk<lir::Load>(*elem, idOf(u));
  ld->Ptr = o.node;
  return {ld, true};
}

// The pointer type of the result comes from the solved type of the whole expression, and placeAddr
// stamps it on the node it makes.
lowered producer::addressOf(ast::UnaryExpr* u) {
  const Index t = typeOrUnresolved(u);
  if (!nonZero(t)) {
    skip("address-of without solved type");
    return {};
  }
  return placeAddr(u->Operand, t, idOf(u));
}

// Fields and identifiers are lowered to a node naming the place, which AddrOf then wraps. Other
// operands are refused, as they have no place handled here.
lowered producer::placeAddr(ast::Expr e, Index ptrTy, ast::NodeID src) {
  auto addrOf = [&](lir::Node* place) -> lowered {
    auto* a = mk<lir::AddrOf>(ptrTy, src);
    a->Place = place;
    return {a, true};
  };
  if (auto* fe = ast::As<ast::FieldExpr>(e)) {
    const lowered place = fieldExpr(fe);
    if (!place.ok || place.node == nullptr) return {};
    return addrOf(place.node);
  }
  if (auto* id = ast::As<ast::Ident>(e)) {
    const lowered place = identPlace(id);
    if (!place.ok || place.node == nullptr) {
      skip("address-of unsupported identifier");
      return {};
    }
    return addrOf(place.node);
  }
  // No AddrOf is added, since the PtrAdd made by elemAddr already is the address.
  if (auto* x = ast::As<ast::IndexExpr>(e)) return elemAddr(x, ptrTy);
  skip("address-of unsupported operand");
  return {};
}

// Locals are looked up before globals, so a local hides a global of the same name. A miss returns
// without recording a reason; placeAddr records it.
lowered producer::identPlace(ast::Ident* id) {
  if (const std::optional<SlotID> slot = scope.find(id->Name)) {
    Index t = typeOrUnresolved(id);
    // Without a solved type on the identifier, the type the slot was declared with is used.
    if (!nonZero(t)) t = slotType(*slot);
    return {get(t, *slot, idOf(id)), true};
  }
  if (const std::optional<globalSlot> g = globalSlotDecl(id)) {
    auto* gg = mk<lir::GlobalGet>(g->ty, idOf(id));
    gg->Name = std::string(g->decl->Name);
    return {gg, true};
  }
  return {};
}

// Covers the two subjects indexed without guards. An array pointer gives nothing here, which is
// why indexExpr and indexAssign ask arrayPointerOf as well.
std::optional<Index> producer::rawElemType(const ast::IndexExpr* x) const {
  const Index t = typeOrUnresolved(x->Subject.get());
  if (const auto* a = typeAs<intern::ArrayType>(t)) return a->Elem;
  if (const auto* p = typeAs<intern::CPointerType>(t)) return p->Elem;
  return std::nullopt;
}

// Forms the address from the lowered subject and the index as written, with the element type
// beside it. Reads, writes and address-of all go through here and differ in the ptrTy they pass.
lowered producer::elemAddr(ast::IndexExpr* x, Index ptrTy) {
  const std::optional<Index> elem = rawElemType(x);
  if (!elem) {
    skip("element address of non-indexable subject");
    return {};
  }
  const lowered subject = expr(x->Subject);
  if (!subject.ok || subject.node == nullptr) return {};
  const lowered index = expr(x->Index);
  if (!index.ok || index.node == nullptr) return {};
  auto* pa = mk<lir::PtrAdd>(ptrTy, idOf(x));
  pa->Ptr = subject.node;
  pa->Delta = index.node;
  pa->Elem = *elem;
  return {pa, true};
}

std::optional<Index> producer::arrayPointerOf(ast::Expr e) const {
  if (const auto* ap = typeAs<intern::ArrayPointerType>(typeOrUnresolved(e.get()))) {
    return ap->Elem;
  }
  return std::nullopt;
}

// Compares the declaration a struct type comes from, not its name, so another struct that happens
// to share the name is not taken for a range. Without a known range declaration the answer is
// false.
bool producer::rangeIndexTyped(ast::Expr index) const {
  if (ctx->WellKnown.Range == nullptr) return false;
  const auto* st = typeAs<intern::StructType>(typeOrUnresolved(index.get()));
  return st != nullptr && st->Origin.Mode == intern::OriginDeclared &&
         st->Origin.DeclSite == ctx->WellKnown.Range;
}

// An index expression may stand for a call, which is settled first. After that an array pointer is
// sliced or read under guards, and a fixed array or C pointer is loaded directly.
lowered producer::indexExpr(ast::IndexExpr* x) {
  ast::CallExpr* subst = nullptr;
  // The current instance's entry takes precedence over the shared table, which is consulted only
  // if the instance has none.
  if (f.Instance != nullptr) {
    if (const auto it = f.Instance->IndexCallSubst.find(x);
        it != f.Instance->IndexCallSubst.end()) {
      subst = it->second;
    }
  }
  if (subst == nullptr) {
    if (const auto it = ctx->IndexCallSubst.find(x); it != ctx->IndexCallSubst.end()) {
      subst = it->second;
    }
  }
  if (subst != nullptr) return call(subst, false);
  if (const std::optional<Index> elem = arrayPointerOf(x->Subject)) {
    if (rangeIndexTyped(x->Index)) return arrayPointerSlice(x, *elem);
    return arrayPointerRead(x, *elem);
  }
  if (const std::optional<Index> elem = rawElemType(x)) {
    // A read is the element's address followed by a load, the same address that indexAssign stores
    // through.
    const lowered p = elemAddr(x, pool().Intern(intern::PointerType{*elem, false}));
    if (!p.ok || p.node == nullptr) return {};
    Index t = typeOrUnresolved(x);
    if (!nonZero(t)) t = *elem;
    auto* ld = mk<lir::Load>(t, idOf(x));
    ld->Ptr = p.node;
    return {ld, true};
  }
  skip("index of non-indexable subject");
  return {};
}

// Builds the panic text as a constant viewed as an array pointer to u8. Slice failures use it as
// well as index failures.
lir::Node* producer::arrayOOBReason(ast::NodeID src, std::string_view text) {
  const Index u8 = pool().Intern(intern::PrimitiveType{intern::PrimU8, ""});
  const Index view = pool().Intern(intern::ArrayPointerType{u8, true});
  return cnst(view, pool().Intern(intern::StringValue{std::string(text)}), src);
}

namespace {

lir::Node* lenOf(producer& p, lir::Node* view, ast::NodeID src) {
  auto* fg = p.mk<lir::FieldGet>(p.i32(), src);
  fg->Subject = view;
  // Field 1 of a view is its length and field 0 its data pointer, the same order in which
  // arrayPointerSlice fills a new view.
  fg->Field = 1;
  return fg;
}

lir::Node* binOp(producer& p, lir::OpKind op, Index ty, lir::Node* l, lir::Node* r,
                 ast::NodeID src) {
  auto* n = p.mk<lir::BinOp>(ty, src);
  n->Op = op;
  n->L = l;
  n->R = r;
  return n;
}

// A null otherwise leaves out the else branch. The type is unit, so this form serves as a
// statement and not as a value.
lir::Node* when(producer& p, lir::Node* cond, lir::Node* then, lir::Node* otherwise,
                ast::NodeID src) {
  auto* n = p.mk<lir::If>(p.unit, src);
  n->Cond = cond;
  n->Then = then;
  n->Else = otherwise;
  return n;
}

}  // namespace

// Returns the guard statements and a maker for the element's address. The caller appends its load
// or store after the guards. For a view of length 5, index -1 becomes 4 and passes, -6 becomes -1
// and panics, and 5 panics.
std::optional<producer::boundsPrologue> producer::arrayPointerBounds(ast::Expr subject,
                                                                     ast::Expr index, Index elem,
                                                                     ast::NodeID src) {
  const Index n = typeOrUnresolved(subject.get());
  if (!nonZero(n)) {
    skip("array-pointer index with untyped subject");
    return std::nullopt;
  }
  const lowered s = expr(subject);
  if (!s.ok || s.node == nullptr) return std::nullopt;
  const lowered x = expr(index);
  if (!x.ok || x.node == nullptr) return std::nullopt;
  // Subject and index are each read several times below, so both are kept in slots and evaluated
  // once.
  auto [lt, t] = temp(s.node, n);
  const SlotID i = addSlot("", i32());
  auto geti = [this, i, src] { return get(i32(), i, src); };
  auto zero = [&] { return cnst(i32(), intConst(0), src); };
  auto oob = [&] {
    auto* pn = mk<lir::Panic>(unit, src);
    pn->Reason = arrayOOBReason(src, "array index out of bounds");
    return pn;
  };
  boundsPrologue out;
  // The order matters: a negative index first counts from the end, and only the adjusted value is
  // tested. Testing below zero first would reject every index counted from the end.
  out.stmts = {
      lt,
      let(i, x.node, src),
      when(*this, binOp(*this, lir::OpLt, boolType(), geti(), zero(), src),
           set(i, binOp(*this, lir::OpAdd, i32(), lenOf(*this, t(), src), geti(), src), src),
           nullptr, src),
      when(*this, binOp(*this, lir::OpLt, boolType(), geti(), zero(), src), oob(), nullptr, src),
      when(*this, binOp(*this, lir::OpGe, boolType(), geti(), lenOf(*this, t(), src), src), oob(),
           nullptr, src),
  };
  const Index cp = pool().Intern(intern::CPointerType{elem});
  // Everything is captured by value, because callers run this after the function has returned. Its
  // nodes read the slots set by stmts and so must be placed after them.
  out.addr = [this, t, geti, cp, elem, src]() -> lir::Node* {
    auto* data = mk<lir::FieldGet>(cp, src);
    data->Subject = t();
    data->Field = 0;
    auto* pa = mk<lir::PtrAdd>(cp, src);
    pa->Ptr = data;
    pa->Delta = geti();
    pa->Elem = elem;
    return pa;
  };
  return out;
}

lowered producer::arrayPointerRead(ast::IndexExpr* x, Index elem) {
  const ast::NodeID src = idOf(x);
  std::optional<boundsPrologue> pro = arrayPointerBounds(x->Subject, x->Index, elem, src);
  if (!pro) return {};
  Index t = typeOrUnresolved(x);
  if (!nonZero(t)) t = elem;
  auto* ld = mk<lir::Load>(t, src);
  ld->Ptr = pro->addr();
  // The load goes last, after the guards, and gives the block its value.
  pro->stmts.push_back(ld);
  return {block(t, src, lir::kNoLabel, std::move(pro->stmts)), true};
}

lowered producer::arrayPointerWrite(ast::IndexExpr* x, ast::AssignStmt* s, Index elem) {
  std::optional<boundsPrologue> pro = arrayPointerBounds(x->Subject, x->Index, elem, idOf(x));
  if (!pro) return {};
  // The value becomes part of the store that follows the guards, so an index out of bounds panics
  // before the value is evaluated.
  const lowered v = flowExpr(s->RHS, elem, false);
  if (!v.ok || v.node == nullptr) {
    skip("assignment with unhandled value");
    return {};
  }
  auto* st = mk<lir::Store>(unit, idOf(s));
  st->Ptr = pro->addr();
  st->Value = v.node;
  pro->stmts.push_back(st);
  return {block(unit, idOf(s), lir::kNoLabel, std::move(pro->stmts)), true};
}

// Makes a new view onto the same elements without copying them. For length 5, the exclusive range
// 1 to -1 gets end 4, so the result starts at element 1 and has length 3.
lowered producer::arrayPointerSlice(ast::IndexExpr* x, Index elem) {
  const Index n = typeOrUnresolved(x->Subject.get());
  if (!nonZero(n)) {
    skip("array-pointer slice with untyped subject");
    return {};
  }
  const lowered subject = expr(x->Subject);
  if (!subject.ok || subject.node == nullptr) return {};
  const lowered range = expr(x->Index);
  if (!range.ok || range.node == nullptr) return {};
  const ast::NodeID src = idOf(x);
  Index d = typeOrUnresolved(x);
  if (!nonZero(d)) d = pool().Intern(intern::ArrayPointerType{elem, false});
  Index rangeTy = typeOrUnresolved(x->Index.get());
  // The lowered range's own type stands in when the index expression has no solved type.
  if (!nonZero(rangeTy)) rangeTy = range.node->Ty;
  auto [lt, t] = temp(subject.node, n);
  auto [lg, g] = temp(range.node, rangeTy);
  // Start and end get slots of their own because the steps below adjust them in place.
  const SlotID s = addSlot("", i32());
  const SlotID e = addSlot("", i32());
  auto gets = [&] { return get(i32(), s, src); };
  auto gete = [&] { return get(i32(), e, src); };
  // The range's fields are read by position: 0 is the start, 1 the end and 2 the flag for an
  // inclusive end.
  auto field = [&](Index ty, std::int64_t k) {
    auto* fg = mk<lir::FieldGet>(ty, src);
    fg->Subject = g();
    fg->Field = k;
    return fg;
  };
  auto c = [&](std::int64_t v) { return cnst(i32(), intConst(v), src); };
  auto lt0 = [&](lir::Node* v) { return binOp(*this, lir::OpLt, boolType(), v, c(0), src); };
  // Adds the view's length to a negative bound: with length 5, -2 becomes 3. A value below -5
  // stays negative and is caught by a later test.
  auto fromEnd = [&](SlotID slot, lir::Node* v) {
    return set(slot, binOp(*this, lir::OpAdd, i32(), lenOf(*this, t(), src), v, src), src);
  };
  auto fail = [&](std::string_view reason) {
    auto* pn = mk<lir::Panic>(unit, src);
    pn->Reason = arrayOOBReason(src, reason);
    return pn;
  };
  // Makes new nodes on each call, since the same two checks are placed both in the branch for the
  // largest end and in the main sequence.
  auto startChecks = [&] {
    return std::vector<lir::Node*>{
        when(*this, lt0(gets()), fromEnd(s, gets()), nullptr, src),
        when(*this, lt0(gets()), fail("slice start out of bounds"), nullptr, src)};
  };
  // An inclusive range ends one further, unless its end is already the largest i32: that end
  // lies past every view, so after the start's checks the slice fails as ending past the end
  // (adding 1 would wrap to a negative end).
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::vector<lir::Node*> atMax = startChecks();
  atMax.push_back(fail("slice end past end"));
  // An end of 3 in an inclusive range becomes 4, so 1 to 3 gives three elements. From here on the
  // end is exclusive.
  lir::Node* inclusive = when(*this, binOp(*this, lir::OpLt, boolType(), gete(), c(kMax), src),
                              set(e, binOp(*this, lir::OpAdd, i32(), gete(), c(1), src), src),
                              block(unit, src, lir::kNoLabel, std::move(atMax)), src);

  std::vector<lir::Node*> list{lt, lg, let(s, field(i32(), 0), src), let(e, field(i32(), 1), src),
                               when(*this, field(boolType(), 2), inclusive, nullptr, src)};
  std::vector<lir::Node*> start = startChecks();
  // The two halves of the start's checks are split so that both bounds are counted from the end
  // before any test. The start is then tested before the end.
  list.push_back(start[0]);
  list.push_back(when(*this, lt0(gete()), fromEnd(e, gete()), nullptr, src));
  list.push_back(start[1]);
  // This also catches an end that is still negative after the length was added, because the start
  // is known to be zero or more by now.
  list.push_back(when(*this, binOp(*this, lir::OpLt, boolType(), gete(), gets(), src),
                      fail("slice end below start"), nullptr, src));
  // An end equal to the length is allowed and reaches the last element. As the start is not above
  // the end, this test bounds the start too.
  list.push_back(when(*this,
                      binOp(*this, lir::OpGt, boolType(), gete(), lenOf(*this, t(), src), src),
                      fail("slice end past end"), nullptr, src));
  const Index cp = pool().Intern(intern::CPointerType{elem});
  auto* data = mk<lir::FieldGet>(cp, src);
  data->Subject = t();
  data->Field = 0;
  auto* at = mk<lir::PtrAdd>(cp, src);
  at->Ptr = data;
  at->Delta = gets();
  at->Elem = elem;
  auto* view = mk<lir::MakeStruct>(d, src);
  // The guards ensure that the start is not above the end, so the length cannot be negative; equal
  // bounds give an empty view of length 0.
  view->Fields = {at, binOp(*this, lir::OpSub, i32(), gete(), gets(), src)};
  list.push_back(view);
  return {block(d, src, lir::kNoLabel, std::move(list)), true};
}

// The right operand goes into one branch of an If, so it runs only if the left one does not decide
// the result. A plain and or or node would compute both sides. Any operator other than the double
// ampersand is taken as or, so callers must pass only those two.
lowered producer::shortCircuit(ast::BinaryExpr* b) {
  const lowered l = expr(b->LHS);
  if (!l.ok || l.node == nullptr) return {};
  const lowered r = expr(b->RHS);
  if (!r.ok || r.node == nullptr) return {};
  auto* n = mk<lir::If>(boolType(), idOf(b));
  n->Cond = l.node;
  // a && b becomes: if a then b, else false. The other form becomes: if a then true, else b.
  if (b->Op == token::Kind::AmpAmp) {
    n->Then = r.node;
    n->Else = boolConstNode(b, false);
  } else {
    n->Then = boolConstNode(b, true);
    n->Else = r.node;
  }
  return {n, true};
}

lowered producer::fieldAssign(ast::FieldExpr* fe, ast::AssignStmt* s) {
  const Index st = typeOrUnresolved(fe->Subject.get());
  if (!nonZero(st)) {
    skip("field assign with untyped subject");
    return {};
  }
  // Resolves the field before anything is lowered; the position goes into the FieldSet and the
  // type guides the value.
  const std::optional<fieldPos> pos = fieldIndex(st, fe->Name);
  if (!pos) {
    skip("field assign without resolved field");
    return {};
  }
  const lowered subject = expr(fe->Subject);
  if (!subject.ok || subject.node == nullptr) return {};
  // The value is lowered against the field's type rather than only its own.
  const lowered v = flowExpr(s->RHS, pos->ty, false);
  if (!v.ok || v.node == nullptr) {
    skip("assignment with unhandled value");
    return {};
  }
  auto* fs = mk<lir::FieldSet>(unit, idOf(s));
  fs->Subject = subject.node;
  fs->Field = pos->index;
  fs->Value = v.node;
  return {fs, true};
}

// Lowers the pointer itself, not a dereference of it, since the store needs the address. The
// pointee type then becomes the target type of the value.
lowered producer::derefAssign(ast::UnaryExpr* u, ast::AssignStmt* s) {
  const lowered p = expr(u->Operand);
  if (!p.ok || p.node == nullptr) return {};
  const std::optional<Index> elem = pointeeOf(u->Operand);
  if (!elem) {
    skip("deref assign through non-pointer");
    return {};
  }
  const lowered v = flowExpr(s->RHS, *elem, false);
  if (!v.ok || v.node == nullptr) {
    skip("assignment with unhandled value");
    return {};
  }
  auto* st = mk<lir::Store>(unit, idOf(s));
  st->Ptr = p.node;
  st->Value = v.node;
  return {st, true};
}

lowered producer::indexAssign(ast::IndexExpr* x, ast::AssignStmt* s) {
  // Array pointers take the guarded path, which builds its own block; the code below it handles
  // fixed arrays and C pointers.
  if (const std::optional<Index> elem = arrayPointerOf(x->Subject)) {
    return arrayPointerWrite(x, s, *elem);
  }
  const std::optional<Index> elem = rawElemType(x);
  if (!elem) {
    skip("index assign to non-indexable subject");
    return {};
  }
  const lowered addr = elemAddr(x, pool().Intern(intern::PointerType{*elem, false}));
  if (!addr.ok || addr.node == nullptr) return {};
  // The target type is the subject's element type, not the solved type of the index expression.
  const lowered v = flowExpr(s->RHS, *elem, false);
  if (!v.ok || v.node == nullptr) {
    skip("assignment with unhandled value");
    return {};
  }
  auto* st = mk<lir::Store>(unit, idOf(s));
  st->Ptr = addr.node;
  st->Value = v.node;
  return {st, true};
}

}  // namespace osk::lower
