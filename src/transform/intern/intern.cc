#include "transform/intern/intern.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "base/arena.h"
#include "base/check.h"
#include "base/error.h"
#include "token/token.h"

namespace osk::intern {
namespace {

constexpr std::uint64_t kSeed = 0x14650fb0739d0383ull;
constexpr std::uint64_t kPrime = 0x100000001b3ull;

// One FNV-1a step over a whole word.
std::uint64_t mix(std::uint64_t h, std::uint64_t x) { return (h ^ x) * kPrime; }

std::uint64_t mixString(std::uint64_t h, std::string_view s) {
  h = mix(h, s.size());
  for (const char c : s) h = mix(h, static_cast<unsigned char>(c));
  return h;
}

// Node references enter by address: a node keeps its address for the life of the context,
// while its identity may be stamped after it was interned.
std::uint64_t mixNode(std::uint64_t h, const void* node) {
  return mix(h, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node)));
}

std::uint64_t u(Index i) { return std::to_underlying(i); }
std::uint64_t u(SeqIndex s) { return std::to_underlying(s); }

std::uint64_t mixOrigin(std::uint64_t h, const OriginKey& o) {
  h = mix(h, o.Mode);
  switch (o.Mode) {
    case OriginDeclared:
      return mixNode(h, o.DeclSite);
    case OriginInstance:
      h = mixNode(h, o.Callee);
      h = mix(h, u(o.Args));
      return mix(h, o.Site);
    default:
      if (o.CDecl != nullptr) return mixNode(h, o.CDecl);
      return h;  // structural: the caller mixes the members
  }
}

// Whether the members are the identity.
bool structural(const OriginKey& o) {
  return o.Mode != OriginDeclared && o.Mode != OriginInstance && o.CDecl == nullptr;
}

struct Hasher {
  std::uint64_t h;

  std::uint64_t operator()(const std::monostate&) const { return h; }
  std::uint64_t operator()(const PrimitiveType& v) const {
    return mixString(mix(h, v.Kind), v.CName);
  }
  std::uint64_t operator()(const PointerType& v) const {
    const std::uint64_t r = mix(h, u(v.Elem));
    return v.Const ? mix(r, 1) : r;
  }
  std::uint64_t operator()(const ArrayPointerType& v) const {
    const std::uint64_t r = mix(h, u(v.Elem));
    return v.Const ? mix(r, 1) : r;
  }
  std::uint64_t operator()(const CPointerType& v) const { return mix(h, u(v.Elem)); }
  std::uint64_t operator()(const ArrayType& v) const {
    std::uint64_t r = mix(mix(h, static_cast<std::uint64_t>(v.Len)), u(v.Elem));
    return v.LenExpr ? mixNode(r, v.LenExpr.get()) : r;
  }
  std::uint64_t operator()(const TupleType& v) const { return mix(h, u(v.Elems)); }
  std::uint64_t operator()(const FnType& v) const { return mix(mix(h, u(v.Params)), u(v.Ret)); }
  std::uint64_t operator()(const ClosureType& v) const { return mix(mix(h, u(v.Sig)), u(v.Env)); }
  std::uint64_t operator()(const StructType& v) const {
    std::uint64_t r = mixOrigin(h, v.Origin);
    if (!structural(v.Origin)) return r;
    r = mix(r, v.Fields.size());
    for (const FieldEntry& f : v.Fields) r = mix(mixString(r, f.Name), u(f.Type));
    return r;
  }
  std::uint64_t operator()(const EnumType& v) const {
    std::uint64_t r = mixOrigin(h, v.Origin);
    if (!structural(v.Origin)) return r;
    r = mix(r, v.Variants.size());
    for (const VariantEntry& var : v.Variants) {
      r = mix(mixString(r, var.Name), var.Payload.size());
      for (const Index p : var.Payload) r = mix(r, u(p));
    }
    return r;
  }
  std::uint64_t operator()(const InterfaceType& v) const {
    std::uint64_t r = mixOrigin(h, v.Origin);
    if (!structural(v.Origin)) return r;
    r = mix(r, v.Methods.size());
    for (const MethodEntry& m : v.Methods) r = mix(mixString(r, m.Name), u(m.Type));
    return r;
  }
  std::uint64_t operator()(const UnionType& v) const { return mix(h, u(v.Members)); }
  std::uint64_t operator()(const COpaqueType& v) const { return mixString(h, v.Name); }
  std::uint64_t operator()(const CUnionType& v) const {
    if (v.CDecl != nullptr) return mixNode(h, v.CDecl);
    std::uint64_t r = mix(h, v.Fields.size());
    for (const FieldEntry& f : v.Fields) r = mix(mixString(r, f.Name), u(f.Type));
    return r;
  }
  std::uint64_t operator()(const IntValue& v) const { return mixString(mix(h, u(v.Type)), v.Lit); }
  std::uint64_t operator()(const FloatValue& v) const {
    return mixString(mix(h, u(v.Type)), v.Lit);
  }
  std::uint64_t operator()(const BoolValue& v) const { return mix(h, v.V ? 1 : 0); }
  std::uint64_t operator()(const StringValue& v) const { return mixString(h, v.V); }
  std::uint64_t operator()(const FnValue& v) const { return mixNode(h, v.Decl); }
  std::uint64_t operator()(const SeqValue& v) const { return mix(h, u(v.Elements)); }
  std::uint64_t operator()(const ClosureValue& v) const {
    const std::uint64_t r = v.Arrow != nullptr ? mixNode(h, v.Arrow) : h;
    return mix(mix(r, u(v.Env)), u(v.Knowns));
  }
  std::uint64_t operator()(const StructValue& v) const {
    return mix(mix(h, u(v.Type)), u(v.Fields));
  }
  std::uint64_t operator()(const EnumValue& v) const {
    return mix(mix(mix(h, u(v.Type)), static_cast<std::uint64_t>(v.Variant)), u(v.Payload));
  }
};

