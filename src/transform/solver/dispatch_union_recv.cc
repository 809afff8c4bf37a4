// Union-receiver dispatch and interface satisfaction: method calls on union-typed receivers
// dispatched member by member, and interface satisfaction at cast sites.
#include <string>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/dispatch_impl.h"

namespace osk::solver {

// Resolves a method call on a union receiver one member at a time: dispatchMethod picks the
// overload, unionMemberCallBindings binds its known parameters, and the return type joins the
// result. One member that fails makes the whole call fail, so a partly filled UnionDispatch is not
// handed out. In a returned one, members[i] and arrows[i] belong together.
Out<UnionDispatch> Analyzer::dispatchUnionMethod(ast::FieldExpr* callee, ast::CallExpr* call,
                                                 Index unionType, EnvID env, CallKind kind) {
  const auto* u = ctx->Pool.Get(unionType).As<intern::UnionType>();
  if (u == nullptr || intern::SingletonUnion(ctx->Pool, *u)) return failedStep();
  const std::span<const Index> members = ctx->Pool.SeqGet(u->Members);
  if (members.empty()) return failedStep();
  const std::span<const ast::Expr> args = call->Args.span();

  UnionDispatch out;
  int firstKnown = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Index member = members[i];
    Out<ast::ArrowExpr*> chosen = dispatchMethod(callee, member, callee->Name, args, env, kind);
    if (!chosen.Ok()) {
      // A blocked member is handed up before the check for a missing method, so no diagnostic is
      // emitted while the answer is still pending.
      if (chosen.Step().Status == sched::StatusBlocked) return chosen.Up();
      // A member without the method at all is reported; a failed choice among its overloads
      // is not.
      if (methodCandidates(callee, member, callee->Name, static_cast<std::int64_t>(args.size()),
                           kind, env)
              .empty())
        emitUnionMethodMissing(callee, member);
      return failedStep();
    }
    ast::ArrowExpr* arrow = chosen.Value();
    const int shape = declaredRecvShape(arrow);
    if (!arrow->Return || shape == 2 || shape == 3) return failedStep();
    OSK_TAKE(UnionMemberBindings b, unionMemberCallBindings(call, arrow, member, env));
    if (i == 0) firstKnown = b.boundKnown;
    // Every member must bind the same number of known parameters from the written arguments. With
    // two arguments and one known parameter each, a two-parameter overload gives 1 and a
    // three-parameter overload gives 0, so that pair fails.
    if (b.boundKnown != firstKnown) return failedStep();
    // The return type is resolved under this member's own bindings, so one declaration shared by
    // two members can still yield different types.
    OSK_TAKE(Index ret, needResolveType(arrow->Return, internEnv(b.binds)));
    if (i == 0) {
      out.result = ret;
    } else if (ret != out.result) {
      out.result = unionOf(out.result, ret);
    }
    out.members.push_back(member);
    out.arrows.push_back(arrow);
  }
  return out;
}

// The argument count decides how known parameters get values. With three parameters, one of them
// known, three arguments bind it from the first argument, while two arguments leave it to
// inference if it is a type parameter.
Out<UnionMemberBindings> Analyzer::unionMemberCallBindings(ast::CallExpr* call,
                                                           ast::ArrowExpr* arrow, Index member,
                                                           EnvID env) {
  UnionMemberBindings out;
  out.binds = methodReceiverBindings(arrow, member).value_or(Bindings{});
  const std::size_t params = arrow->Params.size();
  const std::size_t args = call->Args.size();
  const int known = leadingKnownCount(arrow);
  out.knownArgs.assign(params, Index{});
  for (int i = 0; i < known; ++i) {
    ast::Param& p = arrow->Params[i];
    Index v{};
    if (args == params) {
      OSK_TAKE(v, bindArg(&p, call->Args[i], env));
    } else if (args + known == params && isTypeParam(p)) {
      OSK_TAKE(v, inferKnownParam(arrow, i, call, env));
    }
    // An omitted known parameter that is not a type parameter stays unbound, and its knownArgs
    // entry stays Index{}.
    if (v == Index{}) continue;
    out.binds[std::string(p.Name)] = v;
    out.knownArgs[i] = v;
  }
  // Inferred values are in binds but do not count here; only known parameters written at the call
  // do.
  out.boundKnown = args == params ? known : 0;
  return out;
}

