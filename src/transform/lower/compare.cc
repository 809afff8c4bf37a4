// Operands and equality: which types a plain BinOp or UnOp takes, and the operators whose
// meaning depends on the operand types: scaled arithmetic on C pointers, equality of type
// values, typeof as a value, equality with string literals and of byte views (a byte loop),
// deep equality of enums with payloads (tag and payload tests), sizeof and alignof. The IR has
// no comparison of aggregates, so these are spelled out.
#include <string>
#include <utility>

#include "transform/lower/lower_impl.h"
#include "transform/queries.h"

namespace osk::lower {
namespace {

// Decides which operand types a plain operator can take and builds longer node sequences for the
// operators that need them. The methods returning tried give an empty result to decline an
// expression, and set the last flag once they have claimed it, even if an operand then fails to
// lower. stringEq and byteViewEq share byteScan, which works on two slots that they add: the
// verdict and the byte index. The verdict has to be set from the lengths before the scan runs.
bool isEquality(token::Kind k) { return k == token::Kind::Eq || k == token::Kind::NotEq; }

}  // namespace

bool isScalarOperand(const intern::Pool& pool, Index t) {
  if (!nonZero(t)) return false;
  const intern::Value& v = pool.Get(t);
  if (const auto* p = v.As<intern::PrimitiveType>()) {
    // Relies on enumerator order: the kinds from PrimI8 to PrimChar must stay contiguous, with the
    // non-scalar ones outside that range.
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
  if (!nonZero(t)) return false;
  if (isScalarOperand(pool(), t)) return true;
  // An integer range used as a type is a compile-time range value.
  return transform::RangeValueBounds(pool(), ctx->WellKnown.Range, t).has_value();
}

// Accepts only the interned array pointer type with u8 elements; a struct that merely has the
// pointer-and-length shape does not count.
bool isByteView(const intern::Pool& pool, Index t) {
  if (!nonZero(t)) return false;
  const auto* ap = pool.Get(t).As<intern::ArrayPointerType>();
  if (ap == nullptr || !nonZero(ap->Elem)) return false;
  const auto* p = pool.Get(ap->Elem).As<intern::PrimitiveType>();
  return p != nullptr && p->Kind == intern::PrimU8;
}

// Handles pointer plus integer in either order, and pointer minus integer. The delta counts
// elements, and Elem tells PtrAdd their type: p - 3 becomes PtrAdd of p with the negation of 3,
// and 2 + p is swapped to pointer p and integer 2.
tried producer::pointerArith(ast::BinaryExpr* b) {
  const bool minus = b->Op == token::Kind::Minus;
  if (b->Op != token::Kind::Plus && !minus) return {};
  const Index lt = typeOrUnresolved(b->LHS.get());
  const Index rt = typeOrUnresolved(b->RHS.get());
  const bool lp = typeAs<intern::CPointerType>(lt) != nullptr;
  const bool rp = typeAs<intern::CPointerType>(rt) != nullptr;
  if (lp == rp) return {};  // a difference of pointers, or no pointer at all
  ast::Expr ptrE = b->LHS;
  ast::Expr intE = b->RHS;
  Index ptrTy = lt;
  if (rp) {
    // An integer minus a pointer has no meaning, so it is declined.
    if (minus) return {};
    std::swap(ptrE, intE);
    ptrTy = rt;
  }
  const lowered p = expr(ptrE);
  if (!p.ok || p.node == nullptr) return {nullptr, false, true};
  const lowered i = expr(intE);
  if (!i.ok || i.node == nullptr) return {nullptr, false, true};
  lir::Node* delta = i.node;
  if (minus) {
    Index it = typeOrUnresolved(intE.get());
    if (!nonZero(it)) it = i.node->Ty;
    auto* neg = mk<lir::UnOp>(it, idOf(intE));
    neg->Op = lir::OpNeg;
    neg->Operand = i.node;
    delta = neg;
  }
  Index t = typeOrUnresolved(b);
  if (!nonZero(t)) t = p.node->Ty;
  auto* pa = mk<lir::PtrAdd>(t, idOf(b));
  pa->Ptr = p.node;
  pa->Delta = delta;
  pa->Elem = typeAs<intern::CPointerType>(ptrTy)->Elem;
  return {pa, true, true};
}

// Describes one side of a comparison of types. A set operand means a union whose tag must be read
// at run time; a set type means that the answer is known now; neither set means a typeof whose
// operand has no solved type. No result at all means that the side is not recognised as a type
// value.
std::optional<producer::typeSide> producer::typeValueSide(ast::Expr e) const {
  if (const auto* to = ast::As<ast::TypeOfExpr>(e); to != nullptr && to->Operand) {
    const Index t = typeOrUnresolved(to->Operand.get());
    if (!nonZero(t)) return typeSide{};
    const auto* u = typeAs<intern::UnionType>(t);
    if (u == nullptr) return typeSide{{}, t};
    if (intern::SingletonUnion(pool(), *u)) return std::nullopt;  // no tag to read
    return typeSide{to->Operand, Index{}};
  }
  if (const auto it = ctx->KnownValues.find(e.get());
      it != ctx->KnownValues.end() && isInternedType(pool(), it->second)) {
    return typeSide{{}, it->second};
  }
  return std::nullopt;
}

tried producer::typeValueEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  const std::optional<typeSide> ls = typeValueSide(b->LHS);
  const std::optional<typeSide> rs = typeValueSide(b->RHS);
  if (!ls && !rs) return {};
  // An unrecognised side becomes an empty typeSide, so it meets the same nonZero tests below as an
  // unresolved one and the comparison is declined.
  const typeSide l = ls.value_or(typeSide{});
  const typeSide r = rs.value_or(typeSide{});
  const lir::OpKind op = b->Op == token::Kind::Eq ? lir::OpEq : lir::OpNe;
  const ast::NodeID src = idOf(b);
  auto tag = [&](ast::Expr x) -> lir::Node* {
    const lowered v = expr(x);
    if (!v.ok || v.node == nullptr) return nullptr;
    auto* t = mk<lir::UnionTag>(i32(), idOf(x));
    t->Subject = v.node;
    return t;
  };
  auto compare = [&](lir::Node* a, lir::Node* c) {
    auto* n = mk<lir::BinOp>(boolType(), src);
    n->Op = op;
    n->L = a;
    n->R = c;
    return n;
  };
  if (l.operand && r.operand) {
    // A tag is a member's position in its own union, so tags compare only within one union: i32
    // may be tag 0 in one and tag 1 in another.
    if (typeOrUnresolved(l.operand.get()) != typeOrUnresolved(r.operand.get())) {
      skip("typeof equality across distinct unions");
      return {nullptr, false, true};
    }
    lir::Node* a = tag(l.operand);
    if (a == nullptr) return {nullptr, false, true};
    lir::Node* c = tag(r.operand);
    if (c == nullptr) return {nullptr, false, true};
    return {compare(a, c), true, true};
  }
  if (l.operand || r.operand) {
    const ast::Expr x = l.operand ? l.operand : r.operand;
    const Index other = l.operand ? r.type : l.type;
    if (!nonZero(other)) return {};
    std::optional<std::int64_t> pos;
    // Turns the fixed type into a tag number by its position among the members. For a union of i32
    // and bool compared with bool, pos is 1 and the test becomes tag == 1.
    if (const auto* u = typeAs<intern::UnionType>(typeOrUnresolved(x.get()))) {
      const auto members = pool().SeqGet(u->Members);
      for (std::size_t i = 0; i < members.size() && !pos; ++i) {
        if (members[i] == other) pos = static_cast<std::int64_t>(i);
      }
    }
    // A type outside the union can never match, so Eq is false and NotEq is true.
    if (!pos) return {boolConstAt(src, op == lir::OpNe), true, true};
    lir::Node* a = tag(x);
    if (a == nullptr) return {nullptr, false, true};
    return {compare(a, cnst(i32(), intConst(*pos), src)), true, true};
  }
  if (!nonZero(l.type) || !nonZero(r.type)) return {};
  // Equal types give true == true for Eq, hence true, and true == false for NotEq, hence false.
  return {boolConstAt(src, (l.type == r.type) == (op == lir::OpEq)), true, true};
}

// A non-union operand has one type, which becomes a constant. A union maps its run-time tag to a
// member type through a switch, and a singleton union, having no tag, is told apart by value.
lowered producer::typeOfValue(ast::TypeOfExpr* t) {
  const Index ot = typeOrUnresolved(t->Operand.get());
  if (!nonZero(ot)) {
    skip("typeof with unresolved operand");
    return {};
  }
  const ast::NodeID src = idOf(t);
  Index r = typeOrUnresolved(t);
  if (!nonZero(r)) r = pool().Intern(intern::PrimitiveType{intern::PrimType, ""});
  const auto* u = typeAs<intern::UnionType>(ot);
  if (u == nullptr) return {cnst(r, ot, src), true};
  const auto span = pool().SeqGet(u->Members);
  // The copy keeps the member list independent of the pool while lowering the operand and making
  // constants intern further values.
  const std::vector<Index> members(span.begin(), span.end());
  if (members.empty()) {
    skip("typeof over empty union");
    return {};
  }
  const bool singleton = intern::SingletonUnion(pool(), *u);
  const lowered v = expr(t->Operand);
  if (!v.ok || v.node == nullptr) return {};
  if (singleton) return singletonTypeOf(t, v.node, members, r, src);
  auto [l, read] = temp(v.node, ot);
  auto* sw = mk<lir::Switch>(r, src);
  auto* tag = mk<lir::UnionTag>(i32(), src);
  tag->Subject = read();
  sw->Subject = tag;
  // The last member becomes the default instead of an arm: three members give arms 0 and 1 and a
  // default for tag 2.
  for (std::size_t i = 0; i + 1 < members.size(); ++i) {
    sw->Arms.push_back(
        lir::SwitchArm{{intConst(static_cast<std::int64_t>(i))}, cnst(r, members[i], src)});
  }
  sw->Default = cnst(r, members.back(), src);
  return {block(r, src, lir::kNoLabel, {l, sw}), true};
}

// Builds a chain of Ifs from the back. For the members "a", "b", "c" it starts with c, wraps it as
// "b" or else c, then as "a" or else that. The last member is never tested, because a value that
// matches no earlier one must be it. The list must not be empty, which typeOfValue checks.
lowered producer::singletonTypeOf(ast::TypeOfExpr* t, lir::Node* operand,
                                  std::span<const Index> members, Index resultTy, ast::NodeID src) {
  auto [l, read] = temp(operand, typeOrUnresolved(t->Operand.get()));
  lir::Node* acc = cnst(resultTy, members.back(), src);
  // The decrement happens in the test, so three members visit k = 1 and then 0, and a single
  // member skips the loop without unsigned wraparound.
  for (std::size_t k = members.size() - 1; k-- > 0;) {
    const Index m = members[k];
    const intern::Value& mv = pool().Get(m);
    lir::Node* cond = nullptr;
    if (const auto* s = mv.As<intern::StringValue>()) {
      // Copied because stringEq interns new values while it still uses the text.
      const std::string text = s->V;
      const lowered eq = stringEq(read(), text, t);
      if (!eq.ok) return {};
      cond = eq.node;
    } else if (const auto* i = mv.As<intern::IntValue>()) {
      auto* eq = mk<lir::BinOp>(boolType(), src);
      eq->Op = lir::OpEq;
      eq->L = read();
      eq->R = cnst(i->Type, m, src);
      cond = eq;
    } else {
      skip("typeof over unsupported singleton member");
      return {};
    }
    auto* pick = mk<lir::If>(resultTy, src);
    pick->Cond = cond;
    pick->Then = cnst(resultTy, m, src);
    pick->Else = acc;
    acc = pick;
  }
  return {block(resultTy, src, lir::kNoLabel, {l, acc}), true};
}

// A singleton union is judged by its first member alone.
bool producer::stringSingletonTyped(ast::Expr e) const {
  const Index t = typeOrUnresolved(e.get());
  if (!nonZero(t)) return false;
  const intern::Value& v = pool().Get(t);
  if (v.Is<intern::StringValue>()) return true;
  const auto* u = v.As<intern::UnionType>();
  if (u == nullptr || !intern::SingletonUnion(pool(), *u)) return false;
  const auto members = pool().SeqGet(u->Members);
  return !members.empty() && pool().Get(members.front()).Is<intern::StringValue>();
}

tried producer::stringSingletonEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  // The literal may stand on either side. If both sides are literals, the right one is the text
  // and the left one is lowered as the subject.
  const ast::StringLit* lit = ast::As<ast::StringLit>(b->RHS);
  ast::Expr other = b->LHS;
  if (lit == nullptr) {
    lit = ast::As<ast::StringLit>(b->LHS);
    other = b->RHS;
  }
  if (lit == nullptr || !stringSingletonTyped(other)) return {};
  const lowered v = expr(other);
  if (!v.ok || v.node == nullptr) return {nullptr, false, true};
  const lowered eq = stringEq(v.node, lit->Value, b);
  if (!eq.ok) return {nullptr, false, true};
  if (b->Op == token::Kind::Eq) return {eq.node, true, true};
  // stringEq builds only equality, so NotEq is its negation.
  auto* no = mk<lir::UnOp>(eq.node->Ty, idOf(b));
  no->Op = lir::OpNot;
  no->Operand = eq.node;
  return {no, true, true};
}

