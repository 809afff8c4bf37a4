// Inference of placeholder types: `_` in declared return types and binding annotations,
// inferred from the values that reach it (returned values, propagated failures, a binding's
// initialiser), joined into one type. The holes themselves are listed by the parent links
// (returnTypeHoles); a hole's inferred type is the finished value of its own question.
#include <unordered_map>
#include <vector>

#include "transform/context.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// The first call of a type syntax, in pre-order, that has the hole itself as an argument.
class HoleCallFinder : public visitor::Visitor {
 public:
  explicit HoleCallFinder(const ast::Ident* hole) : hole_(hole) {}
  ast::CallExpr* found = nullptr;

  bool Pre(ast::Node* n) override {
    if (found != nullptr) return false;
    if (auto* c = ast::As<ast::CallExpr>(n)) {
      for (const ast::Expr a : c->Args) {
        if (a.get() == hole_) {
          found = c;
          return false;
        }
      }
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  const ast::Ident* hole_;
};

ast::CallExpr* enclosingHoleCall(ast::Type declared, const ast::Ident* hole) {
  if (!declared) return nullptr;
  HoleCallFinder f(hole);
  visitor::Walk(f, declared.get());
  return f.found;
}

// The position of the parameter of that name, or -1.
std::int64_t paramIndex(std::span<const ast::Param> params, std::string_view name) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].Name == name) return static_cast<std::int64_t>(i);
  }
  return -1;
}

bool blocked(const sched::Step& s) { return s.Status == sched::StatusBlocked; }

bool hasSymbol(const transform::Context& ctx, ast::Node* n) {
  auto it = ctx.Symbols.Of.find(n);
  return it != ctx.Symbols.Of.end() && it->second != nullptr;
}

void append(std::vector<ast::Expr>& out, std::vector<ast::Expr> more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The leaves a collection found, or the expression itself when it found none.
std::vector<ast::Expr> orItself(std::vector<ast::Expr> leaves, ast::Expr e) {
  if (leaves.empty()) return {e};
  return leaves;
}

}  // namespace

// The return type of a function literal.

Out<Index> Analyzer::resolveReturnType(ast::ArrowExpr* arrow, EnvID env) {
  if (arrow->Return && !isUnderscore(arrow->Return.get()))
    return needResolveType(arrow->Return, env);
  if (arrow->Body) return arrowBodyType(arrow->Body, env);
  return unit();
}

Out<Index> Analyzer::arrowBodyType(ast::Expr body, EnvID env) {
  auto* b = ast::As<ast::Block>(body);
  if (b == nullptr || !b->ValueBlock) return needType(body, env);
  const TailAnswer y = blockYield(b, env);
  if (!y.goOn) return up(y.step);
  if (y.hasValue) return y.type;
  const Step s = typeOfBlock(b->Stmts.span(), env);
  if (s.Status != sched::StatusDone) return up(s);
  return indexOf(s.Result);
}

// Holes.

Step Analyzer::inferReturnHole(ast::ArrowExpr* arrow, ast::Ident* hole, EnvID env) {
  if (!arrow->Body) {
    emitInferHole(hole, "return");
    return failedStep();
  }
  std::vector<Index> constraints;
  const auto add = [&](Index t) {
    if (t != Index{}) constraints.push_back(t);
  };
  for (const ast::Expr v : factoryReturnValues(arrow)) {
    if (!v) continue;  // a bare return gives nothing
    OSK_TAKE(std::monostate unused, constrainHoleFromExpr(arrow->Return, v, hole, env, add));
    (void)unused;
  }
  for (ast::CatchExpr* c : collectPropagates(arrow->Body.get())) {
    Out<Index> t = propagateHoleConstraint(arrow->Return, c, hole, env);
    if (t.Ok()) {
      add(t.Value());
    } else if (blocked(t.Step())) {
      return t.Step();
    }
  }
  return finishHoleConstraints(arrow->Return, hole, env, constraints, "return");
}

