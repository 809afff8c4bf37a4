// Compile-time value evaluation: the value of an expression in an environment, as an intern
// handle (types are values too). An expression without a compile-time value fails its key in
// silence; the asker decides what to say.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

bool blocked(const sched::Step& s) { return s.Status == sched::StatusBlocked; }

// Why sizing failed, in the layout rules' own words, without the wrapping "cannot size" text.
std::string unsizableReason(const Error& err) {
  for (const Error* reason :
       {&intern::ErrSizeOverflow, &intern::ErrLayoutTooDeep, &intern::ErrUnsizedArray,
        &intern::ErrSelfContaining, &intern::ErrOpaqueNoSize}) {
    if (err.Is(*reason)) return reason->Message();
  }
  return err.Message();
}

// An integer literal's value. The pool keeps a literal written in plain decimal as its number;
// such a literal of up to 18 digits goes there straight, without its text made and hashed, and
// a small one is asked of the pool once (`small` keeps them).
Index intLitValue(intern::Pool& pool, Index type, std::string_view lit,
                  std::array<Index, 1024>& small) {
  if (!lit.empty() && lit.size() <= 18 && (lit.size() == 1 || lit[0] != '0')) {
    std::int64_t n = 0;
    bool digits = true;
    for (const char c : lit) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (digits && n < static_cast<std::int64_t>(small.size())) {
      Index& v = small[static_cast<std::size_t>(n)];
      if (v == Index{}) v = pool.InternInt(type, n);
      return v;
    }
    if (digits) return pool.InternInt(type, n);
  }
  return pool.Intern(intern::IntValue{type, std::string(lit)});
}

}  // namespace

