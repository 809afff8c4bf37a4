// Identifiers, fields and indexing: names of every symbol kind, field reads, index and slice
// expressions and infix operators. A name's type follows from what name resolution bound it
// to; anything that has no type fails its key without a diagnostic, and the solver pass's
// checks report it from the finished types.
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// The step of an outcome that settled into a type.
Step finish(Analyzer& a, const Out<Index>& r) {
  if (!r.Ok()) return r.Step();
  return a.done(r.Value());
}

bool isTypeLiteral(ast::Expr e) {
  if (!e) return false;
  switch (e.kind()) {
    case ast::NodeKind::StructExpr:
    case ast::NodeKind::EnumExpr:
    case ast::NodeKind::InterfaceExpr:
      return true;
    default:
      return false;
  }
}

}  // namespace

Step Analyzer::typeOfIdent(ast::Ident* id, EnvID env) {
  if (primKindByName(id->Name)) return done(prim(intern::PrimType));

  transform::Symbol* sym = boundSymbol(id);
  if (sym == nullptr) {  // a bare variant of the enum the context expects (`_` too)
    Out<Index> v = bareVariantType(id->Name, id, env, true);
    if (v.Ok()) return done(v.Value());
    if (v.Applies() && v.Step().Status == sched::StatusBlocked) return v.Step();
    return failedStep();
  }

  ast::ValueDecl* const decl = declForSym(sym);  // its read recorded once, here
  if (decl != nullptr) {
    if (Out<Index> e = singleFormErrorUse(id, decl, env); e.Applies()) return finish(*this, e);
  }
  if (sym->Kind == transform::SymRecoverReason)
    return done(ctx->Pool.Intern(intern::ArrayPointerType{prim(intern::PrimU8), true}));
  const transform::Narrowing& narrow = sym->Narrow();
  if (narrow.After) return typeOfTailNarrow(sym, env);
  // The type of the name's declaration read last: nothing read before is waited on, and
  // nothing reported, but for a narrowing.
  const auto tail = [&](const Out<Index>& r) {
    if (!narrow.Pattern) markTail(r, id, env, TailRule::Answer);
    return finish(*this, r);
  };
  if (narrow.Pattern && narrow.Subject) {
    OSK_TAKE(Index subject, needType(narrow.Subject, env));
    if (const auto* u = ctx->Pool.Get(subject).As<intern::UnionType>()) {
      Out<Index> m = unionArmMember(u->Members, narrow.Pattern, env);
      if (m.Applies()) return finish(*this, m);
    }
  }

  switch (sym->Decl != nullptr ? sym->Decl->kind : ast::NodeKind::BadExpr) {
    case ast::NodeKind::NamePattern:
      return typeOfMatchBinding(sym->Decl, env);
    case ast::NodeKind::Binding: {
      auto* b = static_cast<ast::Binding*>(sym->Decl);
      if (b->Type) return tail(needResolveType(b->Type, env));
      return typeOfMatchBinding(b, env);
    }
    case ast::NodeKind::Param: {
      auto* p = static_cast<ast::Param*>(sym->Decl);
      if (!p->Type || isUnderscore(p->Type.get())) return finish(*this, inferredParamType(p, env));
      return tail(needResolveType(p->Type, env));
    }
    case ast::NodeKind::BindPattern:
      return finish(*this, bindPatternType(static_cast<ast::BindPattern*>(sym->Decl), env));
    default:
      break;
  }

  // Declarations, bindings and imported names.
  if (decl == nullptr) return failedStep();
  if (isTypeLiteral(decl->Value)) return done(prim(intern::PrimType));
  // File-scope bindings, declarations and imports are typed once, outside any instance.
  const EnvID declEnv = sym->Kind == transform::SymLocal ? env : emptyEnv;
  if (decl->Type && !isUnderscore(decl->Type.get()))
    return tail(needResolveType(decl->Type, declEnv));
  if (!decl->Value) return failedStep();
  return tail(needType(decl->Value, declEnv));
}

// Left to inference, a parameter has the type at its position in its function literal's
// signature, which the literal takes from what its context expects.
Out<Index> Analyzer::inferredParamType(const ast::Param* p, EnvID env) {
  const auto owner = inferredParam.find(p);
  if (owner == inferredParam.end()) return failedStep();
  OSK_TAKE(Index fn, needType(owner->second.first, env));
  const intern::FnType* sig = fnSigOf(fn);
  if (sig == nullptr) return failedStep();
  const auto params = ctx->Pool.SeqGet(sig->Params);
  if (owner->second.second >= params.size()) return failedStep();
  return params[owner->second.second];
}

