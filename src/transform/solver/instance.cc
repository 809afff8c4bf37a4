// Instance tasks and instance building, and the small services of the solver pass that the
// engine and the type side use: the returned values and `try` expressions of a body, the
// enclosing known names a closure refers to, and the members of literal singleton types.
//
// The instance question of a call (a KindInstance key) answers through tables, not through its
// result (always 0): the instance in Monomorphs, the call's target, its entry in callInst, the
// count of compile-time arguments at its front and the defaults that fill its missing trailing
// arguments. A call of a function with compile-time or union-typed runtime parameters gets an
// instance, and so does every method call; one instance serves every call with the same
// declaration, receiver type and argument vector.
#include <string>
#include <unordered_set>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// Collects the nodes a test accepts, in walk order, outside nested arrows (which it enters
// but only counts).
template <class T>
class OutsideArrows : public visitor::Visitor {
 public:
  using Test = bool (*)(const T*);
  explicit OutsideArrows(Test test) : test_(test) {}
  std::vector<T*> found;

  bool Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) {
      ++insideF_;
    } else if (insideF_ == 0) {
      if (auto* t = ast::As<T>(n); t != nullptr && test_(t)) found.push_back(t);
    }
    return true;
  }
  void Post(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) --insideF_;
  }

 private:
  Test test_;
  int insideF_ = 0;  // arrows entered below the walk's root
};

bool literalMember(const intern::Value& v, bool intsAndStrings, bool bools) {
  return v.Is<intern::IntValue>() || v.Is<intern::StringValue>()
             ? intsAndStrings
             : bools && v.Is<intern::BoolValue>();
}

// The argument at position i, or none (the syntax left it out).
ast::Expr argAt(const ast::CallExpr* call, std::int64_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= call->Args.size()) return {};
  return call->Args[static_cast<std::size_t>(i)];
}

bool blocked(const sched::Step& s) { return s.Status == sched::StatusBlocked; }

}  // namespace

Step Analyzer::solveInstance(ast::CallExpr* call, EnvID env) {
  if (auto* f = ast::As<ast::FieldExpr>(call->Callee)) {
    // A function value held in a field is called as it is.
    const Out<Index> t = needType(f, env);
    if (t.Ok() && t.Value() != Index{} && fnSigOf(t.Value()) != nullptr) return done(Index{});
    if (!t.Ok() && blocked(t.Step())) return t.Up();
    return solveMethodInstance(call, f, env);
  }
  if (auto* id = ast::As<ast::Ident>(call->Callee)) return solveFreeInstance(call, id, env);
  return done(Index{});
}

Step Analyzer::solveFreeInstance(ast::CallExpr* call, ast::Ident* callee, EnvID env) {
  if (isTypeCtorCall(callee)) return done(Index{});
  ast::ValueDecl* decl = declOf(callee);
  auto* arrow = decl != nullptr ? ast::As<ast::ArrowExpr>(decl->Value) : nullptr;
  if (arrow == nullptr) return done(Index{});
  const auto argc = static_cast<std::int64_t>(call->Args.size());

  // An overloaded name: the overload the arguments choose, when a declaration holds it.
  bool chosen = false;
  // The declaration's own name: under an import's local name it is the imported one.
  const std::string_view fnName = decl->Name;
  if (freeFnNameOverloaded(fnName)) {
    const auto& cands = freeFnCandidates(fnName, argc);
    ast::ArrowExpr* pick = nullptr;
    if (cands.size() == 1) {
      pick = cands.front();
    } else if (cands.size() > 1) {
      const Out<ast::ArrowExpr*> sel =
          selectOverload(cands, call->Args.span(), env, call->Span, fnName, call);
      if (!sel.Ok()) return blocked(sel.Step()) ? Step(sel.Up()) : done(Index{});
      pick = sel.Value();
    }
    if (ast::ValueDecl* d = declForArrow(pick)) {
      decl = d;
      arrow = pick;
      chosen = true;
    }
  }

  recordDefaultArgs(call, arrow);
  const int j = leadingKnownCount(arrow);
  if (j == 0 && !hasUnionRuntimeParam(arrow)) {
    // A plain function is called as it is, unless an overload had to be chosen.
    if (chosen) {
      OSK_TAKE(transform::MonomorphInstance * inst,
               buildInstance(decl, arrow, Index{}, nullptr, Bindings{}, {}));
      recordCallInstance(call, env, inst, 0);
    }
    return done(Index{});
  }
  // The explicit compile-time arguments at the call's front.
  const std::int64_t f = argc - (static_cast<std::int64_t>(arrow->Params.size()) - j);
  if (f < 0 || f > j) return done(Index{});

  Bindings binds;
  std::vector<Index> argVec(arrow->Params.size());
  for (int l = 0; l < j; ++l) {
    if (const Settled b =
            bindKnownParam(arrow, static_cast<std::size_t>(l), f, call, env, binds, argVec);
        !b.Ok())
      return b.Up();
  }
  // A runtime parameter written as a union takes the type of the argument passed.
  for (std::size_t l = static_cast<std::size_t>(j); l < arrow->Params.size(); ++l) {
    const ast::Param& p = arrow->Params[l];
    if (p.Known || ast::As<ast::UnionType>(p.Type) == nullptr) continue;
    const std::int64_t pos = static_cast<std::int64_t>(l) + f - j;
    if (pos < 0 || pos >= argc) continue;
    const ast::Expr arg = argAt(call, pos);
    if (!arg) return failedStep();
    OSK_TAKE(argVec[l], needType(arg, env));
  }
  OSK_TAKE(transform::MonomorphInstance * inst,
           buildInstance(decl, arrow, Index{}, nullptr, binds, argVec));
  recordCallInstance(call, env, inst, f);
  return done(Index{});
}

