/*
 * Folds a syntax tree bottom-up into values interned in the context's pool. Reduce dispatches on
 * the node kind through reduceNode, the case for that kind reduces its operands through Reduce
 * again, and the apply and fold helpers combine the resulting handles. An operand that stays
 * unknown makes the form around it unknown too, except that an array type keeps an unresolved
 * length as syntax. Identifiers read the frame stack env_, so names must be bound before the code
 * that uses them is reduced.
 */
#include "transform/known/known.h"

#include <string>
#include <utility>

#include "token/token.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"

namespace osk::known {
namespace {

using intern::Index;
using token::Kind;

// The signed 64-bit number of an integer operand: an IntValue whose text parses.
std::optional<std::int64_t> intOf(const intern::Value& v) {
  // A non-integer and an integer whose text does not parse both come back as nullopt, so a caller
  // that has to tell them apart, as negate does, tests the kind itself.
  const auto* iv = v.As<intern::IntValue>();
  if (iv == nullptr) return std::nullopt;
  const auto n = token::ParseIntLitBits(iv->Lit, false);
  if (!n) return std::nullopt;
  return *n;
}

// Two's-complement arithmetic of the analysed program: done on the unsigned bits, so it wraps
// instead of overflowing on the host.
std::int64_t wrap(std::uint64_t bits) { return static_cast<std::int64_t>(bits); }
std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }
// INT64_MIN negates to itself: 0 - 2^63 is 2^63 again modulo 2^64, where a plain signed minus
// would be undefined.
std::int64_t wrapNeg(std::int64_t a) { return wrap(0 - bits(a)); }

// Accepts the kinds that denote types. applyUnary uses it to tell a prefix star on a type, which
// builds a pointer type, from one on a value such as an integer, which does not reduce.
bool isPointeeType(intern::ValueKind k) {
  switch (k) {
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::FnType:
    case intern::ValueKind::PointerType:
    case intern::ValueKind::InterfaceType:
    case intern::ValueKind::ArrayPointerType:
    case intern::ValueKind::CPointerType:
    case intern::ValueKind::StructType:
    case intern::ValueKind::EnumType:
    case intern::ValueKind::UnionType:
    case intern::ValueKind::TupleType:
    case intern::ValueKind::PrimitiveType:
      return true;
    default:
      return false;
  }
}

// The operator an operator-method name stands for; Illegal for "@neg" and any name that
// folds nothing.
Kind methodOp(std::string_view name) {
  if (name == "@add") return Kind::Plus;
  if (name == "@sub") return Kind::Minus;
  if (name == "@mul") return Kind::Star;
  if (name == "@div") return Kind::Slash;
  if (name == "@eq") return Kind::Eq;
  if (name == "@lt") return Kind::Lt;
  if (name == "@le") return Kind::LtEq;
  return Kind::Illegal;
}

constexpr std::string_view kNotInt64 = "operand not representable as int64";
constexpr std::string_view kDivZero = "division by zero at known time";

}  // namespace

void Reducer::PushEnv() { env_.emplace_back(); }

// Tolerates an empty stack. Names remembered by BindName are not forgotten here, so IsNameBinding
// still answers true for them after their frame is gone.
void Reducer::PopEnv() {
  if (!env_.empty()) env_.pop_back();
}

void Reducer::Bind(std::string_view name, Index v) {
  // A Bind before the first PushEnv makes its own frame, because back() on an empty vector is
  // undefined.
  if (env_.empty()) env_.emplace_back();
  // Only the innermost frame changes, so an outer binding is shadowed, not lost: with N = 1
  // outside and N = 2 bound inside, lookups give 2 until PopEnv and 1 after it.
  env_.back().insert_or_assign(std::string(name), v);
}

void Reducer::BindName(std::string_view name, Index v) {
  Bind(name, v);
  nameBindings_.emplace(name);
}

std::optional<Index> Reducer::LookupEnv(std::string_view name) const {
  // Searches from the innermost frame outwards and stops at the first hit, so a name missing from
  // the newest frame still resolves through the enclosing ones.
  for (auto it = env_.rbegin(); it != env_.rend(); ++it) {
    if (auto f = it->find(name); f != it->end()) return f->second;
  }
  return std::nullopt;
}

bool Reducer::IsNameBinding(std::string_view name) const {
  return !nameBindings_.empty() && nameBindings_.contains(name);
}

