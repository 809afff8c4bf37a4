// Enum switches and patterns: the entry of every switch, the value context that arm and branch
// bodies store into, the If chain over an enum's arms, variant and payload pattern tests, and arm
// bodies with the names their patterns bind.
#include <utility>

#include "transform/lower/lower_impl.h"

namespace osk::lower {
namespace {

// The statements of an arm or branch body: a block's, or the single statement.
std::span<const ast::Stmt> armStmts(const ast::Stmt& body) {
  if (const auto* b = ast::As<ast::Block>(body)) return b->Stmts.span();
  if (!body) return {};
  // The span points at the caller's own handle, not at a copy, so body has to outlive the use of
  // the result.
  return {&body, 1};
}

// The written type of a parameter or of a value declaration.
ast::Type declAnnotation(ast::Node* decl) {
  // Only these two kinds of declaration are looked into. Any other gives an empty type, which
  // enumOfSubject takes as having no annotation.
  if (const auto* p = ast::As<ast::Param>(decl)) return p->Type;
  if (const auto* d = ast::As<ast::ValueDecl>(decl)) return d->Type;
  return {};
}

}  // namespace

// Gives the position that FieldGet uses as its field number. If a name occurs twice, the first one
// wins.
std::optional<std::size_t> structFieldIndex(const intern::StructType& st, std::string_view name) {
  for (std::size_t i = 0; i < st.Fields.size(); ++i) {
    if (st.Fields[i].Name == name) return i;
  }
  return std::nullopt;
}

// The position found doubles as the tag number that tagEq compares against: with variants A, B, C
// the name C gives 2. An empty result need not be an error, since enumPattern then takes a bare
// name as a binder.
std::optional<std::size_t> variantIdx(const intern::EnumType& en, std::string_view name) {
  for (std::size_t i = 0; i < en.Variants.size(); ++i) {
    if (en.Variants[i].Name == name) return i;
  }
  return std::nullopt;
}

// Sets the value context for the time body runs. The guard's destructor puts the old pair back on
// each way out, so nested switches can change it freely. A null slot means that bodies store no
// value; a non-null one must stay valid until body returns.
lowered producer::withYield(SlotID* slot, Index ty, const std::function<lowered()>& body) {
  struct restore {
    producer& p;
    SlotID* slot;
    Index ty;
    ~restore() {
      p.yieldSlot = slot;
      p.yieldTy = ty;
    }
  } guard{*this, yieldSlot, yieldTy};
  // The guard has already copied the old pair; assigning before it was built would lose the outer
  // context.
  yieldSlot = slot;
  yieldTy = ty;
  return body();
}

lowered producer::switchStmt(ast::SwitchStmt* s) {
  // A switch standing as a statement stores no value, even inside a value being lowered.
  return withYield(nullptr, yieldTy, [&] { return switchForm(s); });
}

lowered producer::switchForm(ast::SwitchStmt* s) {
  // A handled type pattern ends the search even when it failed, so a failure there is not lowered
  // a second time as another kind of switch.
  if (const tried t = typePatternMatch(s); t.handled) return {t.node, t.ok};
  if (const std::optional<Index> en = enumOfSubject(s->Subject)) return enumSwitch(s, *en);
  return valueSwitch(s);
}

// Turns the switch into a block of three steps: declare a slot, run the switch with its arms
// storing into that slot, then read the slot as the block's value.
lowered producer::switchValue(ast::SwitchStmt* s, Index orType) {
  std::optional<Index> y = nodeType(s);
  // The type solved for the switch itself wins; orType stands in only when that type is absent or
  // zero.
  if ((!y || !nonZero(*y)) && nonZero(orType)) y = orType;
  if (!y || !nonZero(*y)) {
    skip("switch-expression without solved type");
    return {};
  }
  // With a type that carries no value there is nothing to store or read back, so no slot is made.
  if (noValue(*y)) return switchStmt(s);
  const ast::NodeID src = idOf(s);
  SlotID slot = addSlot("", *y);
  // The yield context holds the address of this local, which is sound because withYield drops it
  // before returning.
  const lowered body = withYield(&slot, *y, [&] { return switchForm(s); });
  if (!body.ok) return {};
  // The slot starts without a value; the set nodes made by yieldingBody for the arm tails fill it.
  std::vector<lir::Node*> list{let(slot, nullptr, src)};
  if (body.node != nullptr) list.push_back(body.node);
  list.push_back(get(*y, slot, src));
  return {block(*y, src, lir::kNoLabel, std::move(list)), true};
}

// Picks the form of a body by the current context: with a yield slot the tail is stored, without
// one the body is plain statements. A missing body becomes an empty block.
lowered producer::armBody(ast::Stmt body) {
  if (yieldSlot != nullptr) return yieldingBody(body);
  if (const auto* b = ast::As<ast::Block>(body)) return {stmtBlock(b), true};
  if (!body) return {block(unit, 0, lir::kNoLabel, {}), true};
  const lowered r = stmt(body);
  if (!r.ok) return {};
  // A statement may lower successfully to no node. The empty block keeps the arm present in the
  // chain, where a null Else would mean that there is no branch.
  if (r.node == nullptr) return {block(unit, idOf(body), lir::kNoLabel, {}), true};
  return r;
}

// Lowers all statements but the last as they stand and turns a last one that yields a value into a
// store. With slot 5, a body of a(), b() and 3 becomes a block of a(), b() and set 5 to 3.
lowered producer::yieldingBody(ast::Stmt body) {
  const ast::NodeID b = idOf(body);
  const std::span<const ast::Stmt> list = armStmts(body);
  if (list.empty()) return {block(unit, b, lir::kNoLabel, {}), true};
  scopeGuard names(scope);
  // Copied out first, because withYield below clears the member while the tail still needs the
  // slot for its store.
  SlotID* const y = yieldSlot;
  const Index yt = yieldTy;
  lir::Block* out = block(unit, b, lir::kNoLabel, {});
  // Only the tail stores: nested switches and ifs of the body are statements or make their own
  // value slots.
  const lowered tail = withYield(nullptr, yt, [&]() -> lowered {
    stmts(list.first(list.size() - 1), out->Stmts);
    const ast::Stmt last = list.back();
    // A tail without a value, such as a plain statement, is lowered as a statement and stores
    // nothing.
    if (const ast::Expr e = valueTailExpr(last); e && exprYieldsValue(e)) {
      const lowered v = flowExpr(e, yt, false);
      if (!v.ok || v.node == nullptr) return {};
      return {set(*y, v.node, b), true};
    }
    return stmt(last);
  });
  if (!tail.ok) return {};
  if (tail.node != nullptr) out->Stmts.push_back(tail.node);
  // A single statement stands alone; the block made for it stays unused.
  if (out->Stmts.size() == 1) return {out->Stmts.front(), true};
  return {out, true};
}

// Looks in three places in turn: the subject's own type, the target of a pointer to an enum, and
// the written type of the declaration an identifier refers to. An empty result sends switchForm on
// to valueSwitch.
std::optional<Index> producer::enumOfSubject(ast::Expr subject) const {
  if (const std::optional<Index> en = enumTypeOf(subject.get())) return en;
  // Just one pointer level is looked through, matching the single load that enumSubjectValue adds.
  if (const auto* p = typeAs<intern::PointerType>(typeOrUnresolved(subject.get()));
      p != nullptr && typeAs<intern::EnumType>(p->Elem) != nullptr) {
    return p->Elem;
  }
  if (ast::As<ast::Ident>(subject) != nullptr) {
    if (const transform::Symbol* sym = symbolOf(subject.get()); sym != nullptr) {
      if (const ast::Type ann = declAnnotation(sym->Decl)) return enumTypeOf(ann.get());
    }
  }
  return std::nullopt;
}

lowered producer::enumSubjectValue(ast::Expr subject, Index enumTy) {
  const lowered v = expr(subject);
  if (!v.ok || v.node == nullptr) return {};
  // Loading here lets the tag tests and payload reads work on an enum value whether the subject
  // was a value or a pointer.
  if (typeAs<intern::PointerType>(typeOrUnresolved(subject.get())) != nullptr) {
    auto* l = mk<lir::Load>(enumTy, idOf(subject));
    l->Ptr = v.node;
    return {l, true};
  }
  return v;
}

lowered producer::enumSwitch(ast::SwitchStmt* s, Index enumTy) {
  const ast::NodeID src = idOf(s);
  const lowered v = enumSubjectValue(s->Subject, enumTy);
  if (!v.ok) {
    skip("switch with unhandled subject");
    return {};
  }
  // The subject is kept once in l, and g makes a new read of it for each test or binding, so the
  // subject is not evaluated again per arm.
  auto [l, g] = temp(v.node, enumTy);
  const lowered arms = matchArms(s, g, enumTy, s->Arms.span());
  if (!arms.ok) return {};
  // With no arm to run, the subject is still evaluated for its effects, followed by an empty
  // block.
  lir::Node* chain = arms.node != nullptr ? arms.node : block(unit, src, lir::kNoLabel, {});
  // The statement l has to come first, since the reads made by g inside the chain depend on it.
  return {block(unit, src, lir::kNoLabel, {l, chain}), true};
}

// The arms are lowered in source order; the chain is then built from the last one, so that an
// arm that always matches ends it and drops what follows.
lowered producer::matchArms(ast::SwitchStmt* s, const getMaker& g, Index enumTy,
                            std::span<const ast::Arm> arms) {
  const ast::NodeID src = idOf(s);
  chainFrame chain(chainArms_);
  lir::Node* last = nullptr;
  for (const ast::Arm& arm : arms) {
    // A wildcard arm has no test and becomes the final else. Arms after it are not even lowered.
    if (ast::As<ast::WildcardPattern>(arm.Pattern) != nullptr) {
      const lowered body = armBody(arm.Body);
      if (!body.ok) return {};
      last = body.node;
      break;
    }
    patTest c = enumPattern(g, enumTy, arm.Pattern, src);
    if (!c.ok) return {};
    // Alternatives share one body under a joined test: for an enum A, B, C the arm A or C tests
    // tag 0 or tag 2.
    for (ast::Pattern alt : arm.Alts) {
      const patTest a = enumPattern(g, enumTy, alt, src);
      if (!a.ok) return {};
      // The joined test does not tell which alternative matched, so a name bound by one of them
      // would have no definite value in the body.
      if (!a.binds.empty() || !c.binds.empty()) {
        skip("multi-pattern arm with binders");
        return {};
      }
      c.cond = orCond(c.cond, a.cond, src);
    }
    const lowered body = bindingArmBody(arm.Body, c.binds);
    if (!body.ok) return {};
    chain.push({c.cond, body.node});
  }
  // If no arm was pushed and there is no wildcard, the node is null with ok set; enumSwitch
  // replaces it with an empty block.
  return {ifChain(chain.arms(), last, src), true};
}

// Builds the nesting from the inside out. Arms (c1, b1), (c2, b2) with last d give: if c1 then b1,
// else if c2 then b2, else d.
lir::Node* producer::ifChain(std::span<const chainArm> arms, lir::Node* last, ast::NodeID src) {
  lir::Node* rest = last;
  for (auto it = arms.rbegin(); it != arms.rend(); ++it) {
    // A null test matches everything, so this body replaces the chain built so far. With (c1, b1),
    // (null, b2), (c3, b3) the result is: if c1 then b1, else b2.
    if (it->cond == nullptr) {
      rest = it->body;
      continue;
    }
    auto* n = mk<lir::If>(unit, src);
    n->Cond = it->cond;
    n->Then = it->body;
    n->Else = rest;
    rest = n;
  }
  return rest;
}

lowered producer::bindingArmBody(ast::Stmt body, const std::vector<patBind>& binds) {
  return guardedBindingBody(idOf(body), binds, [&] { return armBody(body); });
}

lir::Node* producer::orCond(lir::Node* a, lir::Node* e, ast::NodeID src) {
  // Null stands for a test that always holds, so it swallows the other side here, whereas andCond
  // simply leaves it out.
  if (a == nullptr || e == nullptr) return nullptr;
  auto* n = mk<lir::BinOp>(boolType(), src);
  n->Op = lir::OpOr;
  n->L = a;
  n->R = e;
  return n;
}

lir::Node* producer::andCond(lir::Node* a, lir::Node* e, ast::NodeID src) {
  // A side that always holds adds nothing; when both are null the result stays null and still
  // means a match.
  if (a == nullptr) return e;
  if (e == nullptr) return a;
  auto* n = mk<lir::BinOp>(boolType(), src);
  n->Op = lir::OpAnd;
  n->L = a;
  n->R = e;
  return n;
}

lir::Node* producer::eqCond(lir::Node* l, lir::Node* r, ast::NodeID src) {
  auto* n = mk<lir::BinOp>(boolType(), src);
  n->Op = lir::OpEq;
  n->L = l;
  n->R = r;
  return n;
}

// Calls g for a read node of its own, so tests do not share one.
lir::Node* producer::tagEq(const getMaker& g, std::int64_t i, ast::NodeID src) {
  return tagEqOver(g(), i, src);
}

lir::Node* producer::tagEqOver(lir::Node* subject, std::int64_t i, ast::NodeID src) {
  auto* tag = mk<lir::VariantTag>(i32(), src);
  tag->Subject = subject;
  return eqCond(tag, cnst(i32(), intConst(i), src), src);
}

producer::patTest producer::enumPattern(const getMaker& g, Index enumTy, ast::Pattern p,
                                        ast::NodeID src) {
  // Dereferenced unchecked, so enumTy must be an enum type. This reference serves only up to the
  // arity check; the loop over payloads looks the type up again.
  const auto& en = *typeAs<intern::EnumType>(enumTy);
  if (!p) {
    skip("unsupported match pattern " + construct(nullptr));
    return {};
  }
  switch (p.kind()) {
    // Compares the whole subject with the literal's value, not its tag.
    case ast::NodeKind::LiteralPattern: {
      const lowered v = expr(ast::As<ast::LiteralPattern>(p)->Value);
      if (!v.ok || v.node == nullptr) {
        skip("literal pattern without lowered value");
        return {};
      }
      return {eqCond(g(), v.node, src), {}, true};
    }
    case ast::NodeKind::NamePattern: {
      const std::string_view name = ast::As<ast::NamePattern>(p)->Name;
      // A bare name is a variant test if the enum has that variant. Otherwise it binds the whole
      // value and matches everything, which makes it the end of the chain.
      if (const std::optional<std::size_t> i = variantIdx(en, name)) {
        return {tagEq(g, static_cast<std::int64_t>(*i), src), {}, true};
      }
      return {nullptr, {patBind{std::string(name), enumTy, g()}}, true};
    }
    case ast::NodeKind::WildcardPattern:
      return {nullptr, {}, true};
    case ast::NodeKind::CallPattern: {
      const auto* cp = ast::As<ast::CallPattern>(p);
      const std::optional<std::size_t> vi = variantIdx(en, cp->Name);
      if (!vi) {
        skip("call pattern without matching variant");
        return {};
      }
      const std::size_t arity = en.Variants[*vi].Payload.size();
      // The loop below indexes Args by payload position, so the counts have to agree first.
      if (arity != cp->Args.size()) {
        skip("call pattern with wrong arity");
        return {};
      }
      const auto i = static_cast<std::int64_t>(*vi);
      patTest out{nullptr, {}, true};
      for (std::size_t j = 0; j < arity; ++j) {
        // Read anew: lowering the payload patterns may grow the pool.
        const Index tj = typeAs<intern::EnumType>(enumTy)->Variants[*vi].Payload[j];
        // The maker refers to this record, so that it fits in the function's own buffer.
        const struct {
          const getMaker* g;
          Index tj;
          std::int64_t i;
          std::size_t j;
          ast::NodeID src;
        } at{&g, tj, i, j, src};
        // The maker holds at by reference and must not outlive this round of the loop.
        // payloadPattern calls it on the spot and gives nested enum patterns a maker over a slot
        // instead.
        const getMaker m = [this, &at]() -> lir::Node* {
          auto* vp = mk<lir::VariantPayload>(at.tj, at.src);
          vp->Subject = (*at.g)();
          vp->TagIdx = at.i;
          vp->Index = static_cast<std::int64_t>(at.j);
          return vp;
        };
        patTest a = payloadPattern(m, tj, cp->Args[j], src);
        if (!a.ok) return {};
        // Binders and wildcards give a null test, so for the arguments 1 and x only the comparison
        // of the first payload with 1 remains.
        out.cond = andCond(out.cond, a.cond, src);
        if (out.binds.empty()) {
          out.binds = std::move(a.binds);
        } else {
          for (patBind& b : a.binds) out.binds.push_back(std::move(b));
        }
      }
      // The payload tests read the variant's payload, and the IR's and computes both sides: they
      // run only once the tag says the value holds that variant.
      lir::Node* tag = tagEq(g, i, src);
      if (out.cond == nullptr) {
        out.cond = tag;
      } else {
        // For variant 1 with a payload literal 5 this reads: if the tag is 1 then payload equals
        // 5, else false.
        auto* held = mk<lir::If>(boolType(), src);
        held->Cond = tag;
        held->Then = out.cond;
        held->Else = boolConstAt(src, false);
        out.cond = held;
      }
      return out;
    }
    default:
      skip("unsupported match pattern " + construct(p.get()));
      return {};
  }
}

// Tests one payload value of type t, with m making a fresh read on each call. Typed binders and
// wildcards come first, then plain binders, then nested enum patterns, then the remaining kinds. A
// null cond in the result means that the payload matches whatever it holds.
producer::patTest producer::payloadPattern(const getMaker& m, Index t, ast::Pattern p,
                                           ast::NodeID src) {
  if (!p) {
    skip("unsupported payload pattern " + construct(nullptr));
    return {};
  }
  const auto* bind = ast::As<ast::BindPattern>(p);
  const auto* wild = ast::As<ast::WildcardPattern>(p);
  // A binder or wildcard typed by a variant of an enum payload, or by a member of a tagged-union
  // payload, tests for it.
  const ast::Type annotation = bind != nullptr   ? bind->Type
                               : wild != nullptr ? wild->Type
                                                 : ast::Type{};
  // An annotation that names neither a variant nor a union member adds no test; the pattern falls
  // through and acts as an untyped binder or wildcard.
  if (const auto* id = ast::As<ast::Ident>(annotation)) {
    const std::string name = bind != nullptr ? std::string(bind->Name) : std::string();
    if (const auto* en = typeAs<intern::EnumType>(t)) {
      if (const std::optional<std::size_t> i = variantIdx(*en, id->Name)) {
        patTest out{tagEqOver(m(), static_cast<std::int64_t>(*i), src), {}, true};
        // The name gets the whole payload at enum type t, not what the variant carries.
        if (!name.empty()) out.binds.push_back({name, t, m()});
        return out;
      }
    }
    if (const auto* u = typeAs<intern::UnionType>(t);
        u != nullptr && !intern::SingletonUnion(pool(), *u)) {
      const auto members = pool().SeqGet(u->Members);
      for (std::size_t k = 0; k < members.size(); ++k) {
        // Members are found by their printed type, and the position k is the tag number tested.
        if (intern::Format(pool(), members[k]) != id->Name) continue;
        patTest out{unionTagEq(m(), static_cast<std::int64_t>(k), src), {}, true};
        if (!name.empty()) {
          // Unlike the enum case, the name is bound to the value narrowed to the member's type.
          auto* up = mk<lir::UnionPayload>(members[k], src);
          up->Subject = m();
          out.binds.push_back({name, members[k], up});
        }
        return out;
      }
    }
  }
  if (bind != nullptr) return {nullptr, {{std::string(bind->Name), t, m()}}, true};
  // A wildcard is kept out because it needs neither slot nor test. Binders have returned already,
  // so a bare name arrives here and may still name a variant.
  if (typeAs<intern::EnumType>(t) != nullptr && wild == nullptr) {
    // A nested variant pattern: the payload is kept in a slot of its own and tested there.
    const SlotID n = addSlot("", t);
    lir::Let* l = let(n, m(), src);
    patTest nested = enumPattern([this, t, n, src] { return get(t, n, src); }, t, p, src);
    if (!nested.ok) return {};
    // The block has to end in a bool even if the nested pattern matches everything. Returning a
    // null test instead would drop the let, and names bound by the nested pattern read that slot.
    lir::Node* c = nested.cond != nullptr ? nested.cond : boolConstAt(src, true);
    return {block(boolType(), src, lir::kNoLabel, {l, c}), std::move(nested.binds), true};
  }
  switch (p.kind()) {
    case ast::NodeKind::StructPattern: {
      const auto* st = typeAs<intern::StructType>(t);
      if (st == nullptr) {
        skip("struct pattern over non-struct payload");
        return {};
      }
      patTest out{nullptr, {}, true};
      for (const ast::StructPatternField& fld : ast::As<ast::StructPattern>(p)->Fields) {
        const auto* b = ast::As<ast::BindPattern>(fld.Binder);
        if (b == nullptr) continue;
        const std::optional<std::size_t> k = structFieldIndex(*st, fld.Field);
        if (!k) {
          skip("struct pattern without matching field");
          return {};
        }
        const Index ft = st->Fields[*k].Type;
        auto* fg = mk<lir::FieldGet>(ft, src);
        fg->Subject = m();
        fg->Field = static_cast<std::int64_t>(*k);
        out.binds.push_back({std::string(b->Name), ft, fg});
      }
      return out;
    }
    // Only a payload that is not an enum gets here, so the name cannot be a variant and simply
    // binds.
    case ast::NodeKind::NamePattern:
      return {nullptr, {{std::string(ast::As<ast::NamePattern>(p)->Name), t, m()}}, true};
    case ast::NodeKind::WildcardPattern:
      return {nullptr, {}, true};
    case ast::NodeKind::LiteralPattern: {
      // Strings compare by their bytes, as a string arm does.
      const auto* lp = ast::As<ast::LiteralPattern>(p);
      const lowered eq = literalEq(m(), lp, lp);
      if (!eq.ok) return {};
      return {eq.node, {}, true};
    }
    default:
      skip("unsupported payload pattern " + construct(p.get()));
      return {};
  }
}

}  // namespace osk::lower
