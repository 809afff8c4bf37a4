// Synthesized operator, index and iteration calls: operators, compound assignments, indexing
// and for-in over user types replaced, per frame, by calls of their `@`-methods.
//
// Each processing of a frame builds new call nodes in the context's synthesis arena (stamped
// from the receiver's file) and records them as the substitutions of the frame's nodes, where
// the typing of later steps, validation and lowering find them. Index substitutions go to the
// frame's own overlays; operator, compound and for-in ones also to the context's when the frame
// has no instance or a binding-free one, so readers that look only at the context find them.
#include <array>
#include <string_view>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// Indexing that needs no method: arrays, C pointers, array pointers and pointers. Indexing a
// pointer offsets it (its type is the pointee's), as typing and the write-back take it, so it
// is never a method call either.
bool rawIndexable(const intern::Pool& pool, Index t) {
  const intern::Value& v = pool.Get(t);
  return v.Is<intern::ArrayType>() || v.Is<intern::CPointerType>() ||
         v.Is<intern::ArrayPointerType>() || v.Is<intern::PointerType>();
}

// Operators on pointers of every kind are built in.
bool pointerKind(const intern::Pool& pool, Index t) {
  const intern::Value& v = pool.Get(t);
  return v.Is<intern::CPointerType>() || v.Is<intern::ArrayPointerType>() ||
         v.Is<intern::PointerType>();
}

// An instance bound to something: receiver bindings or compile-time arguments.
bool genericInstance(const intern::Pool& pool, const transform::MonomorphInstance* inst) {
  return inst != nullptr && (!inst->RecvBindings.empty() || !pool.SeqGet(inst->Args).empty());
}

// The method of a compound assignment's base operator, or empty for one without.
std::string_view compoundMethodName(token::Kind op) {
  using K = token::Kind;
  switch (op) {
    case K::Plus:
      return "@compAdd";
    case K::Minus:
      return "@compSub";
    case K::Star:
      return "@compMul";
    case K::Slash:
      return "@compDiv";
    case K::Percent:
      return "@compMod";
    case K::Pipe:
      return "@compBor";
    case K::Amp:
      return "@compBand";
    case K::Caret:
      return "@compBxor";
    case K::Shl:
      return "@compShl";
    case K::Shr:
      return "@compShr";
    default:
      return {};
  }
}

// Places an operator, compound or for-in substitution: in the instance's map, and in the
// context's too when the frame has no instance or a binding-free one.
template <class M, class K, class V>
void placeOperatorSubst(transform::Context& ctx, M transform::Overlays::*map, K* node, V value,
                        transform::MonomorphInstance* inst) {
  if (inst != nullptr) (inst->*map).insert_or_assign(node, value);
  if (!genericInstance(ctx.Pool, inst)) (ctx.*map).insert_or_assign(node, value);
}

// A finished, non-zero type; nullopt for a failed or pending demand or the unresolved handle.
std::optional<Index> settledType(const Out<Index>& t) {
  if (!t.Ok() || t.Value() == Index{}) return std::nullopt;
  return t.Value();
}

}  // namespace

ast::CallExpr* Analyzer::synthCall(token::Span span, ast::Expr recv, std::string_view method,
                                   std::span<const ast::Expr> args) {
  Arena& arena = ctx->SynthArena();
  auto* callee = ast::NewNode<ast::FieldExpr>(arena, span);
  callee->Subject = recv;
  callee->Name = method;  // the reserved names are string literals: they outlive every tree
  callee->NameSpan = span;
  auto* call = ast::NewNode<ast::CallExpr>(arena, span);
  call->Callee = callee;
  call->Args = ast::MakeList<ast::Expr>(arena, args);
  // The receiver and the arguments keep their identities; only the new nodes are stamped.
  ctx->AssignIDsAnchored(call, recv.get());
  return call;
}

void Analyzer::typeSynthCall(ast::CallExpr* call, EnvID env) {
  if (const std::optional<Index> t = settledType(needType(call, env)))
    ctx->NodeType.insert_or_assign(call->NodeID(), *t);
}

