// Compile-time calls and closures: calls of functions, methods, closures, enum variants and
// generic type constructors, evaluated at compile time. A call binds its parameters into a fresh
// environment and demands the callee's body there, so equal calls share one memoised key.
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/exec_impl.h"

namespace osk::solver {

namespace {

// The value declaration's function literal, or nullptr.
ast::ArrowExpr* arrowOf(const ast::ValueDecl* d) {
  return d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
}

// Compares the written name only, with no symbol lookup. A null or non-identifier type gives
// false.
bool isMetaTypeIdent(ast::Type t) {
  const auto* id = ast::As<ast::Ident>(t);
  return id != nullptr && id->Name == "type";
}

}  // namespace

// A field callee is tried as an enum variant first, because `E.V(x)` and `value.method(x)` have
// the same syntax. Only a subject that names no enum goes on to method dispatch.
Step Analyzer::solveCall(ast::CallExpr* call, EnvID env) {
  if (auto* f = ast::As<ast::FieldExpr>(call->Callee)) {
    const Out<Index> enumType = tryEnumType(f->Subject, env);
    if (!enumType.Applies()) return solveMethodCall(call, f, env);
    // The subject is an enum here but its type did not resolve. That step is passed up instead of
    // falling back to a method call.
    if (!enumType.Ok()) return enumType.Up();
    return makeEnumValue(enumType.Value(), f->Name, call->Args.span(), env);
  }
  if (auto* id = ast::As<ast::Ident>(call->Callee)) return solveFreeCall(call, id, env);
  return failedStep();  // a call result, an index expression, a function literal
}

// Decides from the declaration's syntax and demands the type only once that syntax shows an enum,
// so an ordinary method receiver costs no type demand here.
Out<Index> Analyzer::tryEnumType(ast::Expr e, EnvID env) {
  if (auto* id = ast::As<ast::Ident>(e)) {
    const ast::ValueDecl* d = declOf(id);
    if (d == nullptr || (ast::As<ast::EnumExpr>(d->Value) == nullptr &&
                         ast::As<ast::ErrorExpr>(d->Value) == nullptr)) {
      return Out<Index>::NotApplicable();
    }
    return needResolveType(ast::Type(id), env);
  }
  if (auto* call = ast::As<ast::CallExpr>(e)) {
    auto* callee = ast::As<ast::Ident>(call->Callee);
    const ast::ArrowExpr* arrow = callee == nullptr ? nullptr : arrowOf(declOf(callee));
    // A generic constructor counts when its body yields an enum: with `F` declared as such a
    // function, `F(A).V(x)` has the subject `F(A)`, a call, and resolves to that instance.
    if (arrow == nullptr || !arrow->Body ||
        ast::As<ast::EnumExpr>(peekTypeBody(arrow->Body)) == nullptr) {
      return Out<Index>::NotApplicable();
    }
    return needResolveType(ast::Type(call), env);  // the instance
  }
  return Out<Index>::NotApplicable();
}

Step Analyzer::makeEnumValue(Index enumType, std::string_view variant,
                             std::span<const ast::Expr> args, EnvID env) {
  // The variants are read below, so the type's content has to be settled first.
  if (Settled c = needContent(enumType); !c.Ok()) return c.Up();
  const auto* e = valueAs<intern::EnumType>(ctx->Pool, enumType);
  const int pos = variantIndex(enumType, variant);
  // The order of the tests matters: a negative position must be caught before it is cast to an
  // unsigned index. The argument count must match exactly, so a variant with two payload types
  // given one argument fails.
  if (e == nullptr || pos < 0 ||
      e->Variants[static_cast<std::size_t>(pos)].Payload.size() != args.size()) {
    return failedStep();
  }
  std::vector<Index> payload;
  payload.reserve(args.size());
  for (ast::Expr arg : args) {
    OSK_TAKE(const Index v, needPresent(*this, arg, env));
    payload.push_back(v);
  }
  return done(ctx->Pool.Intern(intern::EnumValue{enumType, pos, ctx->Pool.SeqIntern(payload)}));
}

namespace {

// Either sign is enough: a return type written `type`, or a body in which peekTypeBody finds a
// type. A function without a body is never a constructor.
bool isTypeCtor(const ast::ArrowExpr* arrow) {
  if (arrow == nullptr || !arrow->Body) return false;
  return isMetaTypeIdent(arrow->Return) || Analyzer::peekTypeBody(arrow->Body);
}

}  // namespace

bool Analyzer::isTypeCtorCall(const ast::Ident* callee) {
  return isTypeCtor(arrowOf(declOf(callee)));
}

Step Analyzer::solveFreeCall(ast::CallExpr* call, ast::Ident* callee, EnvID env) {
  // The callee's symbol, looked up once for both uses below.
  const transform::Symbol* sym = boundSymbol(callee);
  // Type constructors leave before overload dispatch, so their call is resolved as a type and not
  // run as a function body.
  if (isTypeCtor(arrowOf(declForSym(sym)))) return resolveGenericTypeCall(call, env);
  const std::span<const ast::Expr> args = call->Args.span();
  const Out<ast::ArrowExpr*> picked =
      dispatchFreeFn(call, freeFnNameOf(callee, sym), args, env, call->Span);
  // Three outcomes are kept apart: not applicable falls through to the symbol's own declaration,
  // an unsettled pick is passed up, and a null pick fails the call without trying the later
  // routes.
  if (picked.Applies()) {
    if (!picked.Ok()) return picked.Up();
    if (picked.Value() == nullptr) return failedStep();
    return invokeWithArgs(picked.Value(), args, env, true);
  }
  // The symbol's own declaration; a name bound by an import is reached as a value below, and
  // so is a frame's function literal, which is called as the closure it makes.
  if (sym != nullptr && !namesFrameClosure(sym)) {
    if (auto* arrow = arrowOf(ast::As<ast::ValueDecl>(sym->Decl))) {
      return invokeWithArgs(arrow, args, env, true);
    }
  }
  // Last route: the callee is evaluated like any other expression, and the kind of value it gives
  // decides how it is called.
  OSK_TAKE(const Index fn, needPresent(*this, ast::Expr(callee), env));
  if (valueAs<intern::ClosureValue>(ctx->Pool, fn) != nullptr) return invokeClosure(fn, args, env);
  if (const auto* f = valueAs<intern::FnValue>(ctx->Pool, fn)) {
    // With bindTypes false, every argument is evaluated as a value, even one that fills a type
    // parameter.
    if (auto* arrow = arrowOf(f->Decl)) return invokeWithArgs(arrow, args, env, false);
  }
  return failedStep();
}

Step Analyzer::invokeWithArgs(ast::ArrowExpr* arrow, std::span<const ast::Expr> args, EnvID env,
                              bool bindTypes) {
  // The count must match exactly here, whereas the loops in solveMethodCall and invokeClosure stop
  // at the shorter list.
  if (args.size() != arrow->Params.size()) return failedStep();
  Bindings binds;
  for (std::size_t i = 0; i < args.size(); ++i) {
    ast::Param* p = &arrow->Params[i];
    // Arguments are evaluated in the caller's environment; the callee's body later sees only the
    // bindings collected here.
    OSK_TAKE(const Index v,
             bindTypes ? bindArg(p, args[i], env) : needPresent(*this, args[i], env));
    binds.insert_or_assign(std::string(p->Name), v);  // of two equal names the later wins
  }
  OSK_TAKE(const Index result, invokeArrow(arrow, binds));
  return done(result);
}

// An argument for a type parameter is read as type syntax and resolved; any other is evaluated as
// a value.
Out<Index> Analyzer::bindArg(ast::Param* param, ast::Expr arg, EnvID env) {
  if (isTypeParam(*param)) {
    const ast::Type t = ast::Type::Of(arg.get());
    if (!t) return failedStep();  // a tuple or operator expression is no type syntax
    return needResolveType(t, env);
  }
  return needPresent(*this, arg, env);
}

Out<Index> Analyzer::invokeArrow(ast::ArrowExpr* arrow, const Bindings& binds) {
  if (!arrow->Body) return failedStep();
  // The environment is built from the bindings alone, so anything the body needs from outside,
  // such as captures, must already be among them.
  return needPresent(*this, arrow->Body, internEnv(binds));
}

Step Analyzer::solveMethodCall(ast::CallExpr* call, ast::FieldExpr* callee, EnvID env) {
  OSK_TAKE(const Index subject, needPresent(*this, callee->Subject, env));
  Index recv{};
  CallKind kind = callStatic;
  // A subject that is a type makes a static call with that type as receiver. An empty index also
  // takes the else branch and then fails the receiver test below.
  if (subject != Index{} && !isTypeValue(subject)) {
    kind = callInstance;
    recv = typeOfValue(subject);  // none for strings, sequences, functions and closures
  } else {
    recv = subject;
  }
  if (recv == Index{}) return failedStep();
  const std::span<const ast::Expr> args = call->Args.span();
  OSK_TAKE(ast::ArrowExpr * method, dispatchMethod(callee, recv, callee->Name, args, env, kind));
  if (method == nullptr) return failedStep();
  // Bindings are added in order: the receiver type's own, then the receiver name, then the
  // parameters. On equal names the later one wins.
  Bindings binds = methodReceiverBindings(method, recv).value_or(Bindings{});
  // The receiver binds to the subject's value; in a static call, to the type.
  if (method->Receiver != nullptr)
    binds.insert_or_assign(std::string(method->Receiver->Name), subject);
  for (std::size_t i = 0; i < args.size() && i < method->Params.size(); ++i) {
    OSK_TAKE(const Index v, needPresent(*this, args[i], env));
    binds.insert_or_assign(std::string(method->Params[i].Name), v);
  }
  OSK_TAKE(const Index result, invokeArrow(method, binds));
  return done(result);
}

// Closures.

bool Analyzer::namesFrameClosure(const transform::Symbol* sym) {
  if (sym == nullptr) return false;
  // A local counts without a look at its value, so solveFreeCall evaluates it and does not call a
  // declaration directly.
  if (sym->Kind == transform::SymLocal) return true;
  // A function declared in a body; those of a file's top level make no closure.
  auto* arrow =
      sym->Kind == transform::SymDecl ? arrowOf(ast::As<ast::ValueDecl>(sym->Decl)) : nullptr;
  return arrow != nullptr && ctx->Closure(arrow) != nullptr;
}

// buildClosureValue stores the values in this order without their names, and invokeClosure calls
// this again to pair them up, so the order must be the same for both.
std::vector<std::string> Analyzer::closureKnownNames(ast::ArrowExpr* arrow) {
  const transform::ClosureInfo* info = ctx->Closure(arrow);
  if (info == nullptr) return {};
  auto* owner = ast::As<ast::ValueDecl>(info->Owner);
  ast::ArrowExpr* enclosing = arrowOf(owner);
  // A literal that is its owner's own value has no enclosing function to take known names from.
  if (enclosing == nullptr || enclosing == arrow) return {};
  return referencedEnclosingKnownNames(arrow, enclosing);
}

Step Analyzer::buildClosureValue(ast::ArrowExpr* arrow, EnvID env) {
  auto valuesOf = [&](const auto& names, auto nameOf) -> std::optional<std::vector<Index>> {
    std::vector<Index> out;
    out.reserve(names.size());
    for (const auto& n : names) {
      const std::optional<Index> v = envLookup(env, nameOf(n));
      // One name without a binding fails the whole closure; no partial list is stored.
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    return out;
  };
  const auto knowns = valuesOf(closureKnownNames(arrow),
                               [](const std::string& n) -> std::string_view { return n; });
  if (!knowns) return failedStep();
  std::vector<Index> captured;
  if (const transform::ClosureInfo* info = ctx->Closure(arrow)) {
    const auto vals = valuesOf(
        info->Captures, [](const transform::Capture& c) -> std::string_view { return c.Name; });
    if (!vals) return failedStep();
    captured = *vals;
  }
  intern::Pool& pool = ctx->Pool;
  // Only values are stored, by position: captures `a` and `b` holding 3 and 4 become the sequence
  // (3, 4), and invokeClosure binds entry 0 to `a` and entry 1 to `b`.
  return done(
      pool.Intern(intern::ClosureValue{arrow, pool.SeqIntern(captured), pool.SeqIntern(*knowns)}));
}

Step Analyzer::invokeClosure(Index closure, std::span<const ast::Expr> args, EnvID env) {
  const auto* cv = valueAs<intern::ClosureValue>(ctx->Pool, closure);
  if (cv == nullptr) return failedStep();
  ast::ArrowExpr* arrow = cv->Arrow;
  Bindings binds;
  if (const transform::ClosureInfo* info = ctx->Closure(arrow)) {
    const auto vals = ctx->Pool.SeqGet(cv->Env);
    // Pairs each stored value with the capture at the same position, as buildClosureValue laid
    // them out.
    for (std::size_t i = 0; i < info->Captures.size() && i < vals.size(); ++i) {
      binds.insert_or_assign(info->Captures[i].Name, vals[i]);
    }
  }
  const std::vector<std::string> knownNames = closureKnownNames(arrow);
  const auto knowns = ctx->Pool.SeqGet(cv->Knowns);
  for (std::size_t i = 0; i < knownNames.size() && i < knowns.size(); ++i) {
    binds.insert_or_assign(knownNames[i], knowns[i]);  // a known name overrides a capture
  }
  // Extra arguments are not evaluated; parameters without one stay unbound.
  for (std::size_t i = 0; i < args.size() && i < arrow->Params.size(); ++i) {
    OSK_TAKE(const Index v, needPresent(*this, args[i], env));
    // Parameters are bound last, so one that shares its name with a capture or known name hides it
    // in the body.
    binds.insert_or_assign(std::string(arrow->Params[i].Name), v);
  }
  OSK_TAKE(const Index result, invokeArrow(arrow, binds));
  return done(result);
}

}  // namespace osk::solver
