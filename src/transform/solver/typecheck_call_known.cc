// Known-parameter binding: compile-time parameters bound from explicit arguments or inferred
// from the runtime arguments' types.
//
// With n parameters, m arguments and k leading known parameters, the first m - (n - k)
// arguments are explicit known arguments, and the runtime arguments align with the parameters
// from the end.
#include <algorithm>
#include <string>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

struct Alignment {
  std::int64_t params = 0;
  std::int64_t args = 0;
  std::int64_t known = 0;
  std::int64_t explicitKnown = 0;  // may be negative: no explicit known argument

  Alignment(const ast::ArrowExpr* arrow, const ast::CallExpr* call)
      : params(static_cast<std::int64_t>(arrow->Params.size())),
        args(static_cast<std::int64_t>(call->Args.size())),
        known(Analyzer::leadingKnownCount(arrow)),
        explicitKnown(args - (params - known)) {}

  // The argument of the runtime parameter at p, or -1.
  std::int64_t runtimeArg(std::int64_t p) const {
    const std::int64_t a = p - (params - args);
    return a >= 0 && a < args ? a : -1;
  }
};

// Whether an explicit type argument binds; a pending demand is handed back.
enum class Explicit : std::uint8_t { Bound, NotAType };

// Rule 1 of the binding: an explicit argument for a type parameter, as type syntax resolved in
// env, else as a compile-time value that must be a type. A resolution that does not succeed
// and a blocked value end the operation; any other outcome of the value is not a type.
Out<Explicit> bindExplicit(Analyzer& a, const ast::Param& p, ast::Expr arg, EnvID env,
                           Bindings& out) {
  if (ast::Type ts = ast::Type::Of(arg.get()); ts && !Analyzer::isUnderscore(arg.get())) {
    OSK_TAKE(Index t, a.needResolveType(ts, env));
    out[std::string(p.Name)] = t;
    return Explicit::Bound;
  }
  Out<Index> v = a.need(arg, env);
  if (!v.Ok()) {
    if (v.Step().Status == sched::StatusBlocked) return v.Up();
    return Explicit::NotAType;
  }
  if (v.Value() == Index{} || !a.isTypeValue(v.Value())) return Explicit::NotAType;
  out[std::string(p.Name)] = v.Value();
  return Explicit::Bound;
}

// An explicit argument for a known value parameter binds its compile-time value, so that the
// callee's types that read the parameter (an array length) see it. An argument without a value
// leaves the parameter unbound: the call's own checks report it.
Settled bindValue(Analyzer& a, const ast::Param& p, ast::Expr arg, EnvID env, Bindings& out) {
  Out<Index> v = a.need(arg, env);
  if (!v.Ok()) {
    if (v.Step().Status == sched::StatusBlocked) return v.Up();
    return settled();
  }
  if (v.Value() != Index{}) out[std::string(p.Name)] = v.Value();
  return settled();
}

}  // namespace

Out<Bindings> Analyzer::bindFreeFnKnownParams(ast::ArrowExpr* arrow, ast::CallExpr* call,
                                              EnvID env) {
  const Alignment al(arrow, call);
  Bindings out;
  for (std::int64_t j = 0; j < al.known; ++j) {
    const ast::Param& p = arrow->Params[j];
    if (!isTypeParam(p)) {
      if (j >= al.explicitKnown) continue;
      if (Settled s = bindValue(*this, p, call->Args[j], env, out); !s.Ok()) return s.Up();
      continue;
    }
    if (j < al.explicitKnown) {
      OSK_TAKE(Explicit e, bindExplicit(*this, p, call->Args[j], env, out));
      if (e == Explicit::Bound) continue;
    }
    OSK_TAKE(Index inferred, inferKnownParam(arrow, j, call, env));
    if (inferred != Index{}) out[std::string(p.Name)] = inferred;
  }
  return out;
}