// Emits a loop that clears eq at the first differing byte. The caller must already have set eq to
// the equality of the lengths, since a true eq is what makes each index below bound valid in both
// views. For "ab" and "ac", index 0 matches, index 1 differs, eq becomes false and the loop is
// left. The makers are called once per use, giving each place its own read node.
lir::Node* producer::byteScan(const getMaker& a, const getMaker& b, const getMaker& bound,
                              Index ptrTy, SlotID eq, SlotID i, ast::NodeID src) {
  const Index u8 = pool().Intern(intern::PrimitiveType{intern::PrimU8, ""});
  auto bin = [&](lir::OpKind op, Index ty, lir::Node* x, lir::Node* y) {
    auto* n = mk<lir::BinOp>(ty, src);
    n->Op = op;
    n->L = x;
    n->R = y;
    return n;
  };
  auto byte = [&](lir::Node* x) {
    auto* data = mk<lir::FieldGet>(ptrTy, src);
    data->Subject = x;
    data->Field = 0;
    auto* at = mk<lir::PtrAdd>(ptrTy, src);
    at->Ptr = data;
    at->Delta = get(i32(), i, src);
    at->Elem = u8;
    auto* ld = mk<lir::Load>(u8, src);
    ld->Ptr = at;
    return ld;
  };
  // The exit label belongs to the block around the loop, so branching to it leaves the loop;
  // branching to head starts the next round.
  const LabelID exit = newLabel();
  const LabelID head = newLabel();
  auto* stop = mk<lir::BrIf>(unit, src);
  // Tested before either byte is loaded, so empty views load nothing.
  stop->Cond = bin(lir::OpGe, boolType(), get(i32(), i, src), bound());
  stop->Label = exit;
  auto* differ = mk<lir::If>(unit, src);
  differ->Cond = bin(lir::OpNe, boolType(), byte(a()), byte(b()));
  differ->Then =
      block(unit, src, lir::kNoLabel, {set(eq, boolConstAt(src, false), src), br(exit, src)});
  lir::Node* step =
      set(i, bin(lir::OpAdd, i32(), get(i32(), i, src), cnst(i32(), intConst(1), src)), src);
  auto* loop = mk<lir::Loop>(unit, src);
  loop->Label = head;
  loop->Body = block(unit, src, lir::kNoLabel, {stop, differ, step, br(head, src)});
  auto* scan = mk<lir::If>(unit, src);
  // Views of different length are already unequal, so the whole scan is skipped.
  scan->Cond = get(boolType(), eq, src);
  scan->Then = block(unit, src, lir::kNoLabel,
                     {let(i, cnst(i32(), intConst(0), src), src), block(unit, src, exit, {loop})});
  return scan;
}