Step Analyzer::inferAnnotationHole(ast::ValueDecl* decl, ast::Ident* hole, EnvID env) {
  if (!decl->Type || !decl->Value) {
    emitInferHole(hole, "type");
    return failedStep();
  }
  std::vector<Index> constraints;
  const auto add = [&](Index t) {
    if (t != Index{}) constraints.push_back(t);
  };
  OSK_TAKE(std::monostate unused, constrainHoleFromExpr(decl->Type, decl->Value, hole, env, add));
  (void)unused;
  return finishHoleConstraints(decl->Type, hole, env, constraints, "type");
}

Settled Analyzer::constrainHoleFromExpr(ast::Type declared, ast::Expr e, ast::Ident* hole,
                                        EnvID env, const std::function<void(Index)>& add) {
  for (const ast::Expr leaf : valueYieldLeaves(e)) {
    Out<Index> variant = bareVariantHoleConstraint(declared, leaf, hole, env);
    if (variant.Applies()) {
      if (variant.Ok()) {
        if (variant.Value() != Index{}) add(variant.Value());
      } else if (blocked(variant.Step())) {
        return variant.Up();
      }
      continue;  // a failed one skips the leaf
    }
    Out<Index> t = needType(leaf, env);
    if (!t.Ok()) {
      if (blocked(t.Step())) return t.Up();
      continue;
    }
    std::unordered_map<ast::NodeID, Index> binds;
    collectHoleBindings(declared, t.Value(), env, binds);
    if (auto b = binds.find(hole->NodeID()); b != binds.end() && b->second != Index{})
      add(b->second);
  }
  return settled();
}

Step Analyzer::finishHoleConstraints(ast::Type declared, ast::Ident* hole, EnvID env,
                                     std::span<const Index> constraints,
                                     std::string_view contextWord) {
  if (!constraints.empty()) {
    const Index merged = mergeToMinimalUnion(constraints);
    if (merged == Index{}) return failedStep();
    return done(merged);
  }
  if (holeAllowsEmptySet(declared, hole, env)) return done(intern::EmptyUnion(ctx->Pool));
  emitInferHole(hole, contextWord);
  return failedStep();
}

// Leaves: the expressions a value-producing expression yields. The recursion follows the
// nesting of the tree, which the parser bounds.

std::vector<ast::Expr> Analyzer::valueYieldLeaves(ast::Expr e) {
  if (!e) return {};
  std::vector<ast::Expr> out;
  switch (e.kind()) {
    case ast::NodeKind::IfStmt: {
      // An else-if chain is followed in a loop: each if of the chain gives the leaves of its
      // then-block followed by those of its else branch; only the last if, whose else is no
      // if, can come out empty and then is its own only leaf.
      for (auto* s = static_cast<ast::IfStmt*>(e.get());;) {
        auto* next = ast::As<ast::IfStmt>(s->Else);
        if (next != nullptr) {
          append(out, blockYieldLeaves(s->Then));
          s = next;
          continue;
        }
        const std::size_t before = out.size();
        append(out, blockYieldLeaves(s->Then));
        if (auto* b = ast::As<ast::Block>(s->Else)) append(out, blockYieldLeaves(b));
        if (out.size() == before) out.push_back(s);
        return out;
      }
    }
    case ast::NodeKind::SwitchStmt:
      for (const ast::Arm& arm : static_cast<ast::SwitchStmt*>(e.get())->Arms)
        append(out, stmtYieldLeaves(arm.Body));
      return orItself(std::move(out), e);
    case ast::NodeKind::Block:
      return orItself(blockYieldLeaves(static_cast<ast::Block*>(e.get())), e);
    case ast::NodeKind::CatchExpr: {
      auto* c = static_cast<ast::CatchExpr*>(e.get());
      append(out, valueYieldLeaves(c->Subject));
      if (c->Default) append(out, valueYieldLeaves(c->Default));
      return orItself(std::move(out), e);
    }
    default:
      return {e};
  }
}