// The hash tag of each kind, by ValueKind.
constexpr std::uint64_t kTags[] = {
    0,   // None
    1,   // PrimitiveType
    2,   // PointerType
    17,  // CPointerType
    3,   // ArrayPointerType
    5,   // ArrayType
    6,   // TupleType
    7,   // FnType
    19,  // ClosureType
    8,   // StructType
    15,  // EnumType
    16,  // InterfaceType
    9,   // UnionType
    25,  // COpaqueType
    24,  // CUnionType
    11,  // IntValue
    22,  // FloatValue
    12,  // BoolValue
    13,  // StringValue
    14,  // FnValue
    18,  // SeqValue
    23,  // ClosureValue
    20,  // StructValue
    21,  // EnumValue
};
static_assert(std::size(kTags) == std::variant_size_v<Value::Rep>);

// Members of a structural type: Public is not compared.
bool fieldsEqual(const std::vector<FieldEntry>& a, const std::vector<FieldEntry>& b) {
  return std::ranges::equal(a, b, [](const FieldEntry& x, const FieldEntry& y) {
    return x.Name == y.Name && x.Type == y.Type;
  });
}
bool variantsEqual(const std::vector<VariantEntry>& a, const std::vector<VariantEntry>& b) {
  return std::ranges::equal(a, b, [](const VariantEntry& x, const VariantEntry& y) {
    return x.Name == y.Name && x.Payload == y.Payload;
  });
}
bool methodsEqual(const std::vector<MethodEntry>& a, const std::vector<MethodEntry>& b) {
  return std::ranges::equal(a, b, [](const MethodEntry& x, const MethodEntry& y) {
    return x.Name == y.Name && x.Type == y.Type;
  });
}

// The origin decides for declared and instance types; structural ones compare members.
template <class T, class Members>
bool originEqual(const T& a, const T& b, Members membersEqual) {
  if (a.Origin.Mode != b.Origin.Mode) return false;
  switch (a.Origin.Mode) {
    case OriginDeclared:
      return a.Origin.DeclSite == b.Origin.DeclSite;
    case OriginInstance:
      return a.Origin.Callee == b.Origin.Callee && a.Origin.Args == b.Origin.Args &&
             a.Origin.Site == b.Origin.Site;
    default:
      if (a.Origin.CDecl != nullptr || b.Origin.CDecl != nullptr)
        return a.Origin.CDecl == b.Origin.CDecl;
      return membersEqual(a, b);
  }
}