// Compares a byte view with a fixed text. For "abc" the verdict starts as length == 3, and only if
// that holds are the three bytes compared. The text is placed in a temp as a view too, so byteScan
// can read both sides alike.
lowered producer::stringEq(lir::Node* subject, std::string_view text, const ast::Node* srcNode) {
  const ast::NodeID src = idOf(srcNode);
  const Index u8 = pool().Intern(intern::PrimitiveType{intern::PrimU8, ""});
  const Index view = pool().Intern(intern::ArrayPointerType{u8, false});
  auto [la, a] = temp(subject, view);
  auto [lb, b] = temp(cnst(view, pool().Intern(intern::StringValue{std::string(text)}), src), view);
  const SlotID eq = addSlot("", boolType());
  const SlotID i = addSlot("", i32());
  const Index n = intConst(static_cast<std::int64_t>(text.size()));
  auto* len = mk<lir::FieldGet>(i32(), src);
  len->Subject = a();
  len->Field = 1;
  auto* same = mk<lir::BinOp>(boolType(), src);
  same->Op = lir::OpEq;
  same->L = len;
  same->R = cnst(i32(), n, src);
  // The bound is the text's constant length, which equals the subject's length whenever the scan
  // runs.
  lir::Node* scan = byteScan(
      a, b, [&] { return cnst(i32(), n, src); }, pool().Intern(intern::PointerType{u8, false}), eq,
      i, src);
  // The order matters: both temps, then the verdict from the lengths, then the scan that may clear
  // it, and last the read that gives the block its value.
  return {block(boolType(), src, lir::kNoLabel,
                {la, lb, let(eq, same, src), scan, get(boolType(), eq, src)}),
          true};
}

