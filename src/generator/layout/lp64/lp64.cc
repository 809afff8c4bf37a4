// The LP64 and wasm32 size rules.
#include "generator/layout/lp64/lp64.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/check.h"

namespace osk::lp64 {
namespace {

using intern::Index;
using intern::IndexUnresolved;
using intern::Pool;
using intern::Value;
using intern::ValueKind;

// The results are 32-bit. Array lengths are held to this bound before multiplying, so with a
// stride under the same bound the 64-bit product cannot wrap.
constexpr std::uint64_t kMaxSize = UINT32_MAX;
// The enum tag; enums are raised to its alignment.
constexpr std::uint64_t kTag = 4;

using Size = std::expected<std::uint64_t, Error>;

std::uint32_t raw(Index i) { return std::to_underlying(i); }

// Works by division, so a need not be a power of two: alignUp(5, 4) is 8 / 4 * 4 = 8, and
// alignUp(8, 4) stays 8. An alignment of 0 leaves n alone.
std::uint64_t alignUp(std::uint64_t n, std::uint64_t a) { return a == 0 ? n : (n + a - 1) / a * a; }

// The names must agree in number and order; field types are not looked at.
bool fieldsNamed(const intern::StructType& s, std::initializer_list<std::string_view> names) {
  return std::ranges::equal(
      s.Fields, names, [](const intern::FieldEntry& f, std::string_view n) { return f.Name == n; });
}

bool isRangeTripleStruct(const Value& v) {
  const auto* s = v.As<intern::StructType>();
  return s != nullptr && fieldsNamed(*s, {"start", "end", "inclusive"});
}

bool isSpecialPairStruct(const Value& v) {
  const auto* s = v.As<intern::StructType>();
  return s != nullptr && (fieldsNamed(*s, {"ptr", "len"}) || fieldsNamed(*s, {"start", "end"}));
}

bool isWideSpecialPair(const Value& v) {
  return v.Is<intern::ArrayPointerType>() || isSpecialPairStruct(v);
}

// One size query under one family of rules. As in the default rules, finished sizes are
// remembered and a type met again while being sized contains itself by value. Function types
// cannot close such a loop: a closure environment that reaches its own signature is skipped.
class TargetSizer {
 public:
  TargetSizer(const Pool& pool, Rules rules) : pool_(pool), rules_(rules) {}

  // The size of t in bytes, or the reason it has none. Types that hold others by value go through
  // nested, which guards against endless recursion; the rest are left to the default rules with
  // this family's word sizes.
  Size size(Index t) {
    const Value& v = pool_.Get(t);
    // Tested before the kind, because these shapes have fixed sizes: a struct with the fields ptr
    // and len takes 16 bytes whatever its fields would add up to.
    if (rules_.WideShapes) {
      if (isRangeTripleStruct(v)) return 24;
      if (isWideSpecialPair(v) || v.Is<intern::InterfaceType>()) return 16;
    }
    switch (v.Kind()) {
      case ValueKind::StructType:
      case ValueKind::FnType:
      case ValueKind::ClosureType:
      case ValueKind::TupleType:
      case ValueKind::ArrayType:
        return nested(t, v);
      case ValueKind::EnumType:
        // An enum without payload and a singleton union fall through to the default rules.
        if (intern::EnumHasPayload(v.As<intern::EnumType>())) return nested(t, v);
        break;
      case ValueKind::UnionType:
        if (!intern::SingletonUnion(pool_, *v.As<intern::UnionType>())) return nested(t, v);
        break;
      default:
        break;
    }
    const auto s = intern::CheckedSizeOf(pool_, t, rules_.Words);
    if (!s) return std::unexpected(s.error());
    return *s;
  }

  // A word plus the environment: see FnValuePayloadBytes.
  Size fnValue(Index t, const Value& v) {
    const std::uint64_t w = rules_.Words.PtrSize;
    if (const auto* c = v.As<intern::ClosureType>()) {
      if (c->Env == IndexUnresolved) return w;
      const Size env = size(c->Env);
      if (!env) return env;
      return fits(t, w + *env);
    }
    // Any other type is counted as a single word.
    if (!v.Is<intern::FnType>()) return w;
    // A function type does not say which closure it will hold, so it makes room for the largest
    // environment of its signature: with an 8-byte word and environments of 12 and 20 bytes, 8 +
    // 20 = 28.
    std::uint64_t largest = 0;
    for (const Index env : envsOf(t)) {
      // Sizing such an environment would come back to t and look like a type containing itself.
      if (envReachesSig(env, t)) continue;
      const Size s = size(env);
      if (!s) return s;
      largest = std::max(largest, *s);
    }
    return fits(t, w + largest);
  }