struct Equal {
  bool operator()(const std::monostate&, const std::monostate&) const { return false; }
  bool operator()(const PrimitiveType& a, const PrimitiveType& b) const {
    return a.Kind == b.Kind && a.CName == b.CName;
  }
  bool operator()(const PointerType& a, const PointerType& b) const {
    return a.Elem == b.Elem && a.Const == b.Const;
  }
  bool operator()(const ArrayPointerType& a, const ArrayPointerType& b) const {
    return a.Elem == b.Elem && a.Const == b.Const;
  }
  bool operator()(const CPointerType& a, const CPointerType& b) const { return a.Elem == b.Elem; }
  bool operator()(const ArrayType& a, const ArrayType& b) const {
    return a.Len == b.Len && a.Elem == b.Elem && a.LenExpr == b.LenExpr;
  }
  bool operator()(const TupleType& a, const TupleType& b) const { return a.Elems == b.Elems; }
  bool operator()(const FnType& a, const FnType& b) const {
    return a.Params == b.Params && a.Ret == b.Ret;
  }
  bool operator()(const ClosureType& a, const ClosureType& b) const {
    return a.Sig == b.Sig && a.Env == b.Env;
  }
  bool operator()(const StructType& a, const StructType& b) const {
    return originEqual(a, b, [](const StructType& x, const StructType& y) {
      return fieldsEqual(x.Fields, y.Fields);
    });
  }
  bool operator()(const EnumType& a, const EnumType& b) const {
    return originEqual(a, b, [](const EnumType& x, const EnumType& y) {
      return variantsEqual(x.Variants, y.Variants);
    });
  }
  bool operator()(const InterfaceType& a, const InterfaceType& b) const {
    return originEqual(a, b, [](const InterfaceType& x, const InterfaceType& y) {
      return methodsEqual(x.Methods, y.Methods);
    });
  }
  bool operator()(const UnionType& a, const UnionType& b) const { return a.Members == b.Members; }
  bool operator()(const COpaqueType& a, const COpaqueType& b) const { return a.Name == b.Name; }
  bool operator()(const CUnionType& a, const CUnionType& b) const {
    if (a.CDecl != nullptr || b.CDecl != nullptr) return a.CDecl == b.CDecl;
    // Unlike struct fields, C union fields compare their Public flag too.
    return std::ranges::equal(a.Fields, b.Fields, [](const FieldEntry& x, const FieldEntry& y) {
      return x.Name == y.Name && x.Public == y.Public && x.Type == y.Type;
    });
  }
  bool operator()(const IntValue& a, const IntValue& b) const {
    return a.Type == b.Type && a.Lit == b.Lit;
  }
  bool operator()(const FloatValue& a, const FloatValue& b) const {
    return a.Type == b.Type && a.Lit == b.Lit;
  }
  bool operator()(const BoolValue& a, const BoolValue& b) const { return a.V == b.V; }
  bool operator()(const StringValue& a, const StringValue& b) const { return a.V == b.V; }
  bool operator()(const FnValue& a, const FnValue& b) const { return a.Decl == b.Decl; }
  bool operator()(const SeqValue& a, const SeqValue& b) const { return a.Elements == b.Elements; }
  bool operator()(const ClosureValue& a, const ClosureValue& b) const {
    return a.Arrow == b.Arrow && a.Env == b.Env && a.Knowns == b.Knowns;
  }
  bool operator()(const StructValue& a, const StructValue& b) const {
    return a.Type == b.Type && a.Fields == b.Fields;
  }
  bool operator()(const EnumValue& a, const EnumValue& b) const {
    return a.Type == b.Type && a.Variant == b.Variant && a.Payload == b.Payload;
  }
  template <class A, class B>
  bool operator()(const A&, const B&) const {
    return false;
  }
};

bool valueEqual(const Value& a, const Value& b) {
  if (!a || a.Kind() != b.Kind()) return false;
  return std::visit(Equal{}, a.Variant(), b.Variant());
}