bool Analyzer::builtinIterable(Index t) {
  if (isRangeType(t)) return true;
  const intern::Value& v = ctx->Pool.Get(t);
  if (v.Is<intern::ArrayType>() || v.Is<intern::ArrayPointerType>()) return true;
  const auto* s = v.As<intern::StructType>();
  if (s == nullptr || s->Fields.size() != 2) return false;
  const intern::FieldEntry& ptr = s->Fields[0];
  return ptr.Name == "ptr" && ptr.Type != Index{} &&
         ctx->Pool.Get(ptr.Type).Is<intern::CPointerType>() && s->Fields[1].Name == "len";
}

bool Analyzer::exprIsTypeValue(ast::Expr e, EnvID env) {
  if (!e) return false;
  if (e.kind() == ast::NodeKind::TypeOfExpr) return true;
  if (const Out<Index> v = needSpeculative(e, env); v.Ok() && isTypeValue(v.Value())) return true;
  const Out<Index> t = needType(e, env);
  return t.Ok() && t.Value() != Index{} && t.Value() == prim(intern::PrimType);
}

void Analyzer::synthIndexEdges(EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst) {
  transform::Overlays& into = inst != nullptr ? static_cast<transform::Overlays&>(*inst)
                                              : static_cast<transform::Overlays&>(*ctx);
  const auto subjectNeedsMethod = [&](ast::Expr subject) {
    if (!subject) return false;
    const std::optional<Index> s = settledType(needType(subject, env));
    return s && !rawIndexable(ctx->Pool, *s);
  };

  for (ast::IndexExpr* x : scan.idxReads) {
    if (!x->Index || !subjectNeedsMethod(x->Subject)) continue;
    const std::optional<Index> i = settledType(needType(x->Index, env));
    const std::string_view method = i && isRangeType(*i) ? "@slice" : "@index";
    const std::array<ast::Expr, 1> args{x->Index};
    ast::CallExpr* call = synthCall(x->Span, x->Subject, method, args);
    into.IndexCallSubst.insert_or_assign(x, call);
    (void)needType(call, env);
    DemandInstance(call, env);
  }

  for (ast::AssignStmt* a : scan.idxWrites) {
    auto* target = ast::As<ast::IndexExpr>(a->LHS);
    if (target == nullptr || !target->Index || !a->RHS || !subjectNeedsMethod(target->Subject))
      continue;
    const std::array<ast::Expr, 2> args{target->Index, a->RHS};
    ast::CallExpr* call = synthCall(a->Span, target->Subject, "@setIndex", args);
    into.IndexSetSubst.insert_or_assign(a, call);
    (void)needType(call, env);
    DemandInstance(call, env);
  }
}