  // Whether a value of type t can hold, by value, a function or closure of signature f. Uses a
  // work list instead of recursion, so deep nesting costs no stack. Kinds not listed in the
  // switch, pointers among them, end the walk.
  bool envReachesSig(Index t, Index f) {
    std::vector<Index> work{t};
    std::unordered_set<std::uint32_t> seen;
    while (!work.empty()) {
      const Index p = work.back();
      work.pop_back();
      // Entering each type once keeps the walk finite on types that lead back to themselves.
      if (p == IndexUnresolved || !seen.insert(raw(p)).second) continue;
      const Value& v = pool_.Get(p);
      switch (v.Kind()) {
        case ValueKind::UnionType: {
          const auto m = pool_.SeqGet(v.As<intern::UnionType>()->Members);
          work.insert(work.end(), m.begin(), m.end());
          break;
        }
        case ValueKind::TupleType: {
          const auto e = pool_.SeqGet(v.As<intern::TupleType>()->Elems);
          work.insert(work.end(), e.begin(), e.end());
          break;
        }
        case ValueKind::EnumType:
          for (const auto& var : v.As<intern::EnumType>()->Variants)
            work.insert(work.end(), var.Payload.begin(), var.Payload.end());
          break;
        case ValueKind::ArrayType:
          work.push_back(v.As<intern::ArrayType>()->Elem);
          break;
        case ValueKind::StructType:
          for (const auto& f : v.As<intern::StructType>()->Fields) work.push_back(f.Type);
          break;
        case ValueKind::FnType: {
          if (p == f) return true;
          // Another signature can still lead to f through the closures it may hold, so their
          // environments are searched too.
          const auto& envs = envsOf(p);
          work.insert(work.end(), envs.begin(), envs.end());
          break;
        }
        case ValueKind::ClosureType: {
          const auto* c = v.As<intern::ClosureType>();
          if (c->Sig == f) return true;
          work.push_back(c->Env);
          break;
        }
        default:
          break;
      }
    }
    return false;
  }

 private:
  Size nested(Index t, const Value& v) {
    // Enter has an answer when t is finished or is still being sized further up. Otherwise Leave
    // must follow, for failures too, so the result of compute is handed straight to it.
    if (auto done = memo_.Enter(t)) return *done;
    return memo_.Leave(t, compute(t, v));
  }

  Size fits(Index t, std::uint64_t n) const { return memo_.Fits(t, n); }
  std::uint64_t round(std::uint64_t n) const { return alignUp(n, rules_.Words.WordAlign); }
  // Alignment follows the default rules, with only the word sizes of this family.
  std::uint32_t alignOf(Index t) const { return intern::AlignOf(pool_, t, rules_.Words); }

  Size compute(Index t, const Value& v) {
    switch (v.Kind()) {
      case ValueKind::StructType:
        return structSize(t, *v.As<intern::StructType>());
      case ValueKind::FnType:
      case ValueKind::ClosureType:
        return fnValue(t, v);
      case ValueKind::EnumType:
        return enumSize(t, *v.As<intern::EnumType>());
      // Elements are packed without padding: sizes 4 and 8 give 12, and an empty tuple takes 0.
      case ValueKind::TupleType: {
        std::uint64_t sum = 0;
        for (const Index e : pool_.SeqGet(v.As<intern::TupleType>()->Elems)) {
          const Size s = size(e);
          if (!s) return s;
          // Checked at each step rather than at the end, so the running sum is bounded before the
          // next element is added.
          if (const Size n = fits(t, sum + *s); !n) return n;
          sum += *s;
        }
        return sum;
      }
      case ValueKind::ArrayType:
        return arraySize(t, *v.As<intern::ArrayType>());
      // size sends only the kinds listed here and unions, so what remains is a union.
      default:
        return unionSize(t, *v.As<intern::UnionType>());
    }
  }

  // C-like: each field at the next multiple of its alignment, the total raised to the largest.
  Size structSize(Index t, const intern::StructType& s) {
    std::uint64_t offset = 0;
    std::uint32_t largest = 1;
    for (const intern::FieldEntry& f : s.Fields) {
      // Sized first: a field nested too deeply fails before its parts are walked for alignment.
      const Size fs = size(f.Type);
      if (!fs) return fs;
      const std::uint32_t a = alignOf(f.Type);
      if (a > 1) offset = alignUp(offset, a);
      offset += *fs;
      if (const Size n = fits(t, offset); !n) return n;
      largest = std::max(largest, a);
    }
    // A struct with no fields, or with only zero-sized ones, still takes up room.
    if (offset == 0) return rules_.Words.WordAlign;
    if (largest < 2) return offset;
    return fits(t, alignUp(offset, largest));
  }

  // Tag first, then each variant's payload; the first payload field follows the tag unaligned.
  Size enumSize(Index t, const intern::EnumType& e) {
    // Starts at the tag, so variants without payload never bring the size below 4.
    std::uint64_t largest = kTag;
    for (const intern::VariantEntry& var : e.Variants) {
      std::uint64_t offset = kTag;
      for (std::size_t i = 0; i < var.Payload.size(); ++i) {
        const Index p = var.Payload[i];
        const Size ps = size(p);
        if (!ps) return ps;
        // One 8-byte payload ends at 4 + 8 = 12, since it is not moved up to 8. Later payloads are
        // aligned: after a first one of 4 bytes, an 8-byte one starts at 8 and ends at 16.
        if (i > 0) {
          const std::uint32_t a = alignOf(p);
          if (a > 1) offset = alignUp(offset, a);
        }
        offset += *ps;
        if (const Size n = fits(t, offset); !n) return n;
      }
      largest = std::max(largest, offset);
    }
    return fits(t, alignUp(largest, kTag));
  }