std::optional<Index> Reducer::Reduce(ast::Expr e) {
  if (!e) return std::nullopt;
  const auto v = reduceNode(e.get());
  // Operands pass through here too, so 1 is recorded even when 1 + x fails on an unbound x. The
  // key is the node, and a node reduced again under other bindings keeps only its latest value.
  if (v) ctx_.KnownValues.insert_or_assign(e.get(), *v);
  return v;
}

void Reducer::reportImpure(const ast::Node* at, std::string_view reason) {
  ctx_.DiagAt(at, transform::KnownImpureExpr(transform::DiagBase{at->Span}, std::string(reason)));
}

// The recursion runs through Reduce, reduceNode and the operator cases only: each keeps a
// small frame and hands the work on its operands' results to a helper, so an expression at
// the parser's nesting limits fits the stack even in sanitizer builds.
std::optional<Index> Reducer::reduceNode(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::IntLit:
    case ast::NodeKind::BoolLit:
    case ast::NodeKind::StringLit:
      return reduceLiteral(n);
    case ast::NodeKind::ArrayLit:
      return reduceArrayLit(static_cast<ast::ArrayLit*>(n));
    case ast::NodeKind::KnownExpr:
      return Reduce(static_cast<ast::KnownExpr*>(n)->Operand);
    case ast::NodeKind::Ident:
      return LookupEnv(static_cast<ast::Ident*>(n)->Name);
    case ast::NodeKind::UnaryExpr: {
      auto* u = static_cast<ast::UnaryExpr*>(n);
      const auto v = Reduce(u->Operand);
      return v ? applyUnary(u, *v) : std::nullopt;
    }
    case ast::NodeKind::BinaryExpr: {
      auto* b = static_cast<ast::BinaryExpr*>(n);
      const auto l = Reduce(b->LHS);
      // The right side is not reduced once the left has failed, so it adds neither records nor
      // reports. There is no short circuit either: false && x needs a known x before it folds to
      // false.
      if (!l) return std::nullopt;
      const auto r = Reduce(b->RHS);
      return r ? applyBinary(b, *l, *r) : std::nullopt;
    }
    case ast::NodeKind::CallExpr:
      return reduceCall(static_cast<ast::CallExpr*>(n));
    case ast::NodeKind::TupleType:
      return reduceTupleType(static_cast<ast::TupleType*>(n));
    case ast::NodeKind::PointerType:
    case ast::NodeKind::CPointerType:
    case ast::NodeKind::ArrayPointerType:
      return reducePointer(n);
    case ast::NodeKind::ArrayType:
      return reduceArrayType(static_cast<ast::ArrayType*>(n));
    case ast::NodeKind::StructExpr:
      return reduceStructExpr(static_cast<ast::StructExpr*>(n));
    case ast::NodeKind::EnumExpr:
      return reduceEnumExpr(static_cast<ast::EnumExpr*>(n));
    default:
      return std::nullopt;
  }
}

std::optional<Index> Reducer::reduceLiteral(ast::Node* n) {
  intern::Pool& pool = ctx_.Pool;
  if (const auto* i = ast::As<ast::IntLit>(n)) {
    // An integer literal starts out as i32 and keeps its text. Nothing checks the range here; a
    // text that does not parse shows up only when intOf reads it.
    const Index i32 = pool.Intern(intern::PrimitiveType{intern::PrimI32, {}});
    return pool.Intern(intern::IntValue{i32, std::string(i->Value)});
  }
  if (const auto* b = ast::As<ast::BoolLit>(n)) return pool.Intern(intern::BoolValue{b->Value});
  return pool.Intern(intern::StringValue{std::string(static_cast<ast::StringLit*>(n)->Value)});
}

std::optional<Index> Reducer::reduceArrayLit(ast::ArrayLit* a) {
  std::vector<Index> elems;
  elems.reserve(a->Elems.size());
  for (ast::Expr el : a->Elems) {
    const auto v = Reduce(el);
    // One unknown element makes the whole literal unknown, though the elements before it stay
    // recorded.
    if (!v) return std::nullopt;
    elems.push_back(*v);
  }
  return ctx_.Pool.Intern(intern::SeqValue{ctx_.Pool.SeqIntern(elems)});
}

std::optional<Index> Reducer::reduceTupleType(ast::TupleType* t) {
  std::vector<Index> elems;
  elems.reserve(t->Elems.size());
  for (ast::Type el : t->Elems) {
    const auto v = ReduceType(el);
    if (!v) return std::nullopt;
    elems.push_back(*v);
  }
  return ctx_.Pool.Intern(intern::TupleType{ctx_.Pool.SeqIntern(elems)});
}

