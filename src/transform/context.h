#pragma once
// The compilation context: the one mutable record of a compilation. Passes never call one
// another; each reads the tables earlier passes left here and writes its own.
//
// Every field of the parts is listed once in context_tables.def, which generates the part
// records below and the clearing of re-analysed entries (ClearEntries). A table keyed by a node
// or a node identity goes there with its key kind, never directly into a record here.
//
// Tables keyed by a node type are keyed by the node object; tables keyed by NodeID survive the
// replacement of a node by one with the same identity. Every table exists from creation on (an
// empty table reads as an absent one). The keyed tables are NodeMap and NodeSet (base/node_map.h):
// no allocation per entry, a value stays at its address until its entry is erased, and
// iteration follows insertion order.
//
// Lighter headers give parts of this one: transform/context_fwd.h the names and small enums,
// transform/context_records.h the records that hang off the context, transform/handles.h the
// bases of what the solver and lowering leave here.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "base/arena.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/node_map.h"
#include "base/run_map.h"
#include "install/install.h"
#include "manifest/manifest.h"
#include "token/token.h"
#include "transform/context_fwd.h"
#include "transform/context_records.h"
#include "transform/diag.h"
#include "transform/handles.h"
#include "transform/intern/intern.h"
#include "transform/intern/layout.h"
#include "transform/layout_oracle.h"
#include "transform/symbols.h"

namespace osk::transform {

namespace detail {
// True for a map or set keyed by a node pointer or by a 64-bit identity: such tables must be
// declared with a keyed form in context_tables.def so that clears reach them.
template <class K>
inline constexpr bool nodeLikeKey =
    std::is_same_v<K, std::uint64_t> ||
    (std::is_pointer_v<K> &&
     std::is_base_of_v<ast::Node, std::remove_cv_t<std::remove_pointer_t<K>>>);
template <class T>
struct keyedBy : std::false_type {};
template <class K, class V, class H, class E, class A>
struct keyedBy<std::unordered_map<K, V, H, E, A>> : std::bool_constant<nodeLikeKey<K>> {};
template <class K, class H, class E, class A>
struct keyedBy<std::unordered_set<K, H, E, A>> : std::bool_constant<nodeLikeKey<K>> {};
template <class K, class V, class C, class A>
struct keyedBy<std::map<K, V, C, A>> : std::bool_constant<nodeLikeKey<K>> {};
template <class K, class V, class I>
struct keyedBy<NodeMap<K, V, I>> : std::true_type {};
template <class K>
struct keyedBy<NodeSet<K>> : std::true_type {};

// The identity of a node, read by the tables of form DENSE_NODE_MAP.
struct NodeIdentity {
  static constexpr unsigned kLocalBits = ast::kLocalBits;
  std::uint64_t operator()(const ast::Node* n) const { return n == nullptr ? 0 : n->NodeID(); }
};
// The same for a table keyed by the identities themselves.
struct IDIdentity {
  static constexpr unsigned kLocalBits = ast::kLocalBits;
  static constexpr bool kIsKey = true;  // a key is its own identity
  std::uint64_t operator()(ast::NodeID id) const { return id; }
};

}  // namespace detail

// The entries of a table by identity that are kept by the node's address instead (a node set
// before it had an identity, a value the table by identity cannot hold), behind a filter of
// the addresses ever kept: most nodes never were, and need no search.
template <class K, class V>
class ByAddress {
 public:
  explicit ByAddress(std::size_t expected) : room_(expected), seen_(expected) {}
  bool MayHold(const K* n) const { return !map_.empty() && seen_.MayHold(addr(n)); }
  std::optional<V> Find(const K* n) const {
    if (!MayHold(n)) return std::nullopt;
    const auto it = map_.find(n);
    return it == map_.end() ? std::nullopt : std::optional<V>(it->second);
  }
  void Put(const K* n, V value) {
    map_.insert_or_assign(n, value);
    seen_.Add(addr(n));
    // A filter past an eighth of what it was made for passes too many nodes it never saw
    // (a large program's unstamped nodes would send a walk's every few dozenth node here).
    if (map_.size() > room_ / 8) grow();
  }
  void Erase(const K* n) {
    if (MayHold(n)) map_.erase(n);
  }
  // Erases the entries of every node of the file whose identity is at most `last` there.
  void EraseUpTo(ast::FileID file, std::uint32_t last) {
    erase_if(map_, [&](const auto& e) {
      const ast::NodeID id = e.first->NodeID();
      return id != 0 && ast::FileOf(id) == file && ast::LocalOf(id) <= last;
    });
  }
  std::size_t size() const { return map_.size(); }
  void clear() { map_.clear(); }

