// Binding conditions and destructuring: a pattern tested against a subject (if-bindings with and
// without guards, as statements and as values, and shapeof tests), and the irrefutable patterns
// of destructuring declarations and parameters.
#include <limits>
#include <utility>

#include "transform/lower/lower_impl.h"

namespace osk::lower {
namespace {

using bindCond = producer::bindCond;

// Both results carry no condition. They differ in the last field: failed() ends the attempt, while
// notHandled() lets staticBindingCond try the next reading of the annotation.
bindCond failed() { return {nullptr, nullptr, {}, false, true}; }
bindCond notHandled() { return {nullptr, nullptr, {}, false, false}; }

// A null test gives false here, which is right for its meaning: a condition without a test matches
// unconditionally.
bool isConstFalse(const intern::Pool& pool, const lir::Node* n) {
  const auto* c = lir::As<lir::Const>(n);
  if (c == nullptr || !nonZero(c->Value)) return false;
  const auto* b = pool.Get(c->Value).As<intern::BoolValue>();
  return b != nullptr && !b->V;
}

bool named(std::string_view name) { return !name.empty() && name != "_"; }

}  // namespace

// Turns a pattern into up to three parts: a prelude that stores the subject in a temporary, a
// test, and the values to bind. A null test means the pattern matches whenever it is reached. The
// prelude has to run before the test and the binds, since they read the temporary, and the callers
// put the binds where the test has already passed.
bindCond producer::bindingCond(ast::Pattern p, ast::Expr subject, const ast::Node* s) {
  const ast::NodeID src = idOf(s);
  const Index t = typeOrUnresolved(subject.get());
  if (!nonZero(t)) {
    skip("if-binding with untyped subject");
    return failed();
  }
  // A union is matched by its tag. One that SingletonUnion accepts goes on to the ordinary cases
  // below.
  if (const auto* u = typeAs<intern::UnionType>(t);
      u != nullptr && !intern::SingletonUnion(pool(), *u)) {
    return unionBindingCond(s, p, subject, t);
  }
  if (!p) {
    skip("if-binding with unsupported pattern " + construct(nullptr));
    return failed();
  }
  const bool overEnum = typeAs<intern::EnumType>(t) != nullptr;
  switch (p.kind()) {
    case ast::NodeKind::StructPattern: {
      const auto* st = typeAs<intern::StructType>(t);
      if (st == nullptr) {
        skip("if-binding struct pattern over non-struct");
        return failed();
      }
      const lowered v = expr(subject);
      if (!v.ok || v.node == nullptr) return failed();
      // The subject is evaluated once, into the temporary. Each use then calls g() for its own
      // read, because a node may not stand under two parents.
      auto [l, g] = temp(v.node, t);
      bindCond out{l, nullptr, {}, true};
      for (const ast::StructPatternField& fld : ast::As<ast::StructPattern>(p)->Fields) {
        const auto* b = ast::As<ast::BindPattern>(fld.Binder);
        if (b == nullptr) continue;
        const std::optional<std::size_t> k = structFieldIndex(*st, fld.Field);
        if (!k) {
          skip("if-binding struct pattern without matching field");
          return failed();
        }
        auto* fg = mk<lir::FieldGet>(st->Fields[*k].Type, src);
        fg->Subject = g();
        // The field is addressed by its position in the struct type, not by its place in the
        // pattern.
        fg->Field = static_cast<std::int64_t>(*k);
        out.binds.push_back({std::string(b->Name), st->Fields[*k].Type, fg});
      }
      return out;
    }
    case ast::NodeKind::NamePattern:
    case ast::NodeKind::CallPattern: {
      // Over an enum, a bare name is handed to enumPattern together with the call patterns and is
      // not taken as a new variable.
      if (!overEnum) {
        // A name over any other value binds the whole subject and always matches.
        if (p.kind() == ast::NodeKind::NamePattern) {
          return staticBindingCond(s, ast::As<ast::NamePattern>(p)->Name, {}, t, subject);
        }
        skip("if-binding call pattern over non-enum");
        return failed();
      }
      const lowered v = expr(subject);
      if (!v.ok || v.node == nullptr) return failed();
      auto [l, g] = temp(v.node, t);
      patTest e = enumPattern(g, t, p, src);
      if (!e.ok) return failed();
      return {l, e.cond, std::move(e.binds), true};
    }
    case ast::NodeKind::BindPattern: {
      const auto* b = ast::As<ast::BindPattern>(p);
      return staticBindingCond(s, b->Name, b->Type, t, subject);
    }
    case ast::NodeKind::WildcardPattern:
      return staticBindingCond(s, "", ast::As<ast::WildcardPattern>(p)->Type, t, subject);
    case ast::NodeKind::LiteralPattern: {
      const lowered v = expr(subject);
      if (!v.ok || v.node == nullptr) return failed();
      const lowered lit = expr(ast::As<ast::LiteralPattern>(p)->Value);
      if (!lit.ok || lit.node == nullptr) {
        skip("literal pattern without lowered value");
        return failed();
      }
      // Subject and literal are each used once, in the comparison, so no temporary and no prelude
      // are needed.
      return {nullptr, eqCond(v.node, lit.node, src), {}, true};
    }
    default:
      break;
  }
  skip("if-binding with unsupported pattern " + construct(p.get()));
  return failed();
}

// Reads the annotation in a fixed order: as a range, then as a single constant value, then as a
// type. The first two may answer that they do not apply, and the next reading is tried. A failure
// inside one of them counts as handled and is returned at once.
bindCond producer::staticBindingCond(const ast::Node* s, std::string_view name, ast::Type t,
                                     Index subjTy, ast::Expr subject) {
  if (t) {
    if (const auto* r = ast::As<ast::RangeExpr>(t)) {
      if (bindCond rc = rangeBindingCond(s, name, r, subjTy, subject); rc.handled) return rc;
    }
    Index v{};
    // For a plain identifier the value of its symbol is taken first; the value known for the
    // expression itself is the fallback.
    if (ast::As<ast::Ident>(t) != nullptr) {
      if (const transform::Symbol* sym = symbolOf(t.get())) v = sym->Value;
    }
    if (!nonZero(v)) v = knownValueOf(t.get());
    if (nonZero(v)) {
      if (bindCond sc = singletonBindingCond(s, name, v, subjTy, subject); sc.handled) return sc;
    }
    Index a = annotationType(t);
    // An annotation without a solved type of its own denotes the type its name stands for.
    if (!nonZero(a) && isInternedType(pool(), v)) a = v;
    // The type decides this case during lowering. The constant false test is recognised by
    // isConstFalse in the if-binding callers, which then lower no then branch at all.
    if (nonZero(a) && a != subjTy && !typesShareOrigin(a, subjTy)) {
      // The pattern can never match.
      return {nullptr, boolConstNode(s, false), {}, true};
    }
  }
  if (!named(name)) return {nullptr, nullptr, {}, true};
  const lowered v = expr(subject);
  if (!v.ok || v.node == nullptr) return failed();
  // The subject's own node becomes the bound value. It has this single use, so it needs no
  // temporary.
  return {nullptr, nullptr, {{std::string(name), subjTy, v.node}}, true};
}

// Matches the subject against one integer, boolean or string constant. The kind of the constant is
// settled before the subject is lowered, because after notHandled() the caller goes on and may
// lower the subject itself.
bindCond producer::singletonBindingCond(const ast::Node* s, std::string_view name, Index v,
                                        Index subjTy, ast::Expr subject) {
  const ast::NodeID src = idOf(s);
  const intern::Value& val = pool().Get(v);
  Index constTy{};
  std::string text;
  const bool isString = val.Is<intern::StringValue>();
  if (const auto* i = val.As<intern::IntValue>()) {
    constTy = i->Type;
  } else if (val.Is<intern::BoolValue>()) {
    constTy = boolType();
  } else if (isString) {
    text = val.As<intern::StringValue>()->V;
  } else {
    return notHandled();
  }
  const lowered sv = expr(subject);
  if (!sv.ok || sv.node == nullptr) return failed();
  auto [l, g] = temp(sv.node, subjTy);
  bindCond out{l, nullptr, {}, true};
  if (isString) {
    const lowered eq = stringEq(g(), text, s);
    if (!eq.ok || eq.node == nullptr) return failed();
    out.test = eq.node;
  } else {
    // An integer constant keeps its own interned type here instead of taking the subject's.
    out.test = eqCond(g(), cnst(constTy, v, src), src);
  }
  // The name is bound to the whole subject through another read of the temporary, with the
  // subject's type.
  if (named(name)) out.binds.push_back({std::string(name), subjTy, g()});
  return out;
}

// Tests the subject against both ends, lower end first. Both ends must be known integers;
// otherwise the range is declined before the subject is lowered, and the caller tries its other
// readings.
bindCond producer::rangeBindingCond(const ast::Node* s, std::string_view name,
                                    const ast::RangeExpr* r, Index subjTy, ast::Expr subject) {
  const ast::NodeID src = idOf(s);
  const std::optional<std::int64_t> lo = knownInt(r->LHS);
  const std::optional<std::int64_t> hi = knownInt(r->RHS);
  if (!lo || !hi) return notHandled();
  const lowered sv = expr(subject);
  if (!sv.ok || sv.node == nullptr) return failed();
  auto [l, g] = temp(sv.node, subjTy);
  auto* ge = mk<lir::BinOp>(boolType(), src);
  ge->Op = lir::OpGe;
  ge->L = g();
  ge->R = cnst(i32(), intConst(*lo), src);
  auto* below = mk<lir::BinOp>(boolType(), src);
  below->L = g();
  // An inclusive end at the largest value has no successor: it is compared as it is.
  if (r->Inclusive && *hi == std::numeric_limits<std::int64_t>::max()) {
    below->Op = lir::OpLe;
    below->R = cnst(i32(), intConst(*hi), src);
  } else {
    below->Op = lir::OpLt;
    // The upper test is a strict less-than. For a range from 3 to 7 the subject must be at least 3
    // and below 7, or below 8 when the end is inclusive.
    below->R = cnst(i32(), intConst(r->Inclusive ? *hi + 1 : *hi), src);
  }
  bindCond out{l, andCond(ge, below, src), {}, true};
  if (named(name)) out.binds.push_back({std::string(name), subjTy, g()});
  return out;
}

// Empty in three cases: no value is known for the expression, the value is not an integer, or its
// literal does not parse.
std::optional<std::int64_t> producer::knownInt(ast::Expr e) const {
  const Index v = knownValueOf(e.get());
  if (!nonZero(v)) return std::nullopt;
  const auto* i = pool().Get(v).As<intern::IntValue>();
  if (i == nullptr) return std::nullopt;
  const auto n = token::ParseIntLit(i->Lit);
  if (!n) return std::nullopt;
  return *n;
}

// Finds the union member the pattern means and tests the tag against that member's position. A
// pattern that means the third member tests for tag 2. Pattern kinds differ in how they name the
// member: by printed type, by type handle or by known value.
bindCond producer::unionBindingCond(const ast::Node* s, ast::Pattern p, ast::Expr subject,
                                    Index u) {
  const ast::NodeID src = idOf(s);
  const lowered sv = expr(subject);
  if (!sv.ok || sv.node == nullptr) return failed();
  auto [l, g] = temp(sv.node, u);
  const std::vector<Index> members = seqOf(typeAs<intern::UnionType>(u)->Members);
  // Compares the name with each member type as the pool prints it; the first match wins.
  auto printedAs = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (intern::Format(pool(), members[k]) == name) return k;
    }
    return std::nullopt;
  };
  auto equalTo = [&](Index v) -> std::optional<std::size_t> {
    // The nonZero test in the loop condition keeps an unresolved handle from matching a member.
    for (std::size_t k = 0; nonZero(v) && k < members.size(); ++k) {
      if (members[k] == v) return k;
    }
    return std::nullopt;
  };
  // The member a type annotation denotes: by printed name, then by type, then by known value.
  auto memberOf = [&](ast::Type t, bool byName) -> std::optional<std::size_t> {
    if (!t) return std::nullopt;
    if (const auto* id = ast::As<ast::Ident>(t); byName && id != nullptr) {
      if (auto k = printedAs(id->Name)) return k;
    }
    if (auto k = equalTo(typeOrUnresolved(t.get()))) return k;
    return equalTo(knownValueOf(t.get()));
  };
  auto tagTest = [&](std::size_t k) { return unionTagEq(g(), static_cast<std::int64_t>(k), src); };
  // Builds a new payload node over a new read on each call, so that several fields can be taken
  // from the same member without sharing a node. The payload has meaning only once the tag test
  // has passed, which is why it goes into the binds and not into the prelude.
  auto payload = [&](std::size_t k) {
    auto* up = mk<lir::UnionPayload>(members[k], src);
    up->Subject = g();
    return up;
  };
  std::optional<std::size_t> k;
  if (const auto* tp = ast::As<ast::TypePattern>(p)) {
    // A type pattern is resolved by type or known value only; the printed name is not consulted,
    // unlike for the binder and wildcard patterns below.
    if (!(k = memberOf(tp->Type, false))) {
      skip("union if-binding type without member match");
      return failed();
    }
    return {l, tagTest(*k), {}, true};
  }
  if (const auto* bp = ast::As<ast::BindPattern>(p)) {
    if (!(k = memberOf(bp->Type, true))) {
      skip("union if-binding without member match");
      return failed();
    }
    return {l, tagTest(*k), {{std::string(bp->Name), members[*k], payload(*k)}}, true};
  }
  if (const auto* wp = ast::As<ast::WildcardPattern>(p)) {
    if (!(k = memberOf(wp->Type, true))) {
      skip("union if-binding wildcard without member match");
      return failed();
    }
    return {l, tagTest(*k), {}, true};
  }
  if (const auto* sp = ast::As<ast::StructPattern>(p)) {
    if (!(k = printedAs(sp->Name))) {
      skip("union if-binding struct pattern without member match");
      return failed();
    }
    const auto* st = typeAs<intern::StructType>(members[*k]);
    if (st == nullptr) {
      skip("union if-binding struct pattern over non-struct member");
      return failed();
    }
    // The tag is the whole test. The fields are reads through the payload, evaluated when the
    // binds are stored.
    bindCond out{l, tagTest(*k), {}, true};
    for (const ast::StructPatternField& fld : sp->Fields) {
      const auto* b = ast::As<ast::BindPattern>(fld.Binder);
      if (b == nullptr) continue;
      const std::optional<std::size_t> fi = structFieldIndex(*st, fld.Field);
      if (!fi) {
        skip("union if-binding struct pattern without matching field");
        return failed();
      }
      auto* fg = mk<lir::FieldGet>(st->Fields[*fi].Type, src);
      fg->Subject = payload(*k);
      fg->Field = static_cast<std::int64_t>(*fi);
      out.binds.push_back({std::string(b->Name), st->Fields[*fi].Type, fg});
    }
    return out;
  }
  if (const auto* np = ast::As<ast::NamePattern>(p)) {
    if (!(k = printedAs(np->Name))) {
      skip("union if-binding name without member match");
      return failed();
    }
    // A bare name selects a member here and binds nothing, whereas over other non-enum values it
    // binds the whole subject.
    return {l, tagTest(*k), {}, true};
  }
  skip("union if-binding with unsupported pattern " + construct(p.get()));
  return failed();
}