// Spreads the structural hash over the slot bits (the word mix leaves low bits weak).
std::uint64_t spread(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The 32-bit fragment of a hash that places a record in a HandleTable.
std::uint32_t fragOf(std::uint64_t h) { return static_cast<std::uint32_t>(spread(h)); }

// The fragment of an integer with a non-empty text. One whose text differs from another's
// only in its last character lands in the same group of sixteen neighbouring slots: a
// compile-time loop that counts interns one new integer after the other, and those then share
// cache lines instead of each costing a miss somewhere in a large table.
std::uint32_t intFrag(Index type, std::string_view lit) {
  const std::uint64_t head = mixString(mix(mix(kSeed, 11), u(type)), lit.substr(0, lit.size() - 1));
  return (fragOf(head) & ~15u) | (static_cast<unsigned char>(lit.back()) & 15u);
}

// The fragment of a value (an integer's does not need its structural hash).
std::uint32_t valueFrag(const Value& v) {
  const auto* i = v.As<IntValue>();
  if (i == nullptr || i->Lit.empty()) return fragOf(v.StructuralHash());
  return intFrag(i->Type, i->Lit);
}

// The decimal digits of a number, with a leading '-' when it is negative.
class Decimal {
 public:
  explicit Decimal(std::int64_t n) {
    len_ = static_cast<std::size_t>(
        std::to_chars(buf_.data(), buf_.data() + buf_.size() - 1, n).ptr - buf_.data());
    buf_[len_] = '\0';
  }
  std::string_view View() const { return {buf_.data(), len_}; }
  const char* CStr() const { return buf_.data(); }

 private:
  std::array<char, 24> buf_;  // 20 characters at most, and the terminating zero
  std::size_t len_;
};

// The number whose decimal digits the text is exactly (no sign but '-', no leading zero, no
// "-0", no separator), else nullopt: only such an integer record is its number's.
std::optional<std::int64_t> decimalNumber(std::string_view lit) {
  std::int64_t n = 0;
  const char* end = lit.data() + lit.size();
  const auto res = std::from_chars(lit.data(), end, n);
  if (res.ec != std::errc() || res.ptr != end || Decimal(n).View() != lit) return std::nullopt;
  return n;
}

// An open-addressing table of 1-based handles. Each slot holds a handle and a 32-bit fragment
// of its hash: the low bits place it, and a probe compares the whole fragment before it
// touches a record, so a lookup costs about one cache miss in the table. 0 is a free slot.
// A table of a block or more lives in whole blocks of the arenas' pool, which come faulted in
// and are used again by later tables.
class HandleTable {
 public:
  HandleTable() : slots_(newSlots(64)), size_(64) {}
  ~HandleTable() { freeSlots(slots_, size_); }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // The handle with fragment frag for which eq holds, or 0.
  template <class Eq>
  std::uint32_t Find(std::uint32_t frag, Eq eq) const {
    const std::size_t mask = size_ - 1;
    for (std::size_t s = frag & mask;; s = (s + 1) & mask) {
      const std::uint64_t e = slots_[s];
      if (e == 0) return 0;
      if (static_cast<std::uint32_t>(e >> 32) == frag && eq(static_cast<std::uint32_t>(e))) {
        return static_cast<std::uint32_t>(e);
      }
    }
  }

  void Insert(std::uint32_t frag, std::uint32_t handle) {
    if ((used_ + 1) * 2 > size_) grow();
    place((static_cast<std::uint64_t>(frag) << 32) | handle);
    ++used_;
  }

 private:
  static std::uint64_t* newSlots(std::size_t n) {
    void* p = Arena::TakeTable(n * sizeof(std::uint64_t));
    std::memset(p, 0, n * sizeof(std::uint64_t));
    return static_cast<std::uint64_t*>(p);
  }
  static void freeSlots(std::uint64_t* slots, std::size_t n) {
    Arena::GiveTable(slots, n * sizeof(std::uint64_t));
  }

  void place(std::uint64_t e) {
    const std::size_t mask = size_ - 1;
    std::size_t s = static_cast<std::uint32_t>(e >> 32) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = e;
  }
  void grow() {
    std::uint64_t* const old = slots_;
    const std::size_t oldSize = size_;
    slots_ = newSlots(oldSize * 2);
    size_ = oldSize * 2;
    for (std::size_t i = 0; i < oldSize; ++i)
      if (old[i] != 0) place(old[i]);
    freeSlots(old, oldSize);
  }

  std::uint64_t* slots_;
  std::size_t size_;  // a power of two
  std::size_t used_ = 0;
};

}  // namespace

std::uint64_t Value::StructuralHash() const {
  return std::visit(Hasher{mix(kSeed, kTags[rep_.index()])}, rep_);
}