// Differs from stringEq in that both lengths are known only at run time. The left length serves as
// the bound, which is enough because the scan runs only when the two are equal.
tried producer::byteViewEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  const Index lt = typeOrUnresolved(b->LHS.get());
  const Index rt = typeOrUnresolved(b->RHS.get());
  if (!isByteView(pool(), lt) || !isByteView(pool(), rt)) return {};
  const lowered l = expr(b->LHS);
  if (!l.ok || l.node == nullptr) return {nullptr, false, true};
  const lowered r = expr(b->RHS);
  if (!r.ok || r.node == nullptr) return {nullptr, false, true};
  const ast::NodeID src = idOf(b);
  const Index u8 = pool().Intern(intern::PrimitiveType{intern::PrimU8, ""});
  auto [la, a] = temp(l.node, lt);
  auto [lb, rb] = temp(r.node, rt);
  const SlotID eq = addSlot("", boolType());
  const SlotID i = addSlot("", i32());
  auto len = [&](lir::Node* x) -> lir::Node* {
    auto* fg = mk<lir::FieldGet>(i32(), src);
    fg->Subject = x;
    fg->Field = 1;
    return fg;
  };
  auto* same = mk<lir::BinOp>(boolType(), src);
  same->Op = lir::OpEq;
  same->L = len(a());
  same->R = len(rb());
  lir::Node* scan = byteScan(
      a, rb, [&] { return len(a()); }, pool().Intern(intern::CPointerType{u8}), eq, i, src);
  lir::Node* last = get(boolType(), eq, src);
  // The slot keeps meaning equality throughout; only the value handed out is negated.
  if (b->Op == token::Kind::NotEq) {
    auto* no = mk<lir::UnOp>(boolType(), src);
    no->Op = lir::OpNot;
    no->Operand = last;
    last = no;
  }
  return {block(boolType(), src, lir::kNoLabel, {la, lb, let(eq, same, src), scan, last}), true,
          true};
}