// Stores the binds in new slots and lowers the body after them, in one block. The test is left to
// the caller, which wraps the result in an If. Without binds the body is returned as it is.
lowered producer::guardedBindingBody(ast::NodeID s, const std::vector<patBind>& binds,
                                     const bodyMaker& body) {
  if (binds.empty()) return body();
  scopeGuard names(scope);
  lir::Block* out = block(unit, s, lir::kNoLabel, {});
  out->Stmts.reserve(binds.size() + 1);
  for (const patBind& b : binds) {
    const SlotID slot = addSlot(b.name, b.ty);
    // The name enters the scope before the body is lowered, so that the body finds it. The bound
    // values were lowered earlier and still refer to an outer variable of the same name.
    if (named(b.name)) scope.bind(b.name, slot);
    out->Stmts.push_back(let(slot, b.value, s));
  }
  const lowered r = body();
  if (!r.ok) return {};
  if (r.node != nullptr) out->Stmts.push_back(r.node);
  return {out, true};
}

// Lowers a pattern with a guard. The result sets a flag to false; if the test passes, it stores
// the binds and sets the flag to the guard's value; then it runs the body or the else branch by
// the flag. A failed test and a failed guard thus reach the same else node, which may have only
// one parent.
lowered producer::guardedMatchBody(ast::IfStmt* s, lir::Node* test,
                                   const std::vector<patBind>& binds, lir::Node* elseNode,
                                   const bodyMaker& body) {
  const ast::NodeID src = idOf(s);
  scopeGuard names(scope);
  const SlotID matched = addSlot("", boolType());
  lir::Block* inner = block(unit, src, lir::kNoLabel, {});
  inner->Stmts.reserve(binds.size() + 1);
  for (const patBind& b : binds) {
    const SlotID slot = addSlot(b.name, b.ty);
    if (named(b.name)) scope.bind(b.name, slot);
    inner->Stmts.push_back(let(slot, b.value, src));
  }
  // Lowered after the names are bound, since the guard may use them.
  const lowered guard = expr(s->Cond);
  if (!guard.ok || guard.node == nullptr) {
    skip("if-binding with unhandled guard");
    return {};
  }
  inner->Stmts.push_back(set(matched, guard.node, src));
  lir::Node* tested = inner;
  // Without a test the binds and the guard run unconditionally, and the flag depends on the guard
  // alone.
  if (test != nullptr) {
    auto* n = mk<lir::If>(unit, src);
    n->Cond = test;
    n->Then = tested;
    tested = n;
  }
  // The body is lowered while the names are still in scope. It can read the slots filled inside
  // the inner block, because slots belong to the function and not to a block.
  const lowered then = body();
  if (!then.ok) return {};
  auto* run = mk<lir::If>(unit, src);
  run->Cond = get(boolType(), matched, src);
  run->Then = then.node != nullptr ? then.node : block(unit, src, lir::kNoLabel, {});
  run->Else = elseNode;
  return {
      block(unit, src, lir::kNoLabel, {let(matched, boolConstAt(src, false), src), tested, run}),
      true};
}

