/*
 * Keeps the names of nested scopes and the storage behind them. SymbolStore makes symbols and
 * scopes in blocks that never move; a Scope's tables then hold bare pointers, good only while the
 * store lives. Lookups go from a scope outward through its parents, and each table scans its list
 * or, past kIndexFrom names, probes a NameIndex. Inside the tables a miss is reported as the
 * list's size. The functions at the end fill two parentless scopes with primitive type names
 * through that same store and Define.
 */
#include "transform/symbols.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/arena.h"

namespace osk::transform {

// Past this many names a scope's symbols get an index: comparing every name would cost more
// than hashing the one looked up.
constexpr std::size_t kIndexFrom = 16;

namespace {

// The smallest index: room for the first list long enough to get one, at most half full.
constexpr std::size_t kMinSlots = 64;

std::uint64_t load(const unsigned char* p, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// Whether two names are the same, compared a word at a time in place: names are short, and a
// call to memcmp costs more than comparing one.
bool sameName(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (b.size() != n) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  if (n >= 8) {
    // The strict bound leaves one to eight bytes for the last read, which may overlap the one
    // before: 13 bytes are compared as 0-7 and then 5-12, 16 as 0-7 and 8-15.
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load(p + i, 8) != load(q + i, 8)) return false;
    }
    return load(p + n - 8, 8) == load(q + n - 8, 8);
  }
  if (n >= 4) return load(p, 4) == load(q, 4) && load(p + n - 4, 4) == load(q + n - 4, 4);
  // First, middle and last cover a whole name of up to three bytes: places 0, 1, 1 for length 2
  // and 0, 1, 2 for length 3.
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

// The first of places [0, n) whose name is `name`, or n.
template <class KeyAt>
std::uint32_t scan(std::uint32_t n, std::string_view name, KeyAt keyAt) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (sameName(keyAt(i), name)) return i;
  }
  return n;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0xBF58476D1CE4E5B9u;
  return h ^ (h >> 29);
}

// A hash of a name: eight bytes at a time, the last one to eight read as two words that may
// overlap (the length is in the hash, so that is still one name to one input).
std::uint32_t nameHash(std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  std::size_t n = name.size();
  std::uint64_t h = n * 0x9E3779B97F4A7C15u;
  for (; n > 8; p += 8, n -= 8) h = mix(h, load(p, 8));
  std::uint64_t w = 0;
  if (n >= 4) {
    w = load(p, 4) | load(p + n - 4, 4) << 32;
  } else if (n > 0) {
    w = std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << 8 | std::uint64_t{p[n - 1]} << 16;
  }
  h = mix(h, w);
  h *= 0x94D049BB133111EBu;
  // Folds the high half into the low bits, which findIn and putSlot mask to choose a slot.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The place of name in a list whose names are keyAt(place), or `none`.
template <class KeyAt>
std::uint32_t findIn(const NameIndex& index, std::string_view name, std::uint32_t none,
                     KeyAt keyAt) {
  const std::uint32_t h = nameHash(name);
  const std::size_t mask = index.slots.size() - 1;
  // The loop needs no bound: at least half the slots are free, so probing reaches one, and a free
  // slot proves the name absent because entries are never removed singly.
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const NameIndex::Slot s = index.slots[i];
    if (s.place == 0) return none;
    if (s.hash == h && sameName(keyAt(s.place - 1), name)) return s.place - 1;
  }
}

// Follows the same path that findIn probes. It does not look for duplicates and needs a free slot
// to stop, so indexAppended grows the table first.
void putSlot(std::vector<NameIndex::Slot>& slots, NameIndex::Slot s) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = s.hash & mask;
  while (slots[i].place != 0) i = (i + 1) & mask;
  slots[i] = s;
}