// Records live in fixed-size chunks so their addresses never change as the pool grows;
// sequence items live in an arena for the same reason. A record is made in place in its
// chunk's storage, with no empty record made there first. The chunks come from the arena too:
// a chunk takes most of a block, which comes faulted in and is used again by the next pool,
// and the block's rest holds sequence items.
struct Pool::Impl {
  static constexpr std::uint32_t kChunkBits = 9;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;

  struct Chunk {
    alignas(Value) std::byte bytes[kChunkSize * sizeof(Value)];
  };
  static_assert(sizeof(Chunk) + 64 <= Arena::kBlockBytes, "a chunk and a block's head fit a block");
  std::vector<Chunk*> chunks;  // in items
  std::uint32_t count = 0;     // the records made, which the pool destroys
  HandleTable byHash;

  Arena items;
  std::vector<std::span<const Index>> seqs;
  HandleTable seqByHash;

  // What IntNumber read from each record, in chunks beside the records'.
  enum class Read : std::uint8_t { NotYet, Number, None };
  struct IntReads {
    std::array<std::int64_t, kChunkSize> numbers;  // set where the read is Number
    std::array<Read, kChunkSize> reads;
  };
  std::vector<IntReads*> intReads;  // in items

  // The integers of one type whose text is their number's decimal digits, by number: a
  // counting loop makes one after the other, and each is then found by its position instead
  // of a probe of byHash (a cache miss in a large table). A run starts at the first such
  // integer of its type and grows by at most kRunReach positions at a time, up or down; the
  // numbers outside it go to byHash.
  struct IntRun {
    Index type{};
    std::int64_t lo = 0;
    std::vector<std::uint32_t> up;    // the handle of lo + k at k; 0: none yet
    std::vector<std::uint32_t> down;  // the handle of lo - 1 - k at k
    // The least and greatest number of the type put into byHash: a run that grows over them
    // takes their handles from there.
    std::int64_t hashedMin = std::numeric_limits<std::int64_t>::max();
    std::int64_t hashedMax = std::numeric_limits<std::int64_t>::min();
  };
  static constexpr std::uint64_t kRunReach = 16;
  static constexpr std::size_t kMaxRuns = 64;  // integer types with a run; others use byHash
  std::vector<IntRun> runs;
  std::size_t lastRun = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    for (std::uint32_t h = 1; h <= count; ++h) std::destroy_at(&at(h));
  }

  std::byte* storage(std::uint32_t handle) {
    const std::uint32_t k = handle - 1;
    return chunks[k >> kChunkBits]->bytes + (k & (kChunkSize - 1)) * sizeof(Value);
  }
  Value& at(std::uint32_t handle) {
    return *std::launder(reinterpret_cast<Value*>(storage(handle)));
  }

  // The run of type, started at n when there is none yet; nullptr when no more runs are made.
  IntRun* runOf(Index type, std::int64_t n) {
    if (lastRun < runs.size() && runs[lastRun].type == type) return &runs[lastRun];
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].type == type) {
        lastRun = i;
        return &runs[i];
      }
    }
    if (runs.size() >= kMaxRuns) return nullptr;
    runs.push_back(IntRun{.type = type, .lo = n});
    lastRun = runs.size() - 1;
    return &runs.back();
  }

  // The position of n in its run, grown to reach it; nullptr when n lies beyond the reach.
  std::uint32_t* runSlot(IntRun& r, std::int64_t n) {
    const bool above = n >= r.lo;
    const auto un = static_cast<std::uint64_t>(n), lo = static_cast<std::uint64_t>(r.lo);
    const std::uint64_t k = above ? un - lo : lo - un - 1;
    std::vector<std::uint32_t>& side = above ? r.up : r.down;
    if (k < side.size()) return &side[k];
    if (k - side.size() >= kRunReach) return nullptr;
    const std::size_t from = side.size();
    side.resize(k + 1, 0);
    for (std::size_t m = from; m <= k; ++m) {
      const auto num = static_cast<std::int64_t>(above ? lo + m : lo - m - 1);
      if (num >= r.hashedMin && num <= r.hashedMax) {
        const Decimal lit(num);
        side[m] = findHashedInt(r.type, lit.View(), intFrag(r.type, lit.View()));
      }
    }
    return &side[k];
  }

  // The handle of the integer with that text in byHash, or 0.
  std::uint32_t findHashedInt(Index type, std::string_view lit, std::uint32_t frag) {
    return byHash.Find(frag, [&](std::uint32_t handle) {
      const auto* i = at(handle).As<IntValue>();
      return i != nullptr && i->Type == type && i->Lit == lit;
    });
  }
  IntReads& readsOf(std::uint32_t handle) { return *intReads[(handle - 1) >> kChunkBits]; }
  static std::uint32_t within(std::uint32_t handle) { return (handle - 1) & (kChunkSize - 1); }

  // The handle of a new record made from args (a record, or the fields of one).
  template <class... Args>
  std::uint32_t make(Args&&... args) {
    if (count % kChunkSize == 0) {
      chunks.push_back(static_cast<Chunk*>(items.Allocate(sizeof(Chunk), alignof(Chunk))));
      intReads.push_back(::new (items.Allocate(sizeof(IntReads), alignof(IntReads))) IntReads);
    }
    const std::uint32_t handle = count + 1;
    ::new (storage(handle)) Value(std::forward<Args>(args)...);
    count = handle;
    readsOf(handle).reads[within(handle)] = Read::NotYet;
    return handle;
  }
};

