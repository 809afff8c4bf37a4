// Default size and alignment rules and the shared layout predicates.
#include "transform/intern/layout.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/format.h"

namespace osk::intern {
namespace {

// Sizes are computed in 64 bits and checked against this after every step, so no step wraps.
constexpr std::uint64_t kMaxSize = UINT32_MAX;
// A mark for a type whose sizing has begun but not ended. It lies above kMaxSize, which no stored
// size exceeds, so it cannot be mistaken for a finished size.
constexpr std::uint64_t kInProgress = UINT64_MAX;

using Size = std::expected<std::uint64_t, Error>;

std::uint32_t raw(Index i) { return std::to_underlying(i); }

// Division rather than masking, so `a` need not be a power of two; an `a` of 0 leaves `n` as it
// is. For n = 5 and a = 4: (5 + 3) / 4 * 4 = 8, while 8 stays 8.
std::uint64_t alignUp(std::uint64_t n, std::uint64_t a) { return a == 0 ? n : (n + a - 1) / a * a; }

std::uint32_t primSize(PrimKind k, Layout l) {
  switch (k) {
    case PrimI8:
    case PrimU8:
    case PrimBool:
      return 1;
    case PrimI16:
    case PrimU16:
      return 2;
    case PrimI64:
    case PrimU64:
    case PrimF64:
      return 8;
    case PrimIW:
    case PrimUW:
      return l.PtrSize;
    case PrimVoid:
      return 0;
    default:
      return 4;
  }
}

// Not a mirror of primSize: word integers use WordAlign instead of PtrSize, and void falls to the
// default of 4 although its size is 0. A struct of a u8 and a void field therefore takes 4 bytes,
// as the void field first moves the offset from 1 to 4.
std::uint32_t primAlign(PrimKind k, Layout l) {
  switch (k) {
    case PrimI8:
    case PrimU8:
    case PrimBool:
      return 1;
    case PrimI16:
    case PrimU16:
      return 2;
    case PrimI64:
    case PrimU64:
    case PrimF64:
      return 8;
    case PrimIW:
    case PrimUW:
      return l.WordAlign;
    default:
      return 4;
  }
}

// Appends the by-value parts whose alignment an aggregate takes on; false for any other kind.
bool alignParts(const Pool& pool, const Value& v, std::vector<Index>& out) {
  if (const auto* t = v.As<TupleType>()) {
    const auto elems = pool.SeqGet(t->Elems);
    out.insert(out.end(), elems.begin(), elems.end());
  } else if (const auto* s = v.As<StructType>()) {
    for (const FieldEntry& f : s->Fields) out.push_back(f.Type);
  } else if (const auto* c = v.As<CUnionType>()) {
    for (const FieldEntry& f : c->Fields) out.push_back(f.Type);
  } else if (const auto* a = v.As<ArrayType>()) {
    // The element counts whatever the length is, so arrays of length 0 or of unknown length are
    // aligned like their element.
    out.push_back(a->Elem);
  } else {
    // Unions, enums and closures end here too: the alignment walk treats them as leaves and never
    // looks at their members.
    return false;
  }
  return true;
}

// Everything but a primitive is word-aligned. This includes an integer literal, although its size
// is that of its type.
std::uint32_t leafAlign(const Value& v, Layout l) {
  if (const auto* p = v.As<PrimitiveType>()) return primAlign(p->Kind, l);
  return l.WordAlign;
}

// An aggregate is as aligned as the most aligned non-aggregate it holds by value (at least 1),
// which a walk over the reachable parts finds without recursion and without looping on a
// type that holds itself.
std::uint32_t alignOf(const Pool& pool, Index t, Layout l) {
  if (t == IndexUnresolved) return l.WordAlign;
  std::vector<Index> work;
  if (!alignParts(pool, pool.Get(t), work)) return leafAlign(pool.Get(t), l);
  // The root is marked as seen up front, so a type that reaches itself is not expanded a second
  // time.
  std::unordered_set<std::uint32_t> seen{raw(t)};
  std::uint32_t best = 1;
  while (!work.empty()) {
    const Index p = work.back();
    work.pop_back();
    if (p == IndexUnresolved) {
      best = std::max(best, l.WordAlign);
      continue;
    }
    if (!seen.insert(raw(p)).second) continue;
    const Value& v = pool.Get(p);
    if (!alignParts(pool, v, work)) best = std::max(best, leafAlign(v, l));
  }
  return best;
}

Error opaqueError(const COpaqueType& o) {
  return Error("intern: opaque C type " + o.Name + " has no size", ErrOpaqueNoSize);
}

// One size query: finished sizes are remembered so a type shared many times over is sized
// once, and a type met again while it is being sized contains itself by value.
class Sizer {
 public:
  Sizer(const Pool& pool, Layout l) : pool_(pool), l_(l) {}