 private:
  static std::uint64_t addr(const K* n) { return reinterpret_cast<std::uintptr_t>(n); }
  [[gnu::noinline]] void grow() {
    room_ *= 4;
    seen_ = IDFilter(room_);
    for (const auto& e : map_) seen_.Add(addr(e.first));
  }
  NodeMap<const K*, V> map_;
  std::size_t room_;  // what seen_ was made for
  IDFilter seen_;
};

// The table of form RUN_NODE_MAP: a map from nodes to a pointer kept as runs by identity
// (base/run_map.h). A node is found by its identity, so two nodes of one identity would share
// an entry (identities are never handed out twice); a node set before it had an identity is
// kept by its address, and is found so after it gets one.
template <class K, class V>
requires std::is_pointer_v<V>
class NodeRunMap {
 public:
  using Key = K;
  void Set(const K* n, V value) {
    // A stamped node never set unstamped: the run map alone, with nothing after it, so that a
    // walk's step stays small.
    if (const ast::NodeID id = n->NodeID(); id != 0 && !unstamped_.MayHold(n)) {
      runs_.Set(id, reinterpret_cast<std::uintptr_t>(value));
      return;
    }
    setRare(n, value);
  }
  // The value of n, or nullopt when n has none.
  std::optional<V> Find(const K* n) const {
    if (n == nullptr) return std::nullopt;
    if (const ast::NodeID id = n->NodeID(); id != 0) {
      if (const std::uint64_t* v = runs_.Find(id)) return reinterpret_cast<V>(*v);
    }
    return unstamped_.Find(n);
  }
  bool contains(const K* n) const { return Find(n).has_value(); }

  void erase(const K* n) {
    if (n->NodeID() != 0) runs_.Erase(n->NodeID());
    unstamped_.Erase(n);
  }
  // Erases the entries of every node of the file whose identity is at most `last` there.
  void EraseUpTo(ast::FileID file, std::uint32_t last) {
    runs_.EraseUpTo(file, last);
    unstamped_.EraseUpTo(file, last);
  }

  std::size_t size() const { return runs_.size() + unstamped_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    runs_.Clear();
    unstamped_.clear();
  }

 private:
  [[gnu::noinline]] void setRare(const K* n, V value) {
    if (const ast::NodeID id = n->NodeID(); id != 0) {
      runs_.Set(id, reinterpret_cast<std::uintptr_t>(value));
      unstamped_.Erase(n);
    } else {
      unstamped_.Put(n, value);
    }
  }

  RunMap runs_{ast::kLocalBits};
  ByAddress<K, V> unstamped_{8192};  // nodes set before they had an identity
};

// What find gives for a table that keeps no pair of node and value: the pair made for the
// lookup, or the end.
template <class V>
class FoundEntry {
 public:
  using Entry = std::pair<const ast::Node*, V>;
  FoundEntry() = default;
  explicit FoundEntry(Entry e) : e_(e) {}
  const Entry* operator->() const { return &e_; }
  const Entry& operator*() const { return e_; }
  friend bool operator==(const FoundEntry& a, const FoundEntry& b) {
    return a.e_.first == b.e_.first;
  }

 private:
  Entry e_{};
};

// The table ScopeAt: the scope in force at a field access or a computed name. The walk notes
// the scope at every node it meets in CastScopeAt, so that is read here; only the accesses
// through the C namespace, which have none, are kept, in a set beside it. find, at and
// contains are those of the node map it stands for.
class FieldScopes {
 public:
  using Found = FoundEntry<Scope*>;
  FieldScopes(const NodeRunMap<ast::Node, Scope*>& scopes, const NodeSet<ast::FieldExpr*>& cFields)
      : scopes_(scopes), cFields_(cFields) {}
  // It reads the tables of its own record.
  FieldScopes(const FieldScopes&) = delete;
  FieldScopes& operator=(const FieldScopes&) = delete;

  Found find(const ast::Node* n) const;
  Found end() const { return {}; }
  bool contains(const ast::Node* n) const { return find(n) != end(); }
  Scope* at(const ast::Node* n) const;