lowered producer::ifBindingStmt(ast::IfStmt* s) {
  // An if-binding standing as a statement stores no value, even inside a value being lowered.
  return withYield(nullptr, yieldTy, [&]() -> lowered {
    const ast::NodeID src = idOf(s);
    bindCond c = bindingCond(s->Pattern, s->Subject, s);
    if (!c.ok) return {};
    lir::Node* elseNode = nullptr;
    if (s->Else) {
      // The else branch is lowered before any name of the pattern enters the scope, so it cannot
      // see them.
      if (auto* ei = ast::As<ast::IfStmt>(s->Else)) {
        const lowered e = ifStmt(ei);
        if (!e.ok) return {};
        elseNode = e.node;
      } else if (const auto* eb = ast::As<ast::Block>(s->Else)) {
        elseNode = stmtBlock(eb);
      } else {
        skip("if-binding with unhandled else");
        return {};
      }
    }
    if (isConstFalse(pool(), c.test)) {
      // The pattern cannot match, so the statement becomes its else branch, or an empty block when
      // there is none. The then branch is not lowered.
      if (elseNode != nullptr) return {elseNode, true};
      return {block(unit, src, lir::kNoLabel, {}), true};
    }
    const bodyMaker then = [&]() -> lowered { return {stmtBlock(s->Then), true}; };
    lowered n;
    if (s->Cond) {
      n = guardedMatchBody(s, c.test, c.binds, elseNode, then);
    } else {
      n = guardedBindingBody(src, c.binds, then);
      // With neither a test nor an else the body needs no If. With an else but no test, the
      // constant true condition keeps both branches in the tree.
      if (n.ok && (c.test != nullptr || elseNode != nullptr)) {
        auto* i = mk<lir::If>(unit, src);
        i->Cond = c.test != nullptr ? c.test : boolConstAt(src, true);
        i->Then = n.node;
        i->Else = elseNode;
        n.node = i;
      }
    }
    if (!n.ok) return {};
    if (c.prelude == nullptr) return n;
    return {block(unit, src, lir::kNoLabel, {c.prelude, n.node}), true};
  });
}