Pool::Pool() : impl_(std::make_unique<Impl>()) {}
Pool::~Pool() = default;

std::unique_ptr<Pool> New() { return std::make_unique<Pool>(); }

Index Pool::Intern(Value v) {
  if (!v) Fatal("intern: cannot intern nil Value");
  if (const auto* i = v.As<IntValue>()) {
    if (const auto n = decimalNumber(i->Lit)) return InternInt(i->Type, *n);
  }
  Impl& p = *impl_;
  const std::uint32_t h = valueFrag(v);
  const std::uint32_t found =
      p.byHash.Find(h, [&](std::uint32_t handle) { return valueEqual(p.at(handle), v); });
  if (found != 0) return Index{found};
  const std::uint32_t handle = p.make(std::move(v));
  p.byHash.Insert(h, handle);
  return Index{handle};
}

Index Pool::InternInt(Index type, std::int64_t n) {
  Impl& p = *impl_;
  const Decimal lit(n);
  auto add = [&] {
    // The text is made once, in its place.
    const std::uint32_t handle = p.make(std::in_place_type<IntValue>, type, lit.CStr());
    Impl::IntReads& r = p.readsOf(handle);
    r.reads[Impl::within(handle)] = Impl::Read::Number;  // its decimal digits read back as n
    r.numbers[Impl::within(handle)] = n;
    return handle;
  };
  Impl::IntRun* run = p.runOf(type, n);
  if (run != nullptr) {
    if (std::uint32_t* at = p.runSlot(*run, n)) {
      if (*at == 0) *at = add();
      return Index{*at};
    }
  }
  const std::uint32_t h = intFrag(type, lit.View());
  if (const std::uint32_t found = p.findHashedInt(type, lit.View(), h)) return Index{found};
  const std::uint32_t handle = add();
  p.byHash.Insert(h, handle);
  if (run != nullptr) {
    run->hashedMin = std::min(run->hashedMin, n);
    run->hashedMax = std::max(run->hashedMax, n);
  }
  return Index{handle};
}

std::optional<std::int64_t> Pool::IntNumber(Index i) const {
  const std::uint32_t handle = std::to_underlying(i);
  if (handle == 0) Fatal("intern: IntNumber on IndexUnresolved");
  if (handle > impl_->count) Fatal("intern: IntNumber on out-of-range Index");
  Impl& p = *impl_;
  Impl::IntReads& r = p.readsOf(handle);
  const std::uint32_t k = Impl::within(handle);
  if (r.reads[k] == Impl::Read::NotYet) {
    r.reads[k] = Impl::Read::None;
    if (const auto* v = p.at(handle).As<IntValue>()) {
      if (const auto bits = token::ParseIntLitBits(v->Lit, false)) {
        r.reads[k] = Impl::Read::Number;
        r.numbers[k] = *bits;
      }
    }
  }
  if (r.reads[k] == Impl::Read::None) return std::nullopt;
  return r.numbers[k];
}

const Value& Pool::Get(Index i) const {
  const std::uint32_t handle = std::to_underlying(i);
  if (handle == 0) Fatal("intern: Get on IndexUnresolved");
  if (handle > impl_->count) Fatal("intern: Get on out-of-range Index");
  return impl_->at(handle);
}