Out<Index> Analyzer::inferKnownParam(ast::ArrowExpr* arrow, std::int64_t pos, ast::CallExpr* call,
                                     EnvID env) {
  const Alignment al(arrow, call);
  const std::string_view var = arrow->Params[pos].Name;
  std::vector<Index> found;
  for (std::int64_t p = al.known; p < al.params; ++p) {
    const ast::Param& param = arrow->Params[p];
    const std::int64_t arg = al.runtimeArg(p);
    if (param.Known || !param.Type || arg < 0) continue;
    OSK_TAKE(Index argType, needType(call->Args[arg], env));
    if (Index c = matchTypeVar(param.Type, argType, var); c != Index{}) found.push_back(c);
  }
  if (found.empty()) return Index{};
  // Equal candidates collapse; different ones merge into their minimal union.
  if (std::ranges::all_of(found, [&](Index c) { return c == found.front(); })) return found.front();
  return mergeToMinimalUnion(found);
}

Out<Bindings> Analyzer::explicitKnownBindings(ast::ArrowExpr* arrow, ast::CallExpr* call,
                                              EnvID env) {
  const Alignment al(arrow, call);
  Bindings out;
  for (std::int64_t j = 0; j < std::min(al.known, al.explicitKnown); ++j) {
    const ast::Param& p = arrow->Params[j];
    if (!isTypeParam(p)) continue;
    OSK_TAKE([[maybe_unused]] Explicit e, bindExplicit(*this, p, call->Args[j], env, out));
  }
  return out;
}

Index Analyzer::matchTypeVar(ast::Type paramType, Index argType, std::string_view var) {
  // Pointer, array pointer and array syntax is followed in a loop; only the arguments of an
  // applied generic type branch (as deep as the type syntax nests).
  for (;;) {
    if (!paramType || argType == Index{}) return Index{};
    const intern::Value& v = ctx->Pool.Get(argType);
    switch (paramType.kind()) {
      case ast::NodeKind::Ident:
        return ast::As<ast::Ident>(paramType)->Name == var ? argType : Index{};
      case ast::NodeKind::PointerType:
        if (const auto* p = v.As<intern::PointerType>()) {
          argType = p->Elem;
        } else if (const auto* c = v.As<intern::CPointerType>()) {
          argType = c->Elem;
        } else {
          return Index{};
        }
        paramType = ast::As<ast::PointerType>(paramType)->Element;
        continue;
      case ast::NodeKind::ArrayPointerType:
        // An array flows into an array pointer of its element type, so it binds that too.
        if (const auto* p = v.As<intern::ArrayPointerType>()) {
          argType = p->Elem;
        } else if (const auto* a = v.As<intern::ArrayType>()) {
          argType = a->Elem;
        } else {
          return Index{};
        }
        paramType = ast::As<ast::ArrayPointerType>(paramType)->Element;
        continue;
      case ast::NodeKind::ArrayType:
        if (const auto* p = v.As<intern::ArrayType>()) {
          argType = p->Elem;
          paramType = ast::As<ast::ArrayType>(paramType)->Element;
          continue;
        }
        return Index{};
      case ast::NodeKind::CallExpr: {
        const intern::OriginKey* origin = nullptr;
        if (const auto* s = v.As<intern::StructType>()) origin = &s->Origin;
        if (const auto* e = v.As<intern::EnumType>()) origin = &e->Origin;
        if (origin == nullptr || origin->Mode != intern::OriginInstance) return Index{};
        const auto args = ctx->Pool.SeqGet(origin->Args);
        const auto* call = ast::As<ast::CallExpr>(paramType);
        const std::size_t n = std::min(args.size(), call->Args.size());
        for (std::size_t i = 0; i < n; ++i) {
          const Index r = matchTypeVar(ast::Type::Of(call->Args[i].get()), args[i], var);
          if (r != Index{}) return r;
        }
        return Index{};
      }
      default:
        return Index{};
    }
  }
}

}  // namespace osk::solver
