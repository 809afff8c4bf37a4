// Blocks, conditional expressions and arrows: value blocks, valued breaks, if and switch
// expressions, and function literals with their closure environments. Also the small services
// other parts share: the Range type, a binder's narrowing against a union subject, interface
// method signatures and the one report of an uninferable `_`.
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// The values of the valued breaks that leave a value block, in walk order. Labels are not
// consulted: a break inside a nested value block or function literal belongs to that one.
class ValuedBreakCollect : public visitor::Visitor {
 public:
  explicit ValuedBreakCollect(ast::Block* root) : root_(root) {}
  std::vector<ast::Expr> out;

  bool Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) return false;
    if (n != root_ && n->kind == ast::NodeKind::Block && static_cast<ast::Block*>(n)->ValueBlock)
      return false;
    if (auto* b = ast::As<ast::BreakStmt>(n); b != nullptr && b->Value) out.push_back(b->Value);
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  ast::Block* root_;
};

// Branch agreement: the first branch with a value fixes the type; every later one must have
// the same handle.
class Agreement {
 public:
  // False when t disagrees with the type fixed before.
  bool Add(Index t) {
    if (!has_) {
      type_ = t;
      has_ = true;
      return true;
    }
    return t == type_;
  }
  bool Has() const { return has_; }
  Index Type() const { return type_; }

 private:
  Index type_{};
  bool has_ = false;
};

TailAnswer stuck(sched::Step s) { return TailAnswer{{}, s, false, false}; }
TailAnswer noValue() { return TailAnswer{{}, {}, true, false}; }

// The step of a tail that decides an expression alone: its type, or unit without a value.
Step tailDecides(Analyzer& a, const TailAnswer& t) {
  if (!t.goOn) return t.step;
  return a.done(t.hasValue ? t.type : a.unit());
}

}  // namespace

// Value blocks and statement blocks.

std::vector<ast::Expr> Analyzer::valuedBreaks(ast::Block* b) {
  if (b == nullptr) return {};
  ValuedBreakCollect c(b);
  visitor::Walk(c, b);
  return std::move(c.out);
}

TailAnswer Analyzer::blockTailType(ast::Block* b, EnvID env) {
  if (b == nullptr || b->Stmts.empty()) return noValue();
  const ast::Stmt last = b->Stmts[b->Stmts.size() - 1];
  if (!last) return noValue();
  switch (last.kind()) {
    case ast::NodeKind::ExprStmt: {
      const ast::Expr e = static_cast<ast::ExprStmt*>(last.get())->Expr;
      if (!e) return noValue();
      Out<Index> t = needType(e, env);
      if (!t.Ok()) return stuck(t.Step());
      return TailAnswer{t.Value(), {}, true, true};  // unit included
    }
    case ast::NodeKind::Block:
    case ast::NodeKind::IfStmt:
    case ast::NodeKind::SwitchStmt: {
      Out<Index> t = needType(ast::Expr::Of(last.get()), env);
      if (!t.Ok()) return stuck(t.Step());
      const bool value = t.Value() != Index{} && !intern::IsNoValue(&ctx->Pool, t.Value());
      return TailAnswer{t.Value(), {}, true, value};
    }
    default:
      return noValue();
  }
}

TailAnswer Analyzer::blockYield(ast::Block* b, EnvID env) {
  const TailAnswer tail = blockTailType(b, env);
  if (!tail.goOn || tail.hasValue || b == nullptr) return tail;
  Agreement agreed;
  for (const ast::Expr v : valuedBreaks(b)) {
    Out<Index> t = needType(v, env);
    if (!t.Ok()) {
      if (t.Step().Status == sched::StatusBlocked) return stuck(t.Step());
      continue;  // a break whose value has no type is passed over
    }
    if (!agreed.Add(t.Value())) return stuck(Step::Failed());
  }
  if (!agreed.Has()) return noValue();
  return TailAnswer{agreed.Type(), {}, true, true};
}

Step Analyzer::typeOfValueBlock(ast::Block* b, EnvID env) {
  return tailDecides(*this, blockYield(b, env));
}

