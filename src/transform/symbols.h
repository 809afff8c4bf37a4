#pragma once
// Scopes and symbols: what name resolution binds every name to, the builtin scope of primitive
// type names and the C namespace of C type names.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

class Scope {
 public:
  Scope* Parent = nullptr;
  SymbolMap Symbols;
  // Function declarations by name, in the order added, without repeats.
  StringMap<std::vector<ast::ValueDecl*>> Methods;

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

// Owns symbols and scopes at stable addresses for the life of a compilation.
class SymbolStore {
 public:
  Symbol* NewSymbol(Symbol s);
  // A scope with that parent (or none) and no symbols or methods.
  Scope* NewScope(Scope* parent);

 private:
  std::deque<Symbol> symbols_;
  std::deque<Scope> scopes_;
};

// The builtin scope: the 17 primitive type names, their types interned into pool.
Scope* NewBuiltinScope(SymbolStore& store, intern::Pool& pool);
// The C namespace for a target (may be null): the 20 C type names, each a primitive with its
// C name. On 32-bit targets long, size_t, ssize_t, intptr_t and their twins are 32-bit.
Scope* NewCNamespace(SymbolStore& store, intern::Pool& pool, const TargetInfo* target);

}  // namespace osk::transform
