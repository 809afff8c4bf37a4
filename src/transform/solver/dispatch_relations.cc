// Type relations: assignability, widening of generic instances, shape compatibility and
// interface satisfaction, also asked by lowering through Flow. Every relation is directional
// (from the type of a value to the type expected), answers yes or no, and never blocks, fails
// or reports: it reads the intern pool and, for interfaces, the methods declared at top level.
#include <algorithm>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/intern/layout.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

bool isPrim(const intern::Value& v, intern::PrimKind k) {
  const auto* p = v.As<intern::PrimitiveType>();
  return p != nullptr && p->Kind == k;
}

// Two primitives of one kind other than void: they differ at most in their C name.
bool samePrimKind(const intern::Value& a, const intern::Value& b) {
  const auto* x = a.As<intern::PrimitiveType>();
  const auto* y = b.As<intern::PrimitiveType>();
  return x != nullptr && y != nullptr && x->Kind == y->Kind && x->Kind != intern::PrimVoid;
}

// The origin of a struct or enum type, or nullptr.
const intern::OriginKey* nominalOrigin(const intern::Value& v) {
  if (const auto* s = v.As<intern::StructType>()) return &s->Origin;
  if (const auto* e = v.As<intern::EnumType>()) return &e->Origin;
  return nullptr;
}

// The shape-comparison pair key: from in the low, to in the high 32 bits.
std::uint64_t pairKey(Index from, Index to) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(to)) << 32;
}