Step Analyzer::typeOfBlock(std::span<const ast::Stmt> stmts, EnvID env) {
  for (const ast::Stmt s : stmts) {
    if (!s) continue;
    if (auto* r = ast::As<ast::ReturnStmt>(s)) {
      if (!r->Value) return done(unit());
      OSK_TAKE(const Index t, needType(r->Value, env));
      return done(t);
    }
    if (auto* i = ast::As<ast::IfStmt>(s); i != nullptr && i->Then != nullptr) {
      Out<Index> t = typeOfBlockReturn(i->Then->Stmts.span(), env);
      if (t.Applies()) {
        if (!t.Ok()) return t.Step();
        return done(t.Value());
      }
    }
  }
  return done(unit());
}

Out<Index> Analyzer::typeOfBlockReturn(std::span<const ast::Stmt> stmts, EnvID env) {
  for (const ast::Stmt s : stmts) {
    auto* r = ast::As<ast::ReturnStmt>(s);
    if (r != nullptr && r->Value) return needType(r->Value, env);
  }
  return Out<Index>::NotApplicable();
}

// Conditional expressions.

Step Analyzer::typeOfIfExpr(ast::IfStmt* s, EnvID env) {
  if (auto fact = condFacts.find(CondKey{s->NodeID(), env}); fact != condFacts.end()) {
    if (fact->second) return tailDecides(*this, blockTailType(s->Then, env));
    if (auto* b = ast::As<ast::Block>(s->Else)) return tailDecides(*this, blockTailType(b, env));
    if (auto* next = ast::As<ast::IfStmt>(s->Else)) {
      OSK_TAKE(const Index t, needType(next, env));
      return done(t);
    }
    // Known false without an else: as if nothing were known.
  }
  Agreement agreed;
  const TailAnswer then = blockTailType(s->Then, env);
  if (!then.goOn) return then.step;
  if (then.hasValue && !agreed.Add(then.type)) return failedStep();
  if (auto* next = ast::As<ast::IfStmt>(s->Else)) {
    OSK_TAKE(const Index t, needType(next, env));
    if (!agreed.Add(t)) return failedStep();  // a value whatever its type, unit included
  } else if (auto* b = ast::As<ast::Block>(s->Else)) {
    const TailAnswer other = blockTailType(b, env);
    if (!other.goOn) return other.step;
    if (other.hasValue && !agreed.Add(other.type)) return failedStep();
  }
  return done(agreed.Has() ? agreed.Type() : unit());
}

Step Analyzer::typeOfSwitchExpr(ast::SwitchStmt* s, EnvID env) {
  Agreement agreed;
  for (const ast::Arm& arm : s->Arms) {
    if (!arm.Body) continue;
    if (auto* e = ast::As<ast::ExprStmt>(arm.Body)) {
      if (!e->Expr) continue;
      OSK_TAKE(const Index t, needType(e->Expr, env));
      if (!agreed.Add(t)) return failedStep();
    } else if (auto* b = ast::As<ast::Block>(arm.Body)) {
      const TailAnswer tail = blockTailType(b, env);
      if (!tail.goOn) return tail.step;
      if (tail.hasValue && !agreed.Add(tail.type)) return failedStep();
    }
  }
  return done(agreed.Has() ? agreed.Type() : unit());
}

// Function literals.

Step Analyzer::typeOfArrow(ast::ArrowExpr* a, EnvID env) {
  const auto untyped = [](const ast::Param& p) { return !p.Type || isUnderscore(p.Type.get()); };
  bool consult = false;
  for (const ast::Param& p : a->Params) consult = consult || untyped(p);

  // The signature the context expects, for parameters without a type of their own.
  const intern::FnType* expected = nullptr;
  if (consult) {
    Out<Index> exp = expectedType(a->NodeID(), env);
    if (exp.Applies() && !exp.Ok()) return exp.Step();
    if (exp.Ok() && exp.Value() != Index{}) expected = fnSigOf(exp.Value());
  }
  // Copied out: resolving below may grow the pool.
  std::vector<Index> expParams;
  Index expRet{};
  if (expected != nullptr) {
    const std::span<const Index> ps = ctx->Pool.SeqGet(expected->Params);
    expParams.assign(ps.begin(), ps.end());
    expRet = expected->Ret;
  }

  std::vector<Index> params;
  params.reserve(a->Params.size());
  for (std::size_t i = 0; i < a->Params.size(); ++i) {
    const ast::Param& p = a->Params[i];
    if (!untyped(p)) {
      OSK_TAKE(const Index t, needResolveType(p.Type, env));
      params.push_back(t);
    } else if (expected != nullptr && i < expParams.size()) {
      params.push_back(expParams[i]);
    } else {
      return failedStep();
    }
  }

  Index ret{};
  if (a->Return && !isUnderscore(a->Return.get()) && returnTypeHoles(a->Return).empty()) {
    OSK_TAKE(ret, needResolveType(a->Return, env));
  } else if (expected != nullptr) {
    ret = expRet;
  } else {
    OSK_TAKE(ret, resolveReturnType(a, env));
  }

  const Index fn = ctx->Pool.Intern(intern::FnType{ctx->Pool.SeqIntern(params), ret});
  const transform::ClosureInfo* info = ctx->Closure(a);
  if (info == nullptr) return done(fn);
  OSK_TAKE(const Index envType, closureEnvType(*info, env));
  return done(ctx->Pool.Intern(intern::ClosureType{fn, envType}));
}