void Analyzer::synthBinaryEdges(EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst) {
  // The operator of a compound assignment's desugared form needs no method of its own when the
  // target's type has the compound method: the compound call replaces the statement.
  const auto compoundMethodTakesOver = [&](const ast::BinaryExpr* b) {
    for (ast::AssignStmt* a : scan.compounds) {
      if (a->RHS.get() != b || !a->LHS) continue;
      const std::string_view method = compoundMethodName(a->Op);
      const std::optional<Index> t = settledType(needType(a->LHS, env));
      return !method.empty() && t && resolveMethod(*t, method, 1) != nullptr;
    }
    return false;
  };
  for (ast::BinaryExpr* b : scan.binaries) {
    const std::optional<OpDesugar> d = binaryOpDesugar(b->Op);
    if (!d || !b->LHS || !b->RHS) continue;
    // Comparisons of types and unions of types stay operators.
    if (b->Op == token::Kind::Eq || b->Op == token::Kind::NotEq) {
      if (exprIsTypeValue(b->LHS, env) || exprIsTypeValue(b->RHS, env)) continue;
    } else if (b->Op == token::Kind::Pipe) {
      if (exprIsTypeValue(b->LHS, env) && exprIsTypeValue(b->RHS, env)) continue;
    }
    const ast::Expr recv = d->swap ? b->RHS : b->LHS;
    const ast::Expr arg = d->swap ? b->LHS : b->RHS;
    const std::optional<Index> t = settledType(needType(recv, env));
    if (!t || pointerKind(ctx->Pool, *t)) continue;

    if (resolveMethod(*t, d->method, 1) != nullptr) {
      const std::array<ast::Expr, 1> args{arg};
      ast::CallExpr* call = synthCall(b->Span, recv, d->method, args);
      ast::Expr e = call;
      if (d->negate) {
        auto* neg = ast::NewNode<ast::UnaryExpr>(ctx->SynthArena(), b->Span);
        neg->Op = token::Kind::Bang;
        neg->Operand = call;
        ctx->AssignIDsAnchored(neg, call);
        e = neg;
      }
      placeOperatorSubst(*ctx, &transform::Overlays::BinaryCallSubst, b, e, inst);
      (void)needType(e, env);
      DemandInstance(call, env);
      typeSynthCall(call, env);
      continue;
    }
    // No method: equality of an enum of equatable payloads is built in; inside a generic
    // instance an operand type that needs a method lacks one.
    if ((b->Op == token::Kind::Eq || b->Op == token::Kind::NotEq) &&
        intern::EquatableEnum(ctx->Pool, *t))
      continue;
    if (genericInstance(ctx->Pool, inst) && operatorNeedsMethod(ctx->Pool, *t) &&
        !compoundMethodTakesOver(b)) {
      const OperatorSourceSym sym = operatorSourceSym(b->Op);
      const std::string type = intern::Format(ctx->Pool, *t);
      transform::DiagBase base{b->Span};
      if (std::optional<transform::RelatedLocation> note =
              transform::TypeDeclNote(ctx, *t, "type defined here"))
        base = base.WithRelated({*note});
      ctx->Diag(transform::OperatorNotImplemented(std::move(base), sym.Sym, sym.Method, type));
    }
  }
}

void Analyzer::synthCompoundEdges(EdgeScanner& scan, EnvID env,
                                  transform::MonomorphInstance* inst) {
  for (ast::AssignStmt* a : scan.compounds) {
    const std::string_view method = compoundMethodName(a->Op);
    if (method.empty() || !a->LHS || !a->RHS) continue;
    const std::optional<Index> t = settledType(needType(a->LHS, env));
    if (!t || resolveMethod(*t, method, 1) == nullptr) continue;
    // The desugared form `x = x op v` passes v; its operator expression is then redundant.
    ast::Expr arg = a->RHS;
    if (auto* r = ast::As<ast::BinaryExpr>(a->RHS)) {
      if (!r->RHS) continue;
      arg = r->RHS;
      ctx->CompoundDeadBinaries.insert(r);
    }
    const std::array<ast::Expr, 1> args{arg};
    ast::CallExpr* call = synthCall(a->Span, a->LHS, method, args);
    placeOperatorSubst(*ctx, &transform::Overlays::CompoundCallSubst, a, call, inst);
    (void)needType(call, env);
    DemandInstance(call, env);
    typeSynthCall(call, env);
  }
}

void Analyzer::synthForInEdges(EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst) {
  for (ast::ForInStmt* f : scan.forIns) {
    if (!f->Iter) continue;
    const std::optional<Index> it = settledType(needType(f->Iter, env));
    if (!it || builtinIterable(*it)) continue;

    // The element type of the iteration is the type of "@index" at position 0.
    auto* zero = ast::NewNode<ast::IntLit>(ctx->SynthArena(), f->Span);
    zero->Value = "0";
    const std::array<ast::Expr, 1> args{zero};
    ast::CallExpr* call = synthCall(f->Span, f->Iter, "@index", args);
    placeOperatorSubst(*ctx, &transform::Overlays::ForInCallSubst, f, call, inst);
    DemandInstance(call, env);
    typeSynthCall(call, env);

    if (resolveMethod(*it, "len", 0) != nullptr) {
      ast::CallExpr* len = synthCall(f->Span, f->Iter, "len", {});
      placeOperatorSubst(*ctx, &transform::Overlays::ForInLenSubst, f, len, inst);
      DemandInstance(len, env);
      typeSynthCall(len, env);
    }
  }
}

}  // namespace osk::solver