std::vector<ast::Expr> Analyzer::stmtYieldLeaves(ast::Stmt s) {
  if (!s) return {};
  switch (s.kind()) {
    case ast::NodeKind::IfStmt:
    case ast::NodeKind::SwitchStmt:
      return valueYieldLeaves(ast::Expr::Of(s.get()));
    case ast::NodeKind::Block:
      return blockYieldLeaves(static_cast<ast::Block*>(s.get()));
    case ast::NodeKind::BlockStmt:
      return blockYieldLeaves(static_cast<ast::BlockStmt*>(s.get())->Body);
    case ast::NodeKind::ExprStmt:
      return valueYieldLeaves(static_cast<ast::ExprStmt*>(s.get())->Expr);
    default:
      return {};
  }
}

std::vector<ast::Expr> Analyzer::blockYieldLeaves(ast::Block* b) {
  if (b == nullptr) return {};
  std::vector<ast::Expr> out;
  if (!b->Stmts.empty()) {
    const ast::Stmt last = b->Stmts[b->Stmts.size() - 1];
    if (auto* es = ast::As<ast::ExprStmt>(last)) {
      append(out, valueYieldLeaves(es->Expr));
    } else if (last &&
               (last.kind() == ast::NodeKind::IfStmt || last.kind() == ast::NodeKind::SwitchStmt ||
                last.kind() == ast::NodeKind::Block)) {
      append(out, valueYieldLeaves(ast::Expr::Of(last.get())));
    }
  }
  // Only a value block is the target of valued breaks; those inside a statement block leave
  // an enclosing value block, which gathers them itself.
  if (b->ValueBlock) {
    for (const ast::Expr v : valuedBreaks(b)) append(out, valueYieldLeaves(v));
  }
  return out;
}

// Bare variant constructors of the declared family.

Out<Index> Analyzer::bareVariantHoleConstraint(ast::Type declared, ast::Expr leaf, ast::Ident* hole,
                                               EnvID env) {
  auto* typeCall = ast::As<ast::CallExpr>(declared);
  if (typeCall == nullptr || !leaf) return Out<Index>::NotApplicable();
  std::string_view name;
  std::span<const ast::Expr> args;
  if (auto* f = ast::As<ast::FieldExpr>(leaf)) {
    name = f->Name;
  } else if (auto* id = ast::As<ast::Ident>(leaf); id != nullptr && !hasSymbol(*ctx, id)) {
    name = id->Name;
  } else if (auto* c = ast::As<ast::CallExpr>(leaf)) {
    if (auto* f = ast::As<ast::FieldExpr>(c->Callee)) {
      name = f->Name;
    } else if (auto* id = ast::As<ast::Ident>(c->Callee)) {
      name = id->Name;
    } else {
      return Out<Index>::NotApplicable();
    }
    args = c->Args.span();
  } else {
    return Out<Index>::NotApplicable();
  }
  const FamilyVariant fv = returnFamilyVariant(typeCall, name);
  if (fv.variant == nullptr) {
    // A bare name that is no variant of the family (one being typed, or undefined) is typed as
    // a variant of what its place expects, the declared type: it would wait on this very hole,
    // and has nothing to give it.
    if (isBareName(leaf)) return Index{};
    return Out<Index>::NotApplicable();
  }

  for (std::size_t i = 0; i < fv.variant->Payload.size(); ++i) {
    auto* var = ast::As<ast::Ident>(fv.variant->Payload[i]);
    if (var == nullptr || i >= args.size()) continue;
    const std::int64_t j = paramIndex(fv.params, var->Name);
    if (j < 0 || static_cast<std::size_t>(j) >= typeCall->Args.size()) continue;
    if (typeCall->Args[static_cast<std::size_t>(j)].get() != hole) continue;
    if (!args[i]) return failedStep();
    return needType(args[i], env);
  }
  return Index{};  // a variant of the family that carries nothing for the hole
}