Out<Index> Analyzer::singleFormErrorUse(ast::Ident* id, ast::ValueDecl* decl, EnvID env) {
  auto* err = ast::As<ast::ErrorExpr>(decl->Value);
  if (err == nullptr || !err->Single) return Out<Index>::NotApplicable();
  Out<Index> expected = expectedType(id->NodeID(), env);
  if (!expected.Applies()) return Out<Index>::NotApplicable();
  if (!expected.Ok()) return expected.Up();  // the name waits for its context's type
  if (!ctx->IsErrorish(expected.Value())) return Out<Index>::NotApplicable();
  const Step s = resolveErrorDecl(decl, err, env);
  if (s.Status != sched::StatusDone) return up(s);
  return indexOf(s.Result);
}

Out<Index> Analyzer::bareVariantType(std::string_view name, ast::Expr carrier, EnvID env,
                                     bool payloadLessOnly) {
  Out<Index> expected = expectedType(carrier->NodeID(), env);
  if (!expected.Applies()) return Out<Index>::NotApplicable();
  OSK_TAKE(Index t, std::move(expected));
  if (t == Index{}) return Out<Index>::NotApplicable();
  if (Settled c = needContent(t); !c.Ok()) return c.Up();
  const auto* e = ctx->Pool.Get(t).As<intern::EnumType>();
  if (e == nullptr) return Out<Index>::NotApplicable();
  for (const intern::VariantEntry& v : e->Variants) {
    if (v.Name != name) continue;
    if (payloadLessOnly && !v.Payload.empty()) return Out<Index>::NotApplicable();
    ctx->BareVariant.insert(carrier.get());
    return t;
  }
  return Out<Index>::NotApplicable();
}

Step Analyzer::typeOfField(ast::FieldExpr* f, EnvID env) {
  if (auto* hole = ast::As<ast::Ident>(f->Subject); hole != nullptr && hole->Name == "_") {
    emitInferHole(hole, "receiver");
    return failedStep();
  }
  if (transform::Symbol* c = cMember(f);
      c != nullptr && (c->Kind == transform::SymPrimType || c->Kind == transform::SymCType))
    return done(prim(intern::PrimType));
  if (cEnumMember(f)) return done(i32());
  if (!f->Subject) return failedStep();
  if (Out<Index> e = tryEnumType(f->Subject, env); e.Applies()) return finish(*this, e);

  OSK_TAKE(Index t, needType(f->Subject, env));
  if (const auto* p = ctx->Pool.Get(t).As<intern::PointerType>()) t = p->Elem;  // one level
  if (t == Index{}) return failedStep();
  const intern::Value& v = ctx->Pool.Get(t);
  const std::string_view name = f->Name;
  if (const auto* ap = v.As<intern::ArrayPointerType>()) {
    if (name == "len") return done(i32());
    if (name == "ptr") return done(ctx->Pool.Intern(intern::CPointerType{ap->Elem}));
    return failedStep();
  }
  if (const auto* tt = v.As<intern::TupleType>()) {
    const std::optional<std::int64_t> i = tupleIndex(name);
    const auto elems = ctx->Pool.SeqGet(tt->Elems);
    if (!i || *i >= static_cast<std::int64_t>(elems.size())) return failedStep();
    return done(elems[*i]);
  }
  if (const auto* cu = v.As<intern::CUnionType>()) {
    if (cu->CDecl != nullptr) {
      // Named ahead of its fields, which come with its content.
      if (Settled c = needContent(t); !c.Ok()) return c.Step();
      cu = ctx->Pool.Get(t).As<intern::CUnionType>();
    }
    for (const intern::FieldEntry& e : cu->Fields) {
      if (e.Name == name) return done(e.Type);
    }
    return failedStep();
  }
  if (v.Is<intern::StructType>()) {
    if (Settled c = needContent(t); !c.Ok()) return c.Step();
    // Methods are not consulted: a field and a method of one name do not compete here.
    const int i = fieldIndex(t, name);
    if (i < 0) return failedStep();
    return done(ctx->Pool.Get(t).As<intern::StructType>()->Fields[i].Type);
  }
  return failedStep();
}

