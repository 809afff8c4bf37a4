// Statements: lists and their name scopes, local bindings, assignment, return, if with the
// solver's known conditions, the condition loop, break and continue over the stack of loop
// scopes, nested and labelled blocks, panic, defer and recover.
#include <utility>

#include "transform/lower/lower_impl.h"
#include "visitor/visitor.h"

namespace osk::lower {
namespace {

// Pops the loop scope it pushed on every way out.
class loopGuard {
 public:
  // The guard keeps a reference to the stack, so the vector must outlive it. The scope is moved
  // into the stack, and lookups by break and continue start from that last entry.
  loopGuard(std::vector<loopScope>& loops, loopScope s) : loops_(loops) {
    loops_.push_back(std::move(s));
  }
  // Removes whatever is last, so guards have to end in the reverse order of their making; the
  // block around each one takes care of that.
  ~loopGuard() { loops_.pop_back(); }
  // A copy would pop a second time and remove the scope of an enclosing loop.
  loopGuard(const loopGuard&) = delete;
  loopGuard& operator=(const loopGuard&) = delete;

 private:
  std::vector<loopScope>& loops_;
};

// Finds the type of a recover statement's reason from a use of it in the body.
class panicBindingScan final : public visitor::Visitor {
 public:
  panicBindingScan(const producer& p, std::optional<Index>& found) : p_(p), found_(found) {}
  bool Pre(ast::Node* n) override {
    // Once a type is found, later nodes change nothing, so the first use that has a type decides.
    if (found_) return false;
    if (const auto* id = ast::As<ast::Ident>(n)) {
      const transform::Symbol* sym = p_.symbolOf(id);
      if (sym != nullptr && sym->Kind == transform::SymRecoverReason) {
        // A use without a recorded type leaves found empty, and the scan goes on to the next use.
        if (const std::optional<Index> t = p_.nodeType(id)) found_ = *t;
      }
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  const producer& p_;
  std::optional<Index>& found_;
};

}  // namespace

// Maps an operator token to its two-operand IR operation. A token outside the table gives nullopt,
// so the caller has to test the result before using it.
std::optional<lir::OpKind> binOpKind(token::Kind k) {
  using token::Kind;
  switch (k) {
    case Kind::Plus:
      return lir::OpAdd;
    case Kind::Minus:
      return lir::OpSub;
    case Kind::Star:
      return lir::OpMul;
    case Kind::Slash:
      return lir::OpDiv;
    case Kind::Percent:
      return lir::OpRem;
    case Kind::Eq:
      return lir::OpEq;
    case Kind::NotEq:
      return lir::OpNe;
    case Kind::Lt:
      return lir::OpLt;
    case Kind::Gt:
      return lir::OpGt;
    case Kind::LtEq:
      return lir::OpLe;
    case Kind::GtEq:
      return lir::OpGe;
    case Kind::Pipe:
      return lir::OpOr;
    case Kind::Amp:
      return lir::OpAnd;
    case Kind::Caret:
      return lir::OpXor;
    case Kind::Shl:
      return lir::OpShl;
    case Kind::Shr:
      return lir::OpShr;
    default:
      return std::nullopt;
  }
}

void producer::stmts(std::span<const ast::Stmt> list, lir::NodeList& out) {
  out.reserve(out.size() + list.size());
  for (ast::Stmt s : list) {
    // Null and dead statements are passed over before stmt sees them, so they yield neither a node
    // nor a skip message.
    if (!s || deadNode(s.get())) continue;
    const lowered r = stmt(s);
    // A failed statement adds nothing and the loop goes on with the next. A null node with ok set
    // is a statement that needs no code, such as a type declaration.
    if (r.ok && r.node != nullptr) out.push_back(r.node);
  }
}

void producer::scopedStmts(std::span<const ast::Stmt> list, lir::NodeList& out) {
  // valueDecl and recoverStmt bind names into scope while the list is lowered; the guard spans
  // just that run.
  scopeGuard guard(scope);
  stmts(list, out);
}

lowered producer::stmt(ast::Stmt s) {
  switch (s.kind()) {
    case ast::NodeKind::ExprStmt: {
      auto* es = ast::As<ast::ExprStmt>(s);
      // A call in statement position goes straight to call with the flag that assign also passes
      // for its substituted calls, where no result is used.
      if (auto* c = ast::As<ast::CallExpr>(es->Expr)) return call(c, true);
      return expr(es->Expr);
    }
    case ast::NodeKind::SwitchStmt:
      return switchStmt(ast::As<ast::SwitchStmt>(s));
    case ast::NodeKind::ReturnStmt:
      return returnStmt(ast::As<ast::ReturnStmt>(s));
    case ast::NodeKind::ContinueStmt:
      return continueStmt(ast::As<ast::ContinueStmt>(s));
    case ast::NodeKind::ForInStmt:
      return forInStmt(ast::As<ast::ForInStmt>(s));
    case ast::NodeKind::IfStmt:
      return ifStmt(ast::As<ast::IfStmt>(s));
    case ast::NodeKind::DeferStmt:
      return deferStmt(ast::As<ast::DeferStmt>(s));
    case ast::NodeKind::BreakStmt:
      return breakStmt(ast::As<ast::BreakStmt>(s));
    case ast::NodeKind::BlockStmt:
      // blockStmt and stmtBlock return a plain node and have no failure to report: statements that
      // fail inside them were already left out by stmts.
      return {blockStmt(ast::As<ast::BlockStmt>(s)), true};
    case ast::NodeKind::Block:
      return {stmtBlock(ast::As<ast::Block>(s)), true};
    case ast::NodeKind::AssignStmt:
      return assign(ast::As<ast::AssignStmt>(s));
    case ast::NodeKind::PanicStmt:
      return panicStmt(ast::As<ast::PanicStmt>(s));
    case ast::NodeKind::ForStmt:
      return forStmt(ast::As<ast::ForStmt>(s));
    case ast::NodeKind::ValueDecl:
      return valueDecl(ast::As<ast::ValueDecl>(s));
    case ast::NodeKind::RecoverStmt:
      return recoverStmt(ast::As<ast::RecoverStmt>(s));
    default:
      skip(construct(s.get()));
      return {};
  }
}

lir::Node* producer::stmtBlock(const ast::Block* b) {
  // A missing block becomes an empty one with source id 0, so ifStmt can store the result as a
  // branch without a null check.
  if (b == nullptr) return block(unit, 0, lir::kNoLabel, {});
  lir::Block* out = block(unit, idOf(b), lir::kNoLabel, {});
  scopedStmts(b->Stmts.span(), out->Stmts);
  // A single statement stands alone; the block made for it stays unused.
  if (out->Stmts.size() == 1) return out->Stmts.front();
  return out;
}

lir::Node* producer::blockStmt(const ast::BlockStmt* s) {
  const LabelID l = newLabel();
  lir::Block* out = block(unit, idOf(s), l, {});
  // The scope has an exit but no continue target. A plain break inside leaves this block, while
  // continueStmt passes over it to the loop around it.
  loopGuard guard(loops, loopScope{std::string(s->Label), l, lir::kNoLabel});
  if (s->Body != nullptr) scopedStmts(s->Body->Stmts.span(), out->Stmts);
  // Returned as a block even when it holds one statement, unlike in stmtBlock, because this node
  // carries the label that breaks jump to.
  return out;
}

lowered producer::panicStmt(const ast::PanicStmt* s) {
  const lowered m = expr(s->Message);
  if (!m.ok) {
    skip("panic with unhandled reason");
    return {};
  }
  auto* p = mk<lir::Panic>(unit, idOf(s));
  p->Reason = m.node;
  return {p, true};
}

lowered producer::deferStmt(const ast::DeferStmt* s) {
  lir::Node* body = nullptr;
  if (s->Body) {
    const lowered b = stmt(s->Body);
    if (!b.ok) {
      skip("defer with unhandled body");
      return {};
    }
    body = b.node;
  }
  // Reached when there is no body or when the body lowers to nothing, for instance an if known to
  // be false; the registration then gets an empty block instead of null.
  if (body == nullptr) body = block(unit, idOf(s), lir::kNoLabel, {});
  auto* d = mk<lir::DeferRegister>(unit, idOf(s));
  // Numbered after the body is lowered, so a defer nested in the body gets the lower number:
  // starting from 0, the inner one is 0 and the outer one 1. A defer whose body fails takes no
  // number itself.
  d->Site = deferSites++;
  d->Body = body;
  // forStmt raises the depth while it lowers a loop body. A defer there can register more than
  // once in a single run of the function.
  if (inLoopDepth > 0) hasLoopDefer = true;
  return {d, true};
}

Index producer::panicBindingType(const ast::RecoverStmt* s) {
  std::optional<Index> found;
  if (s->Body) {
    panicBindingScan scan(*this, found);
    visitor::Walk(scan, s->Body.get());
  }
  if (found) return *found;
  // Falls back to the type recorded for the statement itself when the body is absent or has no
  // typed use of the reason.
  return typeOrUnresolved(s);
}

lowered producer::recoverStmt(const ast::RecoverStmt* s) {
  const Index ty = panicBindingType(s);
  // The slot is made even for an empty or "_" binding, because the Recover node stores a slot in
  // every case; only the name is left unbound. Binding comes before the body is lowered, since
  // recoverBindingRead finds the slot by name.
  const SlotID slot = addSlot(s->Binding, ty);
  if (s->Binding != "" && s->Binding != "_") scope.bind(s->Binding, slot);
  lir::Node* body = nullptr;
  if (s->Body) {
    const lowered b = stmt(s->Body);
    if (!b.ok) {
      skip("recover with unhandled body");
      return {};
    }
    body = b.node;
  }
  if (body == nullptr) body = block(unit, idOf(s), lir::kNoLabel, {});
  auto* r = mk<lir::Recover>(unit, idOf(s));
  r->Slot = slot;
  r->Body = body;
  return {r, true};
}

lowered producer::recoverBindingRead(const ast::Ident* id) {
  const std::optional<SlotID> slot = scope.find(id->Name);
  if (!slot) {
    skip("recover binding outside recover region");
    return {};
  }
  Index t = typeOrUnresolved(id);
  // The type recorded at the use comes first; a zero index means there is none, and the type given
  // to the slot stands in.
  if (static_cast<std::uint32_t>(t) == 0) t = slotType(*slot);
  return {get(t, *slot, idOf(id)), true};
}

lowered producer::valueDecl(ast::ValueDecl* d) {
  if (d->Kind == ast::DeclType) return {nullptr, true};
  if (d->Pattern) return destructureDecl(d);
  if (!d->Value) {
    skip("uninitialized binding");
    return {};
  }
  // An initializer that yields no value is lowered just for its effects: no slot is made and the
  // name stays unbound.
  if (const std::optional<Index> vt = nodeType(d->Value.get()); vt && noValue(*vt)) {
    return expr(d->Value);
  }
  Index t = declValueType(d);
  // Lowered before the name is bound, so in a declaration like x = x + 1 the x on the right cannot
  // resolve to the new slot.
  const lowered v = flowExpr(d->Value, t, false);
  if (!v.ok || v.node == nullptr) {
    skip("binding with unhandled initializer");
    return {};
  }
  // With no declared or solved type, the slot takes the type of the lowered initializer.
  if (static_cast<std::uint32_t>(t) == 0) t = v.node->Ty;
  const SlotID slot = addSlot(d->Name, t);
  if (d->Name != "" && d->Name != "_") scope.bind(d->Name, slot);
  return {let(slot, v.node, idOf(d)), true};
}

lowered producer::assign(ast::AssignStmt* s) {
  // Looks the statement up in the table of the current instance first and in the shared context
  // second, so an instance can have its own call for the same source statement. The table is
  // passed as a pointer to member, which lets both lookups share this code.
  auto overlayCall = [&](auto table) -> ast::CallExpr* {
    if (f.Instance != nullptr) {
      const auto& t = f.Instance->*table;
      if (const auto it = t.find(s); it != t.end()) return it->second;
    }
    const auto& t = ctx->*table;
    if (const auto it = t.find(s); it != t.end()) return it->second;
    return nullptr;
  };
  // Both substitutions come before the look at the left side: a statement replaced by a call must
  // not also be lowered as a plain store.
  if (ast::CallExpr* c = overlayCall(&transform::Overlays::CompoundCallSubst)) {
    return call(c, true);
  }
  if (ast::CallExpr* c = overlayCall(&transform::Overlays::IndexSetSubst)) return call(c, true);
  if (auto* u = ast::As<ast::UnaryExpr>(s->LHS); u != nullptr && u->Op == token::Kind::Star) {
    return derefAssign(u, s);
  }
  if (auto* x = ast::As<ast::IndexExpr>(s->LHS)) return indexAssign(x, s);
  if (auto* fe = ast::As<ast::FieldExpr>(s->LHS)) return fieldAssign(fe, s);
  if (const auto* id = ast::As<ast::Ident>(s->LHS)) return identAssign(id, s);
  skip("assignment to unsupported place");
  return {};
}

lowered producer::identAssign(const ast::Ident* target, const ast::AssignStmt* s) {
  // Local names are searched first, so a local hides a global of the same name. The value is
  // lowered against the type of the slot, not its own.
  if (const std::optional<SlotID> slot = scope.find(target->Name)) {
    const lowered v = flowExpr(s->RHS, slotType(*slot), false);
    if (!v.ok || v.node == nullptr) {
      skip("assignment with unhandled value");
      return {};
    }
    return {set(*slot, v.node, idOf(s)), true};
  }
  if (const std::optional<globalSlot> g = globalSlotDecl(target)) {
    const lowered v = flowExpr(s->RHS, g->ty, false);
    if (!v.ok || v.node == nullptr) {
      skip("assignment with unhandled value");
      return {};
    }
    auto* gs = mk<lir::GlobalSet>(unit, idOf(s));
    // The name comes from the declaration found, not from the text of the assignment target.
    gs->Name = std::string(g->decl->Name);
    gs->Value = v.node;
    return {gs, true};
  }
  skip("assignment to unresolved name");
  return {};
}

lowered producer::returnStmt(const ast::ReturnStmt* s) {
  const ast::NodeID src = idOf(s);
  if (!s->Value) return {ret(nullptr, src), true};
  if (const std::optional<Index> vt = nodeType(s->Value.get()); vt && noValue(*vt)) {
    const lowered v = expr(s->Value);
    if (!v.ok) {
      skip("return with unhandled value");
      return {};
    }
    if (v.node == nullptr) return {ret(nullptr, src), true};
    if (noValue(v.node->Ty)) {
      // Returning a call without a value, as in return f(), becomes a block that runs f() first
      // and then returns nothing.
      return {block(unit, src, lir::kNoLabel, {v.node, ret(nullptr, src)}), true};
    }
    return {ret(v.node, src), true};
  }
  // An ordinary value is lowered against the return type of the function being lowered.
  const lowered v = flowExpr(s->Value, returnTypeOf(), false);
  if (!v.ok || v.node == nullptr) {
    skip("return with unhandled value");
    return {};
  }
  return {ret(v.node, src), true};
}

lowered producer::ifStmt(ast::IfStmt* s) {
  if (s->Pattern) return ifBindingStmt(s);
  // An else-if goes back through ifStmt, so patterns and known conditions are handled at each
  // link. With A known false, if A {} else if B {} lowers to the if on B alone.
  auto elseBranch = [&](ast::Stmt e) -> lowered {
    if (auto* ei = ast::As<ast::IfStmt>(e)) return ifStmt(ei);
    if (const auto* eb = ast::As<ast::Block>(e)) return {stmtBlock(eb), true};
    skip("if with unhandled else");
    return {};
  };
  // With a known condition just the branch taken is lowered; neither the condition nor the other
  // branch yields a node.
  if (const std::optional<bool> k = knownCond(s)) {
    if (*k) return {stmtBlock(s->Then), true};
    if (!s->Else) return {nullptr, true};
    return elseBranch(s->Else);
  }
  const lowered c = expr(s->Cond);
  if (!c.ok || c.node == nullptr) {
    skip("if with unhandled condition");
    return {};
  }
  auto* n = mk<lir::If>(unit, idOf(s));
  n->Cond = c.node;
  n->Then = stmtBlock(s->Then);
  if (s->Else) {
    const lowered e = elseBranch(s->Else);
    if (!e.ok) return {};
    // The node may be null with ok set, when an else-if is known false and has no else; the If
    // then looks as though no else was written.
    n->Else = e.node;
  }
  return {n, true};
}

lowered producer::forStmt(const ast::ForStmt* s) {
  const ast::NodeID src = idOf(s);
  // Both labels are reserved before anything inside is lowered. With nextLabel at 4, exit is 5,
  // head is 6 and nextLabel ends at 6.
  const LabelID exit{nextLabel + 1};
  const LabelID head{nextLabel + 2};
  nextLabel += 2;
  lir::Block* body = block(unit, src, lir::kNoLabel, {});
  if (s->Cond) {
    const lowered c = expr(s->Cond);
    if (!c.ok || c.node == nullptr) {
      skip("for with unhandled condition");
      return {};
    }
    Index ct = c.node->Ty;
    if (static_cast<std::uint32_t>(ct) == 0) ct = unit;
    auto* notC = mk<lir::UnOp>(ct, c.node->SrcID);
    notC->Op = lir::OpNot;
    notC->Operand = c.node;
    // The test is the first statement of the loop body and is negated, because the branch is taken
    // to leave. Without a condition there is no test, and the loop ends by a break or another jump
    // out.
    auto* exitIf = mk<lir::BrIf>(unit, src);
    exitIf->Cond = notC;
    exitIf->Label = exit;
    body->Stmts.push_back(exitIf);
  }
  {
    // Pushed after the condition is lowered, so the loop is a target for its body alone.
    loopGuard guard(loops, loopScope{std::string(s->Label), exit, head});
    ++inLoopDepth;
    if (s->Body != nullptr) scopedStmts(s->Body->Stmts.span(), body->Stmts);
    --inLoopDepth;
  }
  // The jump back to head is explicit, and continue uses the same label; both reach the exit test
  // again.
  body->Stmts.push_back(br(head, src));
  auto* loop = mk<lir::Loop>(unit, src);
  loop->Label = head;
  loop->Body = body;
  // The exit label sits on a block around the Loop, so a branch to it lands just after the loop.
  return {block(unit, src, exit, {loop}), true};
}

lowered producer::breakStmt(const ast::BreakStmt* s) {
  const ast::NodeID src = idOf(s);
  // Searches from the innermost scope outward. Testing before the decrement keeps the unsigned
  // index in range: with two scopes it visits 1 and 0, and with none the body does not run.
  for (std::size_t i = loops.size(); i-- > 0;) {
    const loopScope& sc = loops[i];
    if (!s->Label.empty() && s->Label != sc.label) continue;
    if (!s->Value) return {br(sc.exit, src), true};
    // A break with a value passes over scopes that have no result slot, even one whose label
    // matches.
    if (!sc.hasResult) continue;
    // Copied out before the value is lowered: that can push scopes onto loops, and a growing
    // vector would leave sc dangling.
    const SlotID result = sc.result;
    const LabelID exit = sc.exit;
    const lowered v = flowExpr(s->Value, sc.resultTy, false);
    if (!v.ok || v.node == nullptr) {
      skip("break with unhandled value");
      return {};
    }
    // The value is stored before the branch, so the result slot is filled when control reaches the
    // exit.
    return {block(unit, src, lir::kNoLabel, {set(result, v.node, src), br(exit, src)}), true};
  }
  skip("break outside loop");
  return {};
}

lowered producer::continueStmt(const ast::ContinueStmt* s) {
  for (std::size_t i = loops.size(); i-- > 0;) {
    const loopScope& sc = loops[i];
    // Scopes made by blockStmt have no continue target and are passed over, even when the
    // statement names their label.
    if (sc.cont == lir::kNoLabel) continue;
    if (!s->Label.empty() && s->Label != sc.label) continue;
    return {br(sc.cont, idOf(s)), true};
  }
  skip("continue outside loop");
  return {};
}

}  // namespace osk::lower
