// Expected types: the type an expression's position expects, from its parent link. Nothing is
// memoised here: every call walks the links again, and the demands it makes are memoised by
// the scheduler.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

Out<Index> none() { return Out<Index>::NotApplicable(); }

// An expectation that exists: the resolved type, or the resolution's step.
Out<Index> resolved(Analyzer& a, ast::Type t, EnvID env) {
  OSK_TAKE(Index r, a.needResolveType(t, env));
  return r;
}

// The operators whose result has the operand type.
bool arithmeticOrBitwise(token::Kind op) {
  switch (op) {
    case token::Kind::Plus:
    case token::Kind::Minus:
    case token::Kind::Star:
    case token::Kind::Slash:
    case token::Kind::Percent:
    case token::Kind::Pipe:
    case token::Kind::Amp:
    case token::Kind::Caret:
    case token::Kind::Shl:
    case token::Kind::Shr:
      return true;
    default:
      return false;
  }
}

bool untypedNumeric(ast::Expr e, bool floats) {
  if (!e) return false;
  switch (e.kind()) {  // a leaf needs no work list
    case ast::NodeKind::IntLit:
      return true;
    case ast::NodeKind::FloatLit:
      return floats;
    case ast::NodeKind::UnaryExpr:
      break;
    case ast::NodeKind::BinaryExpr: {
      // Most operators have a named operand: that one answers without the work list.
      const auto* b = ast::As<ast::BinaryExpr>(e);
      if (!arithmeticOrBitwise(b->Op)) return false;
      const auto numberish = [&](ast::Expr x) {
        if (!x) return false;
        switch (x.kind()) {
          case ast::NodeKind::FloatLit:
            return floats;
          case ast::NodeKind::IntLit:
          case ast::NodeKind::UnaryExpr:
          case ast::NodeKind::BinaryExpr:
            return true;
          default:
            return false;
        }
      };
      if (!numberish(b->LHS) || !numberish(b->RHS)) return false;
      break;
    }
    default:
      return false;
  }
  // Unary minus chains and binary trees are walked with a work list, not by recursion. It lives
  // on the stack until it outgrows it: the heap part holds the latest entries.
  std::array<ast::Expr, 32> near;
  std::size_t nearCount = 0;
  std::vector<ast::Expr> far;
  const auto push = [&](ast::Expr x) {
    if (nearCount < near.size()) {
      near[nearCount++] = x;
    } else {
      far.push_back(x);
    }
  };
  push(e);
  while (nearCount > 0) {
    ast::Expr x;
    if (!far.empty()) {
      x = far.back();
      far.pop_back();
    } else {
      x = near[--nearCount];
    }
    if (!x) return false;
    switch (x.kind()) {
      case ast::NodeKind::IntLit:
        continue;
      case ast::NodeKind::FloatLit:
        if (!floats) return false;
        continue;
      case ast::NodeKind::UnaryExpr: {
        const auto* u = ast::As<ast::UnaryExpr>(x);
        if (u->Op != token::Kind::Minus) return false;
        push(u->Operand);
        continue;
      }
      case ast::NodeKind::BinaryExpr: {
        const auto* b = ast::As<ast::BinaryExpr>(x);
        if (!arithmeticOrBitwise(b->Op)) return false;
        push(b->LHS);
        push(b->RHS);
        continue;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

Out<Index> Analyzer::expectedType(ast::NodeID node, EnvID env) {
  const ParentLink* link = parentOf(node);
  parent.PrefetchAfter(node, link);
  return expectedTypeAt(node, link, env);
}

bool Analyzer::rememberedExpectation(ast::NodeID node, EnvID env, Index& out) {
  if (expectMemo_ == nullptr || !expectChosenOverload || env != emptyEnv || node == 0 ||
      sol->Current() != sched::kNoKey)
    return false;
  const ExpectMemo::Entry& e = expectMemo_->at(node);
  if (e.node != node) return false;
  out = e.type;
  return true;
}

Out<Index> Analyzer::expectedTypeAt(ast::NodeID node, const ParentLink* link, EnvID env) {
  // Roles that pass the question on to their parent (a struct literal's type, an operand of a
  // unary minus, a yielded value, an operand next to an untyped number) are followed in a loop:
  // such chains are as long as the parser allows.
  for (const ast::NodeID start = node;; link = parentOf(node)) {
    if (Index t; node != start && rememberedExpectation(node, env, t)) return t;
    if (link == nullptr || link->parent == nullptr) return none();
    ast::Node* parent = link->parent;
    switch (link->role) {
      case roleDeclValue: {
        auto* d = ast::As<ast::ValueDecl>(parent);
        if (d == nullptr || !d->Type || isUnderscore(d->Type.get())) return none();
        return resolved(*this, d->Type, env);
      }
      case roleStructLitType:
      case roleValueYield:
        node = parent->NodeID();
        continue;
      case roleStructLitField: {
        auto* lit = ast::As<ast::StructLit>(parent);
        if (lit == nullptr || !lit->Type) return none();
        // A written `_` resolves to the type the literal itself is expected to have.
        OSK_TAKE(Index t, needResolveType(lit->Type, env));
        if (Settled c = needContent(t); !c.Ok()) return c.Up();
        const auto* st = ctx->Pool.Get(t).As<intern::StructType>();
        if (st == nullptr) return none();
        const LinkName name = link->name();
        for (const intern::FieldEntry& f : st->Fields) {
          if (f.Name == name) return f.Type;
        }
        return none();
      }
      case roleReturnValue: {
        auto* a = ast::As<ast::ArrowExpr>(parent);
        if (a == nullptr || !a->Return || isUnderscore(a->Return.get())) return none();
        return resolved(*this, a->Return, env);
      }
      case roleAssignRHS: {
        auto* s = ast::As<ast::AssignStmt>(parent);
        if (s == nullptr || !s->LHS) return none();
        OSK_TAKE(Index t, needType(s->LHS, env));
        return t;
      }
      case roleCallArg: {
        auto* call = ast::As<ast::CallExpr>(parent);
        if (call == nullptr || link->index < 0 ||
            link->index >= static_cast<std::int64_t>(call->Args.size()))
          return none();
        return callArgExpectation(call, link->index, env);
      }
      case roleUnaryOperand: {
        auto* u = ast::As<ast::UnaryExpr>(parent);
        if (u == nullptr || u->Op == token::Kind::Star || u->Op == token::Kind::Amp) return none();
        if (u->Op == token::Kind::Bang) return prim(intern::PrimBool);
        node = parent->NodeID();
        continue;
      }
      case roleBinaryOperand: {
        auto* b = ast::As<ast::BinaryExpr>(parent);
        const ast::Expr sibling = link->sibling();
        if (b == nullptr || !sibling) return none();
        if (ctx->CompoundDeadBinaries.contains(b)) return none();
        if (isUntypedNumericExpr(sibling)) {
          if (!arithmeticOrBitwise(b->Op)) return none();
          node = parent->NodeID();  // what the operator's result is expected to be
          continue;
        }
        return binaryOperandExpectation(b, sibling, env);
      }
      case roleArrayElem: {
        OSK_TAKE(Index t, needType(ast::Expr::Of(parent), env));
        if (const auto* arr = ctx->Pool.Get(t).As<intern::ArrayType>()) return arr->Elem;
        return none();
      }
      case roleFieldDefault: {
        auto* s = ast::As<ast::StructExpr>(parent);
        if (s == nullptr || link->index < 0 ||
            link->index >= static_cast<std::int64_t>(s->Fields.size()))
          return none();
        const ast::Field& f = s->Fields[link->index];
        if (!f.Type) return none();
        return resolved(*this, f.Type, env);
      }
      case roleTupleElem: {
        if (std::optional<ast::Type> own = holedTupleElemSyntax(node)) {
          if (!*own) return none();
          return resolved(*this, *own, env);
        }
        Out<Index> outer = expectedType(parent->NodeID(), env);
        if (!outer.Applies()) return none();
        OSK_TAKE(Index t, std::move(outer));
        if (Settled c = needContent(t); !c.Ok()) return c.Up();
        const auto* tt = ctx->Pool.Get(t).As<intern::TupleType>();
        if (tt == nullptr) return none();
        const auto elems = ctx->Pool.SeqGet(tt->Elems);
        if (link->index < 0 || link->index >= static_cast<std::int64_t>(elems.size()))
          return none();
        return elems[link->index];
      }
      default:  // the catch subject, the callee, and roles outside the table
        return none();
    }
  }
}

Out<Index> Analyzer::callArgExpectation(ast::CallExpr* call, std::int64_t i, EnvID env) {
  ast::Expr arg = call->Args[i];
  ast::Expr callee = call->Callee;
  if (!callee) return none();

  // A cast to a C pointer: a bare variant name there is an Optional of a pointer.
  if (auto* cptr = ast::As<ast::CPointerType>(callee)) {
    auto* id = ast::As<ast::Ident>(arg);
    if (id == nullptr || ctx->Symbols.Of.contains(id) || !cptr->Element) return none();
    OSK_TAKE(Index elem, needResolveType(cptr->Element, env));
    const Index ptr = ctx->Pool.Intern(intern::PointerType{elem, false});
    if (std::optional<Index> opt = optionalType(ptr)) return *opt;
    return none();
  }

  ast::ArrowExpr* fn = nullptr;
  std::int64_t param = -1;  // the parameter of fn that the argument fills
  EnvID tailEnv = env;

  if (auto* field = ast::As<ast::FieldExpr>(callee)) {
    const std::string_view m = field->Name;
    if (transform::Symbol* c = cMember(field);
        c != nullptr && (c->Kind == transform::SymCFn || c->Kind == transform::SymCFnBody)) {
      auto* decl = ast::As<ast::CFnDecl>(c->Decl);
      if (decl == nullptr || i >= static_cast<std::int64_t>(decl->Params.size())) return none();
      const ast::Param& p = decl->Params[i];
      if (!p.Type) return none();
      return resolved(*this, p.Type, emptyEnv);
    }
    if (!field->Subject) return none();
    if (Out<Index> e = tryEnumType(field->Subject, env); e.Applies()) {
      OSK_TAKE(Index enumType, std::move(e));
      return enumVariantPayloadType(enumType, m, i);
    }
    OSK_TAKE(ReceiverDispatch rd, dispatchReceiver(field->Subject, env));
    const Index recv = rd.type;
    const std::vector<ast::ArrowExpr*> cands = methodCandidates(
        nullptr, recv, m, static_cast<std::int64_t>(call->Args.size()), rd.kind, env);
    // Built-in indexing only where the call does not dispatch to a method: a pointer to a type
    // with its own indexing methods calls them.
    if (std::optional<Index> el = indexElemType(recv); el && cands.empty()) {
      if (m == "@index" || m == "@slice") return i32();
      if (m == "@setIndex") return i == 1 ? *el : i32();
    }
    if (ctx->Pool.Get(recv).Is<intern::InterfaceType>()) {
      if (Settled c = needContent(recv); !c.Ok()) return c.Up();
      if (std::optional<Index> p = interfaceMethodParam(recv, m, i)) return *p;
      return none();
    }
    // Without a method of that name the callee is a field read: a function-typed field is
    // called through its signature, whose parameters are what the arguments should be.
    if (cands.empty()) return fnValueArgExpectation(callee, i, env);
    fn = cands.front();
    if (expectChosenOverload && cands.size() > 1) {
      if (ast::ArrowExpr* chosen = chosenMethodOverload(call, cands)) fn = chosen;
    }
    param = paramOfArg(fn, call->Args.size(), i);
    if (param < 0) return none();
    // Before the explicit bindings, which evaluate the known arguments, this one included.
    if (fn->Params[param].Known) return none();
    tailEnv = methodReceiverEnv(fn, recv);
    // A callee without known parameters has no explicit type arguments to bind.
    if (leadingKnownCount(fn) > 0) {
      OSK_TAKE(Bindings explicitBinds, explicitKnownBindings(fn, call, tailEnv));
      if (!explicitBinds.empty()) {
        Bindings merged = methodReceiverBindings(fn, recv).value_or(Bindings{});
        for (auto& [name, value] : explicitBinds) merged[name] = value;
        tailEnv = internEnv(std::move(merged));
      }
    }
  } else if (auto* id = ast::As<ast::Ident>(callee)) {
    if (namedCallees_ == nullptr || sol->Current() != sched::kNoKey) {
      NamedCallee c = namedCallee(call, id, env);
      return namedCallArgExpectation(c, call, id, i, env);
    }
    NamedCallees& kept = *namedCallees_;
    NamedCallee* e = nullptr;
    for (NamedCallee& k : kept.entries) {
      if (k.call == call && k.env == env) e = &k;
    }
    if (e == nullptr) {
      e = &kept.entries[kept.next];
      kept.next = (kept.next + 1) % kept.entries.size();
      *e = namedCallee(call, id, env);
    }
    // A copy: what the question asks may look up other calls and take this entry.
    NamedCallee c = *e;
    Out<Index> r = namedCallArgExpectation(c, call, id, i, env);
    if (c.tailReady && e->call == call && e->env == env) {
      e->tailReady = true;
      e->tail = c.tail;
    }
    return r;
  } else {
    return none();
  }

  const ast::Param& p = fn->Params[param];
  if (p.Known || !p.Type || isUnderscore(p.Type.get())) return none();
  return resolved(*this, p.Type, tailEnv);
}

Analyzer::NamedCallee Analyzer::namedCallee(ast::CallExpr* call, const ast::Ident* id, EnvID env) {
  NamedCallee c;
  c.call = call;
  c.env = env;
  auto symIt = ctx->Symbols.Of.find(const_cast<ast::Ident*>(id));
  transform::Symbol* sym = symIt == ctx->Symbols.Of.end() ? nullptr : symIt->second;
  if (std::optional<intern::PrimKind> k = primKindByName(id->Name);
      k && *k >= intern::PrimI8 && *k <= intern::PrimUW && declForSym(sym) == nullptr) {
    c.form = NamedCallee::IntCast;  // a cast to an integer primitive
    c.cast = *k;
    return c;
  }
  if (const std::string_view name = freeFnNameOf(id, sym); freeFnNameOverloaded(name)) {
    // Several overloads of the call's arity are chosen by argument types, which judge the
    // arguments; the only one of that arity is called as a plain function is, so its
    // parameters give the expectations (else a mismatched argument would go unreported).
    const std::vector<ast::ArrowExpr*>& cands =
        freeFnList(name, static_cast<std::int64_t>(call->Args.size()));
    if (cands.size() != 1) return c;
    c.fn = cands.front();
    c.form = NamedCallee::Fn;
    c.known = leadingKnownCount(c.fn);
    return c;
  }
  ast::ValueDecl* decl = declForSym(sym);
  if (decl == nullptr) {
    c.form = sym != nullptr ? NamedCallee::FnValue : NamedCallee::Variant;
    return c;
  }
  c.fn = ast::As<ast::ArrowExpr>(decl->Value);
  if (c.fn == nullptr) {
    c.form = NamedCallee::FnValue;
    return c;
  }
  c.form = NamedCallee::Fn;
  c.known = leadingKnownCount(c.fn);
  return c;
}

Out<Index> Analyzer::namedCallArgExpectation(NamedCallee& c, ast::CallExpr* call,
                                             const ast::Ident* id, std::int64_t i, EnvID env) {
  switch (c.form) {
    case NamedCallee::None:
      return none();
    case NamedCallee::IntCast:
      if (isUntypedIntExpr(call->Args[i])) return prim(c.cast);
      return none();
    case NamedCallee::FnValue:
      return fnValueArgExpectation(call->Callee, i, env);
    case NamedCallee::Variant:
      return variantArgExpectation(call, id->Name, i, env);
    case NamedCallee::Fn:
      break;
  }
  ast::ArrowExpr* fn = c.fn;
  const std::int64_t param = paramOfArg(fn, call->Args.size(), i);
  if (param < 0) return none();
  const ast::Param& p = fn->Params[param];
  // Before the explicit bindings, which evaluate the known arguments, this one included.
  if (p.Known) return none();
  // The callee's parameter types, union ones included, see its explicit type arguments, not
  // the caller's bindings; a callee without known parameters has none.
  if (!c.tailReady) {
    if (c.known == 0) {
      c.tail = internEnv(Bindings{});
    } else {
      OSK_TAKE(Bindings explicitBinds, explicitKnownBindings(fn, call, env));
      c.tail = internEnv(std::move(explicitBinds));
    }
    c.tailReady = true;
  }
  if (!p.Type || isUnderscore(p.Type.get())) return none();
  return resolved(*this, p.Type, c.tail);
}

ast::ArrowExpr* Analyzer::chosenMethodOverload(ast::CallExpr* call,
                                               std::span<ast::ArrowExpr* const> cands) const {
  auto it = ctx->CallTargets.find(call);
  if (it == ctx->CallTargets.end() || it->second == nullptr || it->second->Decl == nullptr)
    return nullptr;
  auto* arrow = ast::As<ast::ArrowExpr>(it->second->Decl->Value);
  if (arrow == nullptr || std::ranges::find(cands, arrow) == cands.end()) return nullptr;
  return arrow;
}

namespace {

// What an operand expects by ExpectMemo::Operand::rule.
enum OperandRule : std::uint8_t {
  ruleSibling = 1,          // the sibling's type
  ruleFixed,                // the rule's fixed type
  ruleSiblingIfSelfNumber,  // the sibling's type when the operand is an untyped number
  ruleNone,                 // nothing
};

}  // namespace

Out<Index> Analyzer::binaryOperandExpectation(ast::BinaryExpr* b, ast::Expr sibling, EnvID env) {
  // A bare name beside an operand that is no untyped number is typed through its own
  // expectation, which is this operand's type: it has none to give, and asking would wait on
  // itself. So two names not declared yet give one report each.
  if (isBareName(sibling) && !isUntypedNumericExpr(sibling == b->LHS ? b->RHS : b->LHS))
    return none();
  // Mostly the scan holds the sibling's type: read there without the demand's own lookups.
  sched::Answer scanned;
  const bool inScan = env == emptyEnv && sibling->NodeID() != 0 &&
                      scannedAnswer(KindType, sibling->NodeID(), scanned);
  OSK_TAKE(Index s, inScan ? Out<Index>(indexOf(scanned)) : needType(sibling, env));
  ExpectMemo::Operand o{s, b->Op, sibling == b->LHS};
  // Outside a resume the write-back keeps the rules: most operands share a few.
  ExpectMemo::Operand* kept = nullptr;
  if (expectMemo_ != nullptr && sol->Current() == sched::kNoKey) {
    auto& rules = expectMemo_->operands;
    kept = &rules[(static_cast<std::size_t>(o.op) * 2 + o.siblingIsLHS) % rules.size()];
  }
  if (kept != nullptr && kept->holds(o)) {
    o = *kept;
  } else {
    OSK_TAKE(const bool keep, operandRule(o));
    if (keep && kept != nullptr) *kept = o;
  }
  switch (o.rule) {
    case ruleSibling:
      return s;
    case ruleFixed:
      return o.fixed;
    case ruleSiblingIfSelfNumber:
      if (isUntypedNumericExpr(o.siblingIsLHS ? b->RHS : b->LHS)) return s;
      return none();
    default:
      return none();
  }
}

Out<bool> Analyzer::operandRule(ExpectMemo::Operand& o) {
  const Index s = o.sibling;
  const intern::Value& sv = ctx->Pool.Get(s);
  o.rule = ruleNone;
  if (token::IsComparison(o.op) &&
      (sv.Is<intern::PointerType>() || sv.Is<intern::ArrayPointerType>())) {
    if (std::optional<Index> r = readOnlyPointerExpectation(s)) {
      o.rule = ruleFixed;
      o.fixed = *r;
    }
    return true;
  }
  if ((o.op == token::Kind::Plus || o.op == token::Kind::Minus) && sv.Is<intern::CPointerType>())
    return true;  // pointer arithmetic takes an integer offset
  const std::optional<OpDesugar> op = binaryOpDesugar(o.op);
  o.rule = ruleSibling;
  if (!op) return true;
  // The operand that receives the method follows the other one only when it is a number.
  const bool siblingReceives = op->swap ? !o.siblingIsLHS : o.siblingIsLHS;
  if (!siblingReceives) {
    o.rule = ruleSiblingIfSelfNumber;
    return true;
  }
  ast::ArrowExpr* m = resolveMethod(s, op->method, 1);
  if (m == nullptr || m->Params.size() != 1 || !m->Params[0].Type) return true;
  Out<Index> param = needResolveType(m->Params[0].Type, methodReceiverEnv(m, s));
  if (!param.Ok()) {
    o.rule = ruleNone;
    // The operand waits for the parameter type: typed before it, a literal would settle on its
    // default type and then fail the parameter. One that cannot be resolved expects nothing.
    if (param.Step().Status == sched::StatusBlocked) return param.Up();
    return false;
  }
  o.rule = ruleFixed;
  o.fixed = param.Value();
  return true;
}

Out<Index> Analyzer::fnValueArgExpectation(ast::Expr callee, std::int64_t argIndex, EnvID env) {
  Out<Index> t = needType(callee, env);
  if (!t.Ok()) {
    if (t.Step().Status == sched::StatusBlocked) return t.Up();
    return none();
  }
  const intern::FnType* sig = fnSigOf(t.Value());
  if (sig == nullptr) return none();
  const auto params = ctx->Pool.SeqGet(sig->Params);
  if (argIndex < 0 || argIndex >= static_cast<std::int64_t>(params.size())) return none();
  return params[argIndex];
}

Out<Index> Analyzer::variantArgExpectation(ast::CallExpr* call, std::string_view variant,
                                           std::int64_t argIndex, EnvID env) {
  if (std::optional<ast::Type> own = holedVariantPayloadSyntax(call, variant, argIndex)) {
    if (!*own) return none();
    return resolved(*this, *own, env);
  }
  Out<Index> outer = expectedType(call->NodeID(), env);
  if (!outer.Applies()) return none();
  OSK_TAKE(Index t, std::move(outer));
  if (t == Index{}) return none();
  return enumVariantPayloadType(t, variant, argIndex);
}

Out<Index> Analyzer::enumVariantPayloadType(Index enumType, std::string_view variant,
                                            std::int64_t payloadIndex) {
  if (Settled c = needContent(enumType); !c.Ok()) return c.Up();
  const auto* e = ctx->Pool.Get(enumType).As<intern::EnumType>();
  if (e == nullptr || payloadIndex < 0) return none();
  for (const intern::VariantEntry& v : e->Variants) {
    // A same-named variant with too few payload types is passed over.
    if (v.Name == variant && static_cast<std::int64_t>(v.Payload.size()) > payloadIndex)
      return v.Payload[payloadIndex];
  }
  return none();
}

std::optional<Index> Analyzer::readOnlyPointerExpectation(Index t) {
  const intern::Value& v = ctx->Pool.Get(t);
  if (const auto* p = v.As<intern::ArrayPointerType>())
    return p->Const ? t : ctx->Pool.Intern(intern::ArrayPointerType{p->Elem, true});
  if (const auto* p = v.As<intern::PointerType>())
    return p->Const ? t : ctx->Pool.Intern(intern::PointerType{p->Elem, true});
  return std::nullopt;
}

bool Analyzer::literalUnderHoledType(ast::NodeID node) {
  // The roles along which expectedTypeAt hands a literal's question to the parent.
  for (const ParentLink* link = parentOf(node); link != nullptr && link->parent != nullptr;
       link = parentOf(link->parent->NodeID())) {
    ast::Node* parent = link->parent;
    switch (link->role) {
      case roleValueYield:
        continue;
      case roleUnaryOperand: {
        auto* u = ast::As<ast::UnaryExpr>(parent);
        if (u == nullptr || u->Op == token::Kind::Star || u->Op == token::Kind::Amp ||
            u->Op == token::Kind::Bang)
          return false;
        continue;
      }
      case roleBinaryOperand: {
        auto* b = ast::As<ast::BinaryExpr>(parent);
        if (b == nullptr || ctx->CompoundDeadBinaries.contains(b) || !arithmeticOrBitwise(b->Op) ||
            !isUntypedNumericExpr(link->sibling()))
          return false;
        continue;
      }
      case roleDeclValue:
      case roleReturnValue: {
        const ast::Type declared = link->declaredType();
        return declared && !isUnderscore(declared.get()) && !returnTypeHoles(declared).empty();
      }
      default:
        return false;
    }
  }
  return false;
}

bool Analyzer::isUntypedNumericExpr(ast::Expr e) { return untypedNumeric(e, true); }
bool Analyzer::isUntypedIntExpr(ast::Expr e) { return untypedNumeric(e, false); }

bool Analyzer::isBareName(ast::Expr e) const {
  if (auto* c = ast::As<ast::CallExpr>(e)) e = c->Callee;
  const auto* id = ast::As<ast::Ident>(e);
  return id != nullptr && boundSymbol(id) == nullptr && !primKindByName(id->Name);
}

std::optional<Index> Analyzer::optionalType(Index payload) {
  ast::ValueDecl* opt = ctx->WellKnown.Optional;
  if (opt == nullptr) return std::nullopt;
  auto* arrow = ast::As<ast::ArrowExpr>(opt->Value);
  if (arrow == nullptr || !arrow->Body || arrow->Params.size() != 1) return std::nullopt;
  ast::Expr lit = peekTypeBody(arrow->Body);
  if (!lit) return std::nullopt;
  const EnvID env = internEnv(Bindings{{std::string(arrow->Params[0].Name), payload}});
  const Index args[] = {payload};
  return internGenericTypeBody(opt, args, lit, env);
}

}  // namespace osk::solver