// Starts from the equality of the tags and then refines it by the payloads. Only the left type is
// examined and the right value is bound with it as well, so both operands have to be of the same
// enum type. Some(3) and Some(4) agree in tag, but the payload test then stores false.
tried producer::enumDeepEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  const Index lt = typeOrUnresolved(b->LHS.get());
  if (!nonZero(lt) || !intern::EquatableEnum(pool(), lt)) return {};
  const auto* en = typeAs<intern::EnumType>(lt);
  if (en == nullptr) return {};
  bool payload = false;
  for (const intern::VariantEntry& v : en->Variants) payload = payload || !v.Payload.empty();
  if (!payload) return {};  // a payload-free enum is compared by a plain BinOp
  // A copy, so the loop below does not depend on a pointer into the pool after the operands have
  // been lowered.
  const std::vector<intern::VariantEntry> variants = en->Variants;
  const lowered l = expr(b->LHS);
  if (!l.ok || l.node == nullptr) return {nullptr, false, true};
  const lowered r = expr(b->RHS);
  if (!r.ok || r.node == nullptr) return {nullptr, false, true};
  const ast::NodeID src = idOf(b);
  auto [la, a] = temp(l.node, lt);
  auto [lb, rb] = temp(r.node, lt);
  const SlotID eq = addSlot("", boolType());
  auto bin = [&](lir::OpKind op, lir::Node* x, lir::Node* y) {
    auto* n = mk<lir::BinOp>(boolType(), src);
    n->Op = op;
    n->L = x;
    n->R = y;
    return n;
  };
  auto tagOf = [&](lir::Node* x) {
    auto* t = mk<lir::VariantTag>(i32(), src);
    t->Subject = x;
    return t;
  };
  std::vector<lir::Node*> list{la, lb, let(eq, bin(lir::OpEq, tagOf(a()), tagOf(rb())), src)};
  for (std::size_t j = 0; j < variants.size(); ++j) {
    const std::vector<Index>& fields = variants[j].Payload;
    // Equal tags settle a variant without payload: None and None stay equal because no later test
    // fires.
    if (fields.empty()) continue;
    lir::Node* c = get(boolType(), eq, src);
    for (std::size_t m = 0; m < fields.size(); ++m) {
      auto payloadOf = [&](lir::Node* x) {
        auto* p = mk<lir::VariantPayload>(fields[m], src);
        p->Subject = x;
        p->TagIdx = static_cast<std::int64_t>(j);
        p->Index = static_cast<std::int64_t>(m);
        return p;
      };
      // Each field is compared by a plain OpEq, so its type has to be one that a BinOp takes. The
      // comparisons sit in the Then arm below, where both sides are known to hold variant j.
      c = bin(lir::OpAnd, c, bin(lir::OpEq, payloadOf(a()), payloadOf(rb())));
    }
    auto* test = mk<lir::If>(unit, src);
    // With eq true the tags agree, so checking the left tag against j covers the right one too. At
    // most one of these tests succeeds for a given value.
    test->Cond =
        bin(lir::OpAnd, get(boolType(), eq, src),
            bin(lir::OpEq, tagOf(a()), cnst(i32(), intConst(static_cast<std::int64_t>(j)), src)));
    test->Then = set(eq, c, src);
    list.push_back(test);
  }
  lir::Node* last = get(boolType(), eq, src);
  if (b->Op == token::Kind::NotEq) {
    auto* no = mk<lir::UnOp>(boolType(), src);
    no->Op = lir::OpNot;
    no->Operand = last;
    last = no;
  }
  list.push_back(last);
  return {block(boolType(), src, lir::kNoLabel, std::move(list)), true, true};
}