// Lowers the if-binding as a value by way of a temporary slot: the block declares the slot without
// a value, runs the branches, which store into it, and ends by reading it.
lowered producer::ifBindingExpr(ast::IfStmt* s, Index want) {
  const ast::NodeID src = idOf(s);
  std::optional<Index> y = nodeType(s);
  if (!y || !nonZero(*y)) {
    skip("if-binding expression without solved type");
    return {};
  }
  // The type the context wants replaces the solved one, unless it is absent or stands for no
  // value.
  if (nonZero(want) && !noValue(want)) y = want;
  SlotID slot = addSlot("", *y);
  const lowered n = withYield(&slot, *y, [&] { return ifBindingYield(s, true); });
  if (!n.ok || n.node == nullptr) return {};
  return {block(*y, src, lir::kNoLabel, {let(slot, nullptr, src), n.node, get(*y, slot, src)}),
          true};
}

// The statement that stores the value of the taken branch in the current yield slot. The flag
// first marks the head of the expression and affects only which reason is recorded for a missing
// else; both the head and a nested else-if fail without one.
lowered producer::ifBindingYield(ast::IfStmt* s, bool first) {
  const ast::NodeID src = idOf(s);
  bindCond c = bindingCond(s->Pattern, s->Subject, s);
  if (!c.ok) return {};
  lowered e;
  if (auto* ei = ast::As<ast::IfStmt>(s->Else)) {
    e = ifExprYield(ei);
  } else if (auto* eb = ast::As<ast::Block>(s->Else)) {
    e = yieldingBody(eb);
  } else if (!s->Else && first) {
    skip("if-binding expression without else");
    return {};
  }
  if (!e.ok || e.node == nullptr) {
    skip("if-binding expression with unhandled else");
    return {};
  }
  const bodyMaker then = [&] { return yieldingBody(s->Then); };
  lowered n;
  if (isConstFalse(pool(), c.test)) {
    // A pattern that cannot match leaves the else branch as the whole value; the then branch is
    // not lowered.
    n = e;
  } else if (s->Cond) {
    n = guardedMatchBody(s, c.test, c.binds, e.node, then);
  } else {
    n = guardedBindingBody(src, c.binds, then);
    if (n.ok) {
      // Built even without a test, unlike in the statement form, since an else branch is required
      // here.
      auto* i = mk<lir::If>(unit, src);
      i->Cond = c.test != nullptr ? c.test : boolConstAt(src, true);
      i->Then = n.node;
      i->Else = e.node;
      n.node = i;
    }
  }
  if (!n.ok) return {};
  if (c.prelude == nullptr) return n;
  return {block(unit, src, lir::kNoLabel, {c.prelude, n.node}), true};
}

