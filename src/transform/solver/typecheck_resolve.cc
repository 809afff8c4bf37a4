// Type syntax resolution: the interned type that type syntax denotes. Names, qualified names
// and calls in type position are evaluated as compile-time values that must be types. Nominal
// types are interned before their contents, which content computations fill in later, so a
// type that refers to itself resolves to one handle.
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/tasks_impl.h"

namespace osk::solver {

namespace {

// The declaration a struct, enum, interface or error literal is the value of, when it is a
// type declaration (the literal is nominal); nullptr in every other position (structural).
ast::ValueDecl* namedTypeDeclOf(const Analyzer& a, const ast::Node* lit) {
  const ParentLink* link = a.parentOf(lit->NodeID());
  if (link == nullptr || link->role != roleDeclValue) return nullptr;
  auto* d = ast::As<ast::ValueDecl>(link->parent);
  return d != nullptr && d->Kind == ast::DeclType ? d : nullptr;
}

// An identifier whose symbol is declared by a binding initialised with a typeof expression:
// that typeof, else nullptr.
ast::TypeOfExpr* typeofBindingInit(const Analyzer& a, ast::Expr e) {
  auto* id = ast::As<ast::Ident>(e);
  if (id == nullptr) return nullptr;
  const transform::Symbol* sym = a.boundSymbol(id);
  if (sym == nullptr) return nullptr;
  auto* d = ast::As<ast::ValueDecl>(sym->Decl);
  return d != nullptr ? ast::As<ast::TypeOfExpr>(d->Value) : nullptr;
}

bool isSingletonTypeValue(const intern::Value& v) {
  return v.Is<intern::IntValue>() || v.Is<intern::StringValue>() || v.Is<intern::BoolValue>() ||
         v.Is<intern::FloatValue>();
}

}  // namespace

Out<Index> Analyzer::needResolveType(ast::Type t, EnvID env) {
  const Key k{KindResolvedType, questionNode(t.get(), "needResolveType"), {}, env};
  if (sched::Answer a; env == emptyEnv && scannedAnswer(KindResolvedType, k.Node, a))
    return indexOf(a);
  const sched::KeyID id = touchKey(k);
  if (sol->PoisonedID(id)) return failedStep();
  // No special treatment of a propagated key.
  if (const std::optional<sched::Answer> r = sol->ResultOf(id)) return indexOf(*r);
  const sched::KeyID q = keepID(k, sol->Emplace<ResolveTypeTask>(id, t, env));
  if (!resumeInside(*this, q)) return up(Step::Blocked(q));
  // Finished: with an answer, or failed.
  if (const std::optional<sched::Answer> r = sol->ResultOf(q)) return indexOf(*r);
  return failedStep();
}

Step Analyzer::solveResolveType(ast::Type t, EnvID env) {
  if (!t) return failedStep();
  ast::Node* n = t.get();
  intern::Pool& pool = ctx->Pool;
  switch (n->kind) {
    case ast::NodeKind::Ident:
    case ast::NodeKind::FieldExpr:
    case ast::NodeKind::CallExpr:
      return evalAsType(ast::Expr::Of(n), env);
    case ast::NodeKind::PointerType: {
      auto* p = static_cast<ast::PointerType*>(n);
      return resolveElem(p->Element, env, [c = p->Const](Index el) -> intern::Value {
        return intern::PointerType{el, c};
      });
    }
    case ast::NodeKind::ArrayPointerType: {
      auto* p = static_cast<ast::ArrayPointerType*>(n);
      return resolveElem(p->Element, env, [c = p->Const](Index el) -> intern::Value {
        return intern::ArrayPointerType{el, c};
      });
    }
    case ast::NodeKind::CPointerType:
      return resolveElem(static_cast<ast::CPointerType*>(n)->Element, env,
                         [](Index el) -> intern::Value { return intern::CPointerType{el}; });
    case ast::NodeKind::ArrayType: {
      auto* a = static_cast<ast::ArrayType*>(n);
      if (!a->Element) return failedStep();
      OSK_TAKE(const Index elem, needResolveType(a->Element, env));
      if (!a->Length) return done(pool.Intern(intern::ArrayType{-1, elem, {}}));
      Out<Index> len = need(a->Length, env);
      if (!len.Ok() && len.Step().Status == sched::StatusBlocked) return len.Step();
      if (len.Ok()) {
        if (const std::optional<std::int64_t> v = intValue(len.Value()))
          return done(pool.Intern(intern::ArrayType{*v, elem, {}}));
      }
      // No compile-time length: a run-time length array, one type per length syntax.
      return done(pool.Intern(intern::ArrayType{-1, elem, a->Length}));
    }
    case ast::NodeKind::TupleType: {
      std::vector<Index> elems;
      for (ast::Type el : static_cast<ast::TupleType*>(n)->Elems) {
        if (!el) return failedStep();
        OSK_TAKE(const Index et, needResolveType(el, env));
        elems.push_back(et);
      }
      return done(pool.Intern(intern::TupleType{pool.SeqIntern(elems)}));
    }
    case ast::NodeKind::UnionType: {
      std::vector<Index> members;  // as written: not flattened, deduplicated or reordered
      for (ast::Type m : static_cast<ast::UnionType*>(n)->Members) {
        if (!m) return failedStep();
        OSK_TAKE(const Index mt, needResolveType(m, env));
        members.push_back(mt);
      }
      return done(pool.Intern(intern::UnionType{pool.SeqIntern(members)}));
    }
    case ast::NodeKind::FnTypeExpr: {
      auto* f = static_cast<ast::FnTypeExpr*>(n);
      OSK_TAKE(const Index fn, resolveFnType(f->Params.span(), f->Return, env));
      return done(fn);
    }
    case ast::NodeKind::TypeOfExpr: {
      auto* to = static_cast<ast::TypeOfExpr*>(n);
      if (!to->Operand) return failedStep();
      return needTypeStep(to->Operand, env);
    }
    case ast::NodeKind::CTwinType: {
      auto* tw = static_cast<ast::CTwinType*>(n);
      if (!tw->Operand) return failedStep();
      OSK_TAKE(const Index operand, needResolveType(tw->Operand, env));
      return resolveCTwin(tw, operand);
    }
    case ast::NodeKind::IntLit:
    case ast::NodeKind::StringLit:
    case ast::NodeKind::CharLit:
    case ast::NodeKind::BoolLit: {
      // A literal in type position is the singleton type of its value.
      const Out<Index> value = need(ast::Expr::Of(n), env);
      markTail(value, n, env, TailRule::Value);
      OSK_TAKE(const Index v, value);
      return done(v);
    }
    case ast::NodeKind::RangeExpr: {
      auto* r = static_cast<ast::RangeExpr*>(n);
      auto* lo = ast::As<ast::IntLit>(r->LHS);
      auto* hi = ast::As<ast::IntLit>(r->RHS);
      if (lo == nullptr || hi == nullptr) return failedStep();
      const Step rt = rangeType(env);
      if (rt.Status != sched::StatusDone) return rt;
      const auto l = token::ParseIntLit(lo->Value);
      const auto h = token::ParseIntLit(hi->Value);
      if (!l || !h) return failedStep();
      const Index i32t = i32();
      const Index incl = pool.Intern(intern::BoolValue{r->Inclusive});
      const Index lv = intVal(*l, i32t);
      const Index hv = intVal(*h, i32t);
      return done(
          pool.Intern(intern::StructValue{indexOf(rt.Result), pool.SeqIntern({lv, hv, incl})}));
    }
    case ast::NodeKind::StructExpr: {
      auto* lit = static_cast<ast::StructExpr*>(n);
      if (ast::ValueDecl* d = namedTypeDeclOf(*this, lit)) return resolveStructDecl(d, lit, env);
      std::vector<intern::FieldEntry> fields;
      fields.reserve(lit->Fields.size());
      for (ast::Field& f : lit->Fields) {
        if (!f.Type) return failedStep();
        OSK_TAKE(const Index ft, needResolveType(f.Type, env));
        fields.push_back(intern::FieldEntry{std::string(f.Name), f.Public, ft});
      }
      intern::OriginKey origin;
      origin.Mode = intern::OriginStructural;
      origin.Structural = true;
      const Index st = pool.Intern(intern::StructType{origin, std::move(fields)});
      // Defaults are not part of a structural type's identity: the literal resolved last wins.
      for (ast::Field& f : lit->Fields) {
        if (f.Default) ctx->FieldDefaults[st][std::string(f.Name)] = f.Default;
      }
      return done(st);
    }
    case ast::NodeKind::EnumExpr: {
      auto* lit = static_cast<ast::EnumExpr*>(n);
      if (ast::ValueDecl* d = namedTypeDeclOf(*this, lit)) return resolveEnumDecl(d, lit, env);
      std::vector<intern::VariantEntry> variants;
      variants.reserve(lit->Variants.size());
      for (ast::Variant& v : lit->Variants) {
        intern::VariantEntry entry{std::string(v.Name), {}};
        for (ast::Type p : v.Payload) {
          if (!p) return failedStep();
          OSK_TAKE(const Index pt, needResolveType(p, env));
          entry.Payload.push_back(pt);
        }
        variants.push_back(std::move(entry));
      }
      intern::OriginKey origin;
      origin.Mode = intern::OriginStructural;
      origin.Structural = true;
      return done(pool.Intern(intern::EnumType{origin, std::move(variants)}));
    }
    case ast::NodeKind::InterfaceExpr: {
      auto* lit = static_cast<ast::InterfaceExpr*>(n);
      if (ast::ValueDecl* d = namedTypeDeclOf(*this, lit)) return resolveInterfaceDecl(d, lit, env);
      intern::OriginKey origin;
      origin.Mode = intern::OriginStructural;
      origin.Structural = true;
      return internInterface(lit, origin, env);
    }
    case ast::NodeKind::ErrorExpr: {
      auto* lit = static_cast<ast::ErrorExpr*>(n);
      if (ast::ValueDecl* d = namedTypeDeclOf(*this, lit)) return resolveErrorDecl(d, lit, env);
      return failedStep();
    }
    default:
      // OptionalType and ErrorUnionType (rewritten into calls before solving when they can
      // be), KnownExpr, ComputedName, BadType.
      return failedStep();
  }
}

Step Analyzer::evalAsType(ast::Expr e, EnvID env) {
  // A field of a struct literal denotes a type only when the field holds one; otherwise the
  // literal is not evaluated for nothing: building it may wait on a field default that builds
  // the same struct again.
  if (auto* fe = ast::As<ast::FieldExpr>(e);
      fe != nullptr && ast::As<ast::StructLit>(fe->Subject)) {
    OSK_TAKE(const Index ft, needType(e, env));
    if (ft != prim(intern::PrimType)) return failedStep();
  }
  const Out<Index> v = need(e, env);
  markTail(v, e.get(), env, TailRule::AsType);
  return evalAsTypeWith(e, env, v);
}

Step Analyzer::evalAsTypeWith(ast::Expr e, EnvID env, const Out<Index>& v) {
  if (v.Ok()) {
    const Index val = v.Value();
    if (!isTypeValue(val) && !isSingletonTypeValue(ctx->Pool.Get(val))) return failedStep();
    if (ast::TypeOfExpr* to = typeofBindingInit(*this, e); to != nullptr && to->Operand)
      return needTypeStep(to->Operand, env);
    return done(val);
  }
  if (v.Step().Status == sched::StatusBlocked) return v.Step();
  // A name declared as the type of an expression denotes that expression's type even when the
  // expression has no compile-time value.
  if (ast::TypeOfExpr* to = typeofBindingInit(*this, e); to != nullptr && to->Operand)
    return needTypeStep(to->Operand, env);
  return v.Step();
}

Step Analyzer::needTypeStep(ast::Expr e, EnvID env) {
  OSK_TAKE(const Index t, needType(e, env));
  return done(t);
}

Step Analyzer::resolveElem(ast::Type elem, EnvID env,
                           const std::function<intern::Value(Index)>& build) {
  if (!elem) return failedStep();
  OSK_TAKE(const Index el, needResolveType(elem, env));
  return done(ctx->Pool.Intern(build(el)));
}

Out<Index> Analyzer::resolveFnType(std::span<ast::Param> params, ast::Type ret, EnvID env) {
  std::vector<Index> ps;
  ps.reserve(params.size());
  for (ast::Param& p : params) {
    if (!p.Type) return failedStep();
    OSK_TAKE(const Index pt, needResolveType(p.Type, env));
    ps.push_back(pt);
  }
  Index r = unit();
  if (ret) {
    OSK_TAKE(r, needResolveType(ret, env));
  }
  return ctx->Pool.Intern(intern::FnType{ctx->Pool.SeqIntern(ps), r});
}

Step Analyzer::internInterface(ast::InterfaceExpr* lit, const intern::OriginKey& origin,
                               EnvID env) {
  std::vector<intern::MethodEntry> methods;
  methods.reserve(lit->Methods.size());
  for (ast::InterfaceMethod& m : lit->Methods) {
    OSK_TAKE(const Index fn, resolveFnType(m.Params.span(), m.Return, env));
    methods.push_back(intern::MethodEntry{std::string(m.Name), fn});
  }
  return done(ctx->Pool.Intern(intern::InterfaceType{origin, std::move(methods)}));
}

// Nominal declarations: interned by the declaration alone, with the contents deferred, so the
// same declaration gives one handle in every environment and a self-reference never loops.

namespace {
intern::OriginKey declared(ast::ValueDecl* d) {
  intern::OriginKey o;
  o.Mode = intern::OriginDeclared;
  o.DeclSite = d;
  return o;
}
}  // namespace

Step Analyzer::resolveStructDecl(ast::ValueDecl* d, ast::StructExpr* lit, EnvID env) {
  const Index t = ctx->Pool.Intern(intern::StructType{declared(d), {}});
  deferStructContent(t, lit->Fields.span(), env);
  return done(t);
}

Step Analyzer::resolveEnumDecl(ast::ValueDecl* d, ast::EnumExpr* lit, EnvID env) {
  const Index t = ctx->Pool.Intern(intern::EnumType{declared(d), {}});
  deferEnumContent(t, lit->Variants.span(), env);
  return done(t);
}

Step Analyzer::resolveErrorDecl(ast::ValueDecl* d, ast::ErrorExpr* lit, EnvID env) {
  const Index t = ctx->Pool.Intern(intern::EnumType{declared(d), {}});
  deferEnumContent(t, lit->Members.span(), env);  // the messages are not read here
  return done(t);
}

Step Analyzer::resolveInterfaceDecl(ast::ValueDecl* d, ast::InterfaceExpr* lit, EnvID env) {
  const Index t = ctx->Pool.Intern(intern::InterfaceType{declared(d), {}});
  deferInterfaceContent(t, lit->Methods.span(), env);
  return done(t);
}

}  // namespace osk::solver
