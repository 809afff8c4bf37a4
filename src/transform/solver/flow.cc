// Flow coercions: whether a value may flow into the place that expects a type (a declaration's
// value, a struct literal field, a returned value, an assignment's right side, a call argument,
// an operand, a field default), and the NotAssignable report with its note at the declared
// expected type. The rules are wider than plain assignability: literal singletons and ranges
// act as types, unions take their members, instances of one generic widen into each other and
// structs of one shape are compatible.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"

namespace osk::solver {

namespace {

bool isIntegerPrim(const intern::Pool& pool, Index t) {
  const auto* p = pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && p->Kind >= intern::PrimI8 && p->Kind <= intern::PrimUW;
}

bool isPointerSyntax(ast::Type t) {
  return ast::As<ast::PointerType>(t) != nullptr || ast::As<ast::CPointerType>(t) != nullptr;
}

bool operandRole(ParentRole r) { return r == roleUnaryOperand || r == roleBinaryOperand; }

// Whether a type is an array whose length, or a nested array's, is known only at run time.
bool runtimeLengthArray(const intern::Pool& pool, Index t) {
  while (t != Index{}) {
    const auto* a = pool.Get(t).As<intern::ArrayType>();
    if (a == nullptr) return false;
    if (a->Len == -1) return true;
    t = a->Elem;
  }
  return false;
}

bool contains(const std::vector<Index>& list, Index x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

}  // namespace

void Analyzer::recordFlowCoercion(ast::Expr x, bool checked, std::optional<Index> found) {
  if (!x || x->NodeID() == 0) return;
  // Without a parent no position expects a type: asked once here for the three questions.
  const ParentLink* link = parentOf(x->NodeID());
  if (link == nullptr || link->parent == nullptr) return;
  const Out<Index> expected = flowExpectation(x, link);
  if (!expected.Ok() || expected.Value() == Index{}) return;
  Index e = expected.Value();
  intern::Pool& pool = ctx->Pool;
  // A parameter whose array length is a known parameter of the callee has no length here: the
  // call's instance has it.
  if (link != nullptr && link->role == roleCallArg && runtimeLengthArray(pool, e)) {
    if (auto* call = ast::As<ast::CallExpr>(link->parent)) {
      if (const std::optional<Index> p = callArgSubstParamType(call, link->index);
          p && *p != Index{})
        e = *p;
    }
  }
  if (!found || *found == Index{} || *found == e) return;
  // Mostly the found type is the expected one: the union wrap is asked only when not.
  if (callArgUnionWraps(link, found)) return;
  if (!flowAccepts(x, link, *found, e) && checked) emitNotAssignable(x, *found, e);
}

// A name narrowed to two or more of its union's members keeps the union as its type, with the
// members still live there listed apart: those decide whether it fits where it flows.
bool Analyzer::narrowedMembersFit(ast::Expr x, Index e) {
  auto* id = ast::As<ast::Ident>(x);
  if (id == nullptr || ctx->NarrowedLive.empty()) return false;
  const auto s = ctx->Symbols.Of.find(id);
  if (s == ctx->Symbols.Of.end()) return false;
  const auto live = ctx->NarrowedLive.find(s->second);
  if (live == ctx->NarrowedLive.end() || live->second.empty()) return false;
  return std::ranges::all_of(live->second, [&](Index m) { return m == e || assignable(m, e); });
}

bool Analyzer::flowAccepts(ast::Expr x, const ParentLink* link, Index t, Index e) {
  intern::Pool& pool = ctx->Pool;
  if (pool.Get(t).Is<intern::COpaqueType>()) return true;
  if (narrowedMembersFit(x, e)) return true;

  const bool operand = link != nullptr && operandRole(link->role);
  const intern::Value& ev = pool.Get(e);

  if (ev.Is<intern::InterfaceType>())
    return pool.Get(t).Is<intern::PointerType>() && satisfiesAtSite(x.get(), t, e);
  if (const auto bounds = transform::RangeValueBounds(pool, ctx->WellKnown.Range, e)) {
    if (operand && assignable(t, i32())) return true;
    if (const std::optional<Index> v = Value(x); v && *v != Index{}) {
      if (const auto* iv = pool.Get(*v).As<intern::IntValue>()) {
        const auto n = token::ParseIntLitBits(iv->Lit, false);
        if (n && *n >= bounds->Start && *n < bounds->End) return true;
      }
    }
    return false;
  }
  if (const auto members = mixedSingletonMembers(e)) {
    const std::optional<Index> v = Value(x);
    return v && contains(*members, *v);
  }
  if (const auto members = singletonMembers(e)) {
    if (operand && !members->empty()) {
      const intern::Value& first = pool.Get(members->front());
      if (const auto* iv = first.As<intern::IntValue>(); iv != nullptr && assignable(t, iv->Type))
        return true;
      if (first.Is<intern::BoolValue>() && assignable(t, prim(intern::PrimBool))) return true;
    }
    if (const std::optional<Index> v = Value(x); v && contains(*members, *v)) return true;
    if (contains(*members, t)) return true;
    if (const auto own = singletonMembers(t)) {
      if (std::ranges::all_of(*own, [&](Index m) { return contains(*members, m); })) return true;
    }
    return false;
  }
  if (ev.Is<intern::UnionType>() && assignable(t, e)) return true;
  const intern::OriginKey* origin = nullptr;
  if (const auto* s = ev.As<intern::StructType>()) origin = &s->Origin;
  if (const auto* en = ev.As<intern::EnumType>()) origin = &en->Origin;
  if (origin != nullptr && origin->Mode == intern::OriginInstance && genericWidenApplies(t, e))
    return true;
  if (ev.Is<intern::StructType>() && pool.Get(t).Is<intern::StructType>()) {
    std::unordered_set<std::uint64_t> seen;
    if (shapeCompatibleSeen(t, e, &seen)) return true;
  }
  return assignable(t, e);
}

Out<Index> Analyzer::flowExpectation(ast::Expr x, const ParentLink* link) {
  expectChosenOverload = true;
  Out<Index> expected = expectedTypeAt(x->NodeID(), link, emptyEnv);
  expectChosenOverload = false;
  if (expected.Ok() && expectMemo_ != nullptr && sol->Current() == sched::kNoKey)
    expectMemo_->at(x->NodeID()) = {x->NodeID(), expected.Value()};
  return expected;
}

bool Analyzer::callArgUnionWraps(ast::Expr x) {
  return callArgUnionWraps(parentOf(x->NodeID()), TypeOf(x));
}

bool Analyzer::callArgUnionWraps(const ParentLink* link, std::optional<Index> t) {
  if (link == nullptr || link->role != roleCallArg) return false;
  auto* call = ast::As<ast::CallExpr>(link->parent);
  if (call == nullptr) return false;
  const std::optional<Index> p = callArgSubstParamType(call, link->index);
  if (!p || *p == Index{} || !ctx->Pool.Get(*p).Is<intern::UnionType>()) return false;
  if (!t || *t == Index{} || *t == *p || ctx->Pool.Get(*t).Is<intern::UnionType>()) return false;
  return assignable(*t, *p);
}

std::optional<Index> Analyzer::callArgSubstParamType(ast::CallExpr* call, std::int64_t i) {
  auto it = ctx->CallTargets.find(call);
  if (it == ctx->CallTargets.end() || it->second == nullptr) return std::nullopt;
  const transform::MonomorphInstance* inst = it->second;
  if (inst->ParamTypes.empty()) return std::nullopt;
  std::int64_t pos = i;
  // Leading compile-time parameters that the call leaves to inference shift the arguments, of a
  // method as of a function.
  if (inst->Decl != nullptr) {
    if (const auto* arrow = ast::As<ast::ArrowExpr>(inst->Decl->Value))
      pos = paramOfArg(arrow, call->Args.size(), i);
  }
  if (pos < 0 || pos >= static_cast<std::int64_t>(inst->ParamTypes.size())) return std::nullopt;
  return inst->ParamTypes[static_cast<std::size_t>(pos)];
}

void Analyzer::emitNotAssignable(ast::Expr x, Index t, Index e) {
  const ParentLink* link = parentOf(x->NodeID());
  // A branch value of an if, switch or value block: when the construct has a type, it is judged
  // itself. When it has none, its branches disagree and nothing else would report the one that
  // does not fit: it is reported in the words of the place the whole value goes.
  if (link != nullptr && link->role == roleValueYield) {
    // A branch's block is judged through its tail, and passes it on.
    if (x.kind() == ast::NodeKind::Block) return;
    while (link != nullptr && link->role == roleValueYield) {
      const ast::Expr yielder = ast::Expr::Of(link->parent);
      if (!yielder) return;
      const auto* b = ast::As<ast::Block>(yielder);
      if (b == nullptr || b->ValueBlock) {
        if (const std::optional<Index> own = TypeOf(yielder); own && *own != Index{}) return;
      }
      link = parentOf(yielder->NodeID());
    }
    // Holes of an annotation are solved from all the branches together: no branch alone is
    // judged against them.
    if (link == nullptr || !returnTypeHoles(link->declaredType()).empty()) return;
  }
  if (link == nullptr) return;
  if (isCLandIntToPointer(t, e, *link)) return;
  const std::optional<transform::RelatedLocation> note = expectedTypeNote(*link);
  std::string context;
  std::string fieldName;
  int argIndex = 0;
  switch (link->role) {
    case roleDeclValue:
      context = "init";
      break;
    case roleStructLitField:
      context = "field";
      fieldName = std::string(link->name());
      break;
    case roleReturnValue:
      context = "return";
      break;
    case roleAssignRHS:
      context = "assign";
      break;
    case roleCallArg:
      context = "arg";
      argIndex = static_cast<int>(link->index);
      break;
    case roleUnaryOperand:
    case roleBinaryOperand:
      context = "operand";
      break;
    case roleFieldDefault: {
      context = "field";
      const auto* s = ast::As<ast::StructExpr>(link->parent);
      if (s != nullptr && link->index >= 0 &&
          link->index < static_cast<std::int64_t>(s->Fields.size()))
        fieldName = std::string(s->Fields[static_cast<std::size_t>(link->index)].Name);
      break;
    }
    default:
      return;
  }
  transform::DiagBase base{x->Span};
  if (note) base.related.push_back(*note);
  ctx->Diag(transform::NotAssignable(std::move(base), std::move(context),
                                     intern::Format(ctx->Pool, t), intern::Format(ctx->Pool, e),
                                     argIndex, std::move(fieldName)));
}

bool Analyzer::isCLandIntToPointer(Index from, Index to, const ParentLink& link) {
  if (from == Index{} || to == Index{} || !isIntegerPrim(ctx->Pool, from)) return false;
  const intern::Value& tv = ctx->Pool.Get(to);
  if (!tv.Is<intern::CPointerType>() && !tv.Is<intern::PointerType>()) return false;
  const ast::Type written = link.declaredType();
  if (!isPointerSyntax(written)) return false;
  ast::Type elem;
  if (const auto* p = ast::As<ast::PointerType>(written)) elem = p->Element;
  if (const auto* p = ast::As<ast::CPointerType>(written)) elem = p->Element;
  const auto* f = ast::As<ast::FieldExpr>(elem);
  if (f == nullptr) return false;
  const auto* ns = ast::As<ast::Ident>(f->Subject);
  if (ns == nullptr) return false;
  auto it = ctx->Symbols.Of.find(const_cast<ast::Ident*>(ns));
  return it != ctx->Symbols.Of.end() && it->second != nullptr &&
         it->second->Kind == transform::SymCNamespace;
}

namespace {

// The note at a declared type; none for no type or the placeholder `_`.
std::optional<transform::RelatedLocation> declaredTypeNote(const transform::Context& ctx,
                                                           ast::Type t, bool underscoreOK) {
  if (!t || (!underscoreOK && Analyzer::isUnderscore(t.get()))) return std::nullopt;
  return transform::NoteIn(t->Span, "expected type declared here", ctx.FileOfNode(t.get()));
}

}  // namespace

std::optional<transform::RelatedLocation> Analyzer::expectedTypeNote(const ParentLink& link) {
  switch (link.role) {
    case roleDeclValue:
      if (const auto* d = ast::As<ast::ValueDecl>(link.parent))
        return declaredTypeNote(*ctx, d->Type, false);
      return std::nullopt;
    case roleReturnValue:
      if (const auto* a = ast::As<ast::ArrowExpr>(link.parent))
        return declaredTypeNote(*ctx, a->Return, false);
      return std::nullopt;
    case roleAssignRHS: {
      const auto* s = ast::As<ast::AssignStmt>(link.parent);
      const auto* target = s != nullptr ? ast::As<ast::Ident>(s->LHS) : nullptr;
      if (target == nullptr) return std::nullopt;
      auto it = ctx->Symbols.Of.find(const_cast<ast::Ident*>(target));
      if (it == ctx->Symbols.Of.end()) return std::nullopt;
      const ast::ValueDecl* d = declForSym(it->second);
      if (d == nullptr) return std::nullopt;
      return declaredTypeNote(*ctx, d->Type, false);
    }
    case roleCallArg:
      if (auto* call = ast::As<ast::CallExpr>(link.parent))
        return callArgExpectedNote(call, link.index);
      return std::nullopt;
    case roleFieldDefault: {
      const auto* s = ast::As<ast::StructExpr>(link.parent);
      if (s == nullptr || link.index < 0 ||
          link.index >= static_cast<std::int64_t>(s->Fields.size()))
        return std::nullopt;
      return declaredTypeNote(*ctx, s->Fields[static_cast<std::size_t>(link.index)].Type, true);
    }
    default:
      return std::nullopt;
  }
}

std::optional<transform::RelatedLocation> Analyzer::callArgExpectedNote(ast::CallExpr* call,
                                                                        std::int64_t i) {
  if (i < 0) return std::nullopt;
  const auto at = static_cast<std::size_t>(i);
  if (auto* f = ast::As<ast::FieldExpr>(call->Callee)) {
    const transform::Symbol* sym = cMember(f);
    const auto* cfn = sym != nullptr ? ast::As<ast::CFnDecl>(sym->Decl) : nullptr;
    if (cfn != nullptr && cfn->Params.size() > at)
      return declaredTypeNote(*ctx, cfn->Params[at].Type, true);
    return std::nullopt;
  }
  const auto* id = ast::As<ast::Ident>(call->Callee);
  if (id == nullptr) return std::nullopt;
  auto it = ctx->Symbols.Of.find(const_cast<ast::Ident*>(id));
  if (it == ctx->Symbols.Of.end() || freeFnNameOverloaded(freeFnNameOf(id, it->second)))
    return std::nullopt;
  const ast::ValueDecl* d = declForSym(it->second);
  const auto* arrow = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
  if (arrow == nullptr) return std::nullopt;
  const std::int64_t p = paramOfArg(arrow, call->Args.size(), i);
  if (p < 0) return std::nullopt;
  return declaredTypeNote(*ctx, arrow->Params[static_cast<std::size_t>(p)].Type, false);
}

}  // namespace osk::solver