FamilyVariant Analyzer::returnFamilyVariant(ast::CallExpr* typeCall, std::string_view variant) {
  auto* callee = ast::As<ast::Ident>(typeCall->Callee);
  if (callee == nullptr) return {};
  ast::ValueDecl* d = declOf(callee);
  auto* arrow = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
  if (arrow == nullptr || !arrow->Body) return {};
  auto* lit = ast::As<ast::EnumExpr>(peekTypeBody(arrow->Body));
  if (lit == nullptr) return {};
  for (ast::Variant& v : lit->Variants) {
    if (v.Name == variant) return FamilyVariant{&v, arrow->Params.span()};
  }
  return {};
}

// What each `_` of a type syntax stands for in an interned type. The recursion follows the
// type syntax, which the parser bounds.

void Analyzer::collectHoleBindings(ast::Type t, Index type, EnvID env,
                                   std::unordered_map<ast::NodeID, Index>& binds) {
  if (!t || type == Index{}) return;
  const intern::Pool& pool = ctx->Pool;
  const intern::Value& v = pool.Get(type);
  switch (t.kind()) {
    case ast::NodeKind::Ident:
      if (isUnderscore(t.get())) binds[t->NodeID()] = type;
      return;
    case ast::NodeKind::CPointerType:
      if (const auto* p = v.As<intern::CPointerType>())
        collectHoleBindings(static_cast<ast::CPointerType*>(t.get())->Element, p->Elem, env, binds);
      return;
    case ast::NodeKind::PointerType:
      if (const auto* p = v.As<intern::PointerType>())
        collectHoleBindings(static_cast<ast::PointerType*>(t.get())->Element, p->Elem, env, binds);
      return;
    case ast::NodeKind::ArrayType:
      if (const auto* a = v.As<intern::ArrayType>())
        collectHoleBindings(static_cast<ast::ArrayType*>(t.get())->Element, a->Elem, env, binds);
      return;
    case ast::NodeKind::ArrayPointerType: {
      // A string or an array flows into an array pointer of its element type.
      const auto* e = static_cast<ast::ArrayPointerType*>(t.get());
      if (const auto* p = v.As<intern::ArrayPointerType>()) {
        collectHoleBindings(e->Element, p->Elem, env, binds);
      } else if (const auto* a = v.As<intern::ArrayType>()) {
        collectHoleBindings(e->Element, a->Elem, env, binds);
      }
      return;
    }
    case ast::NodeKind::TupleType:
      if (const auto* tt = v.As<intern::TupleType>()) {
        const auto& elems = static_cast<ast::TupleType*>(t.get())->Elems;
        const std::span<const Index> types = pool.SeqGet(tt->Elems);
        for (std::size_t i = 0; i < elems.size() && i < types.size(); ++i)
          collectHoleBindings(elems[i], types[i], env, binds);
      }
      return;
    case ast::NodeKind::CallExpr: {
      const intern::OriginKey* origin = nullptr;
      if (const auto* s = v.As<intern::StructType>()) origin = &s->Origin;
      if (const auto* e = v.As<intern::EnumType>()) origin = &e->Origin;
      if (origin == nullptr || origin->Mode != intern::OriginInstance) return;
      const auto& args = static_cast<ast::CallExpr*>(t.get())->Args;
      const std::span<const Index> types = pool.SeqGet(origin->Args);
      for (std::size_t i = 0; i < args.size() && i < types.size(); ++i)
        collectHoleBindings(ast::Type::Of(args[i].get()), types[i], env, binds);
      return;
    }
    default:
      return;
  }
}

// Propagated failures.

Out<Index> Analyzer::propagateHoleConstraint(ast::Type declared, ast::CatchExpr* c,
                                             ast::Ident* hole, EnvID env) {
  if (!holeAllowsEmptySet(declared, hole, env)) return Index{};
  if (!c->Subject) return failedStep();
  OSK_TAKE(const Index subject, needType(c->Subject, env));
  return resultFailurePayload(subject);
}

Out<Index> Analyzer::resultFailurePayload(Index t) {
  OSK_TAKE(std::monostate unused, needContent(t));
  (void)unused;
  return transform::FailurePayload(ctx, t);
}