// Whether two types are the same but for the lengths of arrays known only at run time (an
// unbound known parameter, a run-time value): such a length is told apart by its syntax, and is
// not judged here whatever it is; the run-time length check and the instances judge it. The
// types are walked through arrays, pointers, array pointers, tuples and the arguments of generic
// instances; compile-time lengths, constness and everything else must agree.
bool sameButRuntimeLengths(const intern::Pool& pool, Index from, Index to) {
  std::vector<std::pair<Index, Index>> work{{from, to}};  // types nest as deep as code builds them
  while (!work.empty()) {
    const auto [a, b] = work.back();
    work.pop_back();
    if (a == b) continue;
    if (a == intern::IndexUnresolved || b == intern::IndexUnresolved) return false;
    const intern::Value& x = pool.Get(a);
    const intern::Value& y = pool.Get(b);
    if (x.Kind() != y.Kind()) return false;
    if (const auto* xa = x.As<intern::ArrayType>()) {
      const auto* ya = y.As<intern::ArrayType>();
      if (xa->Len != ya->Len && xa->Len != -1 && ya->Len != -1) return false;
      work.emplace_back(xa->Elem, ya->Elem);
    } else if (const auto* xp = x.As<intern::PointerType>()) {
      const auto* yp = y.As<intern::PointerType>();
      if (xp->Const != yp->Const) return false;
      work.emplace_back(xp->Elem, yp->Elem);
    } else if (const auto* xs = x.As<intern::ArrayPointerType>()) {
      const auto* ys = y.As<intern::ArrayPointerType>();
      if (xs->Const != ys->Const) return false;
      work.emplace_back(xs->Elem, ys->Elem);
    } else if (const auto* xt = x.As<intern::TupleType>()) {
      const auto xe = pool.SeqGet(xt->Elems);
      const auto ye = pool.SeqGet(y.As<intern::TupleType>()->Elems);
      if (xe.size() != ye.size()) return false;
      for (std::size_t i = 0; i < xe.size(); ++i) work.emplace_back(xe[i], ye[i]);
    } else if (const intern::OriginKey* xo = nominalOrigin(x)) {
      const intern::OriginKey* yo = nominalOrigin(y);
      if (xo->Mode != intern::OriginInstance || yo->Mode != intern::OriginInstance ||
          xo->Callee != yo->Callee || xo->Site != yo->Site)
        return false;
      const auto xa = pool.SeqGet(xo->Args);
      const auto ya = pool.SeqGet(yo->Args);
      if (xa.size() != ya.size()) return false;
      for (std::size_t i = 0; i < xa.size(); ++i) work.emplace_back(xa[i], ya[i]);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Analyzer::assignable(Index from, Index to) {
  if (from == intern::IndexUnresolved || to == intern::IndexUnresolved || from == to) return true;
  const intern::Pool& pool = ctx->Pool;
  const intern::Value& f = pool.Get(from);
  const intern::Value& t = pool.Get(to);

  // Literal types.
  if (const auto* iv = f.As<intern::IntValue>(); iv != nullptr && iv->Type == to) return true;
  if (f.Is<intern::BoolValue>() && isPrim(t, intern::PrimBool)) return true;
  if (isPrim(t, intern::PrimI32) &&
      transform::RangeValueBounds(pool, ctx->WellKnown.Range, from).has_value())
    return true;
  if (const auto* u = f.As<intern::UnionType>(); u != nullptr && intern::SingletonUnion(pool, *u)) {
    // The first member stands for all: they are literals of one kind.
    const intern::Value& first = pool.Get(pool.SeqGet(u->Members).front());
    if (const auto* iv = first.As<intern::IntValue>()) return iv->Type == to;
    if (first.Is<intern::BoolValue>()) return isPrim(t, intern::PrimBool);
    return t.Is<intern::ArrayPointerType>();
  }
  if (f.Is<intern::StringValue>() && t.Is<intern::ArrayPointerType>()) return true;

  switch (t.Kind()) {
    case intern::ValueKind::PointerType:
      if (f.Is<intern::PointerType>()) return pointerAssignable(from, to, true);
      break;
    case intern::ValueKind::EnumType:
    case intern::ValueKind::StructType:
      if (f.Kind() == t.Kind() && genericArgsWiden(*nominalOrigin(f), *nominalOrigin(t)))
        return true;
      break;
    case intern::ValueKind::ClosureType:
      if (const auto* fc = f.As<intern::ClosureType>())
        return fc->Sig == t.As<intern::ClosureType>()->Sig;
      break;
    case intern::ValueKind::PrimitiveType:
      if (isPrim(t, intern::PrimAny)) return true;
      if (isPrim(t, intern::PrimError) && ctx->IsConcreteErrorType(from)) return true;
      if (samePrimKind(f, t)) return true;
      break;
    case intern::ValueKind::FnType:
      if (const auto* fc = f.As<intern::ClosureType>()) return fc->Sig == to;
      break;
    case intern::ValueKind::UnionType: {
      const auto members = pool.SeqGet(t.As<intern::UnionType>()->Members);
      if (const auto* fu = f.As<intern::UnionType>()) {
        return std::ranges::all_of(pool.SeqGet(fu->Members), [&](Index m) {
          return std::ranges::find(members, m) != members.end();
        });
      }
      return std::ranges::any_of(members, [&](Index m) { return assignable(from, m); });
    }
    case intern::ValueKind::CPointerType: {
      Index elem{};
      if (const auto* p = f.As<intern::CPointerType>()) {
        elem = p->Elem;
      } else if (const auto* p = f.As<intern::ArrayPointerType>()) {
        elem = p->Elem;
      } else if (const auto* p = f.As<intern::PointerType>()) {
        elem = p->Elem;
      } else {
        break;
      }
      return cPtrElemCompatible(elem, t.As<intern::CPointerType>()->Elem);
    }
    case intern::ValueKind::InterfaceType:
      return f.Is<intern::PointerType>() && satisfiesInterfaceType(from, to);
    case intern::ValueKind::ArrayPointerType: {
      const auto* tp = t.As<intern::ArrayPointerType>();
      if (const auto* fp = f.As<intern::ArrayPointerType>()) {
        if (!sameButRuntimeLengths(pool, fp->Elem, tp->Elem)) return false;
        return fp->Const == tp->Const || tp->Const;  // [*mut] widens to [*con], never back
      }
      if (const auto* fa = f.As<intern::ArrayType>())
        return sameButRuntimeLengths(pool, fa->Elem, tp->Elem);
      break;
    }
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::TupleType:
      if (sameButRuntimeLengths(pool, from, to)) return true;
      break;
    default:
      break;
  }
  return shapeCompatible(from, to);
}

bool Analyzer::pointerAssignable(Index from, Index to, bool topLevel) {
  // Constness may be added one level down only while every level above is const; the chain of
  // element pointers is walked in a loop, not by recursion.
  for (;;) {
    const intern::Pool& pool = ctx->Pool;
    const auto* f = pool.Get(from).As<intern::PointerType>();
    const auto* t = pool.Get(to).As<intern::PointerType>();
    if (f->Const && !t->Const) return false;
    if (!f->Const && t->Const && !topLevel) return false;
    if (f->Elem == intern::IndexUnresolved || t->Elem == intern::IndexUnresolved)
      return f->Elem == t->Elem;
    if (!pool.Get(f->Elem).Is<intern::PointerType>() ||
        !pool.Get(t->Elem).Is<intern::PointerType>())
      return sameButRuntimeLengths(pool, f->Elem, t->Elem);
    topLevel = topLevel && t->Const;
    from = f->Elem;
    to = t->Elem;
  }
}

bool Analyzer::cPtrElemCompatible(Index from, Index to) {
  if (from == to) return true;
  if (from == intern::IndexUnresolved || to == intern::IndexUnresolved) return false;
  const auto* x = ctx->Pool.Get(from).As<intern::PrimitiveType>();
  const auto* y = ctx->Pool.Get(to).As<intern::PrimitiveType>();
  return x != nullptr && y != nullptr && x->Kind == y->Kind;
}

bool Analyzer::genericArgsWiden(const intern::OriginKey& from, const intern::OriginKey& to) {
  if (from.Mode != intern::OriginInstance || to.Mode != intern::OriginInstance) return false;
  if (from.Callee != to.Callee || from.Site != to.Site) return false;
  const auto fa = ctx->Pool.SeqGet(from.Args);
  const auto ta = ctx->Pool.SeqGet(to.Args);
  if (fa.size() != ta.size()) return false;
  bool differed = false;
  for (std::size_t i = 0; i < fa.size(); ++i) {
    if (fa[i] == ta[i]) continue;
    if (!assignable(fa[i], ta[i])) return false;
    differed = true;
  }
  return differed;
}

bool Analyzer::genericWidenApplies(Index from, Index to) {
  if (from == intern::IndexUnresolved || to == intern::IndexUnresolved) return false;
  const intern::Value& t = ctx->Pool.Get(to);
  const intern::Value& f = ctx->Pool.Get(from);
  const intern::OriginKey* toOrigin = nominalOrigin(t);
  if (toOrigin == nullptr || f.Kind() != t.Kind()) return false;
  return genericArgsWiden(*nominalOrigin(f), *toOrigin);
}

bool Analyzer::isGenericWidenSlot(Index t) {
  if (t == intern::IndexUnresolved) return false;
  const intern::OriginKey* o = nominalOrigin(ctx->Pool.Get(t));
  return o != nullptr && o->Mode == intern::OriginInstance;
}

bool Analyzer::shapeCompatible(Index from, Index to) {
  return shapeCompatibleSeen(from, to, nullptr);
}

bool Analyzer::shapeCompatibleSeen(Index from, Index to, std::unordered_set<std::uint64_t>* seen) {
  if (from == intern::IndexUnresolved || to == intern::IndexUnresolved) return false;
  const auto* f = ctx->Pool.Get(from).As<intern::StructType>();
  const auto* t = ctx->Pool.Get(to).As<intern::StructType>();
  if (f == nullptr || t == nullptr) return false;
  if (f->Fields.empty() && t->Fields.empty()) return false;
  std::unique_ptr<std::unordered_set<std::uint64_t>> own;  // made on the first nested pair
  for (const intern::FieldEntry& want : t->Fields) {
    bool matched = false;
    for (const intern::FieldEntry& have : f->Fields) {
      if (have.Name != want.Name) continue;
      if (seen == nullptr && have.Type != intern::IndexUnresolved &&
          ctx->Pool.Get(have.Type).Is<intern::StructType>()) {
        own = std::make_unique<std::unordered_set<std::uint64_t>>();
        seen = own.get();
      }
      if (fieldShapeCompatibleSeen(have.Type, want.Type, seen)) {
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool Analyzer::fieldShapeCompatibleSeen(Index from, Index to,
                                        std::unordered_set<std::uint64_t>* seen) {
  if (from == to) return true;
  if (from == intern::IndexUnresolved || to == intern::IndexUnresolved) return false;
  const intern::Value& x = ctx->Pool.Get(from);
  const intern::Value& y = ctx->Pool.Get(to);
  if (x.Is<intern::PrimitiveType>()) return samePrimKind(x, y);
  if (const auto* xp = x.As<intern::CPointerType>()) {
    const auto* yp = y.As<intern::CPointerType>();
    return yp != nullptr && cPtrElemCompatible(xp->Elem, yp->Elem);
  }
  if (!x.Is<intern::StructType>() || !y.Is<intern::StructType>()) return false;
  std::unique_ptr<std::unordered_set<std::uint64_t>> own;
  if (seen == nullptr) {
    own = std::make_unique<std::unordered_set<std::uint64_t>>();
    seen = own.get();
  }
  // A pair met again anywhere in this comparison counts as not compatible.
  if (!seen->insert(pairKey(from, to)).second) return false;
  return shapeCompatibleSeen(from, to, seen);
}

bool Analyzer::satisfiesInterfaceType(Index from, Index iface) {
  if (from == intern::IndexUnresolved || iface == intern::IndexUnresolved) return false;
  Index target = from;
  if (const auto* p = ctx->Pool.Get(from).As<intern::PointerType>()) target = p->Elem;
  const std::string name = transform::TypeSourceName(ctx->Pool, target);
  if (name.empty()) return false;
  const auto* i = ctx->Pool.Get(iface).As<intern::InterfaceType>();
  if (i == nullptr) return false;
  for (const intern::MethodEntry& m : i->Methods) {
    if (!typeNamedHasMethod(name, m.Name)) return false;
  }
  return true;
}

// Flow: thin forwards over a minimal analyzer of its own.

Flow::Flow(transform::Context& ctx) : a_(std::make_unique<Analyzer>(ctx)) {}
Flow::~Flow() = default;
Flow::Flow(Flow&&) noexcept = default;
Flow& Flow::operator=(Flow&&) noexcept = default;
Flow NewFlow(transform::Context& ctx) { return Flow(ctx); }

bool Flow::Assignable(Index from, Index to) { return a_->assignable(from, to); }
bool Flow::ShapeCompatible(Index from, Index to) { return a_->shapeCompatible(from, to); }
bool Flow::IsGenericWidenSlot(Index t) { return a_->isGenericWidenSlot(t); }
bool Flow::GenericWidenApplies(Index from, Index to) { return a_->genericWidenApplies(from, to); }
std::optional<std::vector<Index>> Flow::SingletonMembers(Index t) {
  return a_->singletonMembers(t);
}
std::optional<std::vector<Index>> Flow::MixedSingletonMembers(Index t) {
  return a_->mixedSingletonMembers(t);
}

}  // namespace osk::solver