std::optional<Index> Reducer::reducePointer(ast::Node* n) {
  intern::Pool& pool = ctx_.Pool;
  if (auto* p = ast::As<ast::PointerType>(n)) {
    const auto el = ReduceType(p->Element);
    return el ? std::optional(pool.Intern(intern::PointerType{*el, p->Const})) : std::nullopt;
  }
  if (auto* p = ast::As<ast::ArrayPointerType>(n)) {
    const auto el = ReduceType(p->Element);
    return el ? std::optional(pool.Intern(intern::ArrayPointerType{*el, p->Const})) : std::nullopt;
  }
  const auto el = ReduceType(static_cast<ast::CPointerType*>(n)->Element);
  return el ? std::optional(pool.Intern(intern::CPointerType{*el})) : std::nullopt;
}

std::optional<Index> Reducer::negate(const ast::Node* at, Index v, bool reportBadLit) {
  intern::Pool& pool = ctx_.Pool;
  const auto* iv = pool.Get(v).As<intern::IntValue>();
  // Tested before intOf so that a value of another kind gives up without a report; the report
  // below is for an integer whose text does not parse, and only unary minus asks for it.
  if (iv == nullptr) return std::nullopt;
  const auto n = intOf(pool.Get(v));
  if (!n) {
    if (reportBadLit) reportImpure(at, kNotInt64);
    return std::nullopt;
  }
  return pool.Intern(intern::IntValue{iv->Type, std::to_string(wrapNeg(*n))});
}