bool Analyzer::holeAllowsEmptySet(ast::Type declared, ast::Ident* hole, EnvID) {
  ast::CallExpr* call = enclosingHoleCall(declared, hole);
  if (call == nullptr) return false;
  auto* callee = ast::As<ast::Ident>(call->Callee);
  if (callee == nullptr) return false;
  ast::ValueDecl* d = declOf(callee);
  if (d == nullptr || (d != ctx->WellKnown.Result && d != ctx->WellKnown.Optional)) return false;
  auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
  if (arrow == nullptr || !arrow->Body) return false;
  auto* lit = ast::As<ast::EnumExpr>(peekTypeBody(arrow->Body));
  if (lit == nullptr) return false;

  std::size_t i = 0;
  while (i < call->Args.size() && call->Args[i].get() != hole) ++i;
  if (i >= arrow->Params.size()) return false;
  const std::string_view p = arrow->Params[i].Name;

  bool other = false;
  for (const ast::Variant& v : lit->Variants) {
    bool carries = false;
    for (const ast::Type pt : v.Payload) {
      auto* id = ast::As<ast::Ident>(pt);
      carries = carries || (id != nullptr && id->Name == p);
    }
    if (!carries) continue;
    if (transform::IsSuccessVariant(v.Name)) return false;
    other = true;
  }
  return other;
}

std::optional<ast::Type> Analyzer::holedTupleElemSyntax(ast::NodeID node) const {
  // The chain of tuple elements is as deep as the parser allows.
  std::vector<std::int64_t> path;
  const ParentLink* link = parentOf(node);
  while (link != nullptr && link->parent != nullptr && link->role == roleTupleElem) {
    path.push_back(link->index);
    link = parentOf(link->parent->NodeID());
  }
  if (path.empty() || link == nullptr || link->parent == nullptr) return std::nullopt;
  const ast::Type declared = link->declaredType();
  if (!declared || returnTypeHoles(declared).empty()) return std::nullopt;
  ast::Type t = declared;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto* tt = ast::As<ast::TupleType>(t);
    if (tt == nullptr || *it < 0 || *it >= static_cast<std::int64_t>(tt->Elems.size()))
      return ast::Type{};
    t = tt->Elems[*it];
  }
  if (!t || isUnderscore(t.get()) || !returnTypeHoles(t).empty()) return ast::Type{};
  return t;
}

std::optional<ast::Type> Analyzer::holedVariantPayloadSyntax(ast::CallExpr* call,
                                                             std::string_view variant,
                                                             std::int64_t payloadIndex) {
  // Branch and break values expect what their if, switch or block is expected to be.
  const ParentLink* link = parentOf(call->NodeID());
  while (link != nullptr && link->parent != nullptr && link->role == roleValueYield)
    link = parentOf(link->parent->NodeID());
  if (link == nullptr || link->parent == nullptr) return std::nullopt;
  const ast::Type declared = link->declaredType();
  if (!declared || returnTypeHoles(declared).empty()) return std::nullopt;
  auto* typeCall = ast::As<ast::CallExpr>(declared);
  if (typeCall == nullptr || payloadIndex < 0) return ast::Type{};
  const FamilyVariant fv = returnFamilyVariant(typeCall, variant);
  if (fv.variant == nullptr ||
      payloadIndex >= static_cast<std::int64_t>(fv.variant->Payload.size()))
    return ast::Type{};
  auto* param = ast::As<ast::Ident>(fv.variant->Payload[static_cast<std::size_t>(payloadIndex)]);
  const std::int64_t j = param != nullptr ? paramIndex(fv.params, param->Name) : -1;
  if (j < 0 || j >= static_cast<std::int64_t>(typeCall->Args.size())) return ast::Type{};
  const ast::Type arg = ast::Type::Of(typeCall->Args[static_cast<std::size_t>(j)].get());
  if (!arg || isUnderscore(arg.get()) || !returnTypeHoles(arg).empty()) return ast::Type{};
  return arg;
}

}  // namespace osk::solver
