// The write-back's checks of expressions, calls and for-in statements: the problems that type
// inference leaves silent (a question that fails raises no diagnostic there), reported once per
// node from the finished answers, in project files only.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

using intern::ValueKind;

const transform::Symbol* symbolOf(const transform::Context& ctx, const ast::Node* n) {
  auto it = ctx.Symbols.Of.find(const_cast<ast::Node*>(n));
  return it == ctx.Symbols.Of.end() ? nullptr : it->second;
}

// The diagnostic base at span with the notes that were found.
transform::DiagBase baseWith(
    token::Span span, std::initializer_list<std::optional<transform::RelatedLocation>> notes) {
  transform::DiagBase b{span};
  for (const auto& n : notes) {
    if (n) b.related.push_back(*n);
  }
  return b;
}

// The largest value of an integer primitive; none for the word-sized ones and every other type.
std::optional<std::uint64_t> primMaximum(intern::PrimKind k) {
  switch (k) {
    case intern::PrimI8:
      return 127;
    case intern::PrimI16:
      return 32767;
    case intern::PrimI32:
      return 2147483647;
    case intern::PrimI64:
      return 9223372036854775807ULL;
    case intern::PrimU8:
      return 255;
    case intern::PrimU16:
      return 65535;
    case intern::PrimU32:
      return 4294967295ULL;
    case intern::PrimU64:
      return 18446744073709551615ULL;
    default:
      return std::nullopt;
  }
}

// The finished type of an expression; a finished 0 counts as absent, and so does a node without
// identity (a synthesized call nobody stamped has no question).
std::optional<Index> typeOf(Analyzer& a, ast::Expr e) {
  if (!e || e->NodeID() == 0) return std::nullopt;
  const std::optional<Index> t = a.TypeOf(e);
  if (!t || *t == Index{}) return std::nullopt;
  return t;
}

bool unsignedPrim(intern::PrimKind k) {
  return k == intern::PrimU8 || k == intern::PrimU16 || k == intern::PrimU32 ||
         k == intern::PrimU64 || k == intern::PrimUW;
}

// Whether text is up to 18 decimal digits (no sign, base prefix or separator) of a value at
// most max.
bool decimalAtMost(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n <= max;
}

// Whether the known value of an integer expression lies outside the range of the integer
// primitive t. False when the value is not known, when t has no fixed range (iw, uw), and when
// the text needs more than 64 bits (the literal's own overflow check reports that).
bool knownIntOutOfRange(Analyzer& a, ast::Expr e, Index t) {
  const auto* p = a.ctx->Pool.Get(t).As<intern::PrimitiveType>();
  const std::optional<std::uint64_t> max = p != nullptr ? primMaximum(p->Kind) : std::nullopt;
  if (!max) return false;
  const std::optional<Index> v = a.Value(e);
  if (!v || *v == Index{}) return false;
  const auto* iv = a.ctx->Pool.Get(*v).As<intern::IntValue>();
  if (iv == nullptr) return false;
  const bool isUnsigned = unsignedPrim(p->Kind);
  if (const auto n = token::ParseIntLitBits(iv->Lit, false)) {
    if (*n < 0) return isUnsigned || static_cast<std::uint64_t>(-(*n + 1)) > *max;
    return static_cast<std::uint64_t>(*n) > *max;
  }
  const auto u = token::ParseIntLitBits(iv->Lit, true);
  return u && static_cast<std::uint64_t>(*u) > *max;
}

// A tuple field name: decimal digits only, naming an element below n.
bool tupleFieldOK(std::string_view name, std::size_t n) {
  if (name.empty()) return false;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    if (v >= n) continue;  // already out of range; keep checking the digits only
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v < n;
}

// The callee of a call as the arity and known-argument checks take it: an identifier whose name
// no two top-level free functions share, declared with an arrow without receiver.
ast::ArrowExpr* plainCalleeArrow(Analyzer& a, ast::CallExpr* call, ast::ValueDecl** declOut) {
  auto* id = ast::As<ast::Ident>(call->Callee);
  if (id == nullptr) return nullptr;
  const transform::Symbol* sym = symbolOf(*a.ctx, id);
  if (a.freeFnNameOverloaded(a.freeFnNameOf(id, sym))) return nullptr;
  ast::ValueDecl* d = a.declForSym(sym);
  if (d == nullptr) return nullptr;
  auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
  if (arrow == nullptr || arrow->Receiver != nullptr) return nullptr;
  if (declOut != nullptr) *declOut = d;
  return arrow;
}