// Lowers one link of an if-else chain used as a value. Links with and without a pattern may
// alternate, as this method and ifBindingYield call each other for the else.
lowered producer::ifExprYield(ast::IfStmt* s) {
  if (s->Pattern) return ifBindingYield(s, false);
  // A closure, so that the else is lowered only where it is needed and after the then branch. The
  // argument is the reason recorded when it yields nothing usable.
  auto elseBranch = [&](const char* missing) -> lowered {
    lowered e;
    if (auto* ei = ast::As<ast::IfStmt>(s->Else)) {
      e = ifExprYield(ei);
    } else if (auto* eb = ast::As<ast::Block>(s->Else)) {
      e = yieldingBody(eb);
    }
    if (!e.ok || e.node == nullptr) {
      skip(missing);
      return {};
    }
    return e;
  };
  // With a condition known during lowering, just the branch that will run is lowered, and no If is
  // made.
  if (const std::optional<bool> k = knownCond(s)) {
    if (*k) return yieldingBody(s->Then);
    return elseBranch("if-expression without else");
  }
  const lowered c = expr(s->Cond);
  if (!c.ok || c.node == nullptr) {
    skip("if with unhandled condition");
    return {};
  }
  const lowered th = yieldingBody(s->Then);
  if (!th.ok) return {};
  const lowered el = elseBranch("if-expression with unhandled else");
  if (!el.ok) return {};
  auto* n = mk<lir::If>(unit, idOf(s));
  n->Cond = c.node;
  n->Then = th.node;
  n->Else = el.node;
  return {n, true};
}