Value& Pool::getMutable(Index i) {
  Get(i);  // the same checks
  return impl_->at(std::to_underlying(i));
}

std::uint32_t Pool::Len() const { return impl_->count; }

SeqIndex Pool::SeqIntern(std::span<const Index> items) {
  if (items.empty()) return SeqIndex{0};
  Impl& p = *impl_;
  std::uint64_t h = mix(kSeed, items.size());
  for (const Index i : items) h = mix(h, u(i));
  const std::uint32_t found = p.seqByHash.Find(
      fragOf(h), [&](std::uint32_t s) { return std::ranges::equal(p.seqs[s - 1], items); });
  if (found != 0) return SeqIndex{found};
  p.seqs.push_back(p.items.Copy<Index>(items));
  const auto s = static_cast<std::uint32_t>(p.seqs.size());
  p.seqByHash.Insert(fragOf(h), s);
  return SeqIndex{s};
}

std::size_t Pool::HeldBytes() const {
  const Impl& p = *impl_;
  return std::size_t{p.count} * sizeof(Value) + p.items.BytesUsed() +
         p.seqs.size() * sizeof(std::span<const Index>);
}

std::span<const Index> Pool::SeqGet(SeqIndex s) const {
  const std::uint32_t k = std::to_underlying(s);
  if (k == 0) return {};
  if (k > impl_->seqs.size()) Fatal("intern: SeqGet on out-of-range SeqIndex");
  return impl_->seqs[k - 1];
}

void Pool::SetSugarCallees(ast::ValueDecl* optional, ast::ValueDecl* result,
                           ast::ValueDecl* array) {
  sugarOptional_ = optional;
  sugarResult_ = result;
  sugarArray_ = array;
}

std::vector<FieldEntry>& Pool::MutableFields(Index i) {
  auto& rep = getMutable(i).rep_;
  if (auto* u = std::get_if<CUnionType>(&rep); u != nullptr && u->CDecl != nullptr)
    return u->Fields;
  auto* t = std::get_if<StructType>(&rep);
  if (t == nullptr || structural(t->Origin))
    Fatal("intern: MutableFields on an entry that is not a declared or instance struct type");
  return t->Fields;
}

std::vector<VariantEntry>& Pool::MutableVariants(Index i) {
  auto* t = std::get_if<EnumType>(&getMutable(i).rep_);
  if (t == nullptr || structural(t->Origin))
    Fatal("intern: MutableVariants on an entry that is not a declared or instance enum type");
  return t->Variants;
}

std::vector<MethodEntry>& Pool::MutableMethods(Index i) {
  auto* t = std::get_if<InterfaceType>(&getMutable(i).rep_);
  if (t == nullptr || structural(t->Origin))
    Fatal("intern: MutableMethods on an entry that is not a declared or instance interface type");
  return t->Methods;
}

Index EmptyUnion(Pool& pool) { return pool.Intern(UnionType{}); }

std::string_view CDeclName(const Value& v) {
  if (const auto* s = v.As<StructType>(); s != nullptr && s->Origin.CDecl != nullptr)
    return s->Origin.CDecl->Name;
  if (const auto* u = v.As<CUnionType>(); u != nullptr && u->CDecl != nullptr)
    return u->CDecl->Name;
  return {};
}

bool IsEmptyUnion(const Pool& pool, Index i) {
  if (i == IndexUnresolved) return false;
  const auto* un = pool.Get(i).As<UnionType>();
  return un != nullptr && pool.SeqGet(un->Members).empty();
}

std::optional<std::uint64_t> IntBits(const Pool& pool, const IntValue& value, Index hint) {
  const auto primKind = [&](Index t) -> int {
    if (t == IndexUnresolved) return 0;
    const auto* p = pool.Get(t).As<PrimitiveType>();
    return p != nullptr ? p->Kind : 0;
  };
  const int hk = primKind(hint);
  const bool hintDecides = (hk >= PrimI8 && hk <= PrimUW) || hk == PrimChar;
  const int k = hintDecides ? hk : primKind(value.Type);
  const bool isUnsigned = (k >= PrimU8 && k <= PrimUW) || k == PrimChar;
  const auto bits = token::ParseIntLitBits(value.Lit, isUnsigned);
  if (!bits) return std::nullopt;
  return static_cast<std::uint64_t>(*bits);
}

}  // namespace osk::intern
