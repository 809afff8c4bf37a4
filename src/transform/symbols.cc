#include "transform/symbols.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/arena.h"

namespace osk::transform {

// Past this many names a scope's symbols get an index: comparing every name would cost more
// than hashing the one looked up.
constexpr std::size_t kIndexFrom = 16;

SymbolMap::SymbolMap(const SymbolMap& o) : entries_(o.entries_), names_(o.names_) {
  if (o.index_ != nullptr) index_ = std::make_unique<StringMap<std::uint32_t>>(*o.index_);
}

SymbolMap& SymbolMap::operator=(const SymbolMap& o) {
  if (this != &o) {
    SymbolMap copy(o);
    *this = std::move(copy);
  }
  return *this;
}

std::size_t SymbolMap::indexOf(std::string_view name) const {
  if (!MayHold(NameBit(name))) return entries_.size();
  if (index_ != nullptr) {
    auto it = index_->find(name);
    return it == index_->end() ? entries_.size() : it->second;
  }
  // Names of one scope mostly differ in length or in their last letter (v1, v2, ...): those are
  // compared before the whole name.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& key = entries_[i].first;
    if (key.size() == name.size() && (name.empty() || key.back() == name.back()) && key == name)
      return i;
  }
  return entries_.size();
}

Symbol* SymbolMap::at(std::string_view name) const {
  const std::size_t i = indexOf(name);
  if (i == entries_.size()) throw std::out_of_range("SymbolMap::at: no such name");
  return entries_[i].second;
}

std::pair<SymbolMap::iterator, bool> SymbolMap::try_emplace(std::string_view name, Symbol* sym) {
  const std::size_t i = indexOf(name);
  if (i != entries_.size()) return {entries_.begin() + i, false};
  if (entries_.empty()) entries_.reserve(2);
  entries_.emplace_back(std::string(name), sym);
  names_ |= NameBit(name);
  if (index_ != nullptr) {
    index_->try_emplace(entries_.back().first, static_cast<std::uint32_t>(i));
  } else if (entries_.size() > kIndexFrom) {
    index_ = std::make_unique<StringMap<std::uint32_t>>();
    for (std::size_t j = 0; j < entries_.size(); ++j)
      index_->try_emplace(entries_[j].first, static_cast<std::uint32_t>(j));
  }
  return {entries_.begin() + i, true};
}

void SymbolMap::clear() {
  entries_.clear();
  names_ = 0;
  index_.reset();
}

MethodTable::Map& MethodTable::none() {
  static Map* const empty = new Map;
  return *empty;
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

MethodTable::mapped_type& MethodTable::operator[](std::string_view name) {
  Map& m = made();
  auto it = m.find(name);
  if (it == m.end()) it = m.emplace(std::string(name), mapped_type{}).first;
  return it->second;
}

void Scope::Define(Symbol* sym) {
  if (sym == nullptr) return;
  Symbols.try_emplace(sym->Name, sym);
}

void Scope::DefineMethod(std::string_view name, ast::ValueDecl* decl) {
  auto it = Methods.find(name);
  if (it == Methods.end())
    it = Methods.emplace(std::string(name), std::vector<ast::ValueDecl*>{}).first;
  auto& list = it->second;
  if (std::find(list.begin(), list.end(), decl) == list.end()) list.push_back(decl);
}

Symbol* Scope::Lookup(std::string_view name) const {
  const std::uint64_t bit = SymbolMap::NameBit(name);
  for (const Scope* s = this; s != nullptr; s = s->Parent) {
    if (!s->Symbols.MayHold(bit)) continue;
    if (Symbol* sym = s->LookupLocal(name)) return sym;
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
    for (const auto& [name, sym] : s->Symbols) seen.try_emplace(name, sym);
  }
  std::vector<std::pair<std::string_view, Symbol*>> byName(seen.begin(), seen.end());
  std::sort(byName.begin(), byName.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Symbol*> out;
  out.reserve(byName.size());
  for (const auto& e : byName) out.push_back(e.second);
  return out;
}

namespace {

// Objects in the first block of a store: what a small context needs.
constexpr std::size_t kFirstBlock = 32;

template <class T>
constexpr std::size_t kPerBlock = Arena::kBlockBytes / sizeof(T);

}  // namespace

template <class T>
StableStore<T>::~StableStore() {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    T* block = blocks_[b];
    const std::size_t room = b == 0 ? kFirstBlock : kPerBlock<T>;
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
  blocks_.reserve(blocks_.size() + 1);
  const bool first = blocks_.empty();
  T* block =
      first ? std::allocator<T>().allocate(kFirstBlock) : static_cast<T*>(Arena::TakeBlock());
  blocks_.push_back(block);
  next_ = block;
  left_ = first ? kFirstBlock : kPerBlock<T>;
}

template class StableStore<Symbol>;
template class StableStore<Scope>;

Symbol* SymbolStore::NewSymbol(Symbol s) { return symbols_.Emplace(std::move(s)); }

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

bool is32BitArch(std::string_view arch) {
  return arch == "wasm32" || arch == "arm32" || arch == "x86-32";
}

Symbol primSymbol(std::string_view name, intern::Index type) {
  Symbol s;
  s.Name = std::string(name);
  s.Kind = SymPrimType;
  s.Value = type;
  return s;
}

}  // namespace

Scope* NewBuiltinScope(SymbolStore& store, intern::Pool& pool) {
  Scope* scope = store.NewScope(nullptr);
  for (const PrimRow& row : kBuiltinRows) {
    const intern::Index t = pool.Intern(intern::PrimitiveType{row.kind, ""});
    scope->Define(store.NewSymbol(primSymbol(row.name, t)));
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
        if (r32.name == row.name) kind = r32.kind;
      }
    }
    const intern::Index t = pool.Intern(intern::PrimitiveType{kind, std::string(row.name)});
    scope->Define(store.NewSymbol(primSymbol(row.name, t)));
  }
  return scope;
}

}  // namespace osk::transform