Step Analyzer::solveValue(ast::Expr e, EnvID env) {
  if (!e) return failedStep();
  ast::Node* n = e.get();
  // The nodes asked about next are on their way (see typeOfExpr).
  PrefetchAhead(n);
  intern::Pool& pool = ctx->Pool;
  switch (n->kind) {
    case ast::NodeKind::IntLit:
      return done(intLitValue(pool, i32(), static_cast<ast::IntLit*>(n)->Value, smallI32Values_));
    case ast::NodeKind::CharLit:  // its decimal text is the number's
      return done(pool.InternInt(prim(intern::PrimChar), static_cast<ast::CharLit*>(n)->Value));
    case ast::NodeKind::FloatLit: {
      // The expected float type when one is settled (a C-named float stays C-named); a
      // blocked expectation waits; anything else is f64.
      Index type = prim(intern::PrimF64);
      Out<Index> exp = expectedType(n->NodeID(), env);
      if (exp.Ok() && isFloatType(exp.Value())) {
        type = exp.Value();
      } else if (exp.Applies() && !exp.Ok() && blocked(exp.Step())) {
        return exp.Step();
      }
      return done(pool.Intern(
          intern::FloatValue{type, std::string(static_cast<ast::FloatLit*>(n)->Value)}));
    }
    case ast::NodeKind::StringLit:
      return done(
          pool.Intern(intern::StringValue{std::string(static_cast<ast::StringLit*>(n)->Value)}));
    case ast::NodeKind::BoolLit:
      return done(pool.Intern(intern::BoolValue{static_cast<ast::BoolLit*>(n)->Value}));
    case ast::NodeKind::Ident:
      return solveIdent(static_cast<ast::Ident*>(n), env);
    case ast::NodeKind::FieldExpr:
      return solveFieldRead(static_cast<ast::FieldExpr*>(n), env);
    case ast::NodeKind::IndexExpr:
      return solveIndex(static_cast<ast::IndexExpr*>(n), env);
    case ast::NodeKind::TupleExpr:
      return solveTuple(static_cast<ast::TupleExpr*>(n), env);
    case ast::NodeKind::ArrayLit: {
      auto* a = static_cast<ast::ArrayLit*>(n);  // the written element type is not consulted
      return solveSeq(std::span<const ast::Expr>(a->Elems.begin(), a->Elems.size()), env);
    }
    case ast::NodeKind::StructLit:
      return solveStructLit(static_cast<ast::StructLit*>(n), env);
    case ast::NodeKind::CatchExpr:
      return solveCatch(static_cast<ast::CatchExpr*>(n), env);
    case ast::NodeKind::SizeOfExpr:
      return solveSizeAlign(static_cast<ast::SizeOfExpr*>(n)->Operand, env, false);
    case ast::NodeKind::AlignExpr:
      return solveSizeAlign(static_cast<ast::AlignExpr*>(n)->Operand, env, true);
    case ast::NodeKind::TypeOfExpr: {
      ast::Expr operand = static_cast<ast::TypeOfExpr*>(n)->Operand;
      if (!operand) return failedStep();
      OSK_TAKE(const Index t, needType(operand, env));
      const auto* u = pool.Get(t).As<intern::UnionType>();
      if (u == nullptr) return done(t);
      // Of a union-typed operand, the type its value carries; of a union of literals, the
      // value itself. A failed or propagated operand has neither.
      Out<Index> v = need(operand, env);
      if (!v.Ok()) return blocked(v.Step()) ? v.Step() : Step(failedStep());
      if (intern::SingletonUnion(pool, *u)) return done(v.Value());
      const Index carried = typeOfValue(v.Value());
      if (carried == Index{}) return failedStep();
      return done(carried);
    }
    case ast::NodeKind::KnownExpr: {
      ast::Expr operand = static_cast<ast::KnownExpr*>(n)->Operand;
      if (!operand) return failedStep();
      OSK_TAKE(const Index v, need(operand, env));
      return done(v);
    }
    case ast::NodeKind::IfStmt: {
      auto* s = static_cast<ast::IfStmt*>(n);
      if (s->Pattern) return failedStep();  // a pattern-binding if has no value here
      OSK_TAKE(ast::Block* const branch, chooseBranch(s, env));
      if (branch == nullptr) return failedStep();  // a false condition without else
      return execBlock(branch, env);
    }
    case ast::NodeKind::Block:
      return execBlock(static_cast<ast::Block*>(n), env);
    case ast::NodeKind::CallExpr:
      return solveCall(static_cast<ast::CallExpr*>(n), env);
    case ast::NodeKind::ArrowExpr:
      return buildClosureValue(static_cast<ast::ArrowExpr*>(n), env);
    case ast::NodeKind::UnaryExpr:
      return solveUnary(static_cast<ast::UnaryExpr*>(n), env);
    case ast::NodeKind::BinaryExpr:
      return solveBinary(static_cast<ast::BinaryExpr*>(n), env);
    case ast::NodeKind::ErrorExpr:
    case ast::NodeKind::CPointerType:
    case ast::NodeKind::ArrayPointerType:
    case ast::NodeKind::TupleType:
    case ast::NodeKind::UnionType:
    case ast::NodeKind::InterfaceExpr:
    case ast::NodeKind::OptionalType:
    case ast::NodeKind::FnTypeExpr:
    case ast::NodeKind::ArrayType:
    case ast::NodeKind::StructExpr:
    case ast::NodeKind::PointerType:
    case ast::NodeKind::ErrorUnionType:
    case ast::NodeKind::EnumExpr:
    case ast::NodeKind::CTwinType: {
      OSK_TAKE(const Index t, needResolveType(ast::Type::Of(n), env));
      return done(t);
    }
    default:
      // BadExpr, BadType, ComputedName, TemplateLit, ShapeOfExpr, SwitchStmt, RangeExpr.
      return failedStep();
  }
}

// Sizes and alignments.

Out<Index> Analyzer::resolveSizeAlignOperand(ast::Expr operand, EnvID env) {
  if (auto* f = ast::As<ast::FieldExpr>(operand)) {
    // A C type named through the C namespace (c.int, c.FILE) is a type, not a path of fields.
    if (transform::Symbol* sym = cMember(f)) {
      if (Out<Index> c = cTypeValue(sym, env); c.Applies()) return c;
    }
    return resolveStructFieldTypePath(f, env);
  }
  ast::Type t = ast::Type::Of(operand.get());
  if (!t) return failedStep();
  return needResolveType(t, env);
}