Step Analyzer::typeOfIndex(ast::IndexExpr* x, EnvID env) {
  if (!x->Subject) return failedStep();
  OSK_TAKE(Index t, needType(x->Subject, env));
  if (t == Index{}) return failedStep();
  // A constant index into an array of known length is checked against that length once solved.
  // Literals and names have their values asked anyway (as type syntax); a negation or an
  // arithmetic expression is asked here, without waiting for it.
  if (env == emptyEnv && x->Index &&
      (x->Index.kind() == ast::NodeKind::UnaryExpr ||
       x->Index.kind() == ast::NodeKind::BinaryExpr)) {
    if (const auto* arr = ctx->Pool.Get(t).As<intern::ArrayType>(); arr != nullptr && arr->Len >= 0)
      (void)needSpeculative(x->Index, env);
  }

  // The expression waits for its index's type, so a slice does not depend on the order in
  // which the questions run; an index without a type makes an element access.
  bool slice = false;
  if (x->Index) {
    Out<Index> it = needType(x->Index, env);
    if (!it.Ok() && it.Step().Status == sched::StatusBlocked) return it.Step();
    slice = it.Ok() && isRangeType(it.Value());
  }

  // A user method whose return type is resolved with the receiver's generic parameters bound.
  auto method = [&](std::string_view name) -> std::optional<Step> {
    ast::ArrowExpr* m = resolveMethod(t, name, 1);
    if (m == nullptr || !m->Return) return std::nullopt;
    return finish(*this, needResolveType(m->Return, methodReceiverEnv(m, t)));
  };

  if (slice) {
    if (std::optional<Step> s = method("@slice")) return *s;
    const intern::Value& v = ctx->Pool.Get(t);
    std::optional<Index> elem;
    bool isConst = false;  // slices of arrays, C pointers and through pointers are mutable
    if (const auto* a = v.As<intern::ArrayType>()) elem = a->Elem;
    if (const auto* p = v.As<intern::CPointerType>()) elem = p->Elem;
    if (const auto* p = v.As<intern::PointerType>()) elem = p->Elem;
    if (const auto* p = v.As<intern::ArrayPointerType>()) {
      elem = p->Elem;
      isConst = p->Const;
    }
    if (elem) return done(ctx->Pool.Intern(intern::ArrayPointerType{*elem, isConst}));
  }
  if (std::optional<Index> elem = indexElemType(t)) return done(*elem);
  if (std::optional<Step> s = method("@index")) return *s;
  return failedStep();
}

Step Analyzer::typeOfBinary(ast::BinaryExpr* b, EnvID env) {
  switch (b->Op) {
    case token::Kind::Eq:
    case token::Kind::NotEq:
    case token::Kind::Lt:
    case token::Kind::Gt:
    case token::Kind::LtEq:
    case token::Kind::GtEq:
    case token::Kind::AmpAmp:
    case token::Kind::PipePipe:
      return done(prim(intern::PrimBool));
    default:
      break;
  }
  const auto methodResult = [&](const std::optional<OperatorMethod>& m) -> std::optional<Step> {
    if (!m || m->arrow == nullptr || !m->arrow->Return) return std::nullopt;
    return finish(*this, needResolveType(m->arrow->Return, methodReceiverEnv(m->arrow, m->recv)));
  };
  if (const std::optional<OpDesugar> d = binaryOpDesugar(b->Op); d && !d->swap) {
    // The receiver is the left operand: its one read serves the method and the fallback.
    const Out<Index> lhs = needType(b->LHS, env);
    if (std::optional<Step> st = methodResult(operatorMethodOn(*d, lhs))) return *st;
    return finish(*this, lhs);
  }
  if (std::optional<Step> st = methodResult(operatorMethod(b, env))) return *st;
  // Without a method the left operand's type is the result; once it is known the rules above
  // run again, so a method found then still takes effect.
  if (!b->LHS) return failedStep();
  return finish(*this, needType(b->LHS, env));
}

bool Analyzer::patternHasBinder(ast::Pattern p) {
  std::vector<ast::Pattern> work{p};
  while (!work.empty()) {
    ast::Pattern q = work.back();
    work.pop_back();
    if (!q) continue;
    switch (q.kind()) {
      case ast::NodeKind::BindPattern:
        return true;
      case ast::NodeKind::StructPattern:
        for (const ast::StructPatternField& f : ast::As<ast::StructPattern>(q)->Fields)
          work.push_back(f.Binder);
        break;
      case ast::NodeKind::TuplePattern:
        for (ast::Pattern e : ast::As<ast::TuplePattern>(q)->Elems) work.push_back(e);
        break;
      case ast::NodeKind::CallPattern:
        for (ast::Pattern e : ast::As<ast::CallPattern>(q)->Args) work.push_back(e);
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace osk::solver