  Size arraySize(Index t, const intern::ArrayType& a) {
    if (a.Len < 0) return std::unexpected(intern::LayoutError(pool_, t, intern::ErrUnsizedArray));
    const Size stride = elemStride(a.Elem);
    // Passes on a failed element, and gives 0 for zero-sized elements whatever the length.
    if (!stride || *stride == 0) return stride;
    if (static_cast<std::uint64_t>(a.Len) > kMaxSize)
      return std::unexpected(intern::LayoutError(pool_, t, intern::ErrSizeOverflow));
    // Only the whole array is raised to the word: five bytes at stride 1 take 8 with an 8-byte
    // word alignment.
    return fits(t, round(*stride * static_cast<std::uint64_t>(a.Len)));
  }

  // Byte-sized primitives lie one byte apart in an array; other elements take their full size.
  Size elemStride(Index elem) {
    if (const auto* p = pool_.Get(elem).As<intern::PrimitiveType>())
      if (p->Kind == intern::PrimI8 || p->Kind == intern::PrimU8 || p->Kind == intern::PrimBool)
        return 1;
    return size(elem);
  }

  // A tagged union: the largest member and a 4-byte tag, raised to the word.
  Size unionSize(Index t, const intern::UnionType& u) {
    const auto members = pool_.SeqGet(u.Members);
    if (members.empty()) return 0;
    std::uint64_t m = 0;
    for (const Index e : members) {
      const Size s = size(e);
      if (!s) return s;
      m = std::max(m, *s);
    }
    // Members of 8 and 4 bytes give 8 + 4 = 12, raised to 16 with an 8-byte word alignment.
    return fits(t, round(m + kTag));
  }

  // The environments of the closure types of signature f, in pool order. The pool does not
  // change during a query, so it is scanned once.
  const std::vector<Index>& envsOf(Index f) {
    if (!indexed_) {
      indexed_ = true;
      // Pool indices run from 1 to Len inclusive. Closures whose environment is unresolved are
      // left out, so the lists hold no unresolved index.
      for (std::uint32_t i = 1; i <= pool_.Len(); ++i)
        if (const auto* c = pool_.Get(Index{i}).As<intern::ClosureType>();
            c != nullptr && c->Env != IndexUnresolved)
          envsBySig_[raw(c->Sig)].push_back(c->Env);
    }
    // Looked up with find, not operator[], so nothing is inserted after the scan. fnValue holds
    // the returned reference while it sizes environments, which can call back into here.
    const auto it = envsBySig_.find(raw(f));
    return it == envsBySig_.end() ? kNone : it->second;
  }

  static inline const std::vector<Index> kNone;

  const Pool& pool_;
  Rules rules_;
  // Built from pool_, so it must stay declared after it.
  intern::SizeMemo memo_{pool_};
  bool indexed_ = false;
  std::unordered_map<std::uint32_t, std::vector<Index>> envsBySig_;
};

}  // namespace

std::expected<std::uint32_t, Error> CheckedTargetSize(const Pool& pool, Index t, Rules rules) {
  // A new sizer for each query: its memo and closure index describe the pool as it is now and
  // would miss types added later.
  const Size s = TargetSizer(pool, rules).size(t);
  if (!s) return std::unexpected(s.error());
  return static_cast<std::uint32_t>(*s);
}

std::expected<std::uint32_t, Error> CheckedFieldByteSize(const Pool& pool, Index t) {
  return CheckedTargetSize(pool, t, LP64);
}

// For callers that cannot go on without a size: a failure is fatal here, where
// CheckedFieldByteSize returns it.
std::uint32_t FieldByteSize(const Pool& pool, Index t) {
  return OrFatal(CheckedFieldByteSize(pool, t));
}

bool IsWideSpecialPair(const Pool& pool, Index t) { return isWideSpecialPair(pool.Get(t)); }

std::uint32_t FnValuePayloadBytes(const Pool& pool, Index t) {
  // The unresolved index is answered before the pool is asked for it: one word, no environment.
  if (t == IndexUnresolved) return LP64.Words.PtrSize;
  return static_cast<std::uint32_t>(OrFatal(TargetSizer(pool, LP64).fnValue(t, pool.Get(t))));
}

bool EnvReachesSig(const Pool& pool, Index t, Index f) {
  // The rules only serve to build the sizer; the walk reads none of them.
  return TargetSizer(pool, LP64).envReachesSig(t, f);
}

// Alignment comes straight from the default 64-bit layout; only sizes go through TargetSizer.
std::uint32_t Oracle::AlignOf(const Pool& pool, Index t) const {
  return intern::AlignOf(pool, t, intern::Layout64);
}

std::uint32_t Oracle::SizeOf(const Pool& pool, Index t) const { return FieldByteSize(pool, t); }

std::expected<std::uint32_t, Error> Oracle::CheckedSizeOf(const Pool& pool, Index t) const {
  return CheckedFieldByteSize(pool, t);
}

}  // namespace osk::lp64