  // Kinds whose size depends on no other record are answered directly. The others go through the
  // memo, since they recurse and could meet themselves. Enums, interfaces, functions and thin
  // pointers take one pointer, so a type may reach itself through them without containing itself
  // by value.
  Size size(Index t) {
    const Value& v = pool_.Get(t);
    switch (v.Kind()) {
      case ValueKind::PrimitiveType:
        return primSize(v.As<PrimitiveType>()->Kind, l_);
      case ValueKind::StringValue:
      case ValueKind::ArrayPointerType:
        return std::uint64_t{2} * l_.PtrSize;
      case ValueKind::COpaqueType:
        return std::unexpected(opaqueError(*v.As<COpaqueType>()));
      case ValueKind::IntValue:
      case ValueKind::ArrayType:
      case ValueKind::TupleType:
      case ValueKind::StructType:
      case ValueKind::UnionType:
      case ValueKind::CUnionType:
      case ValueKind::ClosureType:
        return nested(t, v);
      default:
        return l_.PtrSize;
    }
  }

 private:
  Size nested(Index t, const Value& v) {
    // A result from Enter, be it a size or an error, ends the query without a Leave. Only an empty
    // result opens a level, which Leave must close exactly once.
    if (auto done = memo_.Enter(t)) return *done;
    return memo_.Leave(t, compute(t, v));
  }

  Size fits(Index t, std::uint64_t n) const { return memo_.Fits(t, n); }
  std::uint64_t round(std::uint64_t n) const { return alignUp(n, l_.WordAlign); }

  Size compute(Index t, const Value& v) {
    switch (v.Kind()) {
      case ValueKind::IntValue:
        return size(v.As<IntValue>()->Type);
      case ValueKind::ArrayType:
        return arraySize(t, *v.As<ArrayType>());
      // Tuple elements are summed without padding: a u8 and a u32 make 5 bytes, while a struct
      // with the same two fields takes 8.
      case ValueKind::TupleType: {
        std::uint64_t sum = 0;
        for (const Index e : pool_.SeqGet(v.As<TupleType>()->Elems)) {
          const Size s = size(e);
          if (!s) return s;
          if (const Size n = fits(t, sum + *s); !n) return n;
          sum += *s;
        }
        return sum;
      }
      case ValueKind::StructType:
        return structSize(t, *v.As<StructType>());
      case ValueKind::UnionType:
        return unionSize(t, *v.As<UnionType>());
      case ValueKind::CUnionType: {
        std::uint64_t m = 0;
        for (const FieldEntry& f : v.As<CUnionType>()->Fields) {
          const Size s = size(f.Type);
          if (!s) return s;
          m = std::max(m, *s);
        }
        // A C union with no fields, or only zero-sized ones, counts as 4 bytes before rounding.
        return fits(t, round(m == 0 ? 4 : m));
      }
      case ValueKind::ClosureType: {
        const Index env = v.As<ClosureType>()->Env;
        if (env == IndexUnresolved) return l_.PtrSize;
        const Size s = size(env);
        if (!s) return s;
        return fits(t, l_.PtrSize + *s);
      }
      default:
        return l_.PtrSize;
    }
  }

