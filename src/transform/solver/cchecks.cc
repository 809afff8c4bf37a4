// The write-back's checks of C interop and declarations: an opaque C struct has no size, so it
// is used only behind a pointer and a pointer to one is never indexed or offset; a C function
// signature holds neither compile-time parameters nor aggregates by value; C fields declare no
// defaults; and a field default of an ordinary struct must fit the field's type.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

using intern::ValueKind;

// Kinds that a C signature cannot pass or return by value.
bool cByValueAggregate(const intern::Pool& pool, Index t) {
  const intern::Value& v = pool.Get(t);
  switch (v.Kind()) {
    case ValueKind::COpaqueType:
    case ValueKind::FnType:
    case ValueKind::TupleType:
    case ValueKind::ClosureType:
    case ValueKind::ArrayPointerType:
    case ValueKind::ArrayType:
    case ValueKind::InterfaceType:
      return true;
    case ValueKind::EnumType:
      return intern::EnumHasPayload(v.As<intern::EnumType>());
    default:
      return false;
  }
}

}  // namespace

void Analyzer::checkOpaqueAnnotation(ast::Type annotation, Index t) {
  if (!annotation || t == Index{} || !containsOpaque(t)) return;
  ctx->Diag(transform::COpaqueByValue(transform::DiagBase{annotation->Span},
                                      intern::Format(ctx->Pool, t)));
}

// Inline: every value of a project file asks. Only this file does.
inline bool Analyzer::poolHoldsOpaque() {
  if (opaqueFound_) return true;
  const std::uint32_t len = ctx->Pool.Len();
  while (opaqueScannedTo_ < len) {
    ++opaqueScannedTo_;
    if (ctx->Pool.Get(Index{opaqueScannedTo_}).Is<intern::COpaqueType>()) {
      opaqueFound_ = true;
      return true;
    }
  }
  return false;
}

namespace {

// The check of one value once the pool holds an opaque type: apart from the test that every
// value of a program without one takes, so that the test stays a few instructions.
[[gnu::noinline]] void checkOpaqueValueIn(Analyzer& a, ast::Expr x) {
  transform::Context* ctx = a.ctx;
  const std::optional<Index> t = a.TypeOf(x);
  if (!t || *t == Index{}) return;
  // Most values are of a primitive type, which holds nothing: no memo lookup for them.
  if (ctx->Pool.Get(*t).Is<intern::PrimitiveType>() || !a.containsOpaque(*t)) return;
  // Indexing a pointer to an opaque struct is reported as pointer arithmetic instead.
  if (const auto* ix = ast::As<ast::IndexExpr>(x); ix != nullptr && a.opaqueElemCPtr(ix->Subject))
    return;
  ctx->Diag(transform::COpaqueByValue(transform::DiagBase{x->Span}, intern::Format(ctx->Pool, *t)));
}

}  // namespace

void Analyzer::checkOpaqueValue(ast::Expr x) {
  if (!x || x.kind() == ast::NodeKind::Block || !poolHoldsOpaque()) return;
  checkOpaqueValueIn(*this, x);
}

bool Analyzer::opaqueElemCPtr(ast::Expr x) {
  if (!x) return false;
  const std::optional<Index> t = TypeOf(x);
  if (!t || *t == Index{}) return false;
  const auto* p = ctx->Pool.Get(*t).As<intern::CPointerType>();
  return p != nullptr && p->Elem != Index{} && ctx->Pool.Get(p->Elem).Is<intern::COpaqueType>();
}

void Analyzer::checkOpaquePointerArithmetic(ast::Expr x) {
  if (!poolHoldsOpaque()) return;  // no pointer to an opaque struct either
  ast::Expr operand;
  if (const auto* ix = ast::As<ast::IndexExpr>(x)) {
    operand = ix->Subject;
  } else if (const auto* b = ast::As<ast::BinaryExpr>(x)) {
    if (b->Op != token::Kind::Plus && b->Op != token::Kind::Minus) return;
    if (opaqueElemCPtr(b->LHS)) operand = b->LHS;
    else if (opaqueElemCPtr(b->RHS)) operand = b->RHS;
  } else {
    return;
  }
  if (!opaqueElemCPtr(operand)) return;
  const Index elem = ctx->Pool.Get(*TypeOf(operand)).As<intern::CPointerType>()->Elem;
  ctx->Diag(transform::COpaquePointerArithmetic(transform::DiagBase{x->Span},
                                                intern::Format(ctx->Pool, elem)));
}

void Analyzer::checkOpaqueParam(ast::Param* p, const std::unordered_set<ast::NodeID>* cfnParams) {
  if (p == nullptr || !p->Type) return;
  if (cfnParams != nullptr && cfnParams->contains(p->NodeID())) return;
  const std::optional<Index> t = finishedResolvedType(p->Type);
  if (!t || !poolHoldsOpaque() || !containsOpaque(*t)) return;
  ctx->Diag(
      transform::COpaqueByValue(transform::DiagBase{p->Type->Span}, intern::Format(ctx->Pool, *t)));
}

void Analyzer::checkCFnDeclSignature(ast::CFnDecl* fn) {
  const std::string name(fn->Name);
  for (ast::Param& p : fn->Params) {
    if (p.Known) {
      ctx->Diag(transform::CFnKnownParam(transform::DiagBase{p.Span}, name, std::string(p.Name)));
    }
    if (const std::optional<Index> t = finishedResolvedType(p.Type);
        t && cByValueAggregate(ctx->Pool, *t)) {
      ctx->Diag(transform::CByValueAggregate(transform::DiagBase{p.Type->Span}, name,
                                             "param " + std::string(p.Name),
                                             intern::Format(ctx->Pool, *t)));
    }
  }
  if (const std::optional<Index> t = finishedResolvedType(fn->Return);
      t && cByValueAggregate(ctx->Pool, *t)) {
    ctx->Diag(transform::CByValueAggregate(transform::DiagBase{fn->Return->Span}, name, "return",
                                           intern::Format(ctx->Pool, *t)));
  }
}

void Analyzer::checkCFieldDefaults(std::string_view kind, std::string_view declName,
                                   std::span<ast::Field> fields) {
  for (const ast::Field& f : fields) {
    if (!f.Default) continue;
    ctx->Diag(transform::CFieldDefault(transform::DiagBase{f.Default->Span}, std::string(kind),
                                       std::string(declName), std::string(f.Name)));
  }
}

void Analyzer::checkStructDeclDefaults(ast::StructExpr* s) {
  for (ast::Field& f : s->Fields) {
    if (!f.Type || !f.Default) continue;
    if (const std::optional<Index> p = finishedResolvedType(f.Type))
      checkFieldDefault(f.Default, *p, f.Name);
  }
}

void Analyzer::checkFieldDefault(ast::Expr def, Index p, std::string_view field) {
  const std::optional<Index> t = TypeOf(def);
  if (!t || *t == Index{} || *t == p || assignable(*t, p)) return;
  const ParentLink* link = parentOf(def->NodeID());
  // A default fits where its value could flow into the field: a literal of a singleton or range
  // type has a plain type of its own that is not assignable to it.
  if (flowAccepts(def, link, *t, p)) return;
  if (link != nullptr && link->role == roleFieldDefault) {
    emitNotAssignable(def, *t, p);
    return;
  }
  ctx->Diag(transform::NotAssignable(transform::DiagBase{def->Span}, "field",
                                     intern::Format(ctx->Pool, *t), intern::Format(ctx->Pool, p), 0,
                                     std::string(field)));
}

}  // namespace osk::solver