Out<Index> Analyzer::resolveStructFieldTypePath(ast::FieldExpr* f, EnvID env) {
  if (!f->Subject) return failedStep();
  // The subject is a path too (S.a.b), never a qualified type name.
  OSK_TAKE(const Index subject, resolveSizeAlignOperand(f->Subject, env));
  OSK_TAKE(std::monostate unused, contentDeepResumed(subject));
  (void)unused;
  const auto* s = ctx->Pool.Get(subject).As<intern::StructType>();
  if (s == nullptr) return failedStep();
  for (const intern::FieldEntry& field : s->Fields) {
    if (field.Name == f->Name) return field.Type;
  }
  return failedStep();
}

Step Analyzer::solveSizeAlign(ast::Expr operand, EnvID env, bool align) {
  if (!operand) return failedStep();
  OSK_TAKE(const Index t, resolveSizeAlignOperand(operand, env));
  OSK_TAKE(std::monostate unused, contentDeepResumed(t));
  (void)unused;
  if (hasValueCycle(t)) {
    emitRecursiveValueType(t, operand->Span, operand.get());
    return failedStep();
  }
  if (containsOpaque(t)) {
    ctx->DiagAt(operand.get(), transform::COpaqueByValue(transform::DiagBase{operand->Span},
                                                         intern::Format(ctx->Pool, t)));
    return failedStep();
  }
  if (align) return done(intVal(static_cast<std::int64_t>(transform::ValueAlign(ctx, t)), i32()));
  // Past the checks above a type may still be too large or too deeply nested to lay out.
  const std::expected<std::uint32_t, Error> n = transform::CheckedValueSize(ctx, t);
  if (!n) {
    ctx->DiagAt(operand.get(),
                transform::UnsizableType(transform::DiagBase{operand->Span},
                                         intern::Format(ctx->Pool, t), unsizableReason(n.error())));
    return failedStep();
  }
  return done(intVal(static_cast<std::int64_t>(*n), i32()));
}

// catch and try.

Step Analyzer::solveCatch(ast::CatchExpr* c, EnvID env) {
  if (!c->Subject) return failedStep();
  OSK_TAKE(const Index subject, need(c->Subject, env));
  const auto* ev = ctx->Pool.Get(subject).As<intern::EnumValue>();
  if (ev == nullptr) return failedStep();
  const Index enumType = ev->Type;
  const std::int64_t variant = ev->Variant;
  const SeqIndex payload = ev->Payload;
  // The variant's name is read from the type's members.
  OSK_TAKE(std::monostate unused, needContent(enumType));
  (void)unused;
  const auto* et = ctx->Pool.Get(enumType).As<intern::EnumType>();
  const bool wellKnown = isWellKnownCallee(enumType, ctx->WellKnown.Optional) ||
                         isWellKnownCallee(enumType, ctx->WellKnown.Result);
  if (et != nullptr && wellKnown && variant >= 0 &&
      static_cast<std::size_t>(variant) < et->Variants.size() &&
      transform::IsSuccessVariant(et->Variants[static_cast<std::size_t>(variant)].Name)) {
    const std::span<const Index> values = ctx->Pool.SeqGet(payload);
    if (values.size() != 1) return failedStep();
    return done(values[0]);
  }
  switch (c->Form) {
    case ast::CPropagate:
      // Propagation starts here: the failure value itself, one counted step.
      if (sol->Tick()) return failedStep();
      return Step::Propagated(answerOf(subject));
    case ast::CDefault:
    case ast::CBlock: {
      if (!c->Default) return failedStep();
      OSK_TAKE(const Index v, need(c->Default, env));
      return done(v);
    }
  }
  return failedStep();
}

// Tuples, sequences and indexing.

Step Analyzer::solveTuple(ast::TupleExpr* t, EnvID env) {
  std::vector<Index> elems;
  elems.reserve(t->Elems.size());
  bool allTypes = !t->Elems.empty();
  for (ast::Expr el : t->Elems) {
    if (!el) return failedStep();
    OSK_TAKE(const Index v, need(el, env));
    allTypes = allTypes && isTypeValue(v);
    elems.push_back(v);
  }
  const SeqIndex seq = ctx->Pool.SeqIntern(elems);
  if (allTypes) return done(ctx->Pool.Intern(intern::TupleType{seq}));
  return done(ctx->Pool.Intern(intern::SeqValue{seq}));
}