bool Analyzer::settleInstanceFree(ast::CallExpr* call, ast::ValueDecl*& decl) {
  // The early answers of solveInstance and solveFreeInstance, which depend on the declarations
  // only; an overloaded name or an instance to build is left to the question.
  // Inside a computation the question's reads would be lost.
  decl = nullptr;
  if (sol->Current() != sched::kNoKey || ast::As<ast::FieldExpr>(call->Callee) != nullptr)
    return false;
  auto* callee = ast::As<ast::Ident>(call->Callee);
  if (callee == nullptr) return true;
  decl = declOf(callee);
  if (decl == nullptr) return true;
  auto [shape, fresh] = calleeShapes_.try_emplace(decl, CalleeShape::Asks);
  if (fresh) {
    const auto* arrow = ast::As<ast::ArrowExpr>(decl->Value);
    if (isTypeCtorCall(callee) || arrow == nullptr) {
      shape->second = CalleeShape::NoInstance;
    } else if (leadingKnownCount(arrow) == 0 && !hasUnionRuntimeParam(arrow)) {
      shape->second = CalleeShape::Plain;
    }
  }
  switch (shape->second) {
    case CalleeShape::NoInstance:
      return true;
    case CalleeShape::Plain:
      if (freeFnNameOverloaded(decl->Name)) return false;
      recordDefaultArgs(call, ast::As<ast::ArrowExpr>(decl->Value));
      return true;
    case CalleeShape::Asks:
      return false;
  }
  return false;
}

Step Analyzer::solveMethodInstance(ast::CallExpr* call, ast::FieldExpr* callee, EnvID env) {
  if (cMember(callee) != nullptr || !callee->Subject) return done(Index{});
  OSK_TAKE(const ReceiverDispatch r, dispatchReceiver(callee->Subject, env));
  if (r.type == Index{}) return done(Index{});
  const Out<ast::ArrowExpr*> m =
      dispatchMethod(callee, r.type, callee->Name, call->Args.span(), env, r.kind);
  if (!m.Ok() || m.Value() == nullptr) {
    if (!m.Ok() && blocked(m.Step())) return m.Up();
    // No single method: a union receiver's members may each have one.
    const Settled u = solveUnionMethodInstances(call, callee, r.type, env, r.kind);
    if (!u.Ok() && blocked(u.Step())) return u.Up();
    return done(Index{});
  }
  ast::ArrowExpr* arrow = m.Value();
  ast::ValueDecl* decl = declForArrow(arrow);
  if (decl == nullptr) return done(Index{});
  recordDefaultArgs(call, arrow);

  Bindings binds = methodReceiverBindings(arrow, r.type).value_or(Bindings{});
  const std::vector<Index> recv = positionalRecvBindings(arrow, binds);
  const int i = leadingKnownCount(arrow);
  std::int64_t u = static_cast<std::int64_t>(call->Args.size()) -
                   (static_cast<std::int64_t>(arrow->Params.size()) - i);
  if (u < 0 || u > i) u = 0;
  std::vector<Index> argVec(arrow->Params.size());
  for (int l = 0; l < i; ++l) {
    if (const Settled b =
            bindKnownParam(arrow, static_cast<std::size_t>(l), u, call, env, binds, argVec);
        !b.Ok())
      return b.Up();
  }
  OSK_TAKE(transform::MonomorphInstance * inst,
           buildInstance(decl, arrow, r.type, &recv, binds, argVec));
  recordCallInstance(call, env, inst, u);
  return done(Index{});
}

