#pragma once
// Scopes and symbols: what name resolution binds every name to, the builtin scope of primitive
// type names and the C namespace of C type names.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "transform/intern/intern.h"

namespace osk::transform {

// The analysis target. The driver sets OS to "wasm", "none" or "linux" and Arch to one of
// "wasm32", "arm32", "arm64", "x86-32", "x86-64", "risc-v-64".
struct TargetInfo {
  std::string OS;
  std::string Arch;
};

// What a symbol names. 0 is no kind; every symbol is made with one of these.
enum SymbolKind : int {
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

struct Symbol {
  std::string Name;
  SymbolKind Kind{};
  ast::Node* Decl = nullptr;  // none for the primitives
  intern::Index Value{};      // known value or type; 0 when none
  intern::Index Type{};       // 0 when not recorded
  // Set only on a narrowed copy entered in an inner scope.
  ast::Expr NarrowSubject;
  ast::Pattern NarrowPattern;
  ast::Stmt NarrowAfter;
  bool NarrowPositive = false;
  bool NarrowElse = false;
};

// Hash and equality that let string-keyed maps be searched with a string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// The symbols of one scope by name, with the part of the std::unordered_map interface that
// scopes use. Most scopes hold a handful of names: they are kept in a list in the order
// entered, found by comparing names, and a scope that grows past a few dozen also gets an
// index by name. No allocation per entry; iteration follows the order entered.
class SymbolMap {
 public:
  using key_type = std::string;
  using mapped_type = Symbol*;
  using value_type = std::pair<const std::string, Symbol*>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  SymbolMap() = default;
  SymbolMap(const SymbolMap& o);
  SymbolMap(SymbolMap&&) noexcept = default;
  SymbolMap& operator=(const SymbolMap& o);
  SymbolMap& operator=(SymbolMap&&) noexcept = default;
  ~SymbolMap() = default;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator find(std::string_view name) { return entries_.begin() + indexOf(name); }
  const_iterator find(std::string_view name) const { return entries_.begin() + indexOf(name); }
  bool contains(std::string_view name) const { return indexOf(name) != entries_.size(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  Symbol* at(std::string_view name) const;

  // Enters sym under name unless the name is taken; the first entry stays.
  std::pair<iterator, bool> try_emplace(std::string_view name, Symbol* sym);
  std::pair<iterator, bool> emplace(std::string_view name, Symbol* sym) {
    return try_emplace(name, sym);
  }
  std::pair<iterator, bool> insert(const value_type& e) { return try_emplace(e.first, e.second); }
  // The symbol entered under name, entering nullptr when there is none.
  Symbol*& operator[](std::string_view name) { return try_emplace(name, nullptr).first->second; }
  void clear();

  // A one-bit summary of a name, and whether a name with that summary may be here: false means
  // it is not, so a lookup through a chain of small scopes skips most of them unsearched.
  static std::uint64_t NameBit(std::string_view name) {
    if (name.empty()) return 1;
    const std::size_t h = name.size() * 0x9E37u ^ static_cast<unsigned char>(name.front()) * 7u ^
                          static_cast<unsigned char>(name.back()) * 0x2D5u ^
                          static_cast<unsigned char>(name[name.size() / 2]) * 0x61u;
    return std::uint64_t{1} << ((h ^ (h >> 6)) & 63);
  }
  bool MayHold(std::uint64_t nameBit) const { return (names_ & nameBit) != 0; }

 private:
  // The place of name in entries_, or entries_.size().
  std::size_t indexOf(std::string_view name) const;

  std::vector<value_type> entries_;
  std::unique_ptr<StringMap<std::uint32_t>> index_;  // name -> place; made once the list is long
  std::uint64_t names_ = 0;                          // NameBit of every name, or-ed
};

// Function declarations by name, with the part of the std::unordered_map interface that scopes
// use. Few scopes hold any: the map is made by the first insertion, so that an empty one costs
// a pointer. Iteration is that of the map.
class MethodTable {
 public:
  using Map = StringMap<std::vector<ast::ValueDecl*>>;
  using key_type = Map::key_type;
  using mapped_type = Map::mapped_type;
  using value_type = Map::value_type;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  MethodTable() = default;
  MethodTable(const MethodTable& o) : map_(o.map_ ? std::make_unique<Map>(*o.map_) : nullptr) {}
  MethodTable(MethodTable&&) noexcept = default;
  MethodTable& operator=(const MethodTable& o) {
    if (this != &o) map_ = o.map_ ? std::make_unique<Map>(*o.map_) : nullptr;
    return *this;
  }
  MethodTable& operator=(MethodTable&&) noexcept = default;
  ~MethodTable() = default;

  bool empty() const { return map_ == nullptr || map_->empty(); }
  std::size_t size() const { return map_ == nullptr ? 0 : map_->size(); }
  iterator begin() { return held().begin(); }
  iterator end() { return held().end(); }
  const_iterator begin() const { return held().begin(); }
  const_iterator end() const { return held().end(); }
  iterator find(std::string_view name) { return held().find(name); }
  const_iterator find(std::string_view name) const { return held().find(name); }
  bool contains(std::string_view name) const { return held().contains(name); }
  std::size_t count(std::string_view name) const { return held().count(name); }
  const mapped_type& at(std::string_view name) const;
  mapped_type& at(std::string_view name);
  mapped_type& operator[](std::string_view name);
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return made().emplace(std::forward<Args>(args)...);
  }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
    return made().try_emplace(std::string(name), std::forward<Args>(args)...);
  }
  void clear() { map_.reset(); }

 private:
  // The map, or one empty map shared by every table that has none (never written).
  Map& held() const { return map_ != nullptr ? *map_ : none(); }
  Map& made() {
    if (map_ == nullptr) map_ = std::make_unique<Map>();
    return *map_;
  }
  static Map& none();

  std::unique_ptr<Map> map_;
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

 private:
  void grow();

  std::vector<T*> blocks_;  // the first one from the heap
  T* next_ = nullptr;
  std::size_t left_ = 0;  // room at next_
};

// Owns symbols and scopes at stable addresses for the life of a compilation.
class SymbolStore {
 public:
  Symbol* NewSymbol(Symbol s);
  // A scope with that parent (or none) and no symbols or methods.
  Scope* NewScope(Scope* parent);

 private:
  StableStore<Symbol> symbols_;
  StableStore<Scope> scopes_;
};

// The builtin scope: the 17 primitive type names, their types interned into pool.
Scope* NewBuiltinScope(SymbolStore& store, intern::Pool& pool);
// The C namespace for a target (may be null): the 20 C type names, each a primitive with its
// C name. On 32-bit targets long, size_t, ssize_t, intptr_t and their twins are 32-bit.
Scope* NewCNamespace(SymbolStore& store, intern::Pool& pool, const TargetInfo* target);

}  // namespace osk::transform
