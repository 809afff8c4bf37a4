// Type, union and value switches: arms chosen statically by type, run-time dispatch on a union's
// member tag, a Switch node over scalar literals, and If chains of equality tests.
#include <set>
#include <utility>

#include "transform/lower/lower_impl.h"

namespace osk::lower {
namespace {

// The zero index is turned away before the pool is read. valueSwitch uses this test to decide
// whether a subject may go into a Switch node.
bool isScalarPrim(const intern::Pool& pool, Index t) {
  if (!nonZero(t)) return false;
  const auto* p = pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && p->Kind >= 1 && p->Kind <= 14;
}

// Pairs of types being compared further up: a generic struct that reaches itself through a
// pointer compares equal there instead of recursing without end.
using originPairs = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// Compares two types by structure. Identical indexes match at once; structs must be instances of
// the same generic with the same field names and matching field types; pointers of the same sort
// compare what they point to. Anything else fails, so two instances differ as soon as one field is
// i32 in the first and i64 in the second.
bool shareOrigin(const intern::Pool& pool, Index x, Index y, originPairs& open) {
  if (x == y) return true;
  const intern::Value& vx = pool.Get(x);
  const intern::Value& vy = pool.Get(y);
  const auto key = std::pair{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  // A pair already open is taken as equal for now; the call that opened it still checks the
  // remaining fields and gives the real answer.
  if (open.contains(key)) return true;
  struct unmark {
    originPairs& open;
    std::pair<std::uint32_t, std::uint32_t> key;
    // Runs on every return after the insert, so open holds just the pairs on the current path. A
    // pair met again later, outside that path, is compared afresh.
    ~unmark() { open.erase(key); }
  };
  if (const auto* sx = vx.As<intern::StructType>()) {
    const auto* sy = vy.As<intern::StructType>();
    // A struct that is not a generic instance matches only itself, which the index test at the top
    // has already covered.
    if (sy == nullptr || sx->Origin.Mode != intern::OriginInstance ||
        sy->Origin.Mode != intern::OriginInstance || sx->Origin.Callee != sy->Origin.Callee ||
        sx->Fields.size() != sy->Fields.size()) {
      return false;
    }
    open.insert(key);
    const unmark guard{open, key};
    for (std::size_t i = 0; i < sx->Fields.size(); ++i) {
      if (sx->Fields[i].Name != sy->Fields[i].Name ||
          !shareOrigin(pool, sx->Fields[i].Type, sy->Fields[i].Type, open)) {
        return false;
      }
    }
    return true;
  }
  // The three sorts of pointer fill in the element types here and share the recursion at the end.
  // Both sides must be of the same sort: a pointer and a C pointer do not match.
  Index ex{};
  Index ey{};
  if (const auto* p = vx.As<intern::PointerType>()) {
    const auto* q = vy.As<intern::PointerType>();
    if (q == nullptr) return false;
    ex = p->Elem;
    ey = q->Elem;
  } else if (const auto* cp = vx.As<intern::CPointerType>()) {
    const auto* cq = vy.As<intern::CPointerType>();
    if (cq == nullptr) return false;
    ex = cp->Elem;
    ey = cq->Elem;
  } else if (const auto* ap = vx.As<intern::ArrayPointerType>()) {
    const auto* aq = vy.As<intern::ArrayPointerType>();
    if (aq == nullptr) return false;
    ex = ap->Elem;
    ey = aq->Elem;
  } else {
    return false;
  }
  // The pair has to be open before the recursion, or a type that leads back to itself through this
  // pointer would recurse without end.
  open.insert(key);
  const unmark guard{open, key};
  return shareOrigin(pool, ex, ey, open);
}

}  // namespace

bool producer::typesShareOrigin(Index x, Index y) const {
  // Each query starts with an empty set, so no assumption is carried over from an earlier
  // comparison.
  originPairs open;
  return shareOrigin(pool(), x, y, open);
}

// A null node and a node without an entry both give the zero index, which callers can test with
// nonZero.
Index producer::knownValueOf(const ast::Node* n) const {
  if (n == nullptr) return Index{};
  // The cast only fits the key type of the map; the node is not changed.
  const auto it = ctx->KnownValues.find(const_cast<ast::Node*>(n));
  return it == ctx->KnownValues.end() ? Index{} : it->second;
}

// Gives the position of the first member the pattern names. Callers use that position as the
// run-time tag, so members must be in the union's own order.
std::optional<std::size_t> producer::unionArmMember(ast::Pattern p,
                                                    std::span<const Index> members) const {
  if (!p) return std::nullopt;
  for (std::size_t k = 0; k < members.size(); ++k) {
    bool fits = false;
    switch (p.kind()) {
      case ast::NodeKind::LiteralPattern:
        // Matches a union whose members are themselves literal values: the known value of the
        // literal is compared with the member's index.
        fits = knownValueOf(ast::As<ast::LiteralPattern>(p)->Value.get()) == members[k];
        break;
      case ast::NodeKind::NamePattern:
        // Names are compared with the printed form of the member type, so the pattern has to be
        // spelled as the pool prints it.
        fits = intern::Format(pool(), members[k]) == ast::As<ast::NamePattern>(p)->Name;
        break;
      case ast::NodeKind::StructPattern:
        fits = intern::Format(pool(), members[k]) == ast::As<ast::StructPattern>(p)->Name;
        break;
      case ast::NodeKind::TypePattern:
        fits = typeOrUnresolved(ast::As<ast::TypePattern>(p)->Type.get()) == members[k];
        break;
      default:
        // A wildcard or any other pattern names no member, so there is no point in trying the
        // rest.
        return std::nullopt;
    }
    if (fits) return k;
  }
  return std::nullopt;
}

// Tries to settle the switch by type alone. An empty result leaves the switch to another lowering;
// a result whose last field is true means it was taken here, even when lowering failed.
tried producer::typePatternMatch(ast::SwitchStmt* s) {
  ast::Expr subject = s->Subject;
  const auto [operand, typeofForm] = ast::TypeSwitchOperand(s->Subject);
  // In the typeof form the operand itself is the subject, and its type is what the arms are
  // matched against.
  if (typeofForm) subject = operand;
  const Index a = typeOrUnresolved(subject.get());
  const auto* u = typeAs<intern::UnionType>(a);
  bool typePatterns = false;
  for (const ast::Arm& arm : s->Arms) {
    for (ast::Pattern p : ast::ArmPatterns(arm)) {
      typePatterns = typePatterns || ast::As<ast::TypePattern>(p) != nullptr;
    }
  }
  // Without a type pattern, a union subject or the typeof form, this is a switch on values.
  if (!typePatterns && u == nullptr && !typeofForm) return {};
  if (!nonZero(a)) {
    skip("type switch without solved subject");
    return {nullptr, false, true};
  }
  const std::vector<Index> members = u != nullptr ? seqOf(u->Members) : std::vector<Index>{};
  const ast::Arm* chosen = nullptr;
  // Over a union, a wildcard decides statically only when no arm before it names a member: a
  // member named earlier is told apart at run time.
  bool memberNamed = false;
  // Arms are tried in order and the first match wins. Take typeof over an i32 with arms A and _: A
  // does not match, no member is noted because this is no union, and _ is chosen statically. Over
  // a union of A and B, the arm A is noted first, so _ is not chosen and the switch goes on to the
  // tag tests.
  for (const ast::Arm& arm : s->Arms) {
    for (ast::Pattern p : ast::ArmPatterns(arm)) {
      bool match = false;
      if (ast::As<ast::WildcardPattern>(p) != nullptr) {
        match = typeofForm && !memberNamed;
      } else if (const auto* tp = ast::As<ast::TypePattern>(p)) {
        const Index t = typeOrUnresolved(tp->Type.get());
        // Sharing an origin is enough, so the two types may have different indexes.
        match = nonZero(t) && (t == a || typesShareOrigin(t, a));
      } else if (const auto* np = ast::As<ast::NamePattern>(p)) {
        match = typeofForm && intern::Format(pool(), a) == np->Name;
      }
      if (match) {
        chosen = &arm;
        break;
      }
    }
    if (chosen != nullptr) break;
    if (u != nullptr) {
      // A union of literal singletons is told apart by value: any earlier test counts.
      const bool singleton = intern::SingletonUnion(pool(), *u);
      // Noted only after the arm's own patterns were tried, so a wildcard is judged by the arms
      // before it.
      for (ast::Pattern p : ast::ArmPatterns(arm)) {
        memberNamed = memberNamed || singleton || unionArmMember(p, members).has_value();
      }
    }
  }
  if (chosen != nullptr) {
    // The subject is lowered even though the arm is already known, because evaluating it may have
    // effects.
    const lowered v = expr(subject);
    if (!v.ok) return {nullptr, false, true};
    const lowered body = armBody(chosen->Body);
    if (!body.ok) return {nullptr, false, true};
    // A plain slot read has no effect and is dropped; any other subject node is kept in front of
    // the body.
    if (v.node == nullptr || v.node->kind == lir::NodeKind::Get) return {body.node, true, true};
    return {block(unit, idOf(s), lir::kNoLabel, {v.node, body.node}), true, true};
  }
  if (u != nullptr) {
    // Members that are literal values are compared as values, so the switch is handed back;
    // valueSwitch unwraps the typeof form again for this case.
    if (intern::SingletonUnion(pool(), *u)) return {};
    const lowered r = unionSwitch(s, subject, a);
    return {r.node, r.ok, true};
  }
  skip("type switch without matching arm");
  return {nullptr, false, true};
}

// Builds the test that the union holds the member at pos: for pos 2 it compares the tag with the
// i32 constant 2. The subject node becomes part of the tree, so callers pass a fresh read each
// time.
lir::Node* producer::unionTagEq(lir::Node* subject, std::int64_t pos, ast::NodeID src) {
  auto* tag = mk<lir::UnionTag>(i32(), src);
  tag->Subject = subject;
  return eqCond(tag, cnst(i32(), intConst(pos), src), src);
}

// The type u must be a union: its members are read without a null check, relying on the test made
// by typePatternMatch.
lowered producer::unionSwitch(ast::SwitchStmt* s, ast::Expr subject, Index u) {
  const ast::NodeID src = idOf(s);
  const lowered v = expr(subject);
  if (!v.ok || v.node == nullptr) {
    skip("union switch with unhandled subject");
    return {};
  }
  const auto* id = ast::As<ast::Ident>(subject);
  // Only a subject that is a plain name can be rebound inside an arm; for any other expression the
  // name stays empty and unionArms binds nothing for it.
  const std::string_view name = id != nullptr ? id->Name : std::string_view{};
  // The subject is evaluated once into a temporary, and g makes a new read of it for each test and
  // payload.
  auto [l, g] = temp(v.node, u);
  const std::vector<Index> members = seqOf(typeAs<intern::UnionType>(u)->Members);
  const lowered arms = unionArms(s, g, members, name, s->Arms.span());
  if (!arms.ok) return {};
  // With neither arms nor a default there is no chain, and an empty block takes its place after
  // the store.
  lir::Node* chain = arms.node != nullptr ? arms.node : block(unit, src, lir::kNoLabel, {});
  return {block(unit, src, lir::kNoLabel, {l, chain}), true};
}

lowered producer::unionArms(ast::SwitchStmt* s, const getMaker& g, std::span<const Index> members,
                            std::string_view subjectName, std::span<const ast::Arm> arms) {
  const ast::NodeID src = idOf(s);
  // chainArms_ is shared by the arm lowerings; a switch nested in an arm body opens a frame of its
  // own on it.
  chainFrame chain(chainArms_);
  lir::Node* last = nullptr;
  for (const ast::Arm& arm : arms) {
    if (ast::As<ast::WildcardPattern>(arm.Pattern) != nullptr) {
      const lowered body = armBody(arm.Body);
      if (!body.ok) return {};
      last = body.node;
      // A wildcard becomes the final else, so arms written after it are not lowered.
      break;
    }
    const std::optional<std::size_t> k = unionArmMember(arm.Pattern, members);
    if (!k) {
      skip("union switch arm without member match");
      return {};
    }
    lir::Node* cond = unionTagEq(g(), static_cast<std::int64_t>(*k), src);
    const Index member = members[*k];
    std::vector<patBind> binds;
    // Builds a new payload node over a new subject read on each call, typed as the member this arm
    // names.
    auto payload = [&] {
      auto* up = mk<lir::UnionPayload>(member, src);
      up->Subject = g();
      return up;
    };
    const auto* sp = ast::As<ast::StructPattern>(arm.Pattern);
    if (sp != nullptr) {
      if (typeAs<intern::StructType>(member) == nullptr) {
        skip("union struct pattern over non-struct member");
        return {};
      }
      // Literal fields are tested like a struct arm's, so P{x: 3, y} takes only the P whose x is
      // 3; each read has a payload node of its own, so no node has two parents.
      const lowered fields = structArmCond(s, payload, sp, binds);
      if (!fields.ok) return {};
      // Null means the pattern has only binders and wildcards, and the tag test alone decides.
      if (fields.node != nullptr) {
        // The field tests read the member's payload, and the IR's and computes both sides: they
        // run only once the tag says the value holds that member.
        auto* held = mk<lir::If>(boolType(), src);
        held->Cond = cond;
        held->Then = fields.node;
        // For P{x: 3, y} with P at position 1, the condition reads: if the tag is 1 then x == 3,
        // else false.
        held->Else = boolConstAt(src, false);
        cond = held;
      }
    }
    for (ast::Pattern alt : arm.Alts) {
      const std::optional<std::size_t> ak = unionArmMember(alt, members);
      // A struct pattern is refused as an alternative, because field bindings are gathered from
      // the arm's first pattern only.
      if (!ak || ast::As<ast::StructPattern>(alt) != nullptr) {
        skip("union switch alt without member match");
        return {};
      }
      // Alternatives only read the tag, which is valid whatever the union holds, so computing both
      // sides does no harm. Members at 0 and 2 give tag == 0 or tag == 2.
      cond = orCond(cond, unionTagEq(g(), static_cast<std::int64_t>(*ak), src), src);
    }
    // Inside the arm the subject's name stands for the payload with the member's type. With
    // alternatives the value could be one of several members, so the name keeps the union type.
    if (sp == nullptr && !subjectName.empty() && arm.Alts.size() == 0) {
      binds.push_back({std::string(subjectName), member, payload()});
    }
    const lowered body = bindingArmBody(arm.Body, binds);
    if (!body.ok) return {};
    chain.push({cond, body.node});
  }
  return {ifChain(chain.arms(), last, src), true};
}

// Tells whether the arms fit a Switch node: apart from wildcards, each pattern must be a literal
// with a known value that is not a string. A switch without arms passes.
bool producer::allScalarLiteralArms(const ast::SwitchStmt* s) const {
  for (const ast::Arm& arm : s->Arms) {
    for (ast::Pattern p : ast::ArmPatterns(arm)) {
      if (ast::As<ast::WildcardPattern>(p) != nullptr) continue;
      const auto* lp = ast::As<ast::LiteralPattern>(p);
      if (lp == nullptr) return false;
      const Index v = knownValueOf(lp->Value.get());
      if (!nonZero(v) || pool().Get(v).Is<intern::StringValue>()) return false;
    }
  }
  return true;
}

lowered producer::valueSwitch(ast::SwitchStmt* s) {
  const ast::NodeID src = idOf(s);
  ast::Expr subject = s->Subject;
  if (const auto [operand, typeofForm] = ast::TypeSwitchOperand(subject); typeofForm) {
    const auto* u = typeAs<intern::UnionType>(typeOrUnresolved(operand.get()));
    // For a union of literal values, typeof asks which value is held, so the operand itself is
    // compared with the arms.
    if (u != nullptr && intern::SingletonUnion(pool(), *u)) subject = operand;
  }
  Index a = typeOrUnresolved(subject.get());
  // Takes the Switch node only when arms and subject are both scalar and no yield slot is set;
  // otherwise the switch becomes a chain of tests.
  if (allScalarLiteralArms(s) && isScalarPrim(pool(), a) && yieldSlot == nullptr) {
    return literalSwitch(s, subject);
  }
  const lowered v = expr(subject);
  if (!v.ok || v.node == nullptr) {
    skip("switch with unhandled subject");
    return {};
  }
  // If no type was solved for the subject, the type of its lowered node is used for the temporary.
  if (!nonZero(a)) a = v.node->Ty;
  auto [l, g] = temp(v.node, a);
  const lowered arms = valueArms(s, g, s->Arms.span());
  if (!arms.ok) return {};
  lir::Node* chain = arms.node != nullptr ? arms.node : block(unit, src, lir::kNoLabel, {});
  return {block(unit, src, lir::kNoLabel, {l, chain}), true};
}

lowered producer::literalSwitch(ast::SwitchStmt* s, ast::Expr subject) {
  // No temporary is needed here, since the Switch node holds the subject just once.
  const lowered v = expr(subject);
  if (!v.ok || v.node == nullptr) {
    skip("switch with unhandled subject");
    return {};
  }
  auto* sw = mk<lir::Switch>(unit, idOf(s));
  sw->Subject = v.node;
  for (const ast::Arm& arm : s->Arms) {
    lir::SwitchArm out;
    bool wildcard = false;
    for (ast::Pattern p : ast::ArmPatterns(arm)) {
      if (const auto* lp = ast::As<ast::LiteralPattern>(p)) {
        // The value is known to be nonzero, because valueSwitch calls this only after
        // allScalarLiteralArms has passed. Alternatives share an arm: 1 | 2 gives one arm with two
        // values.
        out.Values.push_back(knownValueOf(lp->Value.get()));
      } else if (ast::As<ast::WildcardPattern>(p) != nullptr) {
        wildcard = true;
      }
    }
    const lowered body = armBody(arm.Body);
    if (!body.ok) return {};
    // An arm with a wildcard among its patterns becomes the default. Its listed values are
    // dropped, since the default takes them too, and later arms are not lowered.
    if (wildcard) {
      sw->Default = body.node;
      break;
    }
    out.Body = body.node;
    sw->Arms.push_back(std::move(out));
  }
  return {sw, true};
}

lowered producer::valueArms(ast::SwitchStmt* s, const getMaker& g, std::span<const ast::Arm> arms) {
  const ast::NodeID src = idOf(s);
  chainFrame chain(chainArms_);
  lir::Node* last = nullptr;
  for (const ast::Arm& arm : arms) {
    const ast::ArmPatterns patterns(arm);
    bool wildcard = false;
    for (ast::Pattern p : patterns)
      wildcard = wildcard || ast::As<ast::WildcardPattern>(p) != nullptr;
    // A wildcard anywhere among the alternatives makes the whole arm match, so it closes the chain
    // as the final else.
    if (wildcard) {
      const lowered body = armBody(arm.Body);
      if (!body.ok) return {};
      last = body.node;
      break;
    }
    // A struct pattern standing alone may bind fields for the body; one among alternatives goes to
    // valueArmCond, which refuses it.
    if (const auto* sp = ast::As<ast::StructPattern>(arm.Pattern);
        sp != nullptr && arm.Alts.empty()) {
      std::vector<patBind> binds;
      const lowered c = structArmCond(s, g, sp, binds);
      if (!c.ok) return {};
      const lowered body = bindingArmBody(arm.Body, binds);
      if (!body.ok) return {};
      // Without a test the arm matches every value that reaches it, so it ends the chain as a
      // wildcard does.
      if (c.node == nullptr) {
        last = body.node;
        break;
      }
      chain.push({c.node, body.node});
      continue;
    }
    lir::Node* cond = nullptr;
    bool first = true;
    for (ast::Pattern p : patterns) {
      const lowered c = valueArmCond(s, g, p);
      if (!c.ok || c.node == nullptr) return {};
      // The first condition stands alone and each later one is joined to it: 1 | 2 | 3 becomes (v
      // == 1 or v == 2) or v == 3.
      cond = first ? c.node : orCond(cond, c.node, src);
      first = false;
    }
    const lowered body = armBody(arm.Body);
    if (!body.ok) return {};
    chain.push({cond, body.node});
  }
  return {ifChain(chain.arms(), last, src), true};
}

// A struct pattern over a struct value: literal fields are tested, binders bind their field.
// No test at all (only binders and wildcards) matches always.
lowered producer::structArmCond(ast::SwitchStmt* s, const getMaker& g, const ast::StructPattern* sp,
                                std::vector<patBind>& binds) {
  const ast::NodeID src = idOf(s);
  // This read is made only to learn the subject's type; each field access below makes its own.
  const Index t = g()->Ty;
  const auto* st = typeAs<intern::StructType>(t);
  if (st == nullptr) {
    skip("value switch arm pattern StructPattern");
    return {};
  }
  lir::Node* cond = nullptr;
  for (const ast::StructPatternField& fld : sp->Fields) {
    if (ast::As<ast::WildcardPattern>(fld.Binder) != nullptr) continue;
    const std::optional<std::size_t> k = structFieldIndex(*st, fld.Field);
    const auto* b = ast::As<ast::BindPattern>(fld.Binder);
    const auto* lp = ast::As<ast::LiteralPattern>(fld.Binder);
    // The field must exist, and its binder must be a literal or a plain name; a binder with a type
    // of its own is refused.
    if (!k || (b == nullptr && lp == nullptr) || (b != nullptr && b->Type)) {
      skip("value switch struct pattern field " + construct(fld.Binder.get()));
      return {};
    }
    const Index ft = st->Fields[*k].Type;
    auto field = [&] {
      auto* fg = mk<lir::FieldGet>(ft, src);
      fg->Subject = g();
      fg->Field = static_cast<std::int64_t>(*k);
      return fg;
    };
    if (b != nullptr) {
      // A binder adds no test. Its field read is handed over in binds for the caller to use when
      // it lowers the body.
      binds.push_back({std::string(b->Name), ft, field()});
      continue;
    }
    const lowered test = literalEq(field(), lp, s);
    if (!test.ok) return {};
    cond = andCond(cond, test.node, src);
  }
  // A null condition with ok set means the pattern needs no test, which callers must tell apart
  // from failure.
  return {cond, true};
}

lowered producer::literalEq(lir::Node* subject, const ast::LiteralPattern* lp,
                            const ast::Node* srcNode) {
  // String literals go through stringEq with their text; other literals are lowered as expressions
  // and compared directly.
  if (const auto* sl = ast::As<ast::StringLit>(lp->Value)) {
    const lowered eq = stringEq(subject, sl->Value, srcNode);
    if (!eq.ok || eq.node == nullptr) return {};
    return eq;
  }
  const lowered v = expr(lp->Value);
  if (!v.ok || v.node == nullptr) return {};
  return {eqCond(subject, v.node, idOf(srcNode)), true};
}

lowered producer::valueArmCond(ast::SwitchStmt* s, const getMaker& g, ast::Pattern p) {
  const ast::NodeID src = idOf(s);
  // Each call takes its own read of the subject, so alternatives in one arm do not share a node.
  lir::Node* subject = g();
  const Index st = subject->Ty;
  lir::Node* right = nullptr;
  // Errors come first because their arms are also written as names or literals, which the branches
  // below would look up differently.
  if (ctx->IsOpenError(st)) {
    const std::optional<std::int64_t> tag = errorArmTag(p);
    if (!tag) {
      skip(
          "switch-over-error arm is not a resolvable error member (write `Type.Member` or a "
          "single-form error name)");
      return {};
    }
    // The tag becomes a constant of the subject's own type, so both sides of the comparison agree.
    right = cnst(st, intConst(*tag), src);
  } else if (const auto* np = ast::As<ast::NamePattern>(p)) {
    // The value of a name arm was recorded earlier under the id of the pattern node; without an
    // entry the arm cannot be tested.
    const auto it = ctx->TypeArmValues.find(np->NodeID());
    if (it == ctx->TypeArmValues.end()) {
      skip("value switch arm with unresolved name pattern");
      return {};
    }
    right = cnst(st, it->second, src);
  } else if (const auto* lp = ast::As<ast::LiteralPattern>(p); lp == nullptr) {
    skip("value switch arm pattern " + construct(p.get()));
    return {};
  } else if (const auto* sl = ast::As<ast::StringLit>(lp->Value)) {
    return stringEq(subject, sl->Value, s);
  } else {
    const lowered v = expr(lp->Value);
    if (!v.ok || v.node == nullptr) return {};
    right = v.node;
  }
  return {eqCond(subject, right, src), true};
}

// Accepts two spellings: Type.Member, which arrives as a literal pattern holding a field
// expression, and a bare error name. The part before the dot must be a plain identifier, so a
// longer path such as a.Type.Member gives nullopt.
std::optional<std::int64_t> producer::errorArmTag(ast::Pattern p) {
  if (const auto* lp = ast::As<ast::LiteralPattern>(p)) {
    if (const auto* fe = ast::As<ast::FieldExpr>(lp->Value)) {
      if (const auto* id = ast::As<ast::Ident>(fe->Subject)) {
        return ctx->ErrorMemberTag(id->Name, fe->Name);
      }
    }
    return std::nullopt;
  }
  if (const auto* np = ast::As<ast::NamePattern>(p)) return ctx->ErrorMemberTag(np->Name, "");
  return std::nullopt;
}

}  // namespace osk::lower