Out<Index> Analyzer::closureEnvType(const transform::ClosureInfo& info, EnvID env) {
  if (info.Captures.empty()) return Index{};
  std::vector<intern::FieldEntry> fields;
  fields.reserve(info.Captures.size());
  for (const transform::Capture& c : info.Captures) {
    OSK_TAKE(const Index t, typeOfBindingSym(c.Sym, env));
    fields.push_back(intern::FieldEntry{c.Name, false, t});
  }
  intern::OriginKey origin;
  origin.Mode = intern::OriginStructural;
  origin.Structural = true;
  return ctx->Pool.Intern(intern::StructType{origin, std::move(fields)});
}

Out<Index> Analyzer::typeOfBindingSym(const transform::Symbol* sym, EnvID env) {
  if (sym == nullptr || sym->Decl == nullptr) return failedStep();
  if (auto* p = ast::As<ast::Param>(sym->Decl)) {
    if (!p->Type || isUnderscore(p->Type.get())) return inferredParamType(p, env);
    return needResolveType(p->Type, env);
  }
  if (auto* d = ast::As<ast::ValueDecl>(sym->Decl)) {
    if (d->Type && !isUnderscore(d->Type.get())) return needResolveType(d->Type, env);
    if (!d->Value) return failedStep();
    return needType(d->Value, env);
  }
  // Loop variables and pattern binders are captured with the type their name has inside the
  // closure.
  switch (sym->Decl->kind) {
    case ast::NodeKind::NamePattern:
      return matchBindingType(sym->Decl, env);
    case ast::NodeKind::Binding: {
      auto* b = static_cast<ast::Binding*>(sym->Decl);
      if (b->Type) return needResolveType(b->Type, env);
      return matchBindingType(b, env);
    }
    case ast::NodeKind::BindPattern:
      return bindPatternType(static_cast<ast::BindPattern*>(sym->Decl), env);
    default:
      return failedStep();
  }
}

// The Range struct.

Step Analyzer::rangeType(EnvID) {
  // A top-level declaration: its type is the same handle in every environment.
  if (ast::ValueDecl* r = ctx->WellKnown.Range) {
    if (auto* lit = ast::As<ast::StructExpr>(r->Value)) return resolveStructDecl(r, lit, emptyEnv);
  }
  recordDeclSetRead();
  for (ast::File* f : programFiles()) {
    for (const ast::Decl decl : f->Decls) {
      auto* d = ast::As<ast::ValueDecl>(decl);
      if (d == nullptr || d->Name != "Range") continue;
      if (auto* lit = ast::As<ast::StructExpr>(d->Value))
        return resolveStructDecl(d, lit, emptyEnv);
    }
  }
  return failedStep();
}

bool Analyzer::isRangeType(Index t) {
  if (t == Index{}) return false;
  if (const ast::ValueDecl* r = ctx->WellKnown.Range) {
    const auto* s = ctx->Pool.Get(t).As<intern::StructType>();
    return s != nullptr && s->Origin.Mode == intern::OriginDeclared && s->Origin.DeclSite == r;
  }
  return typeSourceName(t) == "Range";
}

// Binders narrowed against a union subject.

