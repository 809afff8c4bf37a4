#pragma once
// Scopes and symbols: what name resolution binds every name to, the builtin scope of primitive
// type names and the C namespace of C type names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "transform/intern/intern.h"

namespace osk::transform {

// The analysis target. The driver sets OS to "wasm", "none" or "linux" and Arch to one of
// "wasm32", "arm32", "arm64", "x86-32", "x86-64", "risc-v-64".
struct TargetInfo {
  std::string OS;
  std::string Arch;
};

// What a symbol names. 0 is no kind; every symbol is made with one of these.
enum SymbolKind : std::uint8_t {
  SymDecl = 1,            // type or function declaration, hoisted builtin, linked well-known
  SymGlobal = 2,          // file-scope con or mut binding
  SymLocal = 3,           // nested con or mut binding, or a name bound by a pattern
  SymParam = 4,           // function parameter (also of a C function)
  SymImport = 5,          // name bound by an ordinary import
  SymForVar = 6,          // variable of a for-in statement
  SymPrimType = 7,        // primitive type name (builtin scope, C namespace)
  SymCNamespace = 8,      // the binding c of an import of "@c"
  SymCFn = 9,             // C function without a body
  SymCFnBody = 10,        // C function with a body
  SymCType = 11,          // C struct, union or enum
  SymTarget = 12,         // member of "@target"; Value holds the constant
  SymIntrinsic = 13,      // member of "@intrinsics", or a decorator name
  SymReserved14 = 14,     // never created
  SymRecoverReason = 15,  // reason binding of a recover statement
};

// What a narrowed copy of a symbol, entered in an inner scope, knows of the test that narrows it.
struct Narrowing {
  ast::Expr Subject;      // the identifier tested
  ast::Pattern Pattern;   // the arm's pattern, for a copy in a switch arm
  ast::Stmt After;        // the test, for a copy in its branches or after it
  bool Positive = false;  // in the `then` branch of the test
  bool Else = false;      // in the `else` branch of the test
};

// Half a cache line: there are more symbols than source lines, and few are narrowed copies,
// which keep their Narrowing after the symbol (SymbolStore::NewNarrowedSymbol).
struct Symbol {
  // Text owned by the SymbolStore that made the symbol (or static text), never the tree's,
  // which a reload replaces.
  std::string_view Name;
  SymbolKind Kind{};
  // Set by the store on a narrowed copy alone.
  bool IsNarrowed = false;
  // Set by the store that made the symbol: its block there + 1 (0 for a symbol made elsewhere),
  // so that a table can keep the symbol as a 4-byte number (SymbolStore::NumberOf).
  std::uint16_t StoreBlock = 0;
  intern::Index Value{};      // known value or type; 0 when none
  ast::Node* Decl = nullptr;  // none for the primitives

  // The narrowing of a narrowed copy; an empty one (no subject) for any other symbol.
  const Narrowing& Narrow() const;
};
static_assert(sizeof(Symbol) == 32);

// A narrowed copy: the symbol with its narrowing after it.
struct NarrowedSymbol {
  Symbol Sym;
  Narrowing Narrowed;
};
static_assert(std::is_standard_layout_v<NarrowedSymbol>);

inline const Narrowing& Symbol::Narrow() const {
  static constexpr Narrowing kNone{};
  if (!IsNarrowed) return kNone;
  // A narrowed copy is the first member of a NarrowedSymbol.
  return reinterpret_cast<const NarrowedSymbol*>(this)->Narrowed;
}

// Hash and equality that let string-keyed maps be searched with a string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// The places of a list's names, by hash: open addressing over slots that hold a place and the
// hash of its name, the names themselves staying in the list. Empty until a list is long.
struct NameIndex {
  struct Slot {
    std::uint32_t place = 0;  // the place + 1; 0 is a free slot
    std::uint32_t hash = 0;
  };
  std::vector<Slot> slots;  // a power of two long, at most half full
};

// The symbols of one scope by name, with the part of the std::unordered_map interface that
// scopes use. Most scopes hold one or two names: an entry is its symbol alone, found under the
// symbol's own name, and two entries stand in the map itself. Longer lists go to the heap, a
// scope that grows past a few dozen names also gets an index by name, and a name that is not
// its symbol's (an alias) is kept beside the list. Iteration follows the order entered and
// shows each entry as its name and symbol; entries are read-only there.
class SymbolMap {
 public:
  using key_type = std::string;
  using mapped_type = Symbol*;
  using value_type = std::pair<std::string_view, Symbol*>;