lowered producer::shapeOfExpr(ast::ShapeOfExpr* s) {
  Index vt = typeOrUnresolved(s);
  if (!nonZero(vt)) vt = boolType();
  if (!nonZero(typeOrUnresolved(s->Subject.get()))) {
    skip("shapeof with untyped subject");
    return {};
  }
  const bindCond c = bindingCond(s->Pattern, s->Subject, s);
  if (!c.ok) return {};
  // A shapeof yields only a truth value and has no body in which bound names could be used.
  if (!c.binds.empty()) {
    skip("shapeof with binders");
    return {};
  }
  // A condition without a test matches unconditionally, so its value is the constant true.
  lir::Node* test = c.test != nullptr ? c.test : boolConstNode(s, true);
  if (c.prelude == nullptr) return {test, true};
  return {block(vt, idOf(s), lir::kNoLabel, {c.prelude, test}), true};
}

lowered producer::destructureDecl(ast::ValueDecl* d) {
  const ast::NodeID src = idOf(d);
  const Index t = typeOrUnresolved(d->Value.get());
  if (!nonZero(t)) {
    skip("destructuring with untyped initializer");
    return {};
  }
  const lowered v = expr(d->Value);
  if (!v.ok || v.node == nullptr) {
    skip("destructuring with unhandled initializer");
    return {};
  }
  // The literal check and the binds both read this one temporary, so the initializer is evaluated
  // once.
  auto [l, g] = temp(v.node, t);
  const lowered check = destructureCheck(g, t, d->Pattern, d);
  if (!check.ok) return {};
  const std::optional<std::vector<patBind>> binds = destructureBinds(g, t, d->Pattern, d);
  if (!binds) return {};
  // The order matters at run time: the value is stored, then its literals are checked, and only
  // then are the names filled. A mismatch therefore traps before a slot is written.
  std::vector<lir::Node*> list{l};
  if (check.node != nullptr) list.push_back(check.node);
  for (const patBind& b : *binds) {
    const SlotID slot = addSlot(b.name, b.ty);
    // Unlike a pattern's test, the names stay visible to the statements after the declaration.
    if (named(b.name)) scope.bind(b.name, slot);
    list.push_back(let(slot, b.value, src));
  }
  return {block(unit, src, lir::kNoLabel, std::move(list)), true};
}