Step Analyzer::solveSeq(std::span<const ast::Expr> elems, EnvID env) {
  std::vector<Index> values;
  values.reserve(elems.size());
  for (ast::Expr el : elems) {
    if (!el) return failedStep();
    OSK_TAKE(const Index v, need(el, env));
    values.push_back(v);
  }
  return done(ctx->Pool.Intern(intern::SeqValue{ctx->Pool.SeqIntern(values)}));
}

Step Analyzer::solveIndex(ast::IndexExpr* x, EnvID env) {
  if (!x->Subject || !x->Index) return failedStep();
  OSK_TAKE(const Index subject, need(x->Subject, env));
  const auto* seq = ctx->Pool.Get(subject).As<intern::SeqValue>();
  if (seq == nullptr) return failedStep();
  const SeqIndex elems = seq->Elements;
  OSK_TAKE(const Index index, need(x->Index, env));
  const std::optional<std::int64_t> i = intValue(index);
  const std::span<const Index> values = ctx->Pool.SeqGet(elems);
  if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= values.size()) return failedStep();
  return done(values[static_cast<std::size_t>(*i)]);
}

// Struct literals and field reads.

Step Analyzer::solveStructLit(ast::StructLit* lit, EnvID env) {
  if (!lit->Type) return failedStep();
  OSK_TAKE(const Index t, needResolveType(lit->Type, env));
  OSK_TAKE(std::monostate unused, needContent(t));
  (void)unused;
  const auto* st = ctx->Pool.Get(t).As<intern::StructType>();
  if (st == nullptr) return failedStep();
  std::unordered_map<std::string_view, ast::Expr> given;  // the later of two same-named wins
  for (const ast::StructLitField& f : lit->Fields) given.insert_or_assign(f.Name, f.Value);
  const auto defaults = ctx->FieldDefaults.find(t);
  // The defaults of an instance of a generic struct type read the instance's known parameters,
  // never the literal's names: they are evaluated where the instance's fields were, as its own
  // frame evaluates them at run time.
  EnvID defaultsEnv = env;
  if (st->Origin.Mode == intern::OriginInstance) {
    if (auto spec = content.find(t); spec != content.end()) defaultsEnv = spec->second.env;
  }
  std::vector<std::string> names;
  names.reserve(st->Fields.size());
  for (const intern::FieldEntry& f : st->Fields) names.push_back(f.Name);
  std::vector<Index> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    ast::Expr e;
    EnvID at = env;
    if (auto g = given.find(name); g != given.end()) {
      e = g->second;
    } else if (defaults != ctx->FieldDefaults.end()) {
      if (auto d = defaults->second.find(name); d != defaults->second.end()) {
        e = d->second;
        at = defaultsEnv;
      }
    }
    if (!e) return failedStep();
    OSK_TAKE(const Index v, need(e, at));
    values.push_back(v);
  }
  return done(ctx->Pool.Intern(intern::StructValue{t, ctx->Pool.SeqIntern(values)}));
}

Step Analyzer::solveFieldRead(ast::FieldExpr* f, EnvID env) {
  if (transform::Symbol* sym = cMember(f)) {
    Out<Index> c = cTypeValue(sym, env);
    if (c.Ok()) return done(c.Value());
    if (c.Applies() && blocked(c.Step())) return c.Step();
  }
  if (const std::optional<CEnumMemberRef> m = cEnumMember(f); m && m->decl != nullptr) {
    const auto values = transform::CEnumValues(m->decl);
    if (auto it = values.find(std::string(m->name)); it != values.end())
      return done(intVal(it->second, i32()));
    return failedStep();
  }
  if (!f->Subject) return failedStep();
  Out<Index> enumType = tryEnumType(f->Subject, env);
  if (enumType.Applies()) {
    if (!enumType.Ok()) return enumType.Step();
    return makeEnumValue(enumType.Value(), f->Name, {}, env);
  }
  OSK_TAKE(const Index subject, need(f->Subject, env));
  const auto* sv = ctx->Pool.Get(subject).As<intern::StructValue>();
  if (sv == nullptr) return failedStep();
  const Index structType = sv->Type;
  const SeqIndex fields = sv->Fields;
  OSK_TAKE(std::monostate unused, needContent(structType));
  (void)unused;
  const int i = fieldIndex(structType, f->Name);
  const std::span<const Index> values = ctx->Pool.SeqGet(fields);
  if (i < 0 || static_cast<std::size_t>(i) >= values.size()) return failedStep();
  return done(values[static_cast<std::size_t>(i)]);
}

