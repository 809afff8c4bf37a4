// Call typing: calls of every callee form (conversions, free functions, methods, variant
// constructors, computed names, function-valued fields and C functions). A call's type always
// comes from its callee; arguments are typed only where a decision needs them.
#include <algorithm>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"

namespace osk::solver {

namespace {

bool isBlocked(const sched::Step& s) { return s.Status == sched::StatusBlocked; }

// The known type parameters of a method call, added to the bindings of its receiver.
void addBindings(Bindings& into, Bindings&& from) {
  for (auto& [name, t] : from) into.insert_or_assign(name, t);
}

// An argument of a runtime union parameter is judged after solving against the parameter's
// type under the call's explicit type arguments, while the call's instance takes the
// argument's own type there: that type is registered here, without waiting for it.
void demandUnionParamTypes(Analyzer& a, ast::ArrowExpr* arrow, ast::CallExpr* call, EnvID env) {
  const auto k = static_cast<std::size_t>(Analyzer::leadingKnownCount(arrow));
  if (k == 0 || call->Args.size() + k <= arrow->Params.size()) return;  // no explicit argument
  const auto isUnion = [](const ast::Param& p) {
    return !p.Known && p.Type && p.Type.kind() == ast::NodeKind::UnionType;
  };
  if (std::ranges::none_of(arrow->Params, isUnion)) return;
  Out<Bindings> explicitBinds = a.explicitKnownBindings(arrow, call, env);
  if (!explicitBinds.Ok() || explicitBinds.Value().empty()) return;
  const EnvID tail = a.internEnv(std::move(explicitBinds).Value());
  for (const ast::Param& p : arrow->Params) {
    if (isUnion(p)) (void)a.needResolveType(p.Type, tail);
  }
}

}  // namespace

Step Analyzer::typeOfCall(ast::CallExpr* call, EnvID env) {
  if (!call->Callee) return failedStep();
  if (ast::As<ast::ArrowExpr>(call->Callee) != nullptr) return typeOfFnValueCall(call->Callee, env);
  auto* id = ast::As<ast::Ident>(call->Callee);
  if (id == nullptr) return typeOfNonIdentCall(call, env);

  // A primitive name converts, whatever it is bound to and however many arguments it gets.
  if (const std::optional<intern::PrimKind> k = primKindByName(id->Name)) return done(prim(*k));
  if (call->Args.size() == 1) {
    Out<Index> v = needSpeculative(call->Callee, env);  // a type converts; anything else calls
    if (v.Ok() && v.Value() != Index{} && isTypeValue(v.Value())) return done(v.Value());
    if (!v.Ok() && isBlocked(v.Step())) return v.Step();
  }
  const transform::Symbol* sym = boundSymbol(id);
  if (sym != nullptr && sym->Kind == transform::SymIntrinsic)
    return typeOfIntrinsicCall(call, sym, env);
  ast::ValueDecl* decl = declForSym(sym);
  if (decl == nullptr) {
    if (sym != nullptr) return typeOfFnValueCall(call->Callee, env);
    // A bare variant of the expected enum type, with or without payload.
    Out<Index> variant = bareVariantType(id->Name, call, env, false);
    if (variant.Ok()) return done(variant.Value());
    if (variant.Applies() && isBlocked(variant.Step())) return variant.Step();
    return typeOfFnValueCall(call->Callee, env);
  }
  auto* own = ast::As<ast::ArrowExpr>(decl->Value);
  if (own == nullptr) return typeOfFnValueCall(call->Callee, env);

  // A free function: overloads of the name are chosen by arity, then by argument types.
  ast::ArrowExpr* arrow = own;
  const std::span<const ast::Expr> args(call->Args.begin(), call->Args.size());
  const std::string_view fnName = freeFnNameOf(id, sym);
  if (freeFnNameOverloaded(fnName)) {
    const auto& cands = freeFnCandidates(fnName, static_cast<std::int64_t>(args.size()));
    if (cands.size() == 1) {
      arrow = cands.front();
    } else if (cands.size() > 1) {
      Out<ast::ArrowExpr*> chosen = selectOverload(cands, args, env, call->Span, fnName, call);
      if (chosen.Ok() && chosen.Value() != nullptr) {
        arrow = chosen.Value();
      } else if (!chosen.Ok() && isBlocked(chosen.Step())) {
        return chosen.Step();
      }
      // A failed choice has said why; the call is typed with the declaration's own arrow.
    }
  }
  OSK_TAKE(Bindings known, bindFreeFnKnownParams(arrow, call, env));
  demandUnionParamTypes(*this, arrow, call, env);
  OSK_TAKE(const Index ret, resolveReturnType(arrow, internEnv(std::move(known))));
  return done(ret);
}

Step Analyzer::typeOfNonIdentCall(ast::CallExpr* call, EnvID env) {
  ast::Node* callee = call->Callee.get();
  switch (callee->kind) {
    case ast::NodeKind::ArrayType:
    case ast::NodeKind::TupleType:
    case ast::NodeKind::CPointerType:
    case ast::NodeKind::OptionalType:
    case ast::NodeKind::PointerType:
    case ast::NodeKind::ArrayPointerType: {
      // A conversion written with type syntax.
      OSK_TAKE(const Index t, needResolveType(ast::Type::Of(callee), env));
      if (t != Index{} && ctx->Pool.Get(t).Is<intern::CPointerType>() && call->Args.size() == 1) {
        if (std::optional<Step> stop = recordCPtrOptionalOut(call, t, env)) return *stop;
      }
      return done(t);
    }
    case ast::NodeKind::CallExpr: {
      auto* ctor = static_cast<ast::CallExpr*>(callee);
      auto* ctorName = ast::As<ast::Ident>(ctor->Callee);
      if (ctorName == nullptr || !isTypeCtorCall(ctorName)) break;
      // A conversion to an instance of a generic type constructor.
      OSK_TAKE(const Index t, needResolveType(ast::Type::Of(callee), env));
      if (isWellKnownOptional(t) && call->Args.size() == 1) {
        if (std::optional<Step> stop = recordOptionalInCast(call, t, env)) return *stop;
      }
      return done(t);
    }
    case ast::NodeKind::ComputedName:
      return typeOfDynCall(call, static_cast<ast::ComputedName*>(callee), env);
    case ast::NodeKind::FieldExpr:
      break;
    default:
      return typeOfGeneralCalleeCall(call, env);
  }
  auto* f = ast::As<ast::FieldExpr>(callee);
  if (f == nullptr) return typeOfGeneralCalleeCall(call, env);  // a call result called again

  // A member of the C namespace.
  if (Out<Index> c = cCallType(call, f, env); c.Ok()) {
    return done(c.Value());
  } else if (c.Applies() && isBlocked(c.Step())) {
    return c.Step();
  }
  // A variant constructor named through its enum type.
  if (f->Subject) {
    Out<Index> e = tryEnumType(f->Subject, env);
    if (e.Applies()) {
      OSK_TAKE(const Index t, std::move(e));
      return done(t);
    }
  }
  // A field that holds a function value.
  {
    Out<Index> ft = needType(ast::Expr(f), env);
    if (ft.Ok() && fnSigOf(ft.Value()) != nullptr) return typeOfFnValueCall(ast::Expr(f), env);
    if (!ft.Ok() && isBlocked(ft.Step())) return ft.Step();
  }
  // A method.
  OSK_TAKE(const ReceiverDispatch recv, dispatchReceiver(f->Subject, env));
  const std::span<const ast::Expr> args(call->Args.begin(), call->Args.size());
  Out<ast::ArrowExpr*> method = dispatchMethod(f, recv.type, f->Name, args, env, recv.kind);
  if (method.Ok() && method.Value() != nullptr) {
    ast::ArrowExpr* arrow = method.Value();
    if (!arrow->Return) return failedStep();
    Bindings b = methodReceiverBindings(arrow, recv.type).value_or(Bindings{});
    OSK_TAKE(Bindings known, bindFreeFnKnownParams(arrow, call, env));
    addBindings(b, std::move(known));
    OSK_TAKE(const Index ret, resolveReturnType(arrow, internEnv(std::move(b))));
    return done(ret);
  }
  // No method (or the dispatch did not finish): an interface's method signature, else the
  // member-wise dispatch of a union receiver.
  if (recv.type != Index{} && ctx->Pool.Get(recv.type).Is<intern::InterfaceType>()) {
    OSK_TAKE(std::monostate content, needContent(recv.type));
    (void)content;
    if (const std::optional<Index> r = interfaceMethodReturn(recv.type, f->Name)) return done(*r);
  }
  Out<UnionDispatch> u = dispatchUnionMethod(f, call, recv.type, env, recv.kind);
  if (u.Ok()) return done(u.Value().result);
  if (u.Applies() && isBlocked(u.Step())) return u.Step();
  return method.Ok() ? failedStep() : method.Step();
}

Step Analyzer::typeOfDynCall(ast::CallExpr* call, ast::ComputedName* callee, EnvID env) {
  if (!callee->Operand) return failedStep();
  OSK_TAKE(const Index name, need(callee->Operand, env));
  const auto* text = ctx->Pool.Get(name).As<intern::StringValue>();
  if (text == nullptr) return failedStep();
  const auto scopeIt = ctx->Symbols.ScopeAt.find(callee);
  if (scopeIt == ctx->Symbols.ScopeAt.end() || scopeIt->second == nullptr) return failedStep();
  const transform::Symbol* sym = scopeIt->second->Lookup(text->V);
  if (sym == nullptr) return failedStep();
  auto* decl = ast::As<ast::ValueDecl>(sym->Decl);
  if (decl == nullptr || decl->Kind != ast::DeclType) return failedStep();
  recordFileInput(decl);
  // Only a function that needs no instance: no receiver, no known parameter, no runtime
  // parameter of a union type beyond literals.
  auto* arrow = ast::As<ast::ArrowExpr>(decl->Value);
  if (arrow == nullptr || arrow->Receiver != nullptr || leadingKnownCount(arrow) > 0 ||
      hasUnionRuntimeParam(arrow))
    return failedStep();
  ctx->DynCallee[call] = decl;
  if (!arrow->Return) return done(unit());
  OSK_TAKE(const Index ret, needResolveType(arrow->Return, emptyEnv));
  return done(ret);
}

}  // namespace osk::solver