// A literal where a destructuring binds makes the pattern refutable, which the analysis lets
// pass. The value is tested, and one that does not match traps instead of binding the rest as
// if it had; an element the value does not have never matches.
lowered producer::destructureCheck(const getMaker& g, Index t, ast::Pattern p,
                                   const ast::Node* srcNode) {
  const ast::NodeID src = idOf(srcNode);
  // The literal elements with the read of their part of the value; none when there is no part.
  std::vector<std::pair<const ast::LiteralPattern*, lir::Node*>> lits;
  // Records the element only if it is a literal. When its index is absent or past the end of the
  // types, the read stays null, which later makes the whole check false.
  auto field = [&](ast::Pattern e, std::span<const Index> types, std::optional<std::size_t> i) {
    const auto* lp = ast::As<ast::LiteralPattern>(e);
    if (lp == nullptr) return;
    lir::Node* read = nullptr;
    if (i && *i < types.size()) {
      auto* fg = mk<lir::FieldGet>(types[*i], src);
      fg->Subject = g();
      fg->Field = static_cast<std::int64_t>(*i);
      read = fg;
    }
    lits.emplace_back(lp, read);
  };
  auto fieldTypes = [](const intern::StructType& st) {
    std::vector<Index> out;
    for (const intern::FieldEntry& fe : st.Fields) out.push_back(fe.Type);
    return out;
  };
  // A pattern whose shape does not fit the type records nothing here; destructureBinds runs next
  // and reports it.
  if (const auto* tp = ast::As<ast::TuplePattern>(p)) {
    if (const auto* tt = typeAs<intern::TupleType>(t)) {
      const std::vector<Index> elems = seqOf(tt->Elems);
      for (std::size_t i = 0; i < tp->Elems.size(); ++i) field(tp->Elems[i], elems, i);
    }
  } else if (const auto* cp = ast::As<ast::CallPattern>(p)) {
    if (const auto* st = typeAs<intern::StructType>(t)) {
      const std::vector<Index> types = fieldTypes(*st);
      for (std::size_t i = 0; i < cp->Args.size(); ++i) field(cp->Args[i], types, i);
    } else if (const auto* en = typeAs<intern::EnumType>(t)) {
      const std::optional<std::size_t> vi = variantIdx(*en, cp->Name);
      // An unknown variant leaves vi empty, so the loop does not run and the reporting falls to
      // destructureBinds.
      for (std::size_t j = 0; vi && j < cp->Args.size(); ++j) {
        const auto* lp = ast::As<ast::LiteralPattern>(cp->Args[j]);
        if (lp == nullptr) continue;
        const std::vector<Index>& payload = en->Variants[*vi].Payload;
        lir::Node* read = nullptr;
        if (j < payload.size()) {
          auto* vp = mk<lir::VariantPayload>(payload[j], src);
          vp->Subject = g();
          vp->TagIdx = static_cast<std::int64_t>(*vi);
          vp->Index = static_cast<std::int64_t>(j);
          read = vp;
        }
        lits.emplace_back(lp, read);
      }
    }
  } else if (const auto* sp = ast::As<ast::StructPattern>(p)) {
    if (const auto* st = typeAs<intern::StructType>(t)) {
      const std::vector<Index> types = fieldTypes(*st);
      for (const ast::StructPatternField& fld : sp->Fields) {
        field(fld.Binder, types, structFieldIndex(*st, fld.Field));
      }
    }
  }
  // Success with no node: the caller adds no check to the block.
  if (lits.empty()) return {nullptr, true};
  lir::Node* cond = nullptr;
  for (const auto& [lp, read] : lits) {
    // One literal without a counterpart settles the result. The comparisons gathered so far are
    // dropped for a constant false, and the trap is certain.
    if (read == nullptr) {
      cond = boolConstAt(src, false);
      break;
    }
    const lowered eq = literalEq(read, lp, srcNode);
    if (!eq.ok) return {};
    cond = andCond(cond, eq.node, src);
  }
  auto* trap = mk<lir::Panic>(unit, src);
  trap->Reason = arrayOOBReason(src, "destructured value does not match its pattern");
  // The condition is the match itself, so the trap stands in the else branch and the then branch
  // is empty.
  auto* n = mk<lir::If>(unit, src);
  n->Cond = cond;
  n->Then = block(unit, src, lir::kNoLabel, {});
  n->Else = trap;
  return {n, true};
}

