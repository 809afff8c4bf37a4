#pragma once
// The indexes behind method and overload dispatch, and the computation of an overload set.
// Not part of the package's interface.
//
// The lookups of method and free-function candidates scan every top-level declaration or every
// scope of the program; a computation runs them again on each resume. The indexes hold, once
// per analyzer, what those scans find, in the order the scans visit it: `Files` order, then
// declaration order; for the program-wide sweep over scopes, `Files` order, then the position
// of the scope's node in its file (the order name resolution creates them), then the method
// scopes in `Files` order. The lookups still record their declaration-set reads.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"

namespace osk::solver {

// A method declaration's arrow: a value declaration whose value is an arrow with a typed
// receiver; nullptr for anything else.
ast::ArrowExpr* methodArrow(const ast::ValueDecl* d);

// A candidate list: arrows in the order offered, each once.
class CandidateList {
 public:
  void Add(ast::ArrowExpr* a) {
    if (taken_.insert(a).second) out_.push_back(a);
  }
  bool Has(ast::ArrowExpr* a) const { return taken_.contains(a); }
  // Adds, in list order, each declaration that is a method of that name whose receiver the call
  // kind admits, whose receiver pattern name is the source name and whose arity fits.
  void Offer(std::span<ast::ValueDecl* const> decls, std::string_view name, std::string_view source,
             std::int64_t argc, CallKind kind);
  std::vector<ast::ArrowExpr*> Take() && { return std::move(out_); }

 private:
  std::vector<ast::ArrowExpr*> out_;
  std::unordered_set<ast::ArrowExpr*> taken_;  // guards duplicates; never decides the order
};

// The free functions of one name and argument count in one environment, split for overload
// selection. Positions are those of freeFnList.
struct OverloadIndex {
  // Candidates without known parameters, with as many parameters as arguments, every one typed
  // and resolved: by their parameter types. An argument list equal to a key matches those
  // candidates exactly, and no other candidate of this kind.
  std::map<std::vector<Index>, std::vector<std::uint32_t>> simple;
  // Every other candidate that may take the call, in order: selection checks them one by one.
  std::vector<std::uint32_t> other;
};

// What decides the method candidates of a call site: the first scope of the site's lexical
// chain that declares methods or is its file's method scope (the scopes inside it offer
// nothing), that method scope, the subject's flavour, and the question's receiver, name,
// argument count and kind.
struct SiteMethodsKey {
  const transform::Scope* anchor = nullptr;
  const transform::Scope* methodScope = nullptr;
  transform::Symbol* flavor = nullptr;
  bool field = false;  // a field callee: the flavour's methods are offered
  Index recv{};
  std::int64_t argc = 0;
  CallKind kind{};
  std::string_view name;
};
struct SiteMethodsEntry {
  SiteMethodsKey key;  // name views `name` below
  std::string name;
  std::vector<ast::ArrowExpr*> cands;
};
struct SiteMethodsHash {
  std::size_t operator()(const SiteMethodsKey& k) const {
    std::size_t h = std::hash<std::string_view>{}(k.name);
    const auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull; };
    mix(reinterpret_cast<std::uintptr_t>(k.anchor));
    mix(reinterpret_cast<std::uintptr_t>(k.methodScope));
    mix(reinterpret_cast<std::uintptr_t>(k.flavor));
    mix(static_cast<std::uint64_t>(k.recv) << 8 | static_cast<std::uint64_t>(k.field) << 4 |
        static_cast<std::uint64_t>(k.kind));
    mix(static_cast<std::uint64_t>(k.argc));
    return h ^ (h >> 29);
  }
};
inline bool operator==(const SiteMethodsKey& a, const SiteMethodsKey& b) {
  return a.anchor == b.anchor && a.methodScope == b.methodScope && a.flavor == b.flavor &&
         a.field == b.field && a.recv == b.recv && a.argc == b.argc && a.kind == b.kind &&
         a.name == b.name;
}