  Size arraySize(Index t, const ArrayType& a) {
    if (a.Len < 0) return std::unexpected(LayoutError(pool_, t, ErrUnsizedArray));
    const Size stride = size(a.Elem);
    // A zero-sized element makes the whole array 0 bytes for any length, so this exit comes before
    // the length is checked for overflow.
    if (!stride || *stride == 0) return stride;
    if (static_cast<std::uint64_t>(a.Len) > kMaxSize)
      return std::unexpected(LayoutError(pool_, t, ErrSizeOverflow));
    // Both factors are at most kMaxSize here, so the product fits in 64 bits. Only the total is
    // rounded to the word alignment: with WordAlign 4, three u8 elements take 4 bytes.
    return fits(t, round(*stride * static_cast<std::uint64_t>(a.Len)));
  }

  // Each field is placed at the next multiple of its own alignment, then the end is padded to the
  // largest one. For u8, u32, u8 the offset runs 1, 4, 8, 9 and the size becomes 12.
  Size structSize(Index t, const StructType& s) {
    std::uint64_t offset = 0;
    std::uint32_t largest = 1;
    for (const FieldEntry& f : s.Fields) {
      // Sized first: a field nested too deeply fails before its parts are walked for alignment.
      const Size fs = size(f.Type);
      if (!fs) return fs;
      const std::uint32_t a = alignOf(pool_, f.Type, l_);
      if (a > 1) offset = alignUp(offset, a);
      offset += *fs;
      if (const Size n = fits(t, offset); !n) return n;
      largest = std::max(largest, a);
    }
    // A struct never has size 0: with no fields, or only zero-sized ones, it takes one word
    // alignment, or 4 if that is 0.
    if (offset == 0) return l_.WordAlign == 0 ? 4 : l_.WordAlign;
    if (largest < 2) return offset;
    return fits(t, alignUp(offset, largest));
  }

  // Room for the largest member, plus the tag where one is needed, rounded to the word alignment.
  // With WordAlign 4, u8 | u32 takes 4 + 4 = 8 bytes. A union without members takes none.
  Size unionSize(Index t, const UnionType& u) {
    const auto members = pool_.SeqGet(u.Members);
    if (members.empty()) return 0;
    std::uint64_t m = 0;
    for (const Index e : members) {
      const Size s = size(e);
      if (!s) return s;
      m = std::max(m, *s);
    }
    // Literal values need no tag; anything else carries a 4-byte one.
    return fits(t, round(SingletonUnion(pool_, u) ? m : m + 4));
  }