Settled Analyzer::solveUnionMethodInstances(ast::CallExpr* call, ast::FieldExpr* callee, Index recv,
                                            EnvID env, CallKind kind) {
  OSK_TAKE(const UnionDispatch ud, dispatchUnionMethod(callee, call, recv, env, kind));
  std::vector<transform::MonomorphInstance*> insts;
  std::int64_t known = 0;
  for (std::size_t k = 0; k < ud.members.size() && k < ud.arrows.size(); ++k) {
    const Index member = ud.members[k];
    ast::ArrowExpr* arrow = ud.arrows[k];
    ast::ValueDecl* decl = declForArrow(arrow);
    if (decl == nullptr) return failedStep();
    OSK_TAKE(const UnionMemberBindings mb, unionMemberCallBindings(call, arrow, member, env));
    const std::vector<Index> rv =
        positionalRecvBindings(arrow, methodReceiverBindings(arrow, member).value_or(Bindings{}));
    OSK_TAKE(transform::MonomorphInstance * inst,
             buildInstance(decl, arrow, member, &rv, mb.binds, mb.knownArgs));
    insts.push_back(inst);
    known = mb.boundKnown;  // every member binds as many
  }
  ctx->UnionCallTargets[call] = std::move(insts);
  ctx->KnownArgPrefix[call] = known;
  return settled();
}

Settled Analyzer::bindKnownParam(ast::ArrowExpr* arrow, std::size_t l, std::int64_t f,
                                 ast::CallExpr* call, EnvID env, Bindings& binds,
                                 std::vector<Index>& argVec) {
  const ast::Param& p = arrow->Params[l];
  const auto bind = [&](Index h) {
    binds[std::string(p.Name)] = h;
    argVec[l] = h;
  };
  const bool explicitArg = static_cast<std::int64_t>(l) < f;
  const ast::Expr arg = explicitArg ? argAt(call, static_cast<std::int64_t>(l)) : ast::Expr{};
  if (explicitArg && !arg) return failedStep();
  if (!isTypeParam(p)) {
    if (explicitArg) {
      OSK_TAKE(const Index v, need(arg, env));
      bind(v);
    }
    return settled();
  }
  if (explicitArg) {
    // Type syntax is resolved as a type; another expression counts when it evaluates to one.
    if (const ast::Type syntax = ast::Type::Of(arg.get()); syntax && !isUnderscore(arg.get())) {
      OSK_TAKE(const Index t, needResolveType(syntax, env));
      bind(t);
      return settled();
    }
    const Out<Index> v = need(arg, env);
    if (!v.Ok() && blocked(v.Step())) return v.Up();
    if (v.Ok() && isTypeValue(v.Value())) {
      bind(v.Value());
      return settled();
    }
  }
  OSK_TAKE(const Index inferred, inferKnownParam(arrow, static_cast<std::int64_t>(l), call, env));
  if (inferred != Index{}) bind(inferred);
  return settled();
}

void Analyzer::recordDefaultArgs(ast::CallExpr* call, const ast::ArrowExpr* arrow) {
  std::vector<ast::Expr> defaults;
  for (std::size_t k = call->Args.size(); k < arrow->Params.size(); ++k) {
    if (!arrow->Params[k].Default) break;
    defaults.push_back(arrow->Params[k].Default);
  }
  if (!defaults.empty()) ctx->DefaultArgs[call] = std::move(defaults);
}