// Declarations grouped by name, or by name and receiver pattern name, each group in the order
// added: a few flat arrays sized by what is added, no node per name. Built with Add, then Seal;
// read only after.
class DeclGroups {
 public:
  explicit DeclGroups(bool byPattern) : byPattern_(byPattern) {}
  // `pattern` is the receiver pattern name of d's arrow, when grouped by it.
  void Add(std::string_view name, std::string_view pattern, ast::ValueDecl* d);
  void Seal();
  std::span<ast::ValueDecl* const> Find(std::string_view name, std::string_view pattern = {}) const;
  // Calls f(name, declarations) for every group.
  template <class F>
  void ForEach(F&& f) const {
    for (const Group& g : groups_) f(g.name, std::span(decls_).subspan(g.begin, g.count));
  }

 private:
  struct Group {
    std::string_view name;
    ast::ValueDecl* first;  // its receiver pattern is the group's
    std::size_t hash;
    std::uint32_t begin = 0, count = 0;
  };
  std::size_t hashOf(std::string_view name, std::string_view pattern) const;
  bool holds(const Group& g, std::string_view name, std::string_view pattern) const;
  void grow();

  bool byPattern_;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> slots_;    // group + 1 by hash, open addressing; 0 is empty
  std::vector<ast::ValueDecl*> decls_;  // by group after Seal
  std::vector<std::uint32_t> groupOf_;  // the group of each decls_ entry until Seal
};

struct Analyzer::LookupIndex {
  template <class V>
  using ByName = transform::StringMap<V>;

  // Free functions (top-level DeclType declarations of an arrow without receiver) by name.
  DeclGroups freeFns{false};
  // freeFnList by name '\0' argument count, made on first use.
  ByName<std::vector<ast::ArrowExpr*>> freeFnsByArity;
  // Top-level DeclType methods (an arrow with a typed receiver) with a receiver pattern name, by
  // method name and that name.
  DeclGroups namedMethods{true};
  // Top-level declarations of an interface literal by name: the first is the interface.
  DeclGroups interfaces{false};
  // The program-wide sweep (every scope's methods, then every method scope's), by method name
  // and receiver pattern name; each declaration once, at its first place.
  DeclGroups sweep{true};
  bool swept = false;  // sweep is made on first use (sweepScopes)
  // collectMethodCandidates's answers: a program calls the same methods from many sites.
  // Entries never move; each key's name views its entry's own copy.
  std::unordered_map<SiteMethodsKey, std::unique_ptr<SiteMethodsEntry>, SiteMethodsHash>
      siteMethods;
  // The top-level DeclType methods whose receiver pattern names an interface of `interfaces`,
  // by method name, in declaration order: the only ones interfaceMethodCandidates can offer.
  struct InterfaceMethod {
    ast::ArrowExpr* arrow;
    std::string pattern;  // the interface's name
    const ast::InterfaceExpr* iface;
  };
  ByName<std::vector<InterfaceMethod>> interfaceMethods;
  // Overload selection's split of freeFnList, by name '\0' argc '\0' env, made once the
  // overload set of the name is resolved in that environment.
  ByName<OverloadIndex> overloads;

  // A filter of the names freeFns holds twice or more, a bit per OverloadedBit: most names are
  // told apart from them without being hashed.
  std::array<std::uint64_t, 4> overloadedBits{};
  static std::size_t OverloadedBit(std::string_view name) {
    if (name.empty()) return 0;
    return (name.size() * 31 + static_cast<unsigned char>(name.front()) * 7 +
            static_cast<unsigned char>(name.back())) &
           255;
  }
  bool MayBeOverloaded(std::string_view name) const {
    const std::size_t b = OverloadedBit(name);
    return (overloadedBits[b / 64] >> (b % 64) & 1) != 0;
  }
};

// The computation of a KindOverloads key.
class OverloadSetTask final : public sched::Comp {
 public:
  OverloadSetTask(ast::ValueDecl* first, EnvID env) : first_(first), env_(env) {}
  sched::Key Key() const override {
    return solver::Key{KindOverloads, first_->NodeID(), {}, env_}.Sched();
  }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).solveOverloadSet(first_, env_); }

 private:
  ast::ValueDecl* first_;
  EnvID env_;
};

}  // namespace osk::solver