  class const_iterator {
   public:
    // Entries are shown by value, so it is an input iterator (it may be read many times).
    using iterator_category = std::input_iterator_tag;
    using value_type = SymbolMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type e;
      const value_type* operator->() const { return &e; }
    };

    const_iterator() = default;
    value_type operator*() const { return {m_->keyAt(i_), m_->data()[i_]}; }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }

   private:
    friend class SymbolMap;
    const_iterator(const SymbolMap* m, std::uint32_t i) : m_(m), i_(i) {}
    const SymbolMap* m_ = nullptr;
    std::uint32_t i_ = 0;
  };
  using iterator = const_iterator;

  SymbolMap() = default;
  SymbolMap(const SymbolMap& o);
  SymbolMap(SymbolMap&& o) noexcept { steal(o); }
  SymbolMap& operator=(const SymbolMap& o);
  SymbolMap& operator=(SymbolMap&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  ~SymbolMap() { release(); }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const_iterator find(std::string_view name) const { return {this, indexOf(name, NameBit(name))}; }
  // The same with NameBit(name) at hand, as a lookup through a chain of scopes has it.
  const_iterator find(std::string_view name, std::uint64_t nameBit) const {
    return {this, indexOf(name, nameBit)};
  }
  bool contains(std::string_view name) const { return indexOf(name, NameBit(name)) != size_; }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  Symbol* at(std::string_view name) const;

  // Enters sym under name unless the name is taken; the first entry stays.
  std::pair<iterator, bool> try_emplace(std::string_view name, Symbol* sym);
  std::pair<iterator, bool> emplace(std::string_view name, Symbol* sym) {
    return try_emplace(name, sym);
  }
  std::pair<iterator, bool> insert(const value_type& e) { return try_emplace(e.first, e.second); }
  // The symbol entered under name, entering nullptr when there is none.
  Symbol*& operator[](std::string_view name);
  void clear();

  // A one-bit summary of a name, and whether a name with that summary may be here: false means
  // it is not, so a lookup through a chain of small scopes skips most of them unsearched.
  static std::uint64_t NameBit(std::string_view name) {
    if (name.empty()) return 1;
    const std::size_t h = name.size() * 0x9E37u ^ static_cast<unsigned char>(name.front()) * 7u ^
                          static_cast<unsigned char>(name.back()) * 0x2D5u ^
                          static_cast<unsigned char>(name[name.size() / 2]) * 0x61u;
    return std::uint64_t{1} << ((h ^ (h >> 6)) & 31);
  }
  bool MayHold(std::uint64_t nameBit) const { return (names_ & nameBit) != 0; }

 private:
  static constexpr std::uint32_t kInline = 2;
  // What few maps need: an index by name, and the names of the entries once one of them is not
  // its symbol's own (then every entry's name is kept here, in order).
  struct Extra {
    NameIndex index;                // made once the list is long
    std::vector<std::string> keys;  // every entry's name, once one is an alias
  };

  // The entries stand in the map while they fit, and on the heap once they do not.
  Symbol* const* data() const { return size_ <= kInline ? small_ : heap_.at; }
  Symbol** data() { return size_ <= kInline ? small_ : heap_.at; }
  std::string_view keyAt(std::uint32_t i) const {
    if (extra_ != nullptr && !extra_->keys.empty()) return extra_->keys[i];
    return data()[i]->Name;
  }
  // The place of name, whose NameBit is nameBit, or size_.
  std::uint32_t indexOf(std::string_view name, std::uint64_t nameBit) const;
  // indexOf once there is an index or the names are kept beside the list.
  std::uint32_t indexOfKept(std::string_view name) const;
  // Appends an entry; `ownKey` keeps its name beside the list.
  std::uint32_t append(std::string_view name, std::uint64_t nameBit, Symbol* sym, bool ownKey);
  void ownKeys();
  void steal(SymbolMap& o) noexcept;
  void release();

  struct Heap {
    Symbol** at;
    std::uint32_t cap;
  };
  // The room of a list on the heap is kept in the room the map's own entries leave, so that a
  // scope fits 48 bytes.
  union {
    Symbol* small_[kInline] = {};
    Heap heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t names_ = 0;  // NameBit of every name, or-ed
  std::unique_ptr<Extra> extra_;
};

// The declarations of one name in a method table, read as the std::vector they stand for:
// most names have one, kept in place; longer lists go to the heap.
class DeclList {
 public:
  using value_type = ast::ValueDecl*;
  using iterator = ast::ValueDecl**;
  using const_iterator = ast::ValueDecl* const*;

  DeclList() = default;
  DeclList(const DeclList& o) : size_(o.size_), cap_(o.size_ > 1 ? o.size_ : 1) {
    if (cap_ > 1) many_ = new ast::ValueDecl*[cap_];
    std::copy_n(o.data(), size_, data());
  }
  DeclList(DeclList&& o) noexcept : size_(o.size_), cap_(o.cap_) {
    one_ = o.one_;  // the one in place, or the heap's list
    o.size_ = 0;
    o.cap_ = 1;
  }
  DeclList& operator=(const DeclList& o) {
    if (this != &o) {
      DeclList copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  DeclList& operator=(DeclList&& o) noexcept {
    if (this != &o) {
      release();
      one_ = o.one_;
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 1);
    }
    return *this;
  }
  ~DeclList() { release(); }

  ast::ValueDecl** data() { return cap_ > 1 ? many_ : &one_; }
  ast::ValueDecl* const* data() const { return cap_ > 1 ? many_ : &one_; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ast::ValueDecl* operator[](std::size_t i) const { return data()[i]; }
  void push_back(ast::ValueDecl* d);

  friend bool operator==(const DeclList& a, const DeclList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const DeclList& a, const std::vector<ast::ValueDecl*>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void release() {
    if (cap_ > 1) delete[] many_;
    one_ = nullptr;
    size_ = 0;
    cap_ = 1;
  }

  union {
    ast::ValueDecl* one_ = nullptr;  // while cap_ is 1
    ast::ValueDecl** many_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 1;
};

// Function declarations by name, with the part of the std::unordered_map interface that scopes
// use. Few scopes hold any, and those mostly one name: the names are a list in the order first
// added, made by the first insertion so that an empty table costs a pointer, with an index by
// name once the list is long. Iteration follows the list; an insertion may move the entries.
class MethodTable {
 public:
  using key_type = std::string;
  using mapped_type = DeclList;
  // The name is not const so that a growing list moves its entries instead of copying them;
  // it must not be changed through an iterator.
  using value_type = std::pair<std::string, mapped_type>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  MethodTable() = default;
  MethodTable(const MethodTable& o) : list_(o.list_ ? std::make_unique<List>(*o.list_) : nullptr) {}
  MethodTable(MethodTable&&) noexcept = default;
  MethodTable& operator=(const MethodTable& o) {
    if (this != &o) list_ = o.list_ ? std::make_unique<List>(*o.list_) : nullptr;
    return *this;
  }
  MethodTable& operator=(MethodTable&&) noexcept = default;
  ~MethodTable() = default;

  bool empty() const { return list_ == nullptr || list_->entries.empty(); }
  std::size_t size() const { return list_ == nullptr ? 0 : list_->entries.size(); }
  iterator begin() { return held().begin(); }
  iterator end() { return held().end(); }
  const_iterator begin() const { return held().begin(); }
  const_iterator end() const { return held().end(); }
  iterator find(std::string_view name) { return held().begin() + indexOf(name); }
  const_iterator find(std::string_view name) const { return held().begin() + indexOf(name); }
  bool contains(std::string_view name) const { return indexOf(name) != size(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  const mapped_type& at(std::string_view name) const;
  mapped_type& at(std::string_view name);
  mapped_type& operator[](std::string_view name) { return try_emplace(name).first->second; }
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& name, Args&&... args) {
    return try_emplace(std::string_view(name), std::forward<Args>(args)...);
  }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
    const std::size_t i = indexOf(name);
    if (i != size()) return {held().begin() + i, false};
    List& l = made();
    l.entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                           std::forward_as_tuple(std::forward<Args>(args)...));
    noteAdded();
    return {l.entries.end() - 1, true};
  }
  void clear() { list_.reset(); }

 private:
  struct List {
    std::vector<value_type> entries;
    NameIndex index;  // made once the list is long
  };
  // The entries, or one empty list shared by every table that has none (never written).
  std::vector<value_type>& held() const { return list_ != nullptr ? list_->entries : none(); }
  List& made() {
    if (list_ == nullptr) list_ = std::make_unique<List>();
    return *list_;
  }
  // The place of name, or size().
  std::size_t indexOf(std::string_view name) const;
  // Indexes the entry just appended once the list is long.
  void noteAdded();
  static std::vector<value_type>& none();

  std::unique_ptr<List> list_;
};

class Scope {
 public:
  Scope* Parent = nullptr;
  SymbolMap Symbols;
  // Function declarations by name, in the order added, without repeats.
  MethodTable Methods;

  // Enters sym under its Name unless the name is taken here; the first definition stays.
  void Define(Symbol* sym);
  // Appends decl to the list of `name` unless that very declaration is already in it.
  void DefineMethod(std::string_view name, ast::ValueDecl* decl);
  // This scope, then each parent outward; nullptr when no scope holds the name.
  Symbol* Lookup(std::string_view name) const;
  // This scope only.
  Symbol* LookupLocal(std::string_view name) const;
  // Every symbol visible from here, inner ones hiding outer ones of the same name, by name.
  std::vector<Symbol*> VisibleNames() const;
};
// A scope for every block, function and narrowing: tens of thousands in a large program.
static_assert(sizeof(Scope) == 48);

// Objects at stable addresses, destroyed with the store: a small first block from the heap,
// then whole blocks of the arenas' pool, which a large program's first compile gets faulted in
// many at a time and later compiles take again.
template <class T>
class StableStore {
 public:
  StableStore() = default;
  StableStore(const StableStore&) = delete;
  StableStore& operator=(const StableStore&) = delete;
  ~StableStore();

  template <class... Args>
  T* Emplace(Args&&... args) {
    if (left_ == 0) grow();
    T* at = ::new (static_cast<void*>(next_)) T(std::forward<Args>(args)...);
    ++next_;
    --left_;
    return at;
  }

  // Objects in a block of the pool.
  static constexpr std::size_t kPerBlock = Arena::kBlockBytes / sizeof(T);
  std::size_t Blocks() const { return blocks_.size(); }
  // The block of the object last made, and its size in bytes.
  T* LastBlock() const { return blocks_.back(); }
  std::size_t LastBlockBytes() const { return roomOf(blocks_.size() - 1) * sizeof(T); }

 private:
  void grow();
  // Objects in block b: the first, from the heap, holds what a small context needs.
  static constexpr std::size_t kFirstBlock = 32;
  static constexpr std::size_t roomOf(std::size_t b) { return b == 0 ? kFirstBlock : kPerBlock; }

  std::vector<T*> blocks_;  // the first one from the heap
  T* next_ = nullptr;
  std::size_t left_ = 0;  // room at next_
};

// Owns symbols and scopes at stable addresses for the life of a compilation.
class SymbolStore {
 public:
  // A symbol like s whose name is a copy owned by the store.
  Symbol* NewSymbol(Symbol s);
  // The same for a name that outlives the store (static text): it is not copied.
  Symbol* NewStaticSymbol(Symbol s);
  // A narrowed copy of s, whose name is the store's own already (or static text): the name is
  // not copied again.
  Symbol* NewNarrowedSymbol(Symbol s, Narrowing n);
  // A scope with that parent (or none) and no symbols or methods.
  Scope* NewScope(Scope* parent);

  // A number below kNoNumber for a symbol this store made, which SymbolAt maps back; kNoNumber
  // for any other (or none).
  static constexpr std::uint32_t kNoNumber = 0xFFFFFFFFu;
  std::uint32_t NumberOf(const Symbol* s) const {
    if (s == nullptr || s->StoreBlock == 0) return kNoNumber;
    const std::size_t b = s->StoreBlock - 1u;
    if (b >= blocks_.size()) return kNoNumber;
    const std::uintptr_t d =
        reinterpret_cast<std::uintptr_t>(s) - reinterpret_cast<std::uintptr_t>(blocks_[b].at);
    if (d % kSlotBytes != 0 || d >= blocks_[b].bytes) return kNoNumber;
    return static_cast<std::uint32_t>(b << kSlotBits | d / kSlotBytes);
  }
  Symbol* SymbolAt(std::uint32_t n) const {
    return reinterpret_cast<Symbol*>(blocks_[n >> kSlotBits].at + (n & kSlotMask) * kSlotBytes);
  }

 private:
  // A number is a block of either kind, in the order made, with the place in it by slots of a
  // symbol's size above kSlotBits: one lookup maps it back, whatever the kind.
  static constexpr std::size_t kSlotBytes = sizeof(Symbol);
  static constexpr unsigned kSlotBits = 11;
  static constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
  static_assert(Arena::kBlockBytes / kSlotBytes <= std::size_t{1} << kSlotBits &&
                sizeof(NarrowedSymbol) % kSlotBytes == 0);
  // The blocks a number can name: StoreBlock holds one more.
  static constexpr std::size_t kNumberedBlocks = 0xFFFF;
  struct Block {
    std::byte* at;
    std::size_t bytes;
  };
  // Gives s the number of the block it was made in, entering a block new to blocks_.
  template <class T>
  void noteBlock(Symbol* s, const StableStore<T>& store, std::size_t& seen, std::size_t& last) {
    if (store.Blocks() != seen) {
      blocks_.push_back(
          Block{reinterpret_cast<std::byte*>(store.LastBlock()), store.LastBlockBytes()});
      seen = store.Blocks();
      last = blocks_.size() - 1;
    }
    s->StoreBlock = last < kNumberedBlocks ? static_cast<std::uint16_t>(last + 1) : 0;
  }

  std::vector<Block> blocks_;
  StableStore<Symbol> symbols_;
  StableStore<NarrowedSymbol> narrowed_;
  // The blocks of each store entered in blocks_, and the place there of its last.
  std::size_t symbolBlocks_ = 0, symbolLast_ = 0;
  std::size_t narrowedBlocks_ = 0, narrowedLast_ = 0;
  StableStore<Scope> scopes_;
  Arena names_;
};

// The builtin scope: the 17 primitive type names, their types interned into pool.
Scope* NewBuiltinScope(SymbolStore& store, intern::Pool& pool);
// The C namespace for a target (may be null): the 20 C type names, each a primitive with its
// C name. On 32-bit targets long, size_t, ssize_t, intptr_t and their twins are 32-bit.
Scope* NewCNamespace(SymbolStore& store, intern::Pool& pool, const TargetInfo* target);

}  // namespace osk::transform