// Collects one read per binder, in pattern order, and stores nothing itself. Other kinds of
// element are passed over; literals belong to destructureCheck. An empty list is a success, while
// nullopt means the pattern does not fit the type and the reason has been recorded.
std::optional<std::vector<patBind>> producer::destructureBinds(const getMaker& g, Index t,
                                                               ast::Pattern p,
                                                               const ast::Node* srcNode) {
  const ast::NodeID src = idOf(srcNode);
  std::vector<patBind> out;
  auto field = [&](const ast::BindPattern* b, Index ft, std::size_t i) {
    auto* fg = mk<lir::FieldGet>(ft, src);
    fg->Subject = g();
    fg->Field = static_cast<std::int64_t>(i);
    out.push_back({std::string(b->Name), ft, fg});
  };
  if (const auto* tp = ast::As<ast::TuplePattern>(p)) {
    const auto* tt = typeAs<intern::TupleType>(t);
    if (tt == nullptr) {
      skip("tuple destructuring over non-tuple");
      return std::nullopt;
    }
    const std::vector<Index> elems = seqOf(tt->Elems);
    for (std::size_t i = 0; i < tp->Elems.size(); ++i) {
      const auto* b = ast::As<ast::BindPattern>(tp->Elems[i]);
      if (b == nullptr) continue;
      // The length is checked only at a binder. For a pair, a binder in third place has index 2
      // and fails, while a pattern shorter than the tuple is accepted.
      if (i >= elems.size()) {
        skip("tuple destructuring with wrong arity");
        return std::nullopt;
      }
      field(b, elems[i], i);
    }
    return out;
  }
  if (const auto* cp = ast::As<ast::CallPattern>(p)) {
    // A call pattern over a struct binds by position: the first argument takes the first field,
    // whatever the names are.
    if (const auto* st = typeAs<intern::StructType>(t)) {
      for (std::size_t i = 0; i < cp->Args.size(); ++i) {
        const auto* b = ast::As<ast::BindPattern>(cp->Args[i]);
        if (b == nullptr) continue;
        if (i >= st->Fields.size()) {
          skip("struct destructuring with wrong arity");
          return std::nullopt;
        }
        field(b, st->Fields[i].Type, i);
      }
      return out;
    }
    const auto* en = typeAs<intern::EnumType>(t);
    if (en == nullptr) {
      skip("call destructuring over non-enum");
      return std::nullopt;
    }
    const std::optional<std::size_t> vi = variantIdx(*en, cp->Name);
    if (!vi) {
      skip("call destructuring without matching variant");
      return std::nullopt;
    }
    const std::vector<Index> payload = en->Variants[*vi].Payload;
    for (std::size_t j = 0; j < cp->Args.size(); ++j) {
      const auto* b = ast::As<ast::BindPattern>(cp->Args[j]);
      if (b == nullptr) continue;
      if (j >= payload.size()) {
        skip("call destructuring with wrong arity");
        return std::nullopt;
      }
      auto* vp = mk<lir::VariantPayload>(payload[j], src);
      vp->Subject = g();
      // The read names both the variant and the position within its payload, since an enum payload
      // is addressed by the pair.
      vp->TagIdx = static_cast<std::int64_t>(*vi);
      vp->Index = static_cast<std::int64_t>(j);
      out.push_back({std::string(b->Name), payload[j], vp});
    }
    return out;
  }
  if (const auto* sp = ast::As<ast::StructPattern>(p)) {
    const auto* st = typeAs<intern::StructType>(t);
    if (st == nullptr) {
      skip("struct destructuring over non-struct");
      return std::nullopt;
    }
    for (const ast::StructPatternField& fld : sp->Fields) {
      const auto* b = ast::As<ast::BindPattern>(fld.Binder);
      if (b == nullptr) continue;
      // Struct patterns go by field name, so their order is free: a binder written first for the
      // struct's third field reads field 2.
      const std::optional<std::size_t> k = structFieldIndex(*st, fld.Field);
      if (!k) {
        skip("struct destructuring without matching field");
        return std::nullopt;
      }
      field(b, st->Fields[*k].Type, *k);
    }
    return out;
  }
  skip("destructuring with unsupported pattern " + construct(p.get()));
  return std::nullopt;
}

}  // namespace osk::lower