// Finds the type to measure: a known type value first, then a type bound to an identifier, and
// last the type of the expression itself. An i32 variable and the name i32 thus both lead to i32.
std::optional<Index> producer::typeOperand(ast::Expr e) const {
  if (!e) return std::nullopt;
  if (const auto it = ctx->KnownValues.find(e.get());
      it != ctx->KnownValues.end() && isInternedType(pool(), it->second)) {
    return it->second;
  }
  if (ast::As<ast::Ident>(e) != nullptr) {
    if (const transform::Symbol* sym = symbolOf(e.get());
        sym != nullptr && isInternedType(pool(), sym->Value)) {
      return sym->Value;
    }
  }
  // An expression of the meta type is refused here, because measuring it would give the size of a
  // type value, not of the type it denotes.
  if (const Index t = typeOrUnresolved(e.get()); nonZero(t) && !isPrim(t, intern::PrimType)) {
    return t;
  }
  return std::nullopt;
}

// Prefers a constant already known for the expression. With a Sizer the size is computed now and
// becomes an integer constant; without one, a SizeOf node carries the type onward.
lowered producer::sizeOfExpr(ast::SizeOfExpr* s) {
  if (const lowered k = knownConst(s); k.ok) return k;
  const std::optional<Index> of = typeOperand(s->Operand);
  if (!of) {
    skip("sizeof with unresolved operand");
    return {};
  }
  Index r = typeOrUnresolved(s);
  if (!nonZero(r)) r = i32();
  if (ctx->Sizer != nullptr) {
    const std::uint32_t size = transform::ValueSize(ctx, *of);
    return {cnst(r, pool().Intern(intern::IntValue{r, std::to_string(size)}), idOf(s)), true};
  }
  auto* n = mk<lir::SizeOf>(r, idOf(s));
  n->Of = *of;
  return {n, true};
}

// Takes the same steps as sizeOfExpr, with the alignment in place of the size, and likewise falls
// back to i32 when the result has no solved type.
lowered producer::alignExpr(ast::AlignExpr* a) {
  if (const lowered k = knownConst(a); k.ok) return k;
  const std::optional<Index> of = typeOperand(a->Operand);
  if (!of) {
    skip("alignof with unresolved operand");
    return {};
  }
  Index r = typeOrUnresolved(a);
  if (!nonZero(r)) r = i32();
  if (ctx->Sizer != nullptr) {
    const std::uint32_t align = transform::ValueAlign(ctx, *of);
    return {cnst(r, pool().Intern(intern::IntValue{r, std::to_string(align)}), idOf(a)), true};
  }
  auto* n = mk<lir::AlignOf>(r, idOf(a));
  n->Of = *of;
  return {n, true};
}

}  // namespace osk::lower