// Gathers the name of every enum variant and error-set member; always descends.
class variantNameCollector final : public visitor::Visitor {
 public:
  explicit variantNameCollector(std::unordered_set<std::string_view>& names) : names_(names) {}
  bool Pre(ast::Node* n) override {
    if (auto* e = ast::As<ast::EnumExpr>(n)) {
      for (const ast::Variant& v : e->Variants) names_.emplace(v.Name);
    } else if (auto* r = ast::As<ast::ErrorExpr>(n)) {
      for (const ast::Variant& v : r->Members) names_.emplace(v.Name);
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  std::unordered_set<std::string_view>& names_;
};

// Whether argument i of a call goes to a parameter typed by a known parameter of the callee
// that the call leaves to inference: the argument's own type is what would infer it.
bool argTypedByInferredKnown(Analyzer& a, ast::CallExpr* call, std::int32_t i) {
  ast::ArrowExpr* arrow = plainCalleeArrow(a, call, nullptr);
  if (arrow == nullptr) return false;
  const auto params = arrow->Params.size();
  std::size_t known = 0;
  while (known < params && arrow->Params[known].Known) ++known;
  const std::size_t args = call->Args.size();
  if (args > params || args + known < params) return false;
  const std::size_t supplied = args + known - params;  // leading known parameters given
  const std::size_t pos = static_cast<std::size_t>(i) + params - args;
  if (pos < known || pos >= params) return false;
  const auto* t = ast::As<ast::Ident>(arrow->Params[pos].Type);
  if (t == nullptr) return false;
  for (std::size_t k = supplied; k < known; ++k) {
    if (arrow->Params[k].Name == t->Name) return true;
  }
  return false;
}

}  // namespace

bool Analyzer::isVariantName(std::string_view name) {
  VariantNames local;
  VariantNames& v = variantNames_ != nullptr ? *variantNames_ : local;
  if (!v.filled) {
    variantNameCollector c(v.names);
    for (ast::File* f : programFiles()) visitor::Walk(c, f);
    v.filled = true;
  }
  return v.names.contains(name);
}

// Name resolution leaves a variant's name unbound for the solver to type from what its context
// expects; one that fails there would otherwise go unreported. Names that are no variant at
// all were reported undefined, and a called one is the call's to report.
void Analyzer::checkBareVariant(ast::Ident* id) {
  if (id->Name == "_" || primKindByName(id->Name) || symbolOf(*ctx, id) != nullptr) return;
  if (typeOf(*this, id)) return;
  // Only a value position: type syntax inside a pattern has no link.
  if (const ParentLink* link = parentOf(id->NodeID()); link == nullptr || link->role == roleCallee)
    return;
  if (!isVariantName(id->Name)) return;
  const Out<Index> e = expectedType(id->NodeID(), emptyEnv);
  if (e.Applies() && !e.Ok()) {
    // The one expectation that cannot come: a type the name itself was to infer. Any other
    // that is not computed yet says nothing either way.
    const ParentLink* link = parentOf(id->NodeID());
    auto* call = link != nullptr && link->role == roleCallArg ? ast::As<ast::CallExpr>(link->parent)
                                                              : nullptr;
    if (call == nullptr || typeOf(*this, call) ||
        !argTypedByInferredKnown(*this, call, link->index))
      return;
  } else if (e.Applies() && e.Value() == Index{}) {
    return;
  } else if (e.Applies()) {
    const Index t = e.Value();
    const auto* en = ctx->Pool.Get(t).As<intern::EnumType>();
    if (en != nullptr && !en->Variants.empty() && variantIndex(t, id->Name) < 0) {
      ctx->Diag(transform::UnknownVariant(
          baseWith(id->Span, {transform::TypeDeclNote(ctx, t, "enum defined here")}),
          std::string(id->Name), displayType(t)));
      return;
    }
  }
  ctx->Diag(transform::CannotInferType(transform::DiagBase{id->Span}, "enum constructor"));
}

void Analyzer::checkEnumCtorInference(ast::CallExpr* call) {
  auto* id = ast::As<ast::Ident>(call->Callee);
  if (id == nullptr || typeOf(*this, call)) return;
  if (const transform::Symbol* sym = symbolOf(*ctx, id)) {
    if (sym->Decl != nullptr || sym->Kind == transform::SymIntrinsic) return;
  }
  const Out<Index> e = expectedType(call->NodeID(), emptyEnv);
  // An expectation that is not computed yet says nothing either way.
  if (e.Applies() && !e.Ok()) return;
  if (e.Applies() && e.Value() == Index{}) return;
  ctx->Diag(transform::CannotInferType(transform::DiagBase{call->Span}, "enum constructor"));
}

void Analyzer::checkNotIterable(ast::ForInStmt* s) {
  if (!s->Iter || s->Iter.kind() == ast::NodeKind::RangeExpr) return;
  const std::optional<Index> t = TypeOf(s->Iter);
  if (!t || *t == Index{}) return;
  if (forInProtocolOK(s, *t)) return;
  ctx->Diag(transform::NotIterable(transform::DiagBase{s->Iter->Span}, displayType(*t)));
}

bool Analyzer::forInProtocolOK(ast::ForInStmt* s, Index t) {
  if (builtinIterable(t)) return true;
  bool protocol = resolveMethod(t, "@index", 1) != nullptr;
  if (!protocol) {
    auto it = ctx->ForInCallSubst.find(s);
    protocol =
        it != ctx->ForInCallSubst.end() && it->second != nullptr && typeOf(*this, it->second);
  }
  return protocol && hasForInLength(s, t);
}

bool Analyzer::hasForInLength(ast::ForInStmt* s, Index t) {
  if (resolveMethod(t, "len", 0) != nullptr) return true;
  auto it = ctx->ForInLenSubst.find(s);
  return it != ctx->ForInLenSubst.end() && it->second != nullptr && typeOf(*this, it->second);
}

void Analyzer::checkNotIndexable(ast::IndexExpr* x) {
  if (typeOf(*this, x)) {
    checkKnownIndexOOB(x);
    return;
  }
  if (!x->Subject) return;
  const std::optional<Index> t = TypeOf(x->Subject);
  if (!t || *t == Index{}) return;
  const intern::Value& v = ctx->Pool.Get(*t);
  switch (v.Kind()) {
    case ValueKind::ArrayType:
    case ValueKind::CPointerType:
    case ValueKind::ArrayPointerType:
    case ValueKind::PointerType:
      return;
    case ValueKind::StructType: {
      const auto* st = v.As<intern::StructType>();
      if (resolveMethod(*t, "@index", 1) != nullptr) return;
      if (st->Origin.Mode == intern::OriginInstance && st->Fields.empty()) return;
      break;
    }
    case ValueKind::TupleType:
      break;
    case ValueKind::PrimitiveType:
      if (v.As<intern::PrimitiveType>()->Kind == intern::PrimType) return;
      break;
    default:
      return;
  }
  ctx->Diag(transform::NotIndexable(transform::DiagBase{x->Span}, displayType(*t)));
}

void Analyzer::checkKnownIndexOOB(ast::IndexExpr* x) {
  if (!x->Subject || !x->Index) return;
  const std::optional<Index> t = TypeOf(x->Subject);
  if (!t || *t == Index{}) return;
  const auto* arr = ctx->Pool.Get(*t).As<intern::ArrayType>();
  if (arr == nullptr || arr->Len < 0) return;
  const std::optional<Index> iv = Value(x->Index);
  if (!iv || *iv == Index{}) return;
  const auto* lit = ctx->Pool.Get(*iv).As<intern::IntValue>();
  if (lit == nullptr) return;
  const std::optional<std::uint64_t> bits = intern::IntBits(ctx->Pool, *lit, Index{});
  if (!bits) return;
  bool isUnsigned = false;
  if (lit->Type != Index{}) {
    if (const auto* p = ctx->Pool.Get(lit->Type).As<intern::PrimitiveType>())
      isUnsigned = unsignedPrim(p->Kind);
  }
  const auto len = static_cast<std::uint64_t>(arr->Len);
  const bool out = isUnsigned ? *bits >= len : static_cast<std::int64_t>(*bits) < 0 || *bits >= len;
  if (!out) return;
  ctx->Diag(transform::IndexOutOfRange(
      transform::DiagBase{x->Span}, static_cast<std::int64_t>(*bits), arr->Len, displayType(*t)));
}

void Analyzer::checkFieldNotFound(ast::FieldExpr* f) {
  if (f->Name.starts_with("@") || !f->Subject) return;
  if (const ParentLink* link = parentOf(f->NodeID()); link != nullptr && link->role == roleCallee)
    return;
  intern::Pool& pool = ctx->Pool;
  if (const std::optional<Index> v = Value(f->Subject); v && *v != Index{} && isTypeValue(*v)) {
    const auto* en = pool.Get(*v).As<intern::EnumType>();
    if (en == nullptr || en->Origin.Mode != intern::OriginDeclared) return;
    if (variantIndex(*v, f->Name) >= 0) return;
    ctx->Diag(transform::UnknownVariant(
        baseWith(f->NameSpan, {transform::TypeDeclNote(ctx, *v, "enum defined here")}),
        std::string(f->Name), displayType(*v)));
    return;
  }
  if (typeOf(*this, f)) return;
  std::optional<Index> st = TypeOf(f->Subject);
  if (!st || *st == Index{}) return;
  Index t = *st;
  if (const auto* p = pool.Get(t).As<intern::PointerType>()) t = p->Elem;
  if (t == Index{}) return;
  const intern::Value& tv = pool.Get(t);
  switch (tv.Kind()) {
    case ValueKind::ArrayPointerType:
      if (f->Name == "ptr" || f->Name == "len") return;
      break;
    case ValueKind::StructType: {
      const auto* s = tv.As<intern::StructType>();
      if (s->Fields.empty() || fieldIndex(t, f->Name) >= 0) return;
      break;
    }
    case ValueKind::PrimitiveType:
      if (tv.As<intern::PrimitiveType>()->Kind == intern::PrimType) return;
      break;
    case ValueKind::EnumType:
      if (tv.As<intern::EnumType>()->Variants.empty()) return;
      break;
    case ValueKind::TupleType:
      if (tupleFieldOK(f->Name, pool.SeqGet(tv.As<intern::TupleType>()->Elems).size())) return;
      break;
    default:
      return;
  }
  ctx->Diag(transform::FieldNotFound(
      baseWith(f->NameSpan, {transform::TypeDeclNote(ctx, t, "type defined here")}),
      std::string(f->Name), displayType(t)));
}

void Analyzer::checkCannotDeref(ast::UnaryExpr* u) {
  if (u->Op != token::Kind::Star || !u->Operand || typeOf(*this, u)) return;
  const std::optional<Index> t = TypeOf(u->Operand);
  if (!t || *t == Index{}) return;
  const intern::Value& v = ctx->Pool.Get(*t);
  bool report = false;
  if (const auto* s = v.As<intern::StructType>()) report = s->Origin.Mode == intern::OriginDeclared;
  if (const auto* e = v.As<intern::EnumType>()) report = e->Origin.Mode == intern::OriginDeclared;
  if (const auto* p = v.As<intern::PrimitiveType>()) report = p->Kind != intern::PrimType;
  if (!report) return;
  ctx->Diag(transform::CannotDeref(transform::DiagBase{u->Span}, displayType(*t)));
}

void Analyzer::checkIntLitOverflow(ast::IntLit* lit, std::optional<Index> stamped) {
  if (!stamped) {
    auto it = ctx->NodeType.find(lit->NodeID());
    if (it == ctx->NodeType.end()) return;
    stamped = it->second;
  }
  if (*stamped == Index{}) return;
  const auto* p = ctx->Pool.Get(*stamped).As<intern::PrimitiveType>();
  if (p == nullptr) return;
  std::optional<std::uint64_t> max = primMaximum(p->Kind);
  if (!max) return;
  // A signed literal within the maximum fits, negated or not: no parent needed.
  const std::string_view text = lit->Value;
  if (!unsignedPrim(p->Kind) && decimalAtMost(text, *max)) return;
  bool negated = false;
  if (const ParentLink* link = parentOf(lit->NodeID());
      link != nullptr && link->role == roleUnaryOperand) {
    const auto* u = ast::As<ast::UnaryExpr>(link->parent);
    negated = u != nullptr && u->Op == token::Kind::Minus;
  }
  if (negated && unsignedPrim(p->Kind)) {
    // Appended, not `"-" + std::string(...)`: GCC 12 at -O3 takes that insert at the front for
    // an overlapping copy (-Wrestrict, a false warning that stops a release build).
    std::string shown = "-";
    shown.append(text);
    ctx->Diag(transform::IntLitOverflow(transform::DiagBase{lit->Span}, std::move(shown),
                                        std::string(intern::PrimName(p->Kind))));
    return;
  }
  if (negated) *max += 1;  // the signed minimum's magnitude; at most 2^63, no wrap
  // The common literal is not parsed; what does not fit is reported as parsed below.
  if (decimalAtMost(text, *max)) return;
  const auto v = token::ParseIntLitBits(text, true);
  if (v && static_cast<std::uint64_t>(*v) <= *max) return;
  ctx->Diag(transform::IntLitOverflow(transform::DiagBase{lit->Span}, std::string(text),
                                      std::string(intern::PrimName(p->Kind))));
}

void Analyzer::checkCall(ast::CallExpr* call) {
  ast::ValueDecl* decl = nullptr;
  ast::ArrowExpr* plain = plainCalleeArrow(*this, call, &decl);
  checkArity(call, plain, decl);
  checkUnknownMethod(call);
  checkNotCallable(call);
  checkKnownArgs(call, plain);
  checkKnownArgTypes(call, plain);
}

void Analyzer::checkArity(ast::CallExpr* call, ast::ArrowExpr* arrow, ast::ValueDecl* d) {
  const auto argc = static_cast<std::int64_t>(call->Args.size());
  if (auto* f = ast::As<ast::FieldExpr>(call->Callee)) {
    const transform::Symbol* sym = cMember(f);
    if (sym == nullptr) {
      checkFnValueArity(call, f, f->Name, std::nullopt);
      return;
    }
    if (sym->Kind != transform::SymCFn && sym->Kind != transform::SymCFnBody) return;
    const auto* cfn = ast::As<ast::CFnDecl>(sym->Decl);
    if (cfn == nullptr || static_cast<std::int64_t>(cfn->Params.size()) == argc) return;
    std::optional<transform::RelatedLocation> note;
    if (cfn->Span.End > cfn->Span.Start)
      note = transform::NoteIn(cfn->Span, "function defined here", ctx->FileOfNode(cfn));
    ctx->Diag(transform::ArityMismatch(baseWith(call->Span, {note}), std::string(cfn->Name),
                                       static_cast<int>(cfn->Params.size()),
                                       static_cast<int>(argc)));
    return;
  }
  auto* id = ast::As<ast::Ident>(call->Callee);
  if (arrow == nullptr && id != nullptr) {
    // A name that holds a function value rather than declaring a function.
    const transform::Symbol* sym = symbolOf(*ctx, id);
    ast::ValueDecl* vd = declForSym(sym);
    if (sym == nullptr || (vd != nullptr && ast::As<ast::ArrowExpr>(vd->Value) != nullptr)) return;
    const ast::Node* at = vd != nullptr ? vd : sym->Decl;
    checkFnValueArity(call, id, id->Name, transform::BindingNote(ctx, at, "function defined here"));
    return;
  }
  if (arrow == nullptr || arityMatches(arrow, argc)) return;
  ctx->Diag(transform::ArityMismatch(
      baseWith(call->Span, {transform::DeclNameNote(ctx, d, "function defined here")}),
      std::string(id->Name), static_cast<int>(arrow->Params.size()), static_cast<int>(argc)));
}

void Analyzer::checkFnValueArity(ast::CallExpr* call, ast::Expr callee, std::string_view name,
                                 std::optional<transform::RelatedLocation> note) {
  const std::optional<Index> t = TypeOf(callee);
  const intern::FnType* sig = t ? fnSigOf(*t) : nullptr;
  if (sig == nullptr) return;
  const std::size_t want = ctx->Pool.SeqGet(sig->Params).size();
  if (want == call->Args.size()) return;
  ctx->Diag(transform::ArityMismatch(baseWith(call->Span, {std::move(note)}), std::string(name),
                                     static_cast<int>(want), static_cast<int>(call->Args.size())));
}

void Analyzer::checkUnknownMethod(ast::CallExpr* call) {
  auto* f = ast::As<ast::FieldExpr>(call->Callee);
  if (f == nullptr || f->Name.starts_with("@") || !f->Subject) return;
  if (const std::optional<Index> ft = TypeOf(f); ft && *ft != Index{}) {
    const ValueKind k = ctx->Pool.Get(*ft).Kind();
    if (k == ValueKind::FnType || k == ValueKind::ClosureType) return;
  }
  const Out<ReceiverDispatch> rd = dispatchReceiver(f->Subject, emptyEnv);
  if (!rd.Ok() || rd.Value().type == Index{}) return;
  const Index r = rd.Value().type;
  const intern::Value& rv = ctx->Pool.Get(r);
  switch (rv.Kind()) {
    case ValueKind::StructType:
      if (rv.As<intern::StructType>()->Origin.Mode != intern::OriginDeclared) return;
      break;
    case ValueKind::EnumType:
      if (rv.As<intern::EnumType>()->Origin.Mode != intern::OriginDeclared) return;
      if (variantIndex(r, f->Name) >= 0) return;
      break;
    default:
      return;  // arrays and pointers of every kind included
  }
  const auto argc = static_cast<std::int64_t>(call->Args.size());
  // The call's candidates hold those found without a site, ranked alike (the call is no field
  // read, so neither has a subject): an instance method found without a site, memoised, is
  // ranked among them too and settles it.
  if (rd.Value().kind == callInstance) {
    if (const ast::ArrowExpr* m = resolveMethod(r, f->Name, argc);
        m != nullptr && m->Receiver != nullptr && !m->Receiver->IsType)
      return;
  }
  if (!methodCandidates(call, r, f->Name, argc, rd.Value().kind, emptyEnv).empty()) return;
  emitUnknownMethod(f->NameSpan, f->Name, r, call, argc, rd.Value().kind, emptyEnv);
}

void Analyzer::checkNotCallable(ast::CallExpr* call) {
  auto* id = ast::As<ast::Ident>(call->Callee);
  if (id == nullptr || typeOf(*this, call)) return;
  const transform::Symbol* sym = symbolOf(*ctx, id);
  ast::ValueDecl* d = declForSym(sym);
  if (d == nullptr) {
    // A parameter or a pattern's binding: its type alone tells whether it can be called. A
    // type value converts; names that an import binds are not values of the program.
    if (sym == nullptr || sym->Decl == nullptr || ast::As<ast::ImportDecl>(sym->Decl) != nullptr)
      return;
    const std::optional<Index> t = TypeOf(id);
    if (!t || *t == Index{} || fnSigOf(*t) != nullptr || *t == prim(intern::PrimType)) return;
    ctx->Diag(transform::NotCallable(
        baseWith(id->Span, {transform::BindingNote(ctx, sym->Decl, "declared here")}),
        displayType(*t)));
    return;
  }
  if (d->Value) {
    switch (d->Value.kind()) {
      case ast::NodeKind::EnumExpr:
      case ast::NodeKind::InterfaceExpr:
      case ast::NodeKind::StructExpr:
      case ast::NodeKind::ArrowExpr:
      case ast::NodeKind::FnTypeExpr:
        return;
      default:
        break;
    }
  }
  const std::optional<Index> t = TypeOf(id);
  if (!t || *t == Index{} || ctx->Pool.Get(*t).Is<intern::ClosureType>()) return;
  ctx->Diag(transform::NotCallable(
      baseWith(id->Span, {transform::DeclNameNote(ctx, d, "declared here")}), displayType(*t)));
}

void Analyzer::checkKnownArgs(ast::CallExpr* call, ast::ArrowExpr* arrow) {
  if (arrow == nullptr || arrow->Params.size() != call->Args.size()) return;
  for (std::size_t i = 0; i < arrow->Params.size(); ++i) {
    const ast::Param& p = arrow->Params[i];
    if (!p.Known) continue;
    auto* arg = ast::As<ast::Ident>(call->Args[i]);
    if (arg == nullptr) continue;
    const transform::Symbol* sym = symbolOf(*ctx, arg);
    if (sym == nullptr || sym->Decl == nullptr) continue;
    bool runtime = false;
    if (const auto* ap = ast::As<ast::Param>(sym->Decl)) {
      runtime = !ap->Known;
    } else if (const ast::ValueDecl* vd = declForSym(sym)) {
      // An imported name is as mutable as the declaration it reaches.
      runtime = vd->Kind == ast::DeclMut;
    }
    if (!runtime) continue;
    ctx->Diag(
        transform::NonKnownArgToKnownParam(transform::DiagBase{arg->Span}, std::string(p.Name)));
  }
}

void Analyzer::checkKnownArgTypes(ast::CallExpr* call, ast::ArrowExpr* arrow) {
  if (arrow == nullptr || arrow->Params.size() != call->Args.size()) return;
  for (std::size_t i = 0; i < arrow->Params.size(); ++i) {
    ast::Param& p = arrow->Params[i];
    if (!p.Known || !p.Type) continue;
    const Out<Index> pt = needResolveType(p.Type, emptyEnv);
    if (!pt.Ok() || pt.Value() == Index{}) continue;
    const Index want = pt.Value();
    ast::Expr arg = call->Args[i];
    if (!arg) continue;
    if (want == prim(intern::PrimType)) {
      std::string_view got;
      switch (arg.kind()) {
        case ast::NodeKind::FloatLit:
          got = "f32";
          break;
        case ast::NodeKind::StringLit:
          got = "[*]u8";
          break;
        case ast::NodeKind::IntLit:
          got = "i32";
          break;
        case ast::NodeKind::BoolLit:
          got = "bool";
          break;
        default:
          continue;
      }
      diagKnownArgType(arg, p.Name, want, std::string(got));
      continue;
    }
    // A known parameter gives its argument no expected type, so an integer literal stays i32;
    // its value still fits many an integer parameter (Array(u16, 3) passes 3 to an i64), and
    // one whose value does not fit is the mismatch it looks like.
    if (isIntegerType(want) && isUntypedIntExpr(arg) && !knownIntOutOfRange(*this, arg, want))
      continue;
    const std::optional<Index> d = TypeOf(arg);
    if (!d || *d == Index{} || assignable(*d, want)) continue;
    // A literal of a singleton or range parameter type has a plain type of its own: its value
    // decides, as where a value flows into that type.
    if (flowAccepts(arg, parentOf(arg->NodeID()), *d, want)) continue;
    diagKnownArgType(arg, p.Name, want, intern::Format(ctx->Pool, *d));
  }
}

void Analyzer::diagKnownArgType(ast::Expr arg, std::string_view param, Index expected,
                                std::string got) {
  ctx->Diag(transform::KnownArgTypeMismatch(transform::DiagBase{arg->Span}, std::string(param),
                                            intern::Format(ctx->Pool, expected), std::move(got)));
}

void Analyzer::checkStructLitFields(ast::StructLit* lit) {
  if (!lit->Type) return;
  const std::optional<Index> t = TypeOf(lit);
  if (!t || *t == Index{}) return;
  const auto* st = ctx->Pool.Get(*t).As<intern::StructType>();
  if (st == nullptr || st->Origin.Mode == intern::OriginStructural) return;
  if (!needContent(*t).Ok()) return;
  st = ctx->Pool.Get(*t).As<intern::StructType>();  // its fields may have just been completed
  const std::unordered_map<std::string, ast::Expr>* defaults = nullptr;
  if (auto it = ctx->FieldDefaults.find(*t); it != ctx->FieldDefaults.end()) defaults = &it->second;
  const std::string typeName = transform::TypeSourceName(ctx->Pool, *t);
  std::unordered_set<std::string_view> given;
  for (const ast::StructLitField& lf : lit->Fields) {
    given.insert(lf.Name);
    if (fieldIndex(*t, lf.Name) >= 0) continue;
    ctx->Diag(transform::FieldNotFound(
        baseWith(lf.NameSpan, {transform::TypeDeclNote(ctx, *t, "type defined here")}),
        std::string(lf.Name), typeName));
  }
  for (const intern::FieldEntry& field : st->Fields) {
    if (given.contains(field.Name)) continue;
    if (defaults != nullptr) {
      if (auto d = defaults->find(field.Name); d != defaults->end()) {
        ctx->StructLitDefaults[lit].insert_or_assign(field.Name, d->second);
        continue;
      }
    }
    ctx->Diag(transform::MissingField(
        baseWith(lit->Span, {transform::TypeDeclNote(ctx, *t, "type defined here")}), field.Name,
        typeName));
  }
}

}  // namespace osk::solver