void Analyzer::recordCallInstance(ast::CallExpr* call, EnvID env,
                                  transform::MonomorphInstance* inst, std::int64_t knownPrefix) {
  ctx->CallTargets[call] = inst;
  callInst[Key{KindInstance, call->NodeID(), {}, env}] = inst;
  ctx->KnownArgPrefix[call] = knownPrefix;
}

Out<transform::MonomorphInstance*> Analyzer::buildInstance(ast::ValueDecl* decl,
                                                           ast::ArrowExpr* arrow, Index recv,
                                                           const std::vector<Index>* recvBindings,
                                                           const Bindings& known,
                                                           std::span<const Index> argTypes) {
  const EnvID env = internEnv(known);
  if (recv != Index{} && arrow->Receiver != nullptr && arrow->Receiver->Type)
    recv = alignReceiverConst(ctx->Pool, arrow->Receiver->Type, recv);

  std::vector<Index> paramTypes;
  paramTypes.reserve(arrow->Params.size());
  for (std::size_t i = 0; i < arrow->Params.size(); ++i) {
    const ast::Param& p = arrow->Params[i];
    if (!p.Type) {
      paramTypes.push_back(Index{});
    } else if (p.Known || i >= argTypes.size() || argTypes[i] == Index{} ||
               ast::As<ast::UnionType>(p.Type) == nullptr) {
      OSK_TAKE(const Index t, needResolveType(p.Type, env));
      paramTypes.push_back(t);
    } else {
      paramTypes.push_back(argTypes[i]);  // the argument's member of the union
    }
  }
  Index ret{};
  if (arrow->Return) {
    OSK_TAKE(ret, resolveReturnType(arrow, env));
  }
  // A call whose every parameter is known folds to the body's compile-time value.
  Index result{};
  if (arrow->Body && allParamsKnown(arrow)) {
    const Out<Index> v = need(arrow->Body, env);
    if (!v.Ok() && blocked(v.Step())) return v.Up();
    if (v.Ok() && v.Value() != Index{} && !ctx->Pool.Get(v.Value()).Is<intern::ClosureValue>())
      result = v.Value();
  }

  std::vector<Index> args(argTypes.begin(), argTypes.end());
  while (!args.empty() && args.back() == Index{}) args.pop_back();
  const transform::MonomorphKey key{decl, recv, ctx->Pool.SeqIntern(args)};
  transform::MonomorphInstance*& inst = ctx->Monomorphs[key];
  if (inst == nullptr) {
    transform::MonomorphInstance*& made = instanceOf[key];
    if (made == nullptr) {
      made = ctx->NewInstance();
      made->Decl = decl;
      made->Args = key.Args;
      made->Recv = recv;
      if (recvBindings != nullptr) made->RecvBindings = *recvBindings;
      made->ParamTypes = std::move(paramTypes);
      made->Return = ret;
      made->Result = result;
    }
    inst = made;
  }
  instEnv[inst] = env;
  return inst;
}

Index alignReceiverConst(intern::Pool& pool, ast::Type declared, Index recv) {
  const auto* syntax = ast::As<ast::PointerType>(declared);
  if (syntax == nullptr || recv == Index{}) return recv;
  const auto* ptr = pool.Get(recv).As<intern::PointerType>();
  if (ptr == nullptr) return recv;
  const Index elem = ptr->Elem;
  const bool isConst = ptr->Const;
  const Index aligned = alignReceiverConst(pool, syntax->Element, elem);
  if (aligned == elem && isConst == syntax->Const) return recv;
  return pool.Intern(intern::PointerType{aligned, syntax->Const});
}

bool operatorNeedsMethod(const intern::Pool& pool, Index t) {
  const intern::Value& v = pool.Get(t);
  switch (v.Kind()) {
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::StructType:
    case intern::ValueKind::ClosureType:
    case intern::ValueKind::EnumType:
    case intern::ValueKind::InterfaceType:
      return true;
    case intern::ValueKind::UnionType:
      return !intern::SingletonUnion(pool, *v.As<intern::UnionType>());
    default:
      return false;
  }
}