 private:
  const NodeRunMap<ast::Node, Scope*>& scopes_;
  const NodeSet<ast::FieldExpr*>& cFields_;
};

// The table of form SYMBOL_NODE_MAP: a map from nodes to symbols that keeps a symbol of the
// context's store as its 4-byte number, in a RankMap by the node's identity, where a node map
// would take a key, a pointer and an index cell per entry. Like NodeRunMap, two nodes of one
// identity would share an entry; a node without an identity, or a symbol made elsewhere, is
// kept by the node's address, and is found so after the node gets an identity. find, at,
// contains and operator[] are those of the node map it stands for.
class NodeSymbolMap {
 public:
  using Key = ast::Node;
  using Found = FoundEntry<Symbol*>;
  using Entry = Found::Entry;
  // An entry to assign through operator[].
  class Ref {
   public:
    Ref& operator=(Symbol* s) {
      m_.Set(n_, s);
      return *this;
    }
    operator Symbol*() const { return m_.Find(n_).value_or(nullptr); }

   private:
    friend class NodeSymbolMap;
    Ref(NodeSymbolMap& m, const ast::Node* n) : m_(m), n_(n) {}
    NodeSymbolMap& m_;
    const ast::Node* n_;
  };

  // The store whose symbols are kept as numbers; without one every entry is kept by address.
  void UseStore(const SymbolStore* store) { store_ = store; }

  void Set(const ast::Node* n, Symbol* s) {
    const std::uint32_t v = encode(s);
    if (const ast::NodeID id = n->NodeID(); id != 0 && v != 0 && !byNode_.MayHold(n)) {
      ranks_.Set(id, v);
      return;
    }
    setRare(n, s, v);
  }
  // The symbol of n (which may be nullptr), or nullopt when n has none.
  std::optional<Symbol*> Find(const ast::Node* n) const {
    if (n == nullptr) return std::nullopt;
    if (const ast::NodeID id = n->NodeID(); id != 0) {
      if (const std::uint32_t v = ranks_.Find(id); v != 0) return decode(v);
    }
    return byNode_.Find(n);
  }

  Found find(const ast::Node* n) const {
    // Find's common step alone, so that the readers' lookups stay small.
    if (n == nullptr) return {};
    if (const ast::NodeID id = n->NodeID(); id != 0) {
      if (const std::uint32_t v = ranks_.Find(id); v != 0) return Found(Entry{n, decode(v)});
    }
    return byNode_.MayHold(n) ? findByNode(n) : Found();
  }
  Found end() const { return {}; }
  bool contains(const ast::Node* n) const { return Find(n).has_value(); }
  std::size_t count(const ast::Node* n) const { return contains(n) ? 1 : 0; }
  Symbol* at(const ast::Node* n) const;
  Ref operator[](const ast::Node* n) { return Ref(*this, n); }

  void erase(const ast::Node* n);
  // Erases the entries of every node of the file whose identity is at most `last` there.
  void EraseUpTo(ast::FileID file, std::uint32_t last);

  std::size_t size() const { return ranks_.size() + byNode_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    ranks_.Clear();
    byNode_.clear();
  }

 private:
  // 0 for a symbol kept by address, 1 for none, the store's number + 2 for its own.
  std::uint32_t encode(const Symbol* s) const {
    if (s == nullptr) return 1;
    if (store_ == nullptr) return 0;
    const std::uint32_t n = store_->NumberOf(s);
    return n < SymbolStore::kNoNumber - 1 ? n + 2 : 0;
  }
  Symbol* decode(std::uint32_t v) const { return v == 1 ? nullptr : store_->SymbolAt(v - 2); }
  [[gnu::noinline]] void setRare(const ast::Node* n, Symbol* s, std::uint32_t v);
  [[gnu::noinline]] Found findByNode(const ast::Node* n) const;