Out<BinderNarrowing> Analyzer::narrowBinderType(ast::Node* binder, ast::Type typeSyntax,
                                                EnvID env) {
  const auto info = matchBind.find(binder->NodeID());
  if (info == matchBind.end() || !info->second.subject || !typeSyntax)
    return Out<BinderNarrowing>::NotApplicable();
  OSK_TAKE(const Index subject, needType(info->second.subject, env));
  auto* name = ast::As<ast::Ident>(typeSyntax);
  const auto* u = ctx->Pool.Get(subject).As<intern::UnionType>();
  if (u == nullptr) {
    if (name != nullptr && name->Name == intern::Format(ctx->Pool, subject))
      return BinderNarrowing{subject, true};
    return Out<BinderNarrowing>::NotApplicable();
  }
  const SeqIndex members = u->Members;
  Index wanted{};
  if (name == nullptr) {
    OSK_TAKE(wanted, needResolveType(typeSyntax, env));
  }
  for (const Index m : ctx->Pool.SeqGet(members)) {
    if (name != nullptr ? intern::Format(ctx->Pool, m) == name->Name : m == wanted)
      return BinderNarrowing{m, true};
  }
  return Out<BinderNarrowing>::NotApplicable();
}

Out<Index> Analyzer::unionArmMember(SeqIndex members, ast::Pattern pat, EnvID env) {
  if (auto* n = ast::As<ast::NamePattern>(pat)) {
    for (const Index m : ctx->Pool.SeqGet(members)) {
      if (intern::Format(ctx->Pool, m) == n->Name) return m;
    }
    return Out<Index>::NotApplicable();
  }
  auto* t = ast::As<ast::TypePattern>(pat);
  if (t == nullptr || !t->Type) return Out<Index>::NotApplicable();
  // The arm waits for its pattern's type, so the narrowing does not depend on the order in
  // which the questions run; a type that does not resolve picks nothing.
  Out<Index> r = needResolveType(t->Type, env);
  if (!r.Ok()) {
    if (r.Step().Status == sched::StatusBlocked) return r.Up();
    return Out<Index>::NotApplicable();
  }
  for (const Index m : ctx->Pool.SeqGet(members)) {
    if (m == r.Value()) return m;
  }
  return Out<Index>::NotApplicable();
}

// The report of an uninferable `_`, once per identifier for the analyzer's life.

void Analyzer::emitInferHole(ast::Ident* hole, std::string_view contextWord) {
  if (hole == nullptr || !emittedInferHole.insert(hole->NodeID()).second) return;
  ctx->DiagAt(
      hole, transform::CannotInferType(transform::DiagBase{hole->Span}, std::string(contextWord)));
}

// Interface method signatures.

namespace {

// The first method of that name whose type is a function type.
const intern::FnType* interfaceMethodSig(const intern::Pool& pool, Index iface,
                                         std::string_view method, std::int64_t minParams) {
  const auto* i = pool.Get(iface).As<intern::InterfaceType>();
  if (i == nullptr) return nullptr;
  for (const intern::MethodEntry& m : i->Methods) {
    if (m.Name != method) continue;
    const auto* fn = pool.Get(m.Type).As<intern::FnType>();
    if (fn == nullptr) continue;
    if (static_cast<std::int64_t>(pool.SeqGet(fn->Params).size()) < minParams) continue;
    return fn;
  }
  return nullptr;
}

}  // namespace

std::optional<Index> Analyzer::interfaceMethodReturn(Index iface, std::string_view method) {
  const intern::FnType* fn = interfaceMethodSig(ctx->Pool, iface, method, 0);
  if (fn == nullptr) return std::nullopt;
  return fn->Ret;
}

std::optional<Index> Analyzer::interfaceMethodParam(Index iface, std::string_view method,
                                                    std::int64_t pos) {
  if (pos < 0) {
    (void)ctx->Pool.Get(iface);  // the handle is still checked
    return std::nullopt;
  }
  const intern::FnType* fn = interfaceMethodSig(ctx->Pool, iface, method, pos + 1);
  if (fn == nullptr) return std::nullopt;
  return ctx->Pool.SeqGet(fn->Params)[static_cast<std::size_t>(pos)];
}

}  // namespace osk::solver