// Brings a list's index up to date after an append at place n - 1; an empty index is being
// made and gets every entry. The names of a list are distinct.
template <class KeyAt>
void indexAppended(NameIndex& index, std::size_t n, KeyAt keyAt) {
  // Settled before the growth below, which makes slots non-empty and would hide that the earlier
  // names still need entering.
  const std::size_t from = index.slots.empty() ? 0 : n - 1;
  // With 17 names 34 slots are wanted and 64 are made; the 33rd name wants 66 and brings 128. The
  // stored hashes let old entries move without reading their names again.
  if (n * 2 > index.slots.size()) {
    std::vector<NameIndex::Slot> grown(std::max(kMinSlots, std::bit_ceil(n * 2)));
    for (const NameIndex::Slot s : index.slots) {
      if (s.place != 0) putSlot(grown, s);
    }
    index.slots = std::move(grown);
  }
  for (std::size_t j = from; j < n; ++j)
    putSlot(index.slots, {static_cast<std::uint32_t>(j + 1), nameHash(keyAt(j))});
}

}  // namespace

SymbolMap::SymbolMap(const SymbolMap& o) : names_(o.names_) {
  // The copy's heap list has no spare room, so its next append grows it. size_ must be set before
  // data() is called, which picks the storage by it.
  if (o.size_ > kInline) heap_ = Heap{new Symbol*[o.size_], o.size_};
  size_ = o.size_;
  std::copy_n(o.data(), o.size_, data());
  if (o.extra_ != nullptr) extra_ = std::make_unique<Extra>(*o.extra_);
}

