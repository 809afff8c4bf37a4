// Expression typing: the type demand, the dispatcher over expression kinds, the receiver
// operations of method calls and the small type functions every solver part shares.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/tasks_impl.h"

namespace osk::solver {

namespace {

using intern::ValueKind;

// The answer of an expectation for a literal: the expected type when `fits` accepts it; a
// blocked expectation is handed back; anything else gives the default.
Step literalType(Analyzer& a, ast::Expr lit, EnvID env, bool (Analyzer::*fits)(Index) const,
                 Index fallback) {
  Out<Index> exp = a.expectedType(lit->NodeID(), env);
  // An expectation that `fits` turns down is passed over without a diagnostic. An integer literal
  // where u8 is expected becomes u8, but where f64 is expected it becomes i32, because
  // isIntegerType rejects f64.
  if (exp.Ok() && (a.*fits)(exp.Value())) return a.done(exp.Value());
  // Only a blocked expectation is worth waiting for, since it may still give a type. A failed one
  // drops through to the default, as does a blocked one for a literal that literalUnderHoledType
  // accepts.
  if (exp.Applies() && !exp.Ok() && exp.Step().Status == sched::StatusBlocked &&
      !a.literalUnderHoledType(lit->NodeID()))
    return exp.Step();
  return a.done(fallback);
}

}  // namespace

// Asks for the type of `e` in `env` as a scheduler question. An answer that already exists is
// returned, otherwise a TypeTask is made and, where the scheduler allows, run inside the asker. If
// it does not finish, the caller gets a step blocked on the key and must hand it back, because its
// own task is resumed later and then finds this answer memoised.
Out<Index> Analyzer::needType(ast::Expr e, EnvID env) {
  const Key k{KindType, questionNode(e.get(), "needType"), {}, env};
  // The scanned answers are looked up by kind and node alone, so they can serve only the empty
  // environment. Under bindings the same node may have another type.
  if (sched::Answer a; env == emptyEnv && scannedAnswer(KindType, k.Node, a)) return indexOf(a);
  const sched::KeyID id = touchKey(k);
  // Failure is tested before the result is read and before a task is made, so a poisoned key is
  // not asked again.
  if (sol->PoisonedID(id)) return failedStep();
  // A propagated key reads like any finished one.
  if (const std::optional<sched::Answer> r = sol->ResultOf(id)) return indexOf(*r);
  // From here on the id that keepID returns is the one to use, both for the resume and for the
  // blocked step.
  const sched::KeyID q = keepID(k, sol->Emplace<TypeTask>(id, e, env));
  // With no nesting, resumeInside returns false at once, so the asker blocks and the scheduler
  // runs the new task on its own.
  if (!resumeInside(*this, q)) return up(Step::Blocked(q));
  // Finished: with an answer, or failed.
  if (const std::optional<sched::Answer> r = sol->ResultOf(q)) return indexOf(*r);
  return failedStep();
}

// Tail waits.

bool Analyzer::tailLive(sched::KeyID key) const {
  // The kept tail is usable only while the running task still lists it among its reads. Once it is
  // gone, resumeTailed runs the whole question afresh.
  const std::span<const sched::KeyID> reads = sol->DepsOf(sol->Current());
  return std::find(reads.begin(), reads.end(), key) != reads.end();
}

// Reads the outcome of a tail question without making a task for it: the key was already asked
// when the tail was kept. No result yet means the task blocks on the same key again.
Out<Index> Analyzer::tailValue(sched::KeyID key, TailRule rule) {
  if (sol->PoisonedID(key)) return failedStep();
  const std::optional<sched::Answer> r = sol->ResultOf(key);
  if (!r) return up(Step::Blocked(key));
  // Under the Answer rule a propagated result counts as an ordinary one, as in needType. The other
  // rules have to pass on the fact that it was propagated, so it goes up as a step and not as a
  // value.
  if (rule != TailRule::Answer && sol->PropagatedID(key)) return up(Step::Propagated(*r));
  return indexOf(*r);
}

// Finishes a type task from its tail's outcome in place of rerunning the question. resumeTailed
// clears the mark before each resume, so the tail is marked again here. Without that, a second
// block on the same key would lose the shortcut.
Step Analyzer::resumeTail(sched::KeyID key, TailRule rule, ast::Node* n, EnvID env) {
  const Out<Index> v = tailValue(key, rule);
  markTail(v, n, env, rule);
  // This comes before the Ok test because evalAsTypeWith takes the whole outcome, a blocked or
  // failed one included.
  if (rule == TailRule::AsType) return evalAsTypeWith(ast::Expr::Of(n), env, v);
  if (!v.Ok()) return v.Step();
  return done(v.Value());
}

// Reads a finished type in the empty environment and starts no TypeTask, unlike needType. An
// unfinished question and a failed one both give nullopt, so callers cannot tell them apart.
std::optional<Index> Analyzer::TypeOf(ast::Expr e) {
  const ast::NodeID node = questionNode(e.get(), "TypeOf");
  // When runAnswer returns true the matter is settled, even if `scanned` is empty: that means no
  // type, and the scheduler's results are not consulted.
  if (std::optional<sched::Answer> scanned; runAnswer(KindType, node, scanned))  // write-back
    return scanned ? std::optional<Index>(indexOf(*scanned)) : std::nullopt;
  const auto r = sol->Result(Key{KindType, node, {}, emptyEnv}.Sched());
  if (!r) return std::nullopt;
  return indexOf(*r);
}

// The dispatcher.

Step Analyzer::typeOfExpr(ast::Expr e, EnvID env) {
  if (!e) return failedStep();
  ast::Node* n = e.get();
  // A file's questions run in about the order its nodes lie in: the nodes typed next are on
  // their way while this one is, where each would wait for memory on its own.
  PrefetchAhead(n);
  // A case answers at once or leaves at the first OSK_TAKE whose demand gives no value. Unless a
  // tail was kept, the next resume enters this switch from the top, and the demands already met
  // are found memoised.
  switch (n->kind) {
    case ast::NodeKind::IntLit:
      return literalType(*this, e, env, &Analyzer::isIntegerType, i32());
    case ast::NodeKind::FloatLit:
      return literalType(*this, e, env, &Analyzer::isFloatType, prim(intern::PrimF64));
    case ast::NodeKind::CharLit:
      return done(prim(intern::PrimChar));
    case ast::NodeKind::BoolLit:
      return done(prim(intern::PrimBool));
    case ast::NodeKind::StringLit:
      // No expectation is asked for, unlike with number literals: a string literal has this one
      // type wherever it stands.
      return done(ctx->Pool.Intern(intern::ArrayPointerType{prim(intern::PrimU8), true}));
    case ast::NodeKind::TypeOfExpr:
      return done(prim(intern::PrimType));
    case ast::NodeKind::SizeOfExpr:
    case ast::NodeKind::AlignExpr:
      return done(i32());
    case ast::NodeKind::PointerType:
    case ast::NodeKind::CPointerType:
    case ast::NodeKind::ArrayPointerType:
    case ast::NodeKind::ArrayType:
    case ast::NodeKind::TupleType:
    case ast::NodeKind::UnionType:
    case ast::NodeKind::OptionalType:
      // Type syntax used as an expression has the type `type`. Which type it denotes is a separate
      // question, put through needResolveType, so malformed syntax does not fail here.
      return done(prim(intern::PrimType));
    case ast::NodeKind::UnaryExpr: {
      auto* u = static_cast<ast::UnaryExpr*>(n);
      // The answer does not depend on the operand, so even a missing or untypable operand leaves
      // `!x` a bool here.
      if (u->Op == token::Kind::Bang) return done(prim(intern::PrimBool));
      if (!u->Operand) return failedStep();
      OSK_TAKE(const Index t, needType(u->Operand, env));
      if (u->Op == token::Kind::Star) {
        const intern::Value& v = ctx->Pool.Get(t);
        if (const auto* p = v.As<intern::PointerType>()) return done(p->Elem);
        if (const auto* p = v.As<intern::ArrayPointerType>()) return done(p->Elem);
        if (const auto* p = v.As<intern::CPointerType>()) return done(p->Elem);
        // Dereferencing anything but the three pointer kinds has no type.
        return failedStep();
      }
      if (u->Op == token::Kind::Amp) {
        // The second member of the pointer type is true when the place cannot be written, so `&x`
        // does not give write access that `x` itself lacks.
        const bool writable = placeWritable(u->Operand, env);
        return done(ctx->Pool.Intern(intern::PointerType{t, !writable}));
      }
      return done(t);
    }
    case ast::NodeKind::TupleExpr: {
      auto* t = static_cast<ast::TupleExpr*>(n);
      // If an element blocks, the list is lost and built again on the next resume. An empty tuple
      // gives the tuple type of an empty sequence.
      std::vector<Index> elems;
      elems.reserve(t->Elems.size());
      for (ast::Expr el : t->Elems) {
        if (!el) return failedStep();
        OSK_TAKE(const Index et, needType(el, env));
        elems.push_back(et);
      }
      return done(ctx->Pool.Intern(intern::TupleType{ctx->Pool.SeqIntern(elems)}));
    }
    case ast::NodeKind::ArrayLit: {
      auto* lit = static_cast<ast::ArrayLit*>(n);
      if (auto* at = ast::As<ast::ArrayType>(lit->ElemType);
          at != nullptr && isUnderscore(at->Length.get())) {
        // A length of `_` is filled in from the literal: three elements with element type i32 give
        // an array type of length 3. The elements are only counted here, not typed.
        if (!at->Element) return failedStep();
        OSK_TAKE(const Index elem, needResolveType(at->Element, env));
        return done(ctx->Pool.Intern(
            intern::ArrayType{static_cast<std::int64_t>(lit->Elems.size()), elem, {}}));
      }
      if (lit->ElemType) {
        OSK_TAKE(const Index t, needResolveType(lit->ElemType, env));
        return done(t);
      }
      // A literal without a written type depends wholly on its context. There is no default as for
      // number literals, so an expectation that yields no type ends the question with its own
      // step.
      OSK_TAKE(const Index t, expectedType(n->NodeID(), env));
      return done(t);
    }
    case ast::NodeKind::StructLit: {
      auto* lit = static_cast<ast::StructLit*>(n);
      // `_` in place of the type counts as no type written, so the expectation decides.
      if (lit->Type && !isUnderscore(lit->Type.get())) {
        OSK_TAKE(const Index t, needResolveType(lit->Type, env));
        return done(t);
      }
      OSK_TAKE(const Index t, expectedType(n->NodeID(), env));
      return done(t);
    }
    case ast::NodeKind::ShapeOfExpr: {
      auto* s = static_cast<ast::ShapeOfExpr*>(n);
      if (s->Pattern && patternHasBinder(s->Pattern)) {
        ctx->DiagAt(s, transform::ShapeOfBinder(transform::DiagBase{s->Pattern->Span}));
        return failedStep();
      }
      if (!s->Subject) return failedStep();
      // The result is bool whatever the subject's type is. The demand is made so that a blocked or
      // failed subject blocks or fails this expression too.
      OSK_TAKE(const Index unused, needType(s->Subject, env));
      (void)unused;
      return done(prim(intern::PrimBool));
    }
    case ast::NodeKind::KnownExpr: {
      auto* k = static_cast<ast::KnownExpr*>(n);
      if (!k->Operand) return failedStep();
      // The operand's value is demanded, not just its type, and the answer is the type of that
      // value. The operand's own type is asked for only when typeOfValue finds none.
      Out<Index> v = need(k->Operand, env);
      if (v.Ok()) {
        if (const Index t = typeOfValue(v.Value()); t != Index{}) return done(t);
        OSK_TAKE(const Index t, needType(k->Operand, env));
        return done(t);
      }
      // Only a failed value is reported. A blocked one may still come, so its step goes up without
      // a diagnostic.
      if (v.Step().Status == sched::StatusFailed)
        ctx->DiagAt(k, transform::KnownNotComptime(transform::DiagBase{k->Operand->Span}));
      return v.Step();
    }
    case ast::NodeKind::CatchExpr:
      return typeOfCatch(static_cast<ast::CatchExpr*>(n), env);
    case ast::NodeKind::Ident:
      return typeOfIdent(static_cast<ast::Ident*>(n), env);
    case ast::NodeKind::FieldExpr:
      return typeOfField(static_cast<ast::FieldExpr*>(n), env);
    case ast::NodeKind::IndexExpr:
      return typeOfIndex(static_cast<ast::IndexExpr*>(n), env);
    case ast::NodeKind::BinaryExpr:
      return typeOfBinary(static_cast<ast::BinaryExpr*>(n), env);
    case ast::NodeKind::Block: {
      auto* b = static_cast<ast::Block*>(n);
      if (b->ValueBlock) return typeOfValueBlock(b, env);
      return typeOfBlock(std::span<const ast::Stmt>(b->Stmts.begin(), b->Stmts.size()), env);
    }
    case ast::NodeKind::IfStmt:
      return typeOfIfExpr(static_cast<ast::IfStmt*>(n), env);
    case ast::NodeKind::SwitchStmt:
      return typeOfSwitchExpr(static_cast<ast::SwitchStmt*>(n), env);
    case ast::NodeKind::ArrowExpr:
      return typeOfArrow(static_cast<ast::ArrowExpr*>(n), env);
    case ast::NodeKind::RangeExpr:
      // The bounds of the range are not looked at here.
      return rangeType(env);
    case ast::NodeKind::CallExpr:
      return typeOfCall(static_cast<ast::CallExpr*>(n), env);
    default:
      // BadExpr, BadType, ComputedName, TemplateLit, the type literals (struct, enum,
      // interface, error), C twins, error unions and function types: only type syntax
      // resolution answers for them.
      return failedStep();
  }
}

Step Analyzer::typeOfCatch(ast::CatchExpr* c, EnvID env) {
  if (!c->Subject) return failedStep();
  OSK_TAKE(const Index s, needType(c->Subject, env));
  if (!ctx->Pool.Get(s).Is<intern::EnumType>()) return failedStep();
  // The members of a nominal type are a question of their own, so this demand must succeed before
  // Variants is read below.
  OSK_TAKE(std::monostate unused, needContent(s));
  (void)unused;
  // Other enums fail even if they have a variant with a success name: only instances of the two
  // well-known declarations can be caught.
  if (!isWellKnownCallee(s, ctx->WellKnown.Optional) &&
      !isWellKnownCallee(s, ctx->WellKnown.Result))
    return failedStep();
  // The type of the catch is the payload of the first success variant that carries exactly one
  // value. A success variant with no payload, or with two, is skipped, and if none is left the
  // question fails.
  for (const intern::VariantEntry& v : ctx->Pool.Get(s).As<intern::EnumType>()->Variants) {
    if (transform::IsSuccessVariant(v.Name) && v.Payload.size() == 1) return done(v.Payload[0]);
  }
  return failedStep();
}

// Receivers of method calls.

Out<ReceiverDispatch> Analyzer::dispatchReceiver(ast::Expr recv, EnvID env) {
  if (!recv) return failedStep();
  if (isUnderscore(recv.get())) {
    // The cast relies on isUnderscore accepting nothing but identifiers.
    emitInferHole(static_cast<ast::Ident*>(recv.get()), "receiver");
    return failedStep();
  }
  OSK_TAKE(const Index r, needType(recv, env));
  // A receiver of type `type` is a type itself, so the call is static and goes to the type it
  // denotes. If the expression cannot be read as type syntax, it falls through to an instance call
  // on `type`.
  if (r == prim(intern::PrimType)) {
    if (ast::Type t = ast::Type::Of(recv.get())) {
      OSK_TAKE(const Index denoted, needResolveType(t, env));
      return ReceiverDispatch{denoted, callStatic};
    }
  }
  return ReceiverDispatch{r, callInstance};
}

// Matches a method's receiver syntax against the receiver's type. For a receiver written `Pair(A,
// B)` and an instance with arguments i32 and bool, A is bound to i32 and B to bool. nullopt means
// the syntax is no such application, while empty bindings mean that it is one but nothing could be
// bound.
std::optional<Bindings> Analyzer::methodReceiverBindings(ast::ArrowExpr* method, Index recv) {
  if (method == nullptr || method->Receiver == nullptr || !method->Receiver->Type)
    return std::nullopt;
  ast::Node* syntax = method->Receiver->Type.get();
  // One pointer level is removed from the syntax here and one from the type below, each on its
  // own, so a pointer receiver also binds from a plain value and the other way round.
  if (auto* p = ast::As<ast::PointerType>(syntax)) syntax = p->Element.get();
  auto* pattern = ast::As<ast::CallExpr>(syntax);
  if (pattern == nullptr) return std::nullopt;

  std::span<const Index> args;
  if (recv != Index{}) {
    const intern::Value* v = &ctx->Pool.Get(recv);
    if (const auto* p = v->As<intern::PointerType>(); p != nullptr && p->Elem != Index{})
      v = &ctx->Pool.Get(p->Elem);
    const intern::OriginKey* origin = nullptr;
    if (const auto* s = v->As<intern::StructType>()) origin = &s->Origin;
    if (const auto* e = v->As<intern::EnumType>()) origin = &e->Origin;
    // Only a type made as an instance has arguments to bind. For the rest, and for a zero `recv`,
    // `args` stays empty and so do the bindings.
    if (origin != nullptr && origin->Mode == intern::OriginInstance)
      args = ctx->Pool.SeqGet(origin->Args);
  }
  Bindings b;
  // Pairing is by position and stops at the shorter list. An argument that is no identifier binds
  // nothing but keeps its place: `Pair(i32, T)` with i32 and bool binds T to bool. A name written
  // twice keeps the later argument.
  for (std::size_t i = 0; i < pattern->Args.size() && i < args.size(); ++i) {
    if (auto* id = ast::As<ast::Ident>(pattern->Args[i]))
      b.insert_or_assign(std::string(id->Name), args[i]);
  }
  return b;
}

// A method without a generic receiver and one with nothing bound both get the environment of empty
// bindings.
EnvID Analyzer::methodReceiverEnv(ast::ArrowExpr* method, Index recv) {
  return internEnv(methodReceiverBindings(method, recv).value_or(Bindings{}));
}

// Tells whether `_` may stand at this place of a call, which it may where the matching parameter
// is marked Known. Resolving a method's receiver can block, hence the Out result.
Out<bool> Analyzer::underscoreCallArgLegal(const ParentLink& link, EnvID env) {
  auto* call = ast::As<ast::CallExpr>(link.parent);
  if (call == nullptr || !call->Callee) return false;
  const auto knownAt = [&](const ast::ArrowExpr* arrow) {
    // A negative index, or one past the parameters, matches no parameter and so is not legal.
    if (link.index < 0 || static_cast<std::size_t>(link.index) >= arrow->Params.size())
      return false;
    return arrow->Params[static_cast<std::size_t>(link.index)].Known;
  };
  if (auto* f = ast::As<ast::FieldExpr>(call->Callee)) {
    if (cMember(f) != nullptr) return false;
    OSK_TAKE(const ReceiverDispatch r, dispatchReceiver(f->Subject, env));
    const std::vector<ast::ArrowExpr*> cands = methodCandidates(
        call, r.type, f->Name, static_cast<std::int64_t>(call->Args.size()), r.kind, env);
    // With no candidate there is no parameter to judge by, and `_` is let through. With several,
    // only the first decides.
    if (cands.empty()) return true;
    return knownAt(cands.front());
  }
  if (auto* id = ast::As<ast::Ident>(call->Callee)) {
    // For an overloaded name the parameters are not consulted at all.
    if (freeFnNameOverloaded(freeFnNameOf(id))) return true;
    ast::ValueDecl* d = declOf(id);
    auto* arrow = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
    return arrow != nullptr && knownAt(arrow);
  }
  return false;
}

// Shared type functions.

Index Analyzer::prim(intern::PrimKind k) {
  // Each primitive is interned on first use and its handle kept. The zero handle marks a slot not
  // yet filled.
  Index& h = primHandles_.at(k);
  if (h == Index{}) h = ctx->Pool.Intern(intern::PrimitiveType{k, ""});
  return h;
}

Index Analyzer::i32() { return prim(intern::PrimI32); }

// Whatever is not listed as a value counts as a type. A new value kind in the pool must be added
// to this list, or it will be taken for a type.
bool Analyzer::isTypeValue(Index i) const {
  if (i == Index{}) return false;
  switch (ctx->Pool.Get(i).Kind()) {
    case ValueKind::StructValue:
    case ValueKind::IntValue:
    case ValueKind::StringValue:
    case ValueKind::SeqValue:
    case ValueKind::FnValue:
    case ValueKind::ClosureValue:
    case ValueKind::BoolValue:
    case ValueKind::EnumValue:
    case ValueKind::FloatValue:
      return false;
    default:
      return true;
  }
}

std::string Analyzer::typeSourceName(Index t) const {
  return transform::TypeSourceName(ctx->Pool, t);
}

// Position of the first field of that name, or -1 for a zero handle, a type that is no struct, or
// an unknown name. It demands nothing and sees only the fields the pool holds now.
int Analyzer::fieldIndex(Index structType, std::string_view name) const {
  if (structType == Index{}) return -1;
  const auto* s = ctx->Pool.Get(structType).As<intern::StructType>();
  if (s == nullptr) return -1;
  for (std::size_t i = 0; i < s->Fields.size(); ++i) {
    if (s->Fields[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

int Analyzer::variantIndex(Index enumType, std::string_view name) const {
  if (enumType == Index{}) return -1;
  const auto* e = ctx->Pool.Get(enumType).As<intern::EnumType>();
  if (e == nullptr) return -1;
  for (std::size_t i = 0; i < e->Variants.size(); ++i) {
    if (e->Variants[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::int64_t> Analyzer::tupleIndex(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Checking the digits first keeps out "-1", which from_chars would read into a signed number.
  // "12" gives 12 and "x1" gives nullopt.
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // Past every element however large: a number too long to read is past them too.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

bool Analyzer::isIntegerType(Index t) const {
  if (t == Index{}) return false;
  const auto* p = ctx->Pool.Get(t).As<intern::PrimitiveType>();
  // This relies on the order of the enumerators: a kind placed between PrimI8 and PrimUW counts as
  // an integer.
  return p != nullptr && p->Kind >= intern::PrimI8 && p->Kind <= intern::PrimUW;
}

bool Analyzer::isFloatType(Index t) const {
  if (t == Index{}) return false;
  const auto* p = ctx->Pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && (p->Kind == intern::PrimF32 || p->Kind == intern::PrimF64);
}

// Covers the types indexed without a method call. A user type with an `@index` method gives
// nullopt.
std::optional<Index> Analyzer::indexElemType(Index t) const {
  if (t == Index{}) return std::nullopt;
  const intern::Value& v = ctx->Pool.Get(t);
  if (const auto* a = v.As<intern::ArrayType>()) return a->Elem;
  if (const auto* p = v.As<intern::PointerType>()) return p->Elem;
  if (const auto* p = v.As<intern::ArrayPointerType>()) return p->Elem;
  if (const auto* p = v.As<intern::CPointerType>()) return p->Elem;
  return std::nullopt;
}

// Compares the declaration by identity, so a type of the same name declared elsewhere does not
// match. A null `decl` matches nothing, not even a type without a callee.
bool Analyzer::isWellKnownCallee(Index t, const ast::ValueDecl* decl) const {
  if (decl == nullptr || t == Index{}) return false;
  const intern::Value& v = ctx->Pool.Get(t);
  const intern::OriginKey* origin = nullptr;
  if (const auto* s = v.As<intern::StructType>()) origin = &s->Origin;
  if (const auto* e = v.As<intern::EnumType>()) origin = &e->Origin;
  return origin != nullptr && origin->Mode == intern::OriginInstance && origin->Callee == decl;
}

bool Analyzer::isWellKnownOptional(Index t) const {
  return t != Index{} && ctx->Pool.Get(t).Is<intern::EnumType>() &&
         isWellKnownCallee(t, ctx->WellKnown.Optional);
}

// Returns the bound symbol only for these kinds, primitive types among them. A node bound to
// another kind of symbol reads as if nothing were bound.
transform::Symbol* Analyzer::cMember(const ast::Node* n) const {
  transform::Symbol* sym = boundSymbol(n);
  if (sym == nullptr) return nullptr;
  switch (sym->Kind) {
    case transform::SymPrimType:
    case transform::SymCFn:
    case transform::SymCFnBody:
    case transform::SymCType:
      return sym;
    default:
      return nullptr;
  }
}

std::optional<intern::PrimKind> Analyzer::primKindByName(std::string_view name) {
  // Most names asked about are no primitive, and a run asks of each name several times: a
  // primitive name is told by its length and letters alone, with no table walked.
  using K = intern::PrimKind;
  // A width after i, u or f: the kind of that width, where there is one.
  const auto ofWidth = [](char first, K i, K u, std::optional<K> f) -> std::optional<K> {
    if (first == 'i') return i;
    if (first == 'u') return u;
    if (first == 'f') return f;
    return std::nullopt;
  };
  const char* c = name.data();
  // Characters are read only once the length is known, so an empty name touches none. "u16" has
  // length 3 and ends in "16", so its first letter selects PrimU16, while "f16" gives nullopt
  // because that width has no float kind.
  switch (name.size()) {
    case 2:
      if (c[1] == '8') return ofWidth(c[0], intern::PrimI8, intern::PrimU8, std::nullopt);
      if (c[1] == 'w') return ofWidth(c[0], intern::PrimIW, intern::PrimUW, std::nullopt);
      return std::nullopt;
    case 3:
      if (c[1] == '1' && c[2] == '6')
        return ofWidth(c[0], intern::PrimI16, intern::PrimU16, std::nullopt);
      if (c[1] == '3' && c[2] == '2')
        return ofWidth(c[0], intern::PrimI32, intern::PrimU32, intern::PrimF32);
      if (c[1] == '6' && c[2] == '4')
        return ofWidth(c[0], intern::PrimI64, intern::PrimU64, intern::PrimF64);
      if (name == "any") return intern::PrimAny;
      return std::nullopt;
    case 4:
      if (name == "bool") return intern::PrimBool;
      if (name == "char") return intern::PrimChar;
      if (name == "type") return intern::PrimType;
      return std::nullopt;
    case 5:
      if (name == "error") return intern::PrimError;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace osk::solver