  const SymbolStore* store_ = nullptr;
  RankMap ranks_{ast::kLocalBits};
  ByAddress<ast::Node, Symbol*> byNode_{1024};
};

namespace detail {
// The clearing policies of context_tables.def, with the forms each one fits.
namespace clean {
struct Entries {
  static constexpr bool field = false, node = true, id = true, inst = true, fileID = false;
};
struct Reset {
  static constexpr bool field = true, node = true, id = true, inst = false, fileID = false;
};
struct Answers {
  static constexpr bool field = false, node = true, id = true, inst = false, fileID = false;
};
struct Reached {
  static constexpr bool field = false, node = true, id = true, inst = false, fileID = false;
};
struct Grows {
  static constexpr bool field = false, node = true, id = true, inst = false, fileID = false;
};
struct Registration {
  static constexpr bool field = true, node = true, id = false, inst = false, fileID = true;
};
struct NodeValues {
  static constexpr bool field = true, node = false, id = false, inst = false, fileID = false;
};
struct Plain {
  static constexpr bool field = true, node = false, id = false, inst = false, fileID = false;
};
}  // namespace clean
}  // namespace detail

#define OSK_NOT_NODE_KEYED(...)                                         \
  static_assert(!::osk::transform::detail::keyedBy<__VA_ARGS__>::value, \
                "a node- or NodeID-keyed table needs a keyed form in context_tables.def");
#define OSK_POLICY_FITS(Policy, form)                          \
  static_assert(::osk::transform::detail::clean::Policy::form, \
                "context_tables.def: clearing policy " #Policy " does not fit this form");

// The records SymbolTable, Inputs, NameResolution, Types, LoweringPlan, Overlays,
// InstanceFields and ContextFields, generated from the list.
#define PART(Name) struct Name {
// clang-format off
#define END_PART };
// clang-format on
#define FIELD(Name, Policy, ...) \
  __VA_ARGS__ Name{};            \
  OSK_NOT_NODE_KEYED(__VA_ARGS__) OSK_POLICY_FITS(Policy, field)
#define NESTED(Name, Part) ::osk::transform::Part Name{};
#define NODE_MAP(Name, Key, Policy, ...)              \
  ::osk::NodeMap<::osk::ast::Key*, __VA_ARGS__> Name; \
  OSK_POLICY_FITS(Policy, node)
#define DENSE_NODE_MAP(Name, Key, Policy, ...)                                                \
  ::osk::NodeMap<::osk::ast::Key*, __VA_ARGS__, ::osk::transform::detail::NodeIdentity> Name; \
  OSK_POLICY_FITS(Policy, node)
#define RUN_NODE_MAP(Name, Key, Policy, ...)                       \
  ::osk::transform::NodeRunMap<::osk::ast::Key, __VA_ARGS__> Name; \
  OSK_POLICY_FITS(Policy, node)
#define SYMBOL_NODE_MAP(Name, Policy)   \
  ::osk::transform::NodeSymbolMap Name; \
  OSK_POLICY_FITS(Policy, node)
#define NODE_SET(Name, Key, Policy)      \
  ::osk::NodeSet<::osk::ast::Key*> Name; \
  OSK_POLICY_FITS(Policy, node)
#define VIEW(Name, Type, ...) Type Name{__VA_ARGS__};
#define ID_MAP(Name, Policy, ...)                       \
  ::osk::NodeMap<::osk::ast::NodeID, __VA_ARGS__> Name; \
  OSK_POLICY_FITS(Policy, id)
#define DENSE_ID_MAP(Name, Policy, ...)                                                       \
  ::osk::NodeMap<::osk::ast::NodeID, __VA_ARGS__, ::osk::transform::detail::IDIdentity> Name; \
  OSK_POLICY_FITS(Policy, id)
#define ID_SET(Name, Policy)               \
  ::osk::NodeSet<::osk::ast::NodeID> Name; \
  OSK_POLICY_FITS(Policy, id)
#define INST_MAP(Name, Policy, ...)                               \
  std::unordered_map<::osk::transform::MonomorphKey, __VA_ARGS__, \
                     ::osk::transform::MonomorphKeyHash>          \
      Name;                                                       \
  OSK_POLICY_FITS(Policy, inst)
#define INST_SET(Name, Policy)                                                                 \
  std::unordered_set<::osk::transform::MonomorphKey, ::osk::transform::MonomorphKeyHash> Name; \
  OSK_POLICY_FITS(Policy, inst)
#define FILEID_MAP(Name, Policy, ...)                       \
  std::unordered_map<::osk::ast::FileID, __VA_ARGS__> Name; \
  OSK_POLICY_FITS(Policy, fileID)
#include "transform/context_tables.def"
#undef OSK_NOT_NODE_KEYED
#undef OSK_POLICY_FITS

// One instance of a generic function for one binding of its compile-time parameters, with its
// own per-node results (consulted before the context's).
struct MonomorphInstance : InstanceFields, Overlays {};

// What a clear drops from the tables of policy Entries.
struct ClearSet {
  std::unordered_set<const ast::Node*> Nodes;  // entries keyed by these node objects
  std::unordered_set<ast::NodeID> IDs;         // entries keyed by these identities
  // Trees that a reload replaced: entries keyed by any of their nodes, or by any identity their
  // file handed out before the new tree was registered. A reloaded file keeps its file ID, but
  // identities are never reused within a file, so the new tree's entries stay.
  std::vector<ast::File*> OldTrees;
  // Nodes whose solver questions are asked again: tables of policy Answers lose their entries.
  std::unordered_set<ast::NodeID> Answered;
  // The files the solver pass analyses again: tables of policy Reached lose the entries of their
  // nodes (and of unstamped ones). None: every file, and those tables are emptied whole.
  std::optional<std::unordered_set<ast::FileID>> Files;
};

struct Context : Inputs, NameResolution, Types, LoweringPlan, Overlays, ContextFields {
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Stores with stable addresses, owned for the life of the context.

  // The bytes the context holds in what only ever grows while it lives: syntax trees (loaded,
  // replaced and synthesized), source texts (replaced ones kept), diagnostic records, instances
  // and witnesses. Tables, symbols and interned records grow with the nodes they are about.
  std::size_t BytesHeld() const;

  // The arenas of the syntax trees loaded into the context.
  void AdoptArena(std::unique_ptr<Arena> arena);
  // The arena for nodes that passes synthesize.
  Arena& SynthArena() { return synth_; }
  // The arena for the file nodes and declaration lists of the trees an update puts together.
  Arena& SpineArena() { return spines_; }
  // Pages of their own for a declaration an update puts in (a reconcile's copy of an edited
  // one), so that they can go back to the system once a later update replaces it.
  Arena& NewDeclPages(std::size_t capacity);
  // The declaration is in the pages last made.
  void SealDeclPages();
  // `decl` was replaced: the pages that hold its nodes go once no tree of the program reaches
  // into them.
  void RetireDecl(ast::Node* decl);
  // The bytes of replaced declarations whose pages have not gone yet.
  std::size_t RetiredDeclBytes() const;
  // Releases the pages of the replaced declarations that no tree of the program reaches into
  // (the elaborator shares nodes between declarations); gives the bytes released.
  std::size_t ReleaseRetiredDecls();
  SymbolStore& Store() { return store_; }
  Symbol* NewSymbol(Symbol s) { return store_.NewSymbol(std::move(s)); }
  Scope* NewScope(Scope* parent) { return store_.NewScope(parent); }
  // A new, empty instance owned by the context (not filed in Monomorphs).
  MonomorphInstance* NewInstance();
  Witness* NewWitness(Witness w);

  // Closures.

  // The arrow's entry in Closures, made with Arrow set when it has none.
  ClosureInfo& RecordClosure(ast::ArrowExpr* arrow);
  // Sets the owner of the arrow's entry when it has one and no owner yet.
  void SetClosureOwner(ast::ArrowExpr* arrow, ast::Decl owner);
  ClosureInfo* Closure(ast::ArrowExpr* arrow);

  // Files a WitnessInterface witness in WitnessTables (replacing one with an equal key); any
  // other witness is not filed there.
  void FileInterfaceWitness(Witness* w);

  // Files, node identity and reporting.

  // Registers file under the ID of its key path. A different path already registered under
  // that ID is a collision error and nothing changes. Registering a path again keeps the
  // generator of that file ID, so identities are never handed out twice.
  std::expected<void, Error> RegisterFileID(ast::File* file, std::string_view path);
  // The file's generator, registering the file (under its key path or an "unregistered:N"
  // name) when it has none. A collision here throws FatalError.
  ast::IDGen& fileGenFor(ast::File* file);
  // Stamps every unstamped node of every file of Files.
  void EnsureNodeIDs();
  // Stamps a synthesized subtree with the generator of the anchor's file (the context's own
  // when that file is not registered). An unstamped anchor throws FatalError.
  void AssignIDsAnchored(ast::Node* root, const ast::Node* anchor);
  // The next identity of the current file (of file ID 0 when there is no current file).
  ast::NodeID NextID();
  // Records a diagnostic, giving it the current file when it names none. The record stays at
  // its address for the life of the context, also when it is dropped from Diagnostics.
  void Diag(std::unique_ptr<Diagnostic> d);
  template <class D>
  requires std::is_base_of_v<Diagnostic, D>
  void Diag(D d) { Diag(std::unique_ptr<Diagnostic>(std::make_unique<D>(std::move(d)))); }
  // Records a diagnostic on behalf of the file of a node.
  void DiagAt(const ast::Node* node, std::unique_ptr<Diagnostic> d);
  template <class D>
  requires std::is_base_of_v<Diagnostic, D>
  void DiagAt(const ast::Node* node, D d) {
    DiagAt(node, std::unique_ptr<Diagnostic>(std::make_unique<D>(std::move(d))));
  }
  // Runs work with the current file set to file; the previous one is put back afterwards, also
  // when work throws.
  void WithFile(ast::File* file, const std::function<void()>& work);
  ast::File* CurrentFile() const { return curFile; }
  // The registered file of a stamped node, or nullptr.
  ast::File* FileOfNode(const ast::Node* node) const;

  // Error queries. The table is cached until the program's error declarations may have changed:
  // it is built again when Files, or a file's declaration list, is replaced or resized, and
  // after a clear. Checking that costs a comparison per file, never a walk of the program.

  const transform::ErrorTable& ErrorTable();
  bool IsConcreteErrorType(intern::Index t) const;
  bool IsOpenError(intern::Index t) const;
  bool IsErrorish(intern::Index t) const;
  // The tag of a member of a named error declaration; with an empty member name, the base of a
  // single-form declaration. nullopt when not found.
  std::optional<std::int64_t> ErrorMemberTag(std::string_view declName,
                                             std::string_view memberName);
  // The tag of the first member of a concrete error type.
  std::optional<std::int64_t> ErrorBase(intern::Index t);

 private:
  std::deque<std::unique_ptr<Arena>> arenas_;
  Arena synth_;
  Arena spines_;
  std::vector<std::unique_ptr<PagedArena>> declPages_;  // in the order made
  std::map<const std::byte*, PagedArena*> livePages_;   // by address, not replaced yet
  std::vector<PagedArena*> retired_;                    // replaced, not released yet
  // The replaced declarations of the loaded trees, not released yet: the pages inside the stretch
  // of their arena their nodes were parsed into.
  struct RetiredStretch {
    Arena* arena;
    const std::byte* from;
    const std::byte* to;
  };
  std::vector<RetiredStretch> retiredStretches_;
  SymbolStore store_;
  std::deque<MonomorphInstance> instances_;
  std::vector<std::unique_ptr<Diagnostic>> diags_;  // every record ever given to Diag
  // One allocation each: a clear frees the records no table names any more.
  std::vector<std::unique_ptr<Witness>> witnesses_;
  // One generator per file ID: a file registered again keeps counting where it stopped.
  std::unordered_map<ast::FileID, ast::IDGen> gens_;
  // For each tree whose file was registered again with another tree: the last identity (local
  // counter) its file had handed out by then.
  std::unordered_map<const ast::File*, std::uint32_t> replacedAt_;

  friend void ClearEntries(Context& ctx, const ClearSet& set);
};

// A context for one compilation of `entry` over the project file tree. Files holds the entry
// alone; the entry is not registered here. Target is "wasm"/"wasm32". Shared: a compiled
// program's result keeps it while an incremental update changes it in place.
std::shared_ptr<Context> NewContext(ast::File* entry, std::shared_ptr<const FS> fsys,
                                    std::unique_ptr<Arena> entryArena = nullptr);

// Sizes: the installed oracle's answer, else the default rules for the target's word size.
// Without a context the size is 0 and the alignment 1.
std::uint32_t ValueSize(const Context* ctx, intern::Index t);
std::uint32_t ValueAlign(const Context* ctx, intern::Index t);
// ValueSize, or why the type has no size (opaque, self-containing, unsized array, too large).
std::expected<std::uint32_t, Error> CheckedValueSize(const Context* ctx, intern::Index t);
// The default word layout of the context's target: Layout64 for the 64-bit architectures,
// Layout32 for any other and without a context.
intern::Layout targetLayout(const Context* ctx);

// A symbol table with its four maps empty.
inline SymbolTable NewSymbolTable() { return {}; }

// The ID of a key path: its 64-bit FNV-1a hash shifted right by 24 bits.
ast::FileID fileIDFromPath(std::string_view path);

// The one clearing of the context before changed code is analysed again: applies the policy
// that context_tables.def gives every table, to the context and to every instance. Tables of
// policy Entries lose the entries of the set; tables of policy Reset are emptied whole (also
// when the set is empty); every other table is left as it is.
void ClearEntries(Context& ctx, const ClearSet& set);

}  // namespace osk::transform