SymbolMap& SymbolMap::operator=(const SymbolMap& o) {
  if (this != &o) {
    SymbolMap copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// Expects this map to own nothing, as when new or after release(). Zeroing o.size_ completes the
// handover: o then counts as inline, and its destructor does not delete the list.
void SymbolMap::steal(SymbolMap& o) noexcept {
  if (o.size_ > kInline) {
    heap_ = o.heap_;
  } else {
    std::copy_n(o.small_, kInline, small_);
  }
  std::fill_n(o.small_, kInline, nullptr);
  size_ = std::exchange(o.size_, 0);
  names_ = std::exchange(o.names_, 0);
  extra_ = std::move(o.extra_);
}

void SymbolMap::release() {
  // size_ alone tells which union member is in use, so the list is freed before size_ becomes 0.
  if (size_ > kInline) delete[] heap_.at;
  std::fill_n(small_, kInline, nullptr);
  size_ = 0;
  names_ = 0;
  extra_.reset();
}

std::uint32_t SymbolMap::indexOf(std::string_view name, std::uint64_t nameBit) const {
  if (!MayHold(nameBit)) return size_;
  if (extra_ != nullptr) return indexOfKept(name);
  // Without extra_ no symbol here is null and none is an alias: append starts keeping keys with
  // the first such entry.
  Symbol* const* syms = data();
  return scan(size_, name, [syms](std::uint32_t i) -> std::string_view { return syms[i]->Name; });
}

std::uint32_t SymbolMap::indexOfKept(std::string_view name) const {
  if (!extra_->index.slots.empty())
    return findIn(extra_->index, name, size_, [this](std::uint32_t i) { return keyAt(i); });
  if (!extra_->keys.empty()) {
    const std::string* keys = extra_->keys.data();
    return scan(size_, name, [keys](std::uint32_t i) -> std::string_view { return keys[i]; });
  }
  Symbol* const* syms = data();
  return scan(size_, name, [syms](std::uint32_t i) -> std::string_view { return syms[i]->Name; });
}

Symbol* SymbolMap::at(std::string_view name) const {
  const std::uint32_t i = indexOf(name, NameBit(name));
  if (i == size_) throw std::out_of_range("SymbolMap::at: no such name");
  return data()[i];
}

// From now on every entry's name is kept beside the list.
void SymbolMap::ownKeys() {
  if (extra_ == nullptr) extra_ = std::make_unique<Extra>();
  // keys is either empty or as long as the list. An empty map has nothing to keep yet, so append
  // adds its own key after this call.
  if (!extra_->keys.empty() || size_ == 0) return;
  extra_->keys.reserve(size_);
  for (std::uint32_t i = 0; i < size_; ++i) extra_->keys.emplace_back(data()[i]->Name);
}

std::uint32_t SymbolMap::append(std::string_view name, std::uint64_t nameBit, Symbol* sym,
                                bool ownKey) {
  if (size_ == std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("SymbolMap: too many names");
  // Once one name is kept, all later ones must be too, or keys would fall out of step with the
  // list's places.
  if (ownKey || (extra_ != nullptr && !extra_->keys.empty())) {
    ownKeys();
    extra_->keys.emplace_back(name);
  }
  // Only a map of more than kInline entries is on the heap: the list leaves the map as the
  // entry after the last that fits goes in.
  if (const std::uint32_t cap = size_ <= kInline ? kInline : heap_.cap; size_ == cap) {
    auto* grown = new Symbol*[cap * 2];
    // heap_ shares its bytes with small_, so it is set only after this copy. The third entry finds
    // a cap of 2, gets a list of 4 and has the first two moved there.
    std::copy_n(data(), size_, grown);
    if (size_ > kInline) delete[] heap_.at;
    heap_ = Heap{grown, cap * 2};
  }
  // The storage is chosen by i and not through data(): for the third entry size_ is still 2, and
  // data() would give small_.
  const std::uint32_t i = size_;
  (i < kInline ? small_ : heap_.at)[i] = sym;
  ++size_;
  names_ |= nameBit;
  // Runs once size_ and keys include the new entry, because keyAt reads both. The 17th name makes
  // the index and enters all 17; each later one adds only itself.
  if ((extra_ != nullptr && !extra_->index.slots.empty()) || size_ > kIndexFrom) {
    if (extra_ == nullptr) extra_ = std::make_unique<Extra>();
    indexAppended(extra_->index, size_, [this](std::size_t j) { return keyAt(j); });
  }
  return i;
}

std::pair<SymbolMap::iterator, bool> SymbolMap::try_emplace(std::string_view name, Symbol* sym) {
  const std::uint64_t bit = NameBit(name);
  const std::uint32_t i = indexOf(name, bit);
  if (i != size_) return {iterator(this, i), false};
  // An entry stands under its symbol's own name unless it has none or another one.
  const bool ownKey = sym == nullptr || sym->Name != name;
  return {iterator(this, append(name, bit, sym, ownKey)), true};
}

// The reference points into the map's own storage, so it holds only until the list moves, as when
// an append outgrows it. A new entry holds nullptr and is found by its kept key.
Symbol*& SymbolMap::operator[](std::string_view name) {
  // The caller may put another symbol in the entry: its name must not follow the symbol.
  ownKeys();
  const std::uint64_t bit = NameBit(name);
  std::uint32_t i = indexOf(name, bit);
  if (i == size_) i = append(name, bit, nullptr, true);
  return data()[i];
}

void SymbolMap::clear() { release(); }

void DeclList::push_back(ast::ValueDecl* d) {
  if (size_ == cap_) {
    if (cap_ == std::numeric_limits<std::uint32_t>::max() / 2)
      throw std::length_error("DeclList: too many declarations");
    auto* grown = new ast::ValueDecl*[std::size_t{cap_} * 2];
    // Copied before many_ is set, since one_ shares its storage and is what data() reads while
    // cap_ is 1.
    std::copy_n(data(), size_, grown);
    if (cap_ > 1) delete[] many_;
    many_ = grown;
    cap_ *= 2;
  }
  data()[size_++] = d;
}

// Made on first use and never freed, so begin() and end() of a table without a list agree even
// during static destruction.
std::vector<MethodTable::value_type>& MethodTable::none() {
  static auto* const empty = new std::vector<value_type>;
  return *empty;
}

std::size_t MethodTable::indexOf(std::string_view name) const {
  if (list_ == nullptr) return 0;
  const auto& entries = list_->entries;
  if (!list_->index.slots.empty()) {
    return findIn(list_->index, name, static_cast<std::uint32_t>(entries.size()),
                  [&entries](std::uint32_t i) -> std::string_view { return entries[i].first; });
  }
  return scan(static_cast<std::uint32_t>(entries.size()), name,
              [&entries](std::uint32_t i) -> std::string_view { return entries[i].first; });
}

void MethodTable::noteAdded() {
  List& l = *list_;
  const std::size_t n = l.entries.size();
  if (l.index.slots.empty() && n <= kIndexFrom) return;
  indexAppended(l.index, n, [&l](std::size_t j) -> std::string_view { return l.entries[j].first; });
}

const MethodTable::mapped_type& MethodTable::at(std::string_view name) const {
  auto it = find(name);
  if (it == end()) throw std::out_of_range("MethodTable::at: no such name");
  return it->second;
}

MethodTable::mapped_type& MethodTable::at(std::string_view name) {
  auto it = find(name);
  if (it == end()) throw std::out_of_range("MethodTable::at: no such name");
  return it->second;
}

void Scope::Define(Symbol* sym) {
  if (sym == nullptr) return;
  Symbols.try_emplace(sym->Name, sym);
}

void Scope::DefineMethod(std::string_view name, ast::ValueDecl* decl) {
  auto& list = Methods.try_emplace(name).first->second;
  if (std::find(list.begin(), list.end(), decl) == list.end()) list.push_back(decl);
}

Symbol* Scope::Lookup(std::string_view name) const {
  const std::uint64_t bit = SymbolMap::NameBit(name);
  for (const Scope* s = this; s != nullptr; s = s->Parent) {
    if (!s->Symbols.MayHold(bit)) continue;
    // An entry holding nullptr also ends the search, and so hides outer entries of that name.
    if (auto it = s->Symbols.find(name, bit); it != s->Symbols.end()) return it->second;
  }
  return nullptr;
}

Symbol* Scope::LookupLocal(std::string_view name) const {
  auto it = Symbols.find(name);
  return it == Symbols.end() ? nullptr : it->second;
}

std::vector<Symbol*> Scope::VisibleNames() const {
  StringMap<Symbol*> seen;
  for (const Scope* s = this; s != nullptr; s = s->Parent) {
    for (const auto& [name, sym] : s->Symbols) seen.try_emplace(std::string(name), sym);
  }
  // The views point into the keys of seen, which must stay unchanged until the return. Sorting
  // makes the order repeatable, as a hash map's own order is unspecified.
  std::vector<std::pair<std::string_view, Symbol*>> byName(seen.begin(), seen.end());
  std::sort(byName.begin(), byName.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Symbol*> out;
  out.reserve(byName.size());
  for (const auto& e : byName) out.push_back(e.second);
  return out;
}

template <class T>
StableStore<T>::~StableStore() {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    T* block = blocks_[b];
    const std::size_t room = roomOf(b);
    // grow() runs only when the last block is full, so only that one can have unused room. If 40
    // objects take two blocks, 32 are destroyed in the first and 8 in the second.
    const std::size_t made = b + 1 == blocks_.size() ? room - left_ : room;
    std::destroy_n(block, made);
    if (b == 0) {
      std::allocator<T>().deallocate(block, kFirstBlock);
    } else {
      Arena::GiveBlock(block);
    }
  }
}

template <class T>
void StableStore<T>::grow() {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  // Reserving first means push_back cannot throw once the block is taken, which would leave the
  // block without an owner.
  blocks_.reserve(blocks_.size() + 1);
  const bool first = blocks_.empty();
  T* block =
      first ? std::allocator<T>().allocate(kFirstBlock) : static_cast<T*>(Arena::TakeBlock());
  blocks_.push_back(block);
  next_ = block;
  left_ = roomOf(blocks_.size() - 1);
}

// The destructor and grow() are defined only here, so a StableStore of another type needs its own
// line.
template class StableStore<Symbol>;
template class StableStore<NarrowedSymbol>;
template class StableStore<Scope>;

Symbol* SymbolStore::NewSymbol(Symbol s) {
  s.Name = names_.Str(s.Name);
  return NewStaticSymbol(s);
}

Symbol* SymbolStore::NewStaticSymbol(Symbol s) {
  // s may be a copy of a narrowed symbol; with the flag left on, Narrow() would read a Narrowing
  // past the end of this plain Symbol.
  s.IsNarrowed = false;
  Symbol* at = symbols_.Emplace(s);
  // Must directly follow its Emplace: noteBlock takes the store's last block as the one holding
  // the symbol, and overwrites any number s brought along.
  noteBlock(at, symbols_, symbolBlocks_, symbolLast_);
  return at;
}

Symbol* SymbolStore::NewNarrowedSymbol(Symbol s, Narrowing n) {
  s.IsNarrowed = true;
  Symbol* at = &narrowed_.Emplace(NarrowedSymbol{s, n})->Sym;
  noteBlock(at, narrowed_, narrowedBlocks_, narrowedLast_);
  return at;
}

Scope* SymbolStore::NewScope(Scope* parent) {
  Scope* s = scopes_.Emplace();
  s->Parent = parent;
  return s;
}

namespace {

struct PrimRow {
  std::string_view name;
  intern::PrimKind kind;
};

// One row too many does not compile, but one too few leaves a blank row that NewBuiltinScope would
// still enter. The names are literals, so symbols can view them uncopied.
constexpr std::array<PrimRow, 17> kBuiltinRows{{
    {"i8", intern::PrimI8},
    {"i16", intern::PrimI16},
    {"i32", intern::PrimI32},
    {"i64", intern::PrimI64},
    {"u8", intern::PrimU8},
    {"u16", intern::PrimU16},
    {"u32", intern::PrimU32},
    {"u64", intern::PrimU64},
    {"iw", intern::PrimIW},
    {"uw", intern::PrimUW},
    {"f32", intern::PrimF32},
    {"f64", intern::PrimF64},
    {"bool", intern::PrimBool},
    {"char", intern::PrimChar},
    {"type", intern::PrimType},
    {"any", intern::PrimAny},
    {"error", intern::PrimError},
}};

// The C type names as on a 64-bit target.
constexpr std::array<PrimRow, 20> kCRows{{
    {"char", intern::PrimI8},
    {"signed_char", intern::PrimI8},
    {"unsigned_char", intern::PrimU8},
    {"short", intern::PrimI16},
    {"unsigned_short", intern::PrimU16},
    {"int", intern::PrimI32},
    {"unsigned_int", intern::PrimU32},
    {"long", intern::PrimI64},
    {"unsigned_long", intern::PrimU64},
    {"long_long", intern::PrimI64},
    {"unsigned_long_long", intern::PrimU64},
    {"float", intern::PrimF32},
    {"double", intern::PrimF64},
    {"long_double", intern::PrimF64},
    {"bool", intern::PrimBool},
    {"void", intern::PrimVoid},
    {"size_t", intern::PrimU64},
    {"ssize_t", intern::PrimI64},
    {"intptr_t", intern::PrimI64},
    {"uintptr_t", intern::PrimU64},
}};

// The word-sized C names that narrow on a 32-bit target.
constexpr std::array<PrimRow, 6> kC32Rows{{
    {"long", intern::PrimI32},
    {"unsigned_long", intern::PrimU32},
    {"size_t", intern::PrimU32},
    {"ssize_t", intern::PrimI32},
    {"intptr_t", intern::PrimI32},
    {"uintptr_t", intern::PrimU32},
}};

// Matches exact spellings; any other text counts as not 32-bit and so keeps the 64-bit C types.
bool is32BitArch(std::string_view arch) {
  return arch == "wasm32" || arch == "arm32" || arch == "x86-32";
}

Symbol primSymbol(std::string_view name, intern::Index type) {
  Symbol s;
  s.Name = name;
  s.Kind = SymPrimType;
  s.Value = type;
  return s;
}

}  // namespace

Scope* NewBuiltinScope(SymbolStore& store, intern::Pool& pool) {
  Scope* scope = store.NewScope(nullptr);
  for (const PrimRow& row : kBuiltinRows) {
    const intern::Index t = pool.Intern(intern::PrimitiveType{row.kind, ""});
    scope->Define(store.NewStaticSymbol(primSymbol(row.name, t)));
  }
  return scope;
}

Scope* NewCNamespace(SymbolStore& store, intern::Pool& pool, const TargetInfo* target) {
  const bool narrow = target != nullptr && is32BitArch(target->Arch);
  Scope* scope = store.NewScope(nullptr);
  for (const PrimRow& row : kCRows) {
    intern::PrimKind kind = row.kind;
    if (narrow) {
      for (const PrimRow& r32 : kC32Rows) {
        // On wasm32 long goes from PrimI64 to PrimI32, while long_long has no row in kC32Rows and
        // stays PrimI64.
        if (r32.name == row.name) kind = r32.kind;
      }
    }
    // The C name is part of the type, so long and long_long are interned from different values
    // even where both are PrimI64.
    const intern::Index t = pool.Intern(intern::PrimitiveType{kind, std::string(row.name)});
    scope->Define(store.NewStaticSymbol(primSymbol(row.name, t)));
  }
  return scope;
}

}  // namespace osk::transform