OperatorSourceSym operatorSourceSym(token::Kind op) {
  switch (op) {
    case token::Kind::Plus:
      return {"+", "@add"};
    case token::Kind::Minus:
      return {"-", "@sub"};
    case token::Kind::Star:
      return {"*", "@mul"};
    case token::Kind::Slash:
      return {"/", "@div"};
    case token::Kind::Percent:
      return {"%", "@rem"};
    case token::Kind::Eq:
      return {"==", "@eq"};
    case token::Kind::NotEq:
      return {"!=", "@eq"};
    case token::Kind::Lt:
      return {"<", "@lt"};
    case token::Kind::Gt:
      return {">", "@lt"};  // evaluated with swapped operands
    case token::Kind::LtEq:
      return {"<=", "@le"};
    case token::Kind::GtEq:
      return {">=", "@le"};
    case token::Kind::Pipe:
      return {"|", "@bor"};
    case token::Kind::Amp:
      return {"&", "@band"};
    case token::Kind::Caret:
      return {"^", "@bxor"};
    case token::Kind::Shl:
      return {"<<", "@shl"};
    case token::Kind::Shr:
      return {">>", "@shr"};
    default:
      return {std::string(token::String(op)), "@?"};
  }
}

std::vector<std::string> Analyzer::referencedEnclosingKnownNames(ast::ArrowExpr* closure,
                                                                 ast::ArrowExpr* enclosing) {
  std::vector<std::string> out;
  if (closure == nullptr || enclosing == nullptr) return out;
  std::unordered_set<std::string_view> names;
  ast::EachNode(closure, [&](ast::Node* n) {
    if (auto* id = ast::As<ast::Ident>(n)) names.insert(id->Name);
  });
  for (const ast::Param& p : enclosing->RecvTypeParams) {
    if (names.contains(p.Name)) out.emplace_back(p.Name);
  }
  for (const ast::Param& p : enclosing->Params) {
    if (p.Known && names.contains(p.Name)) out.emplace_back(p.Name);
  }
  return out;
}

std::vector<ast::Expr> Analyzer::factoryReturnValues(ast::ArrowExpr* arrow) {
  std::vector<ast::Expr> out;
  if (arrow == nullptr || !arrow->Body) return out;
  if (arrow->Body.kind() != ast::NodeKind::Block) return {arrow->Body};
  OutsideArrows<ast::ReturnStmt> rets([](const ast::ReturnStmt*) { return true; });
  visitor::Walk(rets, arrow->Body.get());
  out.reserve(rets.found.size());
  for (ast::ReturnStmt* r : rets.found) out.push_back(r->Value);  // absent for a bare return
  return out;
}

std::vector<ast::CatchExpr*> Analyzer::collectPropagates(ast::Node* body) {
  if (body == nullptr) return {};
  OutsideArrows<ast::CatchExpr> qs(
      [](const ast::CatchExpr* c) { return c->Form == ast::CPropagate; });
  visitor::Walk(qs, body);
  return std::move(qs.found);
}

bool Analyzer::hasUnionRuntimeParam(const ast::ArrowExpr* arrow) {
  if (arrow == nullptr) return false;
  for (const ast::Param& p : arrow->Params) {
    if (p.Known) continue;
    if (auto* u = ast::As<ast::UnionType>(p.Type); u != nullptr && !ast::LiteralUnion(u))
      return true;
  }
  return false;
}

std::optional<std::vector<Index>> Analyzer::singletonMembers(Index t) {
  if (t == Index{}) return std::nullopt;
  const intern::Pool& pool = ctx->Pool;
  const intern::Value& v = pool.Get(t);
  if (const auto* u = v.As<intern::UnionType>()) {
    // A union without members has none to give.
    if (!intern::SingletonUnion(pool, *u)) return std::nullopt;
    const auto members = pool.SeqGet(u->Members);
    return std::vector<Index>(members.begin(), members.end());
  }
  if (literalMember(v, true, true)) return std::vector<Index>{t};
  return std::nullopt;
}

std::optional<std::vector<Index>> Analyzer::mixedSingletonMembers(Index t) {
  if (t == Index{}) return std::nullopt;
  const intern::Pool& pool = ctx->Pool;
  const auto* u = pool.Get(t).As<intern::UnionType>();
  if (u == nullptr || intern::SingletonUnion(pool, *u)) return std::nullopt;
  const auto members = pool.SeqGet(u->Members);
  for (const Index m : members) {
    if (m == Index{} || !literalMember(pool.Get(m), true, false)) return std::nullopt;
  }
  return std::vector<Index>(members.begin(), members.end());
}

}  // namespace osk::solver