void Analyzer::emitUnionMethodMissing(ast::FieldExpr* callee, Index member) {
  // The key is the place and not the member, so a repeated dispatch of this call reports once.
  if (!emittedUnionMissing.insert(reportPlace(callee, callee->NameSpan)).second) return;
  std::vector<transform::RelatedLocation> notes;
  if (auto note = transform::TypeDeclNote(ctx, member, "member type defined here"))
    notes.push_back(std::move(*note));
  ctx->DiagAt(callee, transform::UnionMethodMissing(
                          transform::DiagBase{callee->NameSpan}.WithRelated(notes),
                          std::string(callee->Name), intern::Format(ctx->Pool, member)));
}

// Collects candidates from the methods of the subject's flavor first, then from the cast scopes,
// innermost outward. The walk does not stop at the first scope with a match, so outer scopes
// contribute too.
std::vector<ast::ArrowExpr*> Analyzer::captureMethodCandidates(ast::Node* site, Index t,
                                                               std::string_view name,
                                                               std::int64_t argc) {
  const std::string source = typeSourceName(t);
  if (source.empty()) return {};
  CandidateList out;
  if (auto* field = ast::As<ast::FieldExpr>(site)) {
    if (transform::Symbol* flavor = flavorOf(field->Subject)) {
      if (auto it = ctx->FlavorMethods.find(flavor); it != ctx->FlavorMethods.end())
        out.Offer(it->second, name, source, argc, callInstance);
    }
  }
  if (site != nullptr) {
    if (const auto at = ctx->Symbols.CastScopeAt.Find(site)) {
      for (const transform::Scope* s = *at; s != nullptr; s = s->Parent) {
        if (auto m = s->Methods.find(name); m != s->Methods.end())
          out.Offer(m->second, name, source, argc, callInstance);
      }
    }
  }
  return std::move(out).Take();
}

// Compares method names and parameter counts through captureMethodCandidates, not parameter types.
// An interface without methods is satisfied by any concrete type that passes the earlier checks.
bool Analyzer::satisfiesAtSite(ast::Node* site, Index concrete, Index iface) {
  if (concrete == Index{} || iface == Index{}) return false;
  Index t = concrete;
  // One pointer level is removed before the next check, which rejects pointers; a pointer to a
  // pointer therefore still fails.
  if (const auto* p = ctx->Pool.Get(t).As<intern::PointerType>()) t = p->Elem;
  if (unrepresentableConcrete(t)) return false;
  const auto* i = ctx->Pool.Get(iface).As<intern::InterfaceType>();
  if (i == nullptr) return false;
  for (const intern::MethodEntry& m : i->Methods) {
    std::int64_t argc = 0;
    if (m.Type != Index{}) {
      if (const auto* fn = ctx->Pool.Get(m.Type).As<intern::FnType>())
        argc = static_cast<std::int64_t>(ctx->Pool.SeqGet(fn->Params).size());
    }
    if (captureMethodCandidates(site, t, m.Name, argc).empty()) return false;
  }
  return true;
}

bool Analyzer::unrepresentableConcrete(Index t) {
  if (t == Index{}) return true;
  const intern::Value& v = ctx->Pool.Get(t);
  if (v.Is<intern::PrimitiveType>()) return false;
  if (const auto* s = v.As<intern::StructType>()) return s->Origin.Mode == intern::OriginStructural;
  if (const auto* e = v.As<intern::EnumType>()) return e->Origin.Mode == intern::OriginStructural;
  // An array pointer needs a source name, because captureMethodCandidates finds nothing without
  // one.
  if (v.Is<intern::ArrayPointerType>()) return typeSourceName(t).empty();
  return true;
}

}  // namespace osk::solver
