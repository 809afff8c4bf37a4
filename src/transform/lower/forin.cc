// For-in loops: over an integer range, a range value, an array or array pointer, or a value whose
// type offers "@index" and "len". Every form is one counted loop with a 32-bit counter; break
// leaves it and continue goes on with the increment.
//
// The exit test of an inclusive range never lets the counter pass the bound: after the body the
// loop leaves when the counter has reached the bound, before it is incremented, so a range that
// ends at the counter type's largest value ends instead of wrapping around.
#include <string>

#include "transform/lower/lower_impl.h"

namespace osk::lower {
namespace {

// Also joins two conditions: forInRangeValue passes OpAnd here, since the node has the same shape
// and the same boolean result.
lir::Node* compare(producer& p, lir::OpKind op, lir::Node* l, lir::Node* r, ast::NodeID src) {
  auto* n = p.mk<lir::BinOp>(p.boolType(), src);
  n->Op = op;
  n->L = l;
  n->R = r;
  return n;
}

// The branch is taken when cond is true; otherwise control falls through to the next statement of
// the block.
lir::Node* brIf(producer& p, lir::Node* cond, LabelID label, ast::NodeID src) {
  auto* n = p.mk<lir::BrIf>(p.unit, src);
  n->Cond = cond;
  n->Label = label;
  return n;
}

}  // namespace

// Picks the lowering by the shape of the iterable, and the order of the tests matters. A range
// written in place is taken first and needs no type of its own, since its bounds are lowered
// directly. What matches no built-in form goes to the protocol. An empty result means the loop was
// not lowered.
lowered producer::forInStmt(ast::ForInStmt* s) {
  if (auto* r = ast::As<ast::RangeExpr>(s->Iter)) return forInRange(s, r);
  const Index t = typeOrUnresolved(s->Iter.get());
  if (!nonZero(t)) {
    skip("for-in with untyped iterable");
    return {};
  }
  if (const auto* a = typeAs<intern::ArrayType>(t)) return forInIndexable(s, t, a->Elem);
  // A range held in a binding iterates like a range written in place.
  if (rangeIndexTyped(s->Iter)) return forInRangeValue(s, t);
  if (!isArrayPointerLike(pool(), t)) return forInProtocol(s, t);
  // Stays zero when a struct-shaped array pointer does not begin with a C pointer field;
  // forInIndexable then skips the loop instead of loading elements of an unknown type.
  Index elem{};
  if (const auto* ap = typeAs<intern::ArrayPointerType>(t)) {
    elem = ap->Elem;
  } else if (const auto* st = typeAs<intern::StructType>(t); st != nullptr && !st->Fields.empty()) {
    if (const auto* cp = typeAs<intern::CPointerType>(st->Fields[0].Type)) elem = cp->Elem;
  }
  return forInIndexable(s, t, elem);
}

namespace {

// The labels of one counted loop.
struct loopLabels {
  // Labels the block around the loop, so a branch to it lands just after the loop.
  LabelID exit{};
  // Labels the loop itself; the branch at the end of a round goes back to it.
  LabelID head{};
  // Labels the body block inside the loop, so a branch to it ends the body early and still runs
  // what follows in the round.
  LabelID next{};
};

}  // namespace

// Lowers the body into out with its loop scope on the stack, so that a break or continue inside
// finds exit and next. The scope is popped again before the caller builds the rest of the round.
// Name bindings are not handled here: the caller binds the loop variable before the call and
// restores its scope mark after it. A null body adds no statements.
void producer::forInBody(ast::ForInStmt* s, LabelID exit, LabelID next, lir::NodeList& out) {
  loops.push_back(loopScope{std::string(s->Label), exit, next, {}, {}, false});
  ++inLoopDepth;
  if (s->Body != nullptr) stmts(s->Body->Stmts.span(), out);
  --inLoopDepth;
  loops.pop_back();
}

lowered producer::forInRange(ast::ForInStmt* s, ast::RangeExpr* r) {
  if (!r->LHS || !r->RHS) {
    skip("for-in range without bounds");
    return {};
  }
  // Both bounds are lowered before the loop variable is bound, so a bound that uses the same name
  // reads the outer variable.
  const lowered lo = expr(r->LHS);
  if (!lo.ok || lo.node == nullptr) return {};
  const lowered hi = expr(r->RHS);
  if (!hi.ok || hi.node == nullptr) return {};
  const ast::NodeID src = idOf(s);
  const std::size_t mark = scope.mark();
  const std::string_view name = s->Binding.Name;
  // The loop variable is the counter slot itself, not a copy of it. An empty name or "_" still
  // gets a slot, since the loop has to count, but no name the body could look up.
  const SlotID counter = addSlot(name, i32());
  if (name != "" && name != "_") scope.bind(name, counter);
  const SlotID bound = addSlot("", i32());
  const loopLabels lb{newLabel(), newLabel(), newLabel()};
  lir::Block* body = block(unit, src, lb.next, {});
  forInBody(s, lb.exit, lb.next, body->Stmts);
  scope.restore(mark);

  // Called again for each use, so that one read node is not placed under several parents.
  auto cnt = [&] { return get(i32(), counter, src); };
  auto bnd = [&] { return get(i32(), bound, src); };
  // From 0 to 3, the exclusive form runs 0, 1 and 2 and leaves when 3 >= 3. With both bounds 5 it
  // runs no round, while the inclusive form runs one, since 5 > 5 is false. An inclusive range
  // from 5 to 4 leaves at once.
  lir::Block* round =
      block(unit, src, lir::kNoLabel,
            {brIf(*this, compare(*this, r->Inclusive ? lir::OpGt : lir::OpGe, cnt(), bnd(), src),
                  lb.exit, src),
             body});
  // An exclusive range needs no second test: its body is entered only with the counter below the
  // bound, so adding 1 cannot wrap. This test follows the body block, so continue passes through
  // it too.
  if (r->Inclusive) {
    round->Stmts.push_back(brIf(*this, compare(*this, lir::OpGe, cnt(), bnd(), src), lb.exit, src));
  }
  auto* inc = mk<lir::BinOp>(i32(), src);
  inc->Op = lir::OpAdd;
  inc->L = cnt();
  inc->R = cnst(i32(), intConst(1), src);
  round->Stmts.push_back(set(counter, inc, src));
  round->Stmts.push_back(br(lb.head, src));
  auto* loop = mk<lir::Loop>(unit, src);
  loop->Label = lb.head;
  loop->Body = round;
  // The bounds are stored once, low before high, ahead of the loop. Only the loop sits in the exit
  // block, so a new round does not evaluate them again.
  return {block(unit, src, lir::kNoLabel,
                {let(counter, lo.node, src), let(bound, hi.node, src),
                 block(unit, src, lb.exit, {loop})}),
          true};
}

// Unlike forInRange, whether the range includes its bound is known only at run time, so both exit
// tests are built to depend on a flag read from the value.
lowered producer::forInRangeValue(ast::ForInStmt* s, Index rangeTy) {
  const lowered v = expr(s->Iter);
  if (!v.ok || v.node == nullptr) return {};
  const ast::NodeID src = idOf(s);
  // The range value is kept in a temporary because three fields are read from it; the iterable is
  // evaluated once.
  auto [lr, range] = temp(v.node, rangeTy);
  auto field = [&](Index ty, std::int64_t k) {
    auto* fg = mk<lir::FieldGet>(ty, src);
    fg->Subject = range();
    fg->Field = k;
    return fg;
  };
  const std::size_t mark = scope.mark();
  const std::string_view name = s->Binding.Name;
  const SlotID counter = addSlot(name, i32());
  if (name != "" && name != "_") scope.bind(name, counter);
  const SlotID bound = addSlot("", i32());
  const SlotID inclusive = addSlot("", boolType());
  const loopLabels lb{newLabel(), newLabel(), newLabel()};
  lir::Block* body = block(unit, src, lb.next, {});
  forInBody(s, lb.exit, lb.next, body->Stmts);
  scope.restore(mark);

  auto cnt = [&] { return get(i32(), counter, src); };
  auto bnd = [&] { return get(i32(), bound, src); };
  auto incl = [&] { return get(boolType(), inclusive, src); };
  // Before a round: past the bound, or at it for an exclusive range.
  auto* past = mk<lir::If>(boolType(), src);
  // With counter and bound both 3, an inclusive range tests 3 > 3 and goes on, while an exclusive
  // one tests 3 >= 3 and leaves.
  past->Cond = incl();
  past->Then = compare(*this, lir::OpGt, cnt(), bnd(), src);
  past->Else = compare(*this, lir::OpGe, cnt(), bnd(), src);
  // After a round of an inclusive range: the bound was the last value.
  lir::Node* last =
      compare(*this, lir::OpAnd, incl(), compare(*this, lir::OpGe, cnt(), bnd(), src), src);
  auto* inc = mk<lir::BinOp>(i32(), src);
  inc->Op = lir::OpAdd;
  inc->L = cnt();
  inc->R = cnst(i32(), intConst(1), src);
  auto* loop = mk<lir::Loop>(unit, src);
  loop->Label = lb.head;
  // The second test must stand between the body and the increment. For an inclusive range from
  // 2147483646 to 2147483647, the first round finds 2147483646 >= 2147483647 false and increments;
  // the second finds the values equal and leaves before the counter could overflow. For an
  // exclusive range the flag is false, so this test does not branch.
  loop->Body = block(unit, src, lir::kNoLabel,
                     {brIf(*this, past, lb.exit, src), body, brIf(*this, last, lb.exit, src),
                      set(counter, inc, src), br(lb.head, src)});
  // The temporary comes first because the three lets read fields 0, 1 and 2 from it: the start,
  // the bound and the inclusive flag.
  return {block(unit, src, lir::kNoLabel,
                {lr, let(counter, field(i32(), 0), src), let(bound, field(i32(), 1), src),
                 let(inclusive, field(boolType(), 2), src), block(unit, src, lb.exit, {loop})}),
          true};
}

// Prepares the count and a maker for the element load, then leaves the loop itself to counterLoop.
// The iterable goes into a temporary, so each round reads that and does not evaluate the
// expression again.
lowered producer::forInIndexable(ast::ForInStmt* s, Index iterTy, Index elemTy) {
  if (!nonZero(elemTy)) {
    skip("for-in indexable without element type");
    return {};
  }
  const lowered v = expr(s->Iter);
  if (!v.ok || v.node == nullptr) return {};
  const ast::NodeID src = idOf(s);
  auto [lt, iter] = temp(v.node, iterTy);
  const SlotID counter = addSlot("", i32());
  lir::Node* setup = let(counter, cnst(i32(), intConst(0), src), src);
  const getMaker cnt = [this, counter, src] { return get(i32(), counter, src); };
  lir::Node* bound = nullptr;
  getMaker base;
  if (const auto* a = typeAs<intern::ArrayType>(iterTy)) {
    // A length of -1 with a length expression is lowered from that expression; otherwise the
    // stored length becomes a constant.
    if (a->Len == -1 && a->LenExpr) {
      const lowered n = expr(a->LenExpr);
      if (!n.ok || n.node == nullptr) return {};
      bound = n.node;
    } else {
      bound = cnst(i32(), intConst(a->Len), src);
    }
    base = iter;
  } else {
    // An array pointer carries its data pointer in field 0 and its length in field 1. The length
    // is read once, as counterLoop stores it before the first round.
    auto* len = mk<lir::FieldGet>(i32(), src);
    len->Subject = iter();
    len->Field = 1;
    bound = len;
    const Index dataTy = apPtrFieldType(pool(), iterTy);
    base = [this, iter, dataTy, src]() -> lir::Node* {
      auto* data = mk<lir::FieldGet>(dataTy, src);
      data->Subject = iter();
      data->Field = 0;
      return data;
    };
  }
  const Index elemPtr = pool().Intern(intern::PointerType{elemTy, false});
  // counterLoop calls this once while lowering, and the load it returns runs in each round. Delta
  // is the bare counter, an element index rather than a byte offset; Elem supplies the element
  // type.
  const elemMaker elem = [this, base, cnt, elemTy, elemPtr, src]() -> lowered {
    auto* at = mk<lir::PtrAdd>(elemPtr, src);
    at->Ptr = base();
    at->Delta = cnt();
    at->Elem = elemTy;
    auto* ld = mk<lir::Load>(elemTy, src);
    ld->Ptr = at;
    return {ld, true};
  };
  const lowered loop = counterLoop(s, counter, cnt, bound, elem);
  if (!loop.ok) return {};
  return {block(unit, src, lir::kNoLabel, {lt, setup, loop.node}), true};
}

// Both methods must be resolved before the iterable is lowered, so a loop lacking either is
// skipped early. The length call runs once ahead of the loop, the index call once per round.
lowered producer::forInProtocol(ast::ForInStmt* s, Index iterTy) {
  // The current instance's own table is searched first, then the shared one, so a resolution made
  // for this instance wins over the general one.
  auto substOf = [&](auto member) -> ast::CallExpr* {
    if (f.Instance != nullptr) {
      const auto& own = f.Instance->*member;
      if (const auto it = own.find(s); it != own.end()) return it->second;
    }
    const auto& shared = ctx->*member;
    if (const auto it = shared.find(s); it != shared.end()) return it->second;
    return nullptr;
  };
  ast::CallExpr* indexCall = substOf(&transform::Overlays::ForInCallSubst);
  if (indexCall == nullptr) {
    skip("for-in without protocol resolution");
    return {};
  }
  transform::MonomorphInstance* indexInst = callMemo(indexCall);
  if (indexInst == nullptr) {
    skip("for-in protocol without resolved @index");
    return {};
  }
  ast::CallExpr* lenCall = substOf(&transform::Overlays::ForInLenSubst);
  if (lenCall == nullptr) {
    skip("for-in protocol without len()");
    return {};
  }
  transform::MonomorphInstance* lenInst = callMemo(lenCall);
  if (lenInst == nullptr) {
    skip("for-in protocol without resolved len()");
    return {};
  }
  const lowered v = expr(s->Iter);
  if (!v.ok || v.node == nullptr) return {};
  const ast::NodeID src = idOf(s);
  auto [lt, iter] = temp(v.node, iterTy);
  const SlotID counter = addSlot("", i32());
  lir::Node* setup = let(counter, cnst(i32(), intConst(0), src), src);
  const getMaker cnt = [this, counter, src] { return get(i32(), counter, src); };
  // Built separately for each method, because len and @index may declare different receiver types.
  auto receiver = [this, iter, iterTy](const transform::MonomorphInstance* inst) {
    return coerce(iter(), {}, iterTy, inst->Recv, true);
  };
  auto callOf = [this, src](const transform::MonomorphInstance* inst, Index ty) {
    auto* n = mk<lir::Call>(ty, src);
    n->Target = mod->NameOf(inst->Decl, inst->Recv, inst->Args, pool());
    n->CanPanic = canPanic(inst->Decl);
    n->ReadsFrame = readsFrame(inst->Decl);
    return n;
  };

  Index lenTy = lenInst->Return;
  if (!nonZero(lenTy)) lenTy = i32();
  // A folded result replaces the call, and then no receiver is built for it. Otherwise the call
  // becomes the bound, which counterLoop stores in a slot.
  lir::Node* bound = foldedCall(lenInst, lenTy, src);
  if (bound == nullptr) {
    const lowered recv = receiver(lenInst);
    if (!recv.ok || recv.node == nullptr) return {};
    lir::Call* n = callOf(lenInst, lenTy);
    n->Args.push_back(recv.node);
    bound = n;
  }
  const Index elemTy = indexInst->Return;
  if (!nonZero(elemTy)) {
    skip("for-in protocol without element type");
    return {};
  }
  const elemMaker elem = [this, indexInst, elemTy, receiver, callOf, cnt, src]() -> lowered {
    if (lir::Node* k = foldedCall(indexInst, elemTy, src)) return {k, true};
    const lowered recv = receiver(indexInst);
    if (!recv.ok || recv.node == nullptr) return {};
    lir::Call* n = callOf(indexInst, elemTy);
    // The receiver goes first, then the counter as the index.
    n->Args = {recv.node, cnt()};
    return {n, true};
  };
  const lowered loop = counterLoop(s, counter, cnt, bound, elem);
  if (!loop.ok) return {};
  return {block(unit, src, lir::kNoLabel, {lt, setup, loop.node}), true};
}

// The loop shared by the indexable and protocol forms. The caller must place the counter's initial
// 0 before the returned block, as only the bound is set up here. elem is called before the loop
// variable is bound, and a failure there restores the scope and gives up the loop.
lowered producer::counterLoop(ast::ForInStmt* s, SlotID counter, const getMaker& counterRead,
                              lir::Node* boundValue, const elemMaker& elem) {
  const ast::NodeID src = idOf(s);
  const SlotID bound = addSlot("", i32());
  lir::Node* setup = let(bound, boundValue, src);
  const loopLabels lb{newLabel(), newLabel(), newLabel()};
  const std::size_t mark = scope.mark();
  const lowered e = elem();
  if (!e.ok || e.node == nullptr) {
    scope.restore(mark);
    return {};
  }
  const std::string_view name = s->Binding.Name;
  // The loop variable has a slot apart from the counter, typed by the element node, so assigning
  // to it in the body does not change the iteration.
  const SlotID item = addSlot(name, e.node->Ty);
  if (name != "" && name != "_") scope.bind(name, item);
  // The element is fetched inside the body block, after the exit test. With length 0 the test 0 >=
  // 0 leaves before any fetch; with length 3 the indexes 0, 1 and 2 are fetched.
  lir::Block* body = block(unit, src, lb.next, {let(item, e.node, src)});
  forInBody(s, lb.exit, lb.next, body->Stmts);
  scope.restore(mark);

  auto* inc = mk<lir::BinOp>(i32(), src);
  inc->Op = lir::OpAdd;
  inc->L = counterRead();
  inc->R = cnst(i32(), intConst(1), src);
  auto* loop = mk<lir::Loop>(unit, src);
  loop->Label = lb.head;
  // One test is enough here: the body runs only while the counter is below the bound, so the
  // increment reaches the bound at most.
  loop->Body =
      block(unit, src, lir::kNoLabel,
            {brIf(*this, compare(*this, lir::OpGe, counterRead(), get(i32(), bound, src), src),
                  lb.exit, src),
             body, set(counter, inc, src), br(lb.head, src)});
  return {block(unit, src, lir::kNoLabel, {setup, block(unit, src, lb.exit, {loop})}), true};
}

}  // namespace osk::lower