  const Pool& pool_;
  Layout l_;
  // Initialized from pool_, so it must stay declared after it.
  SizeMemo memo_{pool_};
};

bool isLiteralKind(ValueKind k) {
  return k == ValueKind::IntValue || k == ValueKind::StringValue || k == ValueKind::BoolValue;
}

// Looks one level deep only: an enum inside a payload qualifies just when none of its variants has
// a payload, so no recursion is needed. Strings, structs and array pointers do not qualify.
bool equatablePayload(const Pool& pool, Index t) {
  const Value& v = pool.Get(t);
  if (const auto* p = v.As<PrimitiveType>())
    return p->Kind != PrimVoid && p->Kind != PrimType && p->Kind != PrimAny;
  if (v.Is<PointerType>() || v.Is<CPointerType>()) return true;
  if (const auto* e = v.As<EnumType>()) return !EnumHasPayload(e);
  return false;
}

}  // namespace

// The names must match exactly; any other string gets the 32-bit layout.
Layout LayoutForArch(std::string_view arch) {
  return arch == "x86-64" || arch == "arm64" || arch == "risc-v-64" ? Layout64 : Layout32;
}

Error LayoutError(const Pool& pool, Index t, const Error& reason) {
  return Errorf("intern: cannot size %s: %w", {Format(pool, t), reason});
}

// Each call starts with an empty memo, so members completed between two calls are taken into
// account. The narrowing loses nothing, because larger sizes have already become errors.
std::expected<std::uint32_t, Error> CheckedSizeOf(const Pool& pool, Index t, Layout layout) {
  const Size s = Sizer(pool, layout).size(t);
  if (!s) return std::unexpected(s.error());
  return static_cast<std::uint32_t>(*s);
}

std::uint32_t SizeOf(const Pool& pool, Index t, Layout layout) {
  return OrFatal(CheckedSizeOf(pool, t, layout));
}

std::uint32_t ByteSize(const Pool& pool, Index t) { return SizeOf(pool, t, Layout32); }

std::uint32_t AlignOf(const Pool* pool, Index t, Layout layout) {
  if (pool == nullptr) return layout.WordAlign;
  return alignOf(*pool, t, layout);
}

// Plain pointers are not followed, so a struct holding only a pointer to an opaque type gives
// false; an array pointer to one gives true.
bool ContainsOpaque(const Pool& pool, Index t) {
  std::vector<Index> work{t};
  std::unordered_set<std::uint32_t> seen;
  while (!work.empty()) {
    const Index p = work.back();
    work.pop_back();
    if (p == IndexUnresolved || !seen.insert(raw(p)).second) continue;
    const Value& v = pool.Get(p);
    if (v.Is<COpaqueType>()) return true;
    OpaqueReachParts(pool, v, work);
  }
  return false;
}

void OpaqueReachParts(const Pool& pool, const Value& v, std::vector<Index>& out) {
  if (const auto* e = v.As<EnumType>()) {
    for (const VariantEntry& var : e->Variants)
      out.insert(out.end(), var.Payload.begin(), var.Payload.end());
  } else if (const auto* ap = v.As<ArrayPointerType>()) {
    out.push_back(ap->Elem);
  } else {
    alignParts(pool, v, out);  // struct and C-union fields, tuple and array elements
  }
}

// An enum without payloads passes, as there is nothing to check; a type that is not an enum fails.
bool EquatableEnum(const Pool& pool, Index t) {
  const auto* e = pool.Get(t).As<EnumType>();
  if (e == nullptr) return false;
  for (const VariantEntry& var : e->Variants)
    for (const Index p : var.Payload)
      if (!equatablePayload(pool, p)) return false;
  return true;
}

// All members must be literals of one kind: 1 | 2 qualifies, 1 | "a" does not, though
// AllValueUnion accepts both. Float literals count for neither.
bool SingletonUnion(const Pool& pool, const UnionType& u) {
  const auto members = pool.SeqGet(u.Members);
  if (members.empty()) return false;
  const ValueKind first = pool.Get(members.front()).Kind();
  if (!isLiteralKind(first)) return false;
  return std::ranges::all_of(members, [&](Index m) { return pool.Get(m).Kind() == first; });
}

bool AllValueUnion(const Pool& pool, const UnionType& u) {
  const auto members = pool.SeqGet(u.Members);
  return !members.empty() &&
         std::ranges::all_of(members, [&](Index m) { return isLiteralKind(pool.Get(m).Kind()); });
}

bool EnumHasPayload(const EnumType* e) {
  return e != nullptr &&
         std::ranges::any_of(e->Variants, [](const VariantEntry& v) { return !v.Payload.empty(); });
}

std::optional<SizeMemo::Size> SizeMemo::Enter(Index t) {
  const auto [it, fresh] = memo_.try_emplace(raw(t), kInProgress);
  if (!fresh) {
    // The mark is left in place, as it belongs to the outer call still sizing this type, whose
    // Leave removes it.
    if (it->second == kInProgress) return std::unexpected(LayoutError(pool_, t, ErrSelfContaining));
    return it->second;
  }
  if (depth_ >= kMaxLayoutDepth) {
    // The caller will not call Leave after this error, so the fresh mark must go now, or a later
    // query would report the type as containing itself.
    memo_.erase(it);
    return std::unexpected(LayoutError(pool_, t, ErrLayoutTooDeep));
  }
  ++depth_;
  return std::nullopt;
}

// Looks the entry up again because nested calls may have rehashed the map since Enter. A failure
// is not remembered: dropping the mark lets the type be sized anew.
SizeMemo::Size SizeMemo::Leave(Index t, Size r) {
  --depth_;
  if (r) {
    memo_[raw(t)] = *r;
  } else {
    memo_.erase(raw(t));
  }
  return r;
}

SizeMemo::Size SizeMemo::Fits(Index t, std::uint64_t n) const {
  if (n > kMaxSize) return std::unexpected(LayoutError(pool_, t, ErrSizeOverflow));
  return n;
}

}  // namespace osk::intern