// Identifiers.

Step Analyzer::solveIdent(ast::Ident* id, EnvID env) {
  if (id->Name == "_") {
    const ast::NodeID nid = id->NodeID();
    if (auto r = returnHole.find(nid); r != returnHole.end())
      return inferReturnHole(r->second, id, env);
    if (auto d = annotationHole.find(nid); d != annotationHole.end())
      return inferAnnotationHole(d->second, id, env);
    if (fnSigHole.contains(nid)) {
      emitInferHole(id, "error");
      return failedStep();
    }
    if (const ParentLink* link = parentOf(nid)) {
      switch (link->role) {
        case roleDeclValue:
        case roleStructLitField:
        case roleReturnValue:
        case roleAssignRHS:
        case roleCatchSubject:
        case roleFieldDefault:
          emitInferHole(id, "value");
          return failedStep();
        case roleUnaryOperand:
        case roleBinaryOperand:
          emitInferHole(id, "operand");
          return failedStep();
        case roleCallArg: {
          OSK_TAKE(const bool legal, underscoreCallArgLegal(*link, env));
          if (!legal) emitInferHole(id, "argument");
          return failedStep();
        }
        default:
          break;
      }
    }
    Out<Index> exp = expectedType(nid, env);
    if (!exp.Applies()) return failedStep();
    if (!exp.Ok()) return exp.Step();
    return done(exp.Value());
  }

  if (const std::optional<Index> b = envLookup(env, id->Name)) return done(*b);
  if (const std::optional<intern::PrimKind> k = primKindByName(id->Name)) return done(prim(*k));

  transform::Symbol* sym = boundSymbol(id);
  if (sym == nullptr) {
    // A bare variant of the expected enum type, payload-less.
    Out<Index> et = bareVariantType(id->Name, id, env, true);
    if (et.Ok()) {
      const int vi = variantIndex(et.Value(), id->Name);
      if (vi >= 0 && ctx->Pool.Get(et.Value()).Is<intern::EnumType>())
        return done(ctx->Pool.Intern(intern::EnumValue{et.Value(), vi, SeqIndex{}}));
      return failedStep();
    }
    if (et.Applies() && blocked(et.Step())) return et.Step();
    return failedStep();
  }
  if (sym->Kind == transform::SymTarget && sym->Value != Index{}) return done(sym->Value);
  ast::ValueDecl* decl = declForSym(sym);  // recorded as an input of this key
  if (decl == nullptr || !decl->Value) return failedStep();
  Out<Index> err = singleFormErrorUse(id, decl, env);
  if (err.Applies()) {
    if (!err.Ok()) return err.Step();
    return done(ctx->Pool.Intern(intern::EnumValue{err.Value(), 0, SeqIndex{}}));
  }
  if (decl->Kind == ast::DeclMut) return failedStep();  // only an environment binds a mut
  ast::Node* value = decl->Value.get();
  switch (value->kind) {
    case ast::NodeKind::InterfaceExpr:
      return resolveInterfaceDecl(decl, static_cast<ast::InterfaceExpr*>(value), env);
    case ast::NodeKind::StructExpr:
      return resolveStructDecl(decl, static_cast<ast::StructExpr*>(value), env);
    case ast::NodeKind::EnumExpr:
      return resolveEnumDecl(decl, static_cast<ast::EnumExpr*>(value), env);
    case ast::NodeKind::ArrowExpr:
      // A frame's function literal is a closure: it carries what it captures, which its
      // declaration alone would lose.
      if (!namesFrameClosure(sym)) return done(ctx->Pool.Intern(intern::FnValue{decl}));
      break;
    default:
      break;
  }
  // A binding of a file's top level (its own or an imported one) sees none of the names the
  // use's environment binds, so its value is one question wherever it is used; a local
  // binding's value is a separate question per environment of the use.
  const bool topLevel =
      sym->Kind == transform::SymGlobal || ast::As<ast::ImportDecl>(sym->Decl) != nullptr;
  OSK_TAKE(const Index v, need(decl->Value, topLevel ? emptyEnv : env));
  return done(v);
}

}  // namespace osk::solver