std::optional<Index> Reducer::applyUnary(ast::UnaryExpr* u, Index v) {
  intern::Pool& pool = ctx_.Pool;
  const intern::Value& val = pool.Get(v);
  switch (u->Op) {
    case Kind::Minus:
      return negate(u, v, true);
    case Kind::Star:
      if (!isPointeeType(val.Kind())) return std::nullopt;
      return pool.Intern(intern::PointerType{v, false});
    case Kind::Bang:
      if (const auto* b = val.As<intern::BoolValue>()) return pool.Intern(intern::BoolValue{!b->V});
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Both callers pass the left operand's type, and arithmetic results carry it; comparisons ignore
// it and give a bool. Operators without a case do not fold.
std::optional<Index> Reducer::foldInts(Kind op, Index type, std::int64_t a, std::int64_t b,
                                       const ast::Node* at) {
  intern::Pool& pool = ctx_.Pool;
  auto num = [&](std::int64_t r) { return pool.Intern(intern::IntValue{type, std::to_string(r)}); };
  auto truth = [&](bool r) { return pool.Intern(intern::BoolValue{r}); };
  switch (op) {
    case Kind::Plus:
      return num(wrap(bits(a) + bits(b)));
    case Kind::Minus:
      return num(wrap(bits(a) - bits(b)));
    case Kind::Star:
      return num(wrap(bits(a) * bits(b)));
    case Kind::Slash:
      // The test has to come before the host division. Other quotients are cut toward zero, as in
      // C++: -7 / 2 gives -3.
      if (b == 0) {
        reportImpure(at, kDivZero);
        return std::nullopt;
      }
      // The host division traps on INT64_MIN / -1; the program's wraps to INT64_MIN.
      return num(b == -1 ? wrapNeg(a) : a / b);
    case Kind::Eq:
      return truth(a == b);
    case Kind::NotEq:
      return truth(a != b);
    case Kind::Lt:
      return truth(a < b);
    case Kind::Gt:
      return truth(a > b);
    case Kind::LtEq:
      return truth(a <= b);
    case Kind::GtEq:
      return truth(a >= b);
    default:
      return std::nullopt;
  }
}

std::optional<Index> Reducer::applyBinary(ast::BinaryExpr* b, Index l, Index r) {
  intern::Pool& pool = ctx_.Pool;
  const intern::Value& lv = pool.Get(l);
  const intern::Value& rv = pool.Get(r);
  // The left operand's kind picks the branch, and a right operand of another kind ends in nullopt.
  // The two integer types are not compared; the result takes the left one.
  if (const auto* li = lv.As<intern::IntValue>(); li != nullptr && rv.Is<intern::IntValue>()) {
    const auto x = intOf(lv), y = intOf(rv);
    if (!x || !y) return std::nullopt;
    return foldInts(b->Op, li->Type, *x, *y, b);
  }
  if (const auto* lb = lv.As<intern::BoolValue>()) {
    const auto* rb = rv.As<intern::BoolValue>();
    if (rb == nullptr) return std::nullopt;
    switch (b->Op) {
      case Kind::Eq:
        return pool.Intern(intern::BoolValue{lb->V == rb->V});
      case Kind::NotEq:
        return pool.Intern(intern::BoolValue{lb->V != rb->V});
      case Kind::AmpAmp:
        return pool.Intern(intern::BoolValue{lb->V && rb->V});
      case Kind::PipePipe:
        return pool.Intern(intern::BoolValue{lb->V || rb->V});
      default:
        return std::nullopt;
    }
  }
  if (const auto* ls = lv.As<intern::StringValue>()) {
    const auto* rs = rv.As<intern::StringValue>();
    if (rs == nullptr) return std::nullopt;
    switch (b->Op) {
      case Kind::Eq:
        return pool.Intern(intern::BoolValue{ls->V == rs->V});
      case Kind::NotEq:
        return pool.Intern(intern::BoolValue{ls->V != rs->V});
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Index> Reducer::reduceCall(ast::CallExpr* c) {
  auto* callee = ast::As<ast::FieldExpr>(c->Callee);
  if (callee == nullptr) return std::nullopt;  // compile-time calls of functions are the solver's
  const Kind op = methodOp(callee->Name);
  const bool neg = callee->Name == "@neg";
  // The name is tested before the subject is reduced, so a call of any other method adds no record
  // of its subject to KnownValues.
  if (op == Kind::Illegal && !neg) return std::nullopt;
  const auto subject = Reduce(callee->Subject);
  if (!subject) return std::nullopt;
  intern::Pool& pool = ctx_.Pool;
  if (neg) {
    if (!c->Args.empty()) return std::nullopt;
    return negate(c, *subject, false);
  }
  if (c->Args.size() != 1) return std::nullopt;
  const auto arg = Reduce(c->Args[0]);
  if (!arg) return std::nullopt;
  // Only integers fold through methods: unlike the == operator, "@eq" on two bools or two strings
  // gives nullopt.
  const auto* li = pool.Get(*subject).As<intern::IntValue>();
  const auto x = intOf(pool.Get(*subject)), y = intOf(pool.Get(*arg));
  if (li == nullptr || !x || !y) return std::nullopt;
  return foldInts(op, li->Type, *x, *y, c);
}

std::optional<Index> Reducer::reduceArrayType(ast::ArrayType* a) {
  const auto el = ReduceType(a->Element);
  if (!el) return std::nullopt;
  intern::ArrayType t{0, *el, nullptr};
  if (a->Length) {
    // A written length starts as -1, unknown, and becomes a number only if it reduces to an
    // integer that parses: 2 + 3 gives 5, while an unbound N stays at -1.
    t.Len = -1;
    if (const auto len = Reduce(a->Length)) {
      if (const auto n = intOf(ctx_.Pool.Get(*len))) t.Len = *n;
    }
    // An unknown length keeps its syntax in the type, and a known one leaves LenExpr null.
    if (t.Len == -1) t.LenExpr = a->Length;
  }
  return ctx_.Pool.Intern(std::move(t));
}

std::optional<Index> Reducer::reduceStructExpr(ast::StructExpr* s) {
  intern::StructType t;
  t.Origin.Mode = intern::OriginStructural;
  t.Origin.Structural = true;
  for (ast::Field& f : s->Fields) {
    const auto ft = ReduceType(f.Type);
    // The struct is interned only after every field has reduced, so one unknown field type leaves
    // no partial struct in the pool.
    if (!ft) return std::nullopt;
    t.Fields.push_back({std::string(f.Name), f.Public, *ft});
  }
  return ctx_.Pool.Intern(std::move(t));
}

std::optional<Index> Reducer::reduceEnumExpr(ast::EnumExpr* e) {
  intern::EnumType t;
  t.Origin.Mode = intern::OriginStructural;
  t.Origin.Structural = true;
  for (ast::Variant& v : e->Variants) {
    intern::VariantEntry entry{std::string(v.Name), {}};
    for (ast::Type p : v.Payload) {
      const auto pt = ReduceType(p);
      // As with struct fields, one unknown payload type gives up the whole enum.
      if (!pt) return std::nullopt;
      entry.Payload.push_back(*pt);
    }
    t.Variants.push_back(std::move(entry));
  }
  return ctx_.Pool.Intern(std::move(t));
}

}  // namespace osk::known
