#include "transform/intern/intern.h"

#include <algorithm>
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
      return h;  // structural: the caller mixes the members
  }
}

bool structural(const OriginKey& o) { return o.Mode != OriginDeclared && o.Mode != OriginInstance; }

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

// The fragment of a value. An integer whose text differs from another's only in its last
// character lands in the same group of sixteen neighbouring slots: a compile-time loop that
// counts interns one new integer after the other, and those then share cache lines instead of
// each costing a miss somewhere in a large table.
std::uint32_t valueFrag(const Value& v, std::uint64_t h) {
  const auto* i = v.As<IntValue>();
  if (i == nullptr || i->Lit.empty()) return fragOf(h);
  const std::string_view lit = i->Lit;
  const std::uint64_t head =
      mixString(mix(mix(kSeed, 11), u(i->Type)), lit.substr(0, lit.size() - 1));
  return (fragOf(head) & ~15u) | (static_cast<unsigned char>(lit.back()) & 15u);
}

// An open-addressing table of 1-based handles. Each slot holds a handle and a 32-bit fragment
// of its hash: the low bits place it, and a probe compares the whole fragment before it
// touches a record, so a lookup costs about one cache miss in the table. 0 is a free slot.
class HandleTable {
 public:
  HandleTable() : slots_(64, 0) {}

  // The handle with fragment frag for which eq holds, or 0.
  template <class Eq>
  std::uint32_t Find(std::uint32_t frag, Eq eq) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = frag & mask;; s = (s + 1) & mask) {
      const std::uint64_t e = slots_[s];
      if (e == 0) return 0;
      if (static_cast<std::uint32_t>(e >> 32) == frag && eq(static_cast<std::uint32_t>(e))) {
        return static_cast<std::uint32_t>(e);
      }
    }
  }

  void Insert(std::uint32_t frag, std::uint32_t handle) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    place((static_cast<std::uint64_t>(frag) << 32) | handle);
    ++used_;
  }

 private:
  void place(std::uint64_t e) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = static_cast<std::uint32_t>(e >> 32) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = e;
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint64_t e : old)
      if (e != 0) place(e);
  }

  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
};

}  // namespace

std::uint64_t Value::StructuralHash() const {
  return std::visit(Hasher{mix(kSeed, kTags[rep_.index()])}, rep_);
}

// Records live in fixed-size chunks so their addresses never change as the pool grows;
// sequence items live in an arena for the same reason.
struct Pool::Impl {
  static constexpr std::uint32_t kChunkBits = 10;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;

  std::vector<std::unique_ptr<Value[]>> chunks;
  std::uint32_t count = 0;
  HandleTable byHash;

  Arena items;
  std::vector<std::span<const Index>> seqs;
  HandleTable seqByHash;

  Value& at(std::uint32_t handle) {
    const std::uint32_t k = handle - 1;
    return chunks[k >> kChunkBits][k & (kChunkSize - 1)];
  }
};

Pool::Pool() : impl_(std::make_unique<Impl>()) {}
Pool::~Pool() = default;

std::unique_ptr<Pool> New() { return std::make_unique<Pool>(); }

Index Pool::Intern(Value v) {
  if (!v) Fatal("intern: cannot intern nil Value");
  Impl& p = *impl_;
  const std::uint32_t h = valueFrag(v, v.StructuralHash());
  const std::uint32_t found =
      p.byHash.Find(h, [&](std::uint32_t handle) { return valueEqual(p.at(handle), v); });
  if (found != 0) return Index{found};
  if (p.count % Impl::kChunkSize == 0) p.chunks.emplace_back(new Value[Impl::kChunkSize]);
  const std::uint32_t handle = ++p.count;
  p.at(handle) = std::move(v);
  p.byHash.Insert(h, handle);
  return Index{handle};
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
  auto* t = std::get_if<StructType>(&getMutable(i).rep_);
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
