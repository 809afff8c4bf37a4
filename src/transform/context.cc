/*
 * Implements the state that compiler passes share, and the upkeep that lets one context outlive a
 * change of its source files. Each path gets a file ID and an identity generator; nodes stamped by
 * it can be traced back to their file, which diagnostics use and which lets ClearEntries drop
 * table entries by identity as well as by address. Memory of replaced declarations goes through
 * two stages: RetireDecl notes it, and ReleaseRetiredDecls gives it back once no node reachable
 * from Files lies in it. Clearing reads the nodes that tables name, so it has to come before that
 * release. A new tree of a known path must be registered before it is stamped, because
 * registration notes where the old tree's identities end.
 */
#include "transform/context.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "base/check.h"
#include "base/format.h"

namespace osk::transform {

namespace {

// The result depends on the order in which values are folded in, so mixing a then b differs in
// general from b then a. Zero folded into zero stays zero.
std::size_t mix(std::size_t h, std::uint64_t v) {
  // 64-bit multiply-xorshift combine.
  std::uint64_t x = (static_cast<std::uint64_t>(h) ^ v) * 0x9E3779B97F4A7C15ull;
  // Multiplication carries differences only towards the high bits; the shift brings them back down
  // to the low bits, which a hash table may pick its bucket by.
  x ^= x >> 29;
  return static_cast<std::size_t>(x);
}

// Hashes a pointer by identity. Addresses change from run to run, so the order of a table hashed
// this way must not reach any output.
std::uint64_t addr(const void* p) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}
std::uint64_t raw(intern::Index i) { return static_cast<std::uint32_t>(i); }
std::uint64_t raw(intern::SeqIndex i) { return static_cast<std::uint32_t>(i); }

}  // namespace

// Hands out the slot's address so that the caller can fill it as well as read it. Names are
// matched exactly, case included.
ast::ValueDecl** WellKnownDecls::Ref(std::string_view name) {
  if (name == "Optional") return &Optional;
  if (name == "Result") return &Result;
  if (name == "Array") return &Array;
  if (name == "Range") return &Range;
  if (name == "Writer") return &Writer;
  if (name == "Template") return &Template;
  return nullptr;
}

bool ClosureInfo::AddCapture(std::string_view name, Symbol* sym, token::Span span) {
  // Captures are told apart by name alone: the first one recorded keeps its symbol and span, and a
  // repeat returns false without changing it. The linear search keeps Captures in the order of
  // first use.
  for (const auto& c : Captures) {
    if (c.Name == name) return false;
  }
  transform::Capture c;
  c.Name = std::string(name);
  c.Decl = sym != nullptr ? sym->Decl : nullptr;
  c.Sym = sym;
  c.Span = span;
  Captures.push_back(std::move(c));
  return true;
}

// Covers the subject and every field of each slot, in slot order. A field mixed in here must also
// take part in the key's equality, or two equal keys could hash differently and miss each other.
std::size_t WitnessTableKeyHash::operator()(const WitnessTableKey& k) const {
  std::size_t h = mix(0, raw(k.Subject));
  for (const auto& s : k.Slots) {
    h = mix(h, s.Kind);
    h = mix(h, addr(s.Decl));
    h = mix(h, raw(s.Recv));
    h = mix(h, raw(s.Args));
    h = mix(h, raw(s.Type));
  }
  return h;
}

std::size_t MonomorphKeyHash::operator()(const MonomorphKey& k) const {
  return mix(mix(mix(0, addr(k.Decl)), raw(k.Recv)), raw(k.Args));
}

// Builds a key from formatted types and node identities, so no address enters it. A slot whose
// declaration has NodeID 12, with receiver R and arguments A and B, adds "12/R/A,B;"; a value slot
// of type T adds "v:T/;". A missing declaration counts as 0.
WitnessKey Witness::Key(const intern::Pool& pool) const {
  WitnessKey key;
  key.Subject = intern::Format(pool, Subject);
  for (const auto& s : Slots) {
    if (s.Kind == WitnessSlotValue) {
      key.Slots += "v:";
      key.Slots += intern::Format(pool, s.Type);
      key.Slots += "/;";
      continue;
    }
    key.Slots += std::to_string(s.Decl != nullptr ? s.Decl->NodeID() : 0);
    key.Slots += '/';
    key.Slots += intern::Format(pool, s.Recv);
    key.Slots += '/';
    bool first = true;
    for (intern::Index a : pool.SeqGet(s.Args)) {
      if (!first) key.Slots += ",";
      first = false;
      key.Slots += intern::Format(pool, a);
    }
    key.Slots += ";";
  }
  return key;
}

// The cheap counterpart of Key: it copies pool indices and declaration addresses without
// formatting anything, so such keys can be compared only within one context and its pool.
WitnessTableKey Witness::TableKey() const {
  WitnessTableKey key;
  key.Subject = Subject;
  key.Slots.reserve(Slots.size());
  for (const auto& s : Slots) key.Slots.push_back({s.Kind, s.Decl, s.Recv, s.Args, s.Type});
  return key;
}

Context::Context() { Symbols.Of.UseStore(&store_); }
Context::~Context() = default;

// Gives an estimate, not an exact count: diagnostics are charged a flat size, and instances and
// witnesses only their records. For the arenas, the released bytes are capped at the used ones
// before the unsigned subtraction; with 100 used and 128 released the arena counts 0 instead of
// wrapping round.
std::size_t Context::BytesHeld() const {
  // A diagnostic record with its strings and notes, about.
  constexpr std::size_t kDiagBytes = 256;
  std::size_t n = synth_.BytesUsed();
  // Pages given back hold nothing any more.
  for (const auto& a : arenas_) n += a->BytesUsed() - std::min(a->BytesUsed(), a->BytesReleased());
  n += spines_.BytesUsed();
  for (const auto& d : declPages_) n += d->BytesUsed();
  for (const auto& [file, text] : Sources) n += text.str().size();
  n += diags_.size() * kDiagBytes;
  n += instances_.size() * sizeof(MonomorphInstance);
  n += witnesses_.size() * sizeof(Witness);
  return n;
}

// Takes ownership; a null arena is ignored. RetireDecl searches just the arenas adopted here for
// the blocks of a loaded tree.
void Context::AdoptArena(std::unique_ptr<Arena> arena) {
  if (arena != nullptr) arenas_.push_back(std::move(arena));
}

// The new pages become the last of declPages_, and SealDeclPages seals only the last. Each batch
// must therefore be sealed before the next one is begun.
Arena& Context::NewDeclPages(std::size_t capacity) {
  return declPages_.emplace_back(std::make_unique<PagedArena>(capacity))->Nodes();
}

void Context::SealDeclPages() {
  if (declPages_.empty()) return;
  PagedArena* pages = declPages_.back().get();
  pages->Seal();
  // Keyed by first address, so that RetireDecl can find the pages around a node by an ordered
  // search. Pages not yet sealed are not found there.
  livePages_[pages->Begin()] = pages;
}

// Frees nothing; it notes the memory the declaration occupies for a later ReleaseRetiredDecls.
// Declarations copied into pages of their own are noted by whole pages, others by address
// stretches within the arenas of the loaded trees.
void Context::RetireDecl(ast::Node* decl) {
  if (decl == nullptr) return;
  // The elaborator may have put a node of its own in the declaration's place.
  bool paged = false;
  ast::EachNode(decl, [&](ast::Node* n) {
    const auto* at = reinterpret_cast<const std::byte*>(n);
    // Looks for the last pages that begin at or before the node. With pages beginning at 100 and
    // 300 and a node at 150, upper_bound gives 300 and the step back gives 100; the test against
    // End then rejects a node that lies in the gap behind them.
    auto it = livePages_.upper_bound(at);
    if (it == livePages_.begin()) return;
    --it;
    if (at >= it->second->End()) return;
    paged = true;
    retired_.push_back(it->second);
    // Taking the pages out of the live map means that further nodes in them no longer match, so
    // each batch enters retired_ once.
    livePages_.erase(it);
  });
  if (paged) return;
  // A declaration of a loaded tree: the parser made its nodes one after another, so within a
  // block of the tree's arena the stretch from the first to the last of those written inside its
  // text holds its own alone. Nodes written elsewhere (a callee's default argument the
  // elaborator shares) or made by a pass (in another arena) are left out.
  const token::Span own = decl->NodeSpan();
  std::map<const std::byte*, RetiredStretch> stretches;  // by block
  Arena* arena = nullptr;
  std::pair<const std::byte*, const std::byte*> block{};
  ast::EachNode(decl, [&](ast::Node* n) {
    const ast::Span32& s = n->Span;
    // A span of {0, 0} means no span and says nothing about where the node was written, so such a
    // node must not widen a stretch.
    if ((s.Start == 0 && s.End == 0) || s.Start < own.Start || s.End > own.End) return;
    const auto* at = reinterpret_cast<const std::byte*>(n);
    // The block found last is kept, since neighbouring nodes tend to share one; the arenas are
    // searched again just when a node falls outside it. A node in none of them is skipped.
    if (arena == nullptr || at < block.first || at >= block.second) {
      arena = nullptr;
      for (const auto& a : arenas_) {
        if (const auto b = a->BlockOf(at)) {
          arena = a.get();
          block = *b;
          break;
        }
      }
      if (arena == nullptr) return;
    }
    RetiredStretch& r =
        stretches.try_emplace(block.first, RetiredStretch{arena, at, at}).first->second;
    // The walk need not meet nodes in address order, so both ends are widened. The upper end is
    // the address where the last node starts, not where it finishes.
    r.from = std::min(r.from, at);
    r.to = std::max(r.to, at);
  });
  // A stretch with the same start is not added again, so retiring a declaration twice neither
  // counts its bytes twice nor gives the release two ranges for the same memory.
  for (const auto& [b, r] : stretches) {
    if (std::ranges::none_of(retiredStretches_,
                             [&](const RetiredStretch& s) { return s.from == r.from; }))
      retiredStretches_.push_back(r);
  }
}

// Approximate for stretches: the distance between the first and last node's start leaves out the
// last node itself, so a stretch of a single node counts 0.
std::size_t Context::RetiredDeclBytes() const {
  std::size_t n = 0;
  for (const PagedArena* p : retired_) n += p->BytesUsed();
  for (const RetiredStretch& s : retiredStretches_) n += static_cast<std::size_t>(s.to - s.from);
  return n;
}

// Gives back the retired memory that no tree in Files uses any more and returns the number of
// bytes. Only nodes reachable from Files hold a range; pointers kept in tables do not, so entries
// for the retired nodes should be cleared first. What is still in use stays noted for a later
// call.
std::size_t Context::ReleaseRetiredDecls() {
  if (retired_.empty() && retiredStretches_.empty()) return 0;
  // Every stretch of memory that may go, by address: the pages of the copies, then the
  // stretches of the loaded trees' declarations.
  struct Range {
    const std::byte* from;
    const std::byte* to;  // the last byte that a live node may start at
    // Index into reached: the pages come first, then the stretches.
    std::size_t owner;
  };
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < retired_.size(); ++i)
    ranges.push_back({retired_[i]->Begin(), retired_[i]->End() - 1, i});
  for (std::size_t i = 0; i < retiredStretches_.size(); ++i) {
    const RetiredStretch& s = retiredStretches_[i];
    // With 2 retired page sets and 3 stretches, the stretch at index 1 gets owner 3. The same
    // offset is used below when reached is read back.
    ranges.push_back({s.from, s.to, retired_.size() + i});
  }
  // The binary search for each node needs the ranges ordered by start; owner keeps the link to the
  // original lists after sorting.
  std::ranges::sort(ranges, std::less<>(), &Range::from);
  std::vector<bool> reached(retired_.size() + retiredStretches_.size());
  for (ast::File* f : Files) {
    if (f == nullptr) continue;
    ast::EachNode(f, [&](ast::Node* n) {
      const auto* at = reinterpret_cast<const std::byte*>(n);
      // The ranges do not overlap: the one that starts last at or before the node.
      auto it = std::ranges::upper_bound(ranges, at, std::less<>(), &Range::from);
      // With ranges 100 to 200 and 300 to 400, a node at 250 finds the first as its candidate, but
      // 250 lies past its end and so marks nothing. A single hit keeps the entire range.
      if (it != ranges.begin() && at <= std::prev(it)->to) reached[std::prev(it)->owner] = true;
    });
  }
  std::size_t released = 0;
  std::vector<PagedArena*> kept;
  for (std::size_t i = 0; i < retired_.size(); ++i) {
    if (reached[i]) {
      kept.push_back(retired_[i]);
      continue;
    }
    released += retired_[i]->BytesUsed();
    retired_[i]->Release();
  }
  std::vector<RetiredStretch> keptStretches;
  for (std::size_t i = 0; i < retiredStretches_.size(); ++i) {
    const RetiredStretch& s = retiredStretches_[i];
    if (reached[retired_.size() + i]) {
      keptStretches.push_back(s);
      continue;
    }
    // Adds what the arena reports as given back, which need not equal the distance
    // RetiredDeclBytes counted for the stretch.
    released += s.arena->ReleasePages(s.from, s.to);
  }
  retiredStretches_ = std::move(keptStretches);
  retired_ = std::move(kept);
  return released;
}

Symbol* NodeSymbolMap::at(const ast::Node* n) const {
  const std::optional<Symbol*> s = Find(n);
  if (!s) throw std::out_of_range("NodeSymbolMap::at: no entry for the node");
  return *s;
}

// Only field expressions and computed names can have an entry, so any other kind is answered
// without a lookup. A field listed in cFields_ is reported as absent, whatever scopes_ holds for
// it. The const_cast serves the key type alone; the node is not changed.
FieldScopes::Found FieldScopes::find(const ast::Node* n) const {
  if (n == nullptr) return {};
  if (n->kind == ast::NodeKind::FieldExpr) {
    auto* f = static_cast<ast::FieldExpr*>(const_cast<ast::Node*>(n));
    if (!cFields_.empty() && cFields_.contains(f)) return {};
  } else if (n->kind != ast::NodeKind::ComputedName) {
    return {};
  }
  const std::optional<Scope*> s = scopes_.Find(n);
  return s ? Found(Found::Entry{n, *s}) : Found();
}

Scope* FieldScopes::at(const ast::Node* n) const {
  const Found f = find(n);
  if (f == end()) throw std::out_of_range("FieldScopes::at: no entry for the node");
  return f->second;
}

NodeSymbolMap::Found NodeSymbolMap::findByNode(const ast::Node* n) const {
  const std::optional<Symbol*> s = byNode_.Find(n);
  return s ? Found(Entry{n, *s}) : Found();
}

// Keeps a node's symbol in one of two tables: by identity in ranks_ when the node is stamped and v
// is not 0, otherwise by node in byNode_. The entry in the other table is removed, or a lookup
// could meet the node's earlier symbol.
void NodeSymbolMap::setRare(const ast::Node* n, Symbol* s, std::uint32_t v) {
  const ast::NodeID id = n->NodeID();
  if (id != 0 && v != 0) {
    ranks_.Set(id, v);
    byNode_.Erase(n);
    return;
  }
  if (id != 0) ranks_.Erase(id);
  byNode_.Put(n, s);
}

// Both tables are tried, because a node entered in byNode_ before it was stamped may carry an
// identity by now.
void NodeSymbolMap::erase(const ast::Node* n) {
  if (n->NodeID() != 0) ranks_.Erase(n->NodeID());
  byNode_.Erase(n);
}

void NodeSymbolMap::EraseUpTo(ast::FileID file, std::uint32_t last) {
  ranks_.EraseUpTo(file, last);
  byNode_.EraseUpTo(file, last);
}

MonomorphInstance* Context::NewInstance() { return &instances_.emplace_back(); }

// The record is allocated on its own, so the returned pointer stays valid while witnesses_ grows.
// The context owns it, and ClearEntries frees it once no table names it.
Witness* Context::NewWitness(Witness w) {
  return witnesses_.emplace_back(std::make_unique<Witness>(std::move(w))).get();
}

// Returns the existing record when the arrow was recorded before, with its captures and owner
// untouched.
ClosureInfo& Context::RecordClosure(ast::ArrowExpr* arrow) {
  auto [it, added] = Closures.try_emplace(arrow);
  if (added) it->second.Arrow = arrow;
  return it->second;
}

// The first owner stays. An arrow that RecordClosure has not seen is passed over, so recording has
// to come first.
void Context::SetClosureOwner(ast::ArrowExpr* arrow, ast::Decl owner) {
  auto it = Closures.find(arrow);
  if (it != Closures.end() && !it->second.Owner) it->second.Owner = owner;
}

ClosureInfo* Context::Closure(ast::ArrowExpr* arrow) {
  auto it = Closures.find(arrow);
  return it == Closures.end() ? nullptr : &it->second;
}

// The key is a copy of the witness's slots at this moment; slots changed afterwards leave it filed
// under the old key. Among witnesses with equal keys the last one filed wins.
void Context::FileInterfaceWitness(Witness* w) {
  if (w == nullptr || w->Kind != WitnessInterface) return;
  WitnessTables.insert_or_assign(w->TableKey(), w);
}

// Without an entry file the context starts with an empty file list. The arena holding the entry's
// nodes passes to the context, so the tree lives as long as the context does.
std::shared_ptr<Context> NewContext(ast::File* entry, std::shared_ptr<const FS> fsys,
                                    std::unique_ptr<Arena> entryArena) {
  auto ctx = std::make_shared<Context>();
  ctx->Entry = entry;
  if (entry != nullptr) ctx->Files.push_back(entry);
  ctx->Fsys = std::move(fsys);
  ctx->Target = TargetInfo{"wasm", "wasm32"};
  ctx->EntryKind = EntryProgram;
  ctx->AdoptArena(std::move(entryArena));
  return ctx;
}

// Clearing.

namespace {

namespace clean = detail::clean;

// Lets one predicate serve maps and sets: a map's entry gives its first member, a set's element is
// itself the key.
template <class E>
auto entryKey(const E& e) {
  if constexpr (requires { e.first; }) {
    return e.first;
  } else {
    return e;
  }
}

// Applies the policy of each table to it.
class Clearer {
 public:
  // Copies the nodes and identities, since the old trees add to them, but only refers to the
  // answered and file sets, so the ClearSet must outlive this object. The old trees go first
  // because noteHandedOut reads the ranges they leave in upTo_.
  Clearer(const Context& ctx, const ClearSet& s,
          const std::unordered_map<const ast::File*, std::uint32_t>& replacedAt)
      : nodes_(s.Nodes), ids_(s.IDs), answered_(s.Answered), files_(s.Files ? &*s.Files : nullptr) {
    for (ast::File* tree : s.OldTrees) addOldTree(ctx, tree, replacedAt);
    if (files_ != nullptr) noteHandedOut(ctx);
  }

  template <class K, class Table>
  void node(Table& t, clean::Entries) const {
    if (t.empty()) return;
    // Takes the cheaper way: 3 cleared nodes against 10000 entries means 3 lookups instead of a
    // full walk. With any old range a walk is needed, as a range covers nodes that nodes_ does not
    // list.
    if (upTo_.empty() && nodes_.size() < t.size()) {
      for (const ast::Node* n : nodes_) {
        if (K* k = as<K>(n)) t.erase(k);
      }
      return;
    }
    erase_if(t, [&](const auto& e) { return coversNode(entryKey(e)); });
  }
  template <class Table>
  void id(Table& t, clean::Entries) const {
    if (t.empty()) return;
    if (upTo_.empty() && ids_.size() < t.size()) {
      for (ast::NodeID id : ids_) t.erase(id);
      return;
    }
    erase_if(t, [&](const auto& e) { return coversID(entryKey(e)); });
  }
  // Instance keys are judged by their declaration, which is just one part of the key, so there is
  // nothing to look up directly and the whole table is walked.
  template <class Table>
  void inst(Table& t, clean::Entries) const {
    if (t.empty()) return;
    std::erase_if(t, [&](const auto& e) { return coversNode(entryKey(e).Decl); });
  }
  template <class K, class Table>
  void node(Table& t, clean::Reset) const {
    t.clear();
  }
  template <class Table>
  void id(Table& t, clean::Reset) const {
    t.clear();
  }
  // Answers: as Entries, and the entries of the nodes answered again.
  template <class K, class Table>
  void node(Table& t, clean::Answers) const {
    node<K>(t, clean::Entries{});
    if (answered_.empty() || t.empty()) return;
    // A table of the whole program by identity (the known values) is looked up, not walked.
    if constexpr (requires { t.EraseIdentities(answered_); }) {
      // Pays off only while there are fewer answered identities than entries; otherwise the walk
      // below does the work.
      if (answered_.size() < t.size()) {
        t.EraseIdentities(answered_);
        return;
      }
    }
    erase_if(t, [&](const auto& e) {
      const ast::Node* n = entryKey(e);
      return n != nullptr && n->NodeID() != 0 && answered_.contains(n->NodeID());
    });
  }
  template <class Table>
  void id(Table& t, clean::Answers) const {
    id(t, clean::Entries{});
    if (answered_.empty() || t.empty()) return;
    if (answered_.size() < t.size()) {
      for (ast::NodeID id : answered_) t.erase(id);
      return;
    }
    erase_if(t, [&](const auto& e) { return answered_.contains(entryKey(e)); });
  }
  // Reached: the entries of the files analysed again, or every entry.
  template <class K, class Table>
  void node(Table& t, clean::Reached) const {
    if (files_ == nullptr) {
      t.clear();
      return;
    }
    if (t.empty()) return;
    erase_if(t, [&](const auto& e) {
      const ast::Node* n = entryKey(e);
      // A null key goes too, as it can be tied to no file that would keep it.
      return n == nullptr || inFiles(n->NodeID()) || coversNode(n);
    });
  }
  template <class Table>
  void id(Table& t, clean::Reached) const {
    if (files_ == nullptr) {
      t.clear();
      return;
    }
    if (t.empty()) return;
    // A table of the whole program (the node types) is much larger than what the files handed
    // out: their identities are looked up instead of every entry tested.
    if (t.size() / 2 > handedOut_) {
      // With 10000 entries and 3000 identities handed out, 5000 exceeds 3000 and this branch is
      // taken. Locals are tried from 0 up to and including last.
      for (const auto& [file, last] : lastOf_) {
        for (std::uint32_t local = 0; local <= last; ++local) t.erase(ast::MakeNodeID(file, local));
      }
      // Cleared nodes can carry identities from outside these ranges, and identity 0 stands for
      // unstamped nodes, so both are erased separately to match what the walk below would remove.
      for (ast::NodeID id : ids_) t.erase(id);
      t.erase(ast::NodeID{0});
      return;
    }
    erase_if(t, [&](const auto& e) { return inFiles(entryKey(e)) || coversID(entryKey(e)); });
  }
  // A table by identity (runs or symbol numbers) holds no node to test: the cleared nodes and
  // ranges are erased from it.
  template <class Table>
  void runs(Table& t, clean::Entries) const {
    if (t.empty()) return;
    for (const ast::Node* n : nodes_) {
      if (auto* k = as<typename Table::Key>(n)) t.erase(k);
    }
    for (const auto& [file, last] : upTo_) t.EraseUpTo(file, last);
  }
  template <class Table>
  void runs(Table& t, clean::Reset) const {
    t.clear();
  }
  template <class Table>
  void runs(Table& t, clean::Reached) const {
    if (files_ == nullptr) {
      t.clear();
      return;
    }
    runs(t, clean::Entries{});
    // The bound is the largest value that kLocalBits bits can hold (4 bits would give 15), so the
    // file's entries go whatever their local number.
    for (ast::FileID f : *files_) t.EraseUpTo(f, (1u << ast::kLocalBits) - 1);
  }
  template <class T>
  void field(T& t, clean::Reset) const {
    t = T{};
  }
  // Every other policy leaves the table as it is.
  template <class K, class Table, class Policy>
  void node(Table&, Policy) const {}
  // The overloads that name a concrete policy are more specialised and win over these. A new
  // policy therefore compiles without an overload of its own and silently keeps the table, so a
  // policy meant to clear needs one for each shape of table it is used on.
  template <class Table, class Policy>
  void runs(Table&, Policy) const {}
  template <class Table, class Policy>
  void id(Table&, Policy) const {}
  template <class T, class Policy>
  void field(T&, Policy) const {}

 private:
  // The nodes of the old tree, with their identities (a node stamped by another file's
  // generator included), and the identities its file handed out before it was replaced.
  void addOldTree(const Context& ctx, ast::File* tree,
                  const std::unordered_map<const ast::File*, std::uint32_t>& replacedAt) {
    if (tree == nullptr) return;
    ast::EachNode(tree, [&](ast::Node* n) {
      nodes_.insert(n);
      if (n->NodeID() != 0) ids_.insert(n->NodeID());
    });
    auto fid = ctx.FileIDs.find(tree);
    if (fid == ctx.FileIDs.end()) return;
    std::uint32_t last = 0;
    // Old and new tree of a path share one generator. If it stood at 500 when the old tree was
    // replaced and stands at 900 now, the range must end at 500, or the entries of the new tree
    // would be cleared as well.
    if (auto r = replacedAt.find(tree); r != replacedAt.end()) {
      last = r->second;
    } else if (auto g = ctx.FileGens.find(tree); g != ctx.FileGens.end() && g->second != nullptr) {
      last = g->second->Local();  // not replaced: every identity of its file so far
    }
    std::uint32_t& upTo = upTo_[fid->second];
    // Several old trees may belong to the same file; the widest range covers them all.
    upTo = std::max(upTo, last);
  }

  // Yields null when the node is of another kind than the table's key, so such nodes are skipped
  // instead of being cast wrongly.
  template <class K>
  static K* as(const ast::Node* n) {
    if (n == nullptr) return nullptr;
    if constexpr (std::is_same_v<K, ast::Node>) {
      return const_cast<ast::Node*>(n);
    } else {
      return n->kind == K::kKind ? static_cast<K*>(const_cast<ast::Node*>(n)) : nullptr;
    }
  }

  bool coversNode(const ast::Node* n) const {
    if (n == nullptr) return false;
    // The identity test catches nodes that are no longer part of the old tree but were stamped for
    // its file. It reads the node, so every key in a walked table must still be in readable
    // memory.
    return nodes_.contains(n) || (n->NodeID() != 0 && inOldRange(n->NodeID()));
  }

  bool coversID(ast::NodeID id) const { return ids_.contains(id) || inOldRange(id); }

  // An unstamped node, or one stamped by no file's generator, belongs to no file: it goes with
  // every clear.
  bool inFiles(ast::NodeID id) const {
    return ast::FileOf(id) == 0 || files_->contains(ast::FileOf(id));
  }

  // The last identity each file of the clear has handed out (that of no file's generator too).
  void noteHandedOut(const Context& ctx) {
    lastOf_.emplace_back(ast::FileID{0}, ctx.IDs.Local());
    for (ast::FileID file : *files_) {
      if (file == 0) continue;
      const auto tree = ctx.FileByID.find(file);
      if (tree == ctx.FileByID.end()) continue;
      const auto gen = ctx.FileGens.find(tree->second);
      if (gen != ctx.FileGens.end() && gen->second != nullptr)
        lastOf_.emplace_back(file, gen->second->Local());
    }
    // A reloaded file's old tree counted on from where it stopped: its range is within.
    for (const auto& [file, last] : upTo_) {
      if (files_->contains(file)) continue;
      lastOf_.emplace_back(file, last);
    }
    // Locals count from 0, so a last identity of 9 stands for 10 possible ones.
    for (const auto& [file, last] : lastOf_) handedOut_ += std::size_t{last} + 1;
  }

  bool inOldRange(ast::NodeID id) const {
    if (upTo_.empty() || id == 0) return false;
    auto it = upTo_.find(ast::FileOf(id));
    return it != upTo_.end() && ast::LocalOf(id) <= it->second;
  }

  std::unordered_set<const ast::Node*> nodes_;
  std::unordered_set<ast::NodeID> ids_;
  const std::unordered_set<ast::NodeID>& answered_;
  const std::unordered_set<ast::FileID>* files_;  // none: every file
  std::vector<std::pair<ast::FileID, std::uint32_t>> lastOf_;
  std::size_t handedOut_ = 0;  // identities of lastOf_
  std::unordered_map<ast::FileID, std::uint32_t>
      upTo_;  // last local identity of old trees, by file
};

// Each part in the table list opens a clearPart function here and END_PART closes it, with one
// call per table in between. A table added to the list is thus cleared by its policy without any
// change in this code.
#define PART(P)                                                \
  [[maybe_unused]] void clearPart(P& part, const Clearer& c) { \
    (void)part;                                                \
    (void)c;
#define END_PART }
#define FIELD(Name, Policy, ...) c.field(part.Name, clean::Policy{});
// Calls the clearPart of the nested part, which must already be declared; the nested part
// therefore has to stand earlier in the list than the part that holds it.
#define NESTED(Name, P) clearPart(part.Name, c);
#define NODE_MAP(Name, Key, Policy, ...) c.node<ast::Key>(part.Name, clean::Policy{});
#define RUN_NODE_MAP(Name, Key, Policy, ...) c.runs(part.Name, clean::Policy{});
#define NODE_SET(Name, Key, Policy) c.node<ast::Key>(part.Name, clean::Policy{});
#define ID_MAP(Name, Policy, ...) c.id(part.Name, clean::Policy{});
#define ID_SET(Name, Policy) c.id(part.Name, clean::Policy{});
#define INST_MAP(Name, Policy, ...) c.inst(part.Name, clean::Policy{});
#define INST_SET(Name, Policy) c.inst(part.Name, clean::Policy{});
// Keyed by file and not by node, so it is treated like a plain field: reset as a whole or left
// alone.
#define FILEID_MAP(Name, Policy, ...) c.field(part.Name, clean::Policy{});
#include "transform/context_tables.def"

// Whether a table's values are witness records (or maps to them).
template <class T>
struct holdsWitness : std::is_same<T, Witness*> {};
template <class T>
requires requires { typename T::mapped_type; }
struct holdsWitness<T> : std::is_same<typename T::mapped_type, Witness*> {};

// Whether every table that points at a witness record is one that a clear looks in before it
// frees the records no table names (ClearEntries).
constexpr bool witnessHoldersKnown() {
  // Evaluated while compiling, by table name. Before a further name is accepted here, ClearEntries
  // has to collect that table's witnesses too, otherwise it would free records the table still
  // points at.
  bool known = true;
  const auto note = [&](std::string_view name, bool holds) {
    if (holds) known = known && (name == "Witnesses" || name == "WitnessTables");
  };
  (void)note;
#define FIELD(Name, Policy, ...) note(#Name, holdsWitness<__VA_ARGS__>::value);
#define NODE_MAP(Name, Key, Policy, ...) note(#Name, holdsWitness<__VA_ARGS__>::value);
#define ID_MAP(Name, Policy, ...) note(#Name, holdsWitness<__VA_ARGS__>::value);
#define INST_MAP(Name, Policy, ...) note(#Name, holdsWitness<__VA_ARGS__>::value);
#include "transform/context_tables.def"
  return known;
}
static_assert(witnessHoldersKnown(),
              "a clear frees the witness records no table names: it must look in this table");

}  // namespace

void ClearEntries(Context& ctx, const ClearSet& set) {
  // Built before any table is touched: it reads the file IDs and generators from the context and
  // keeps the ranges it derives, so clearing those tables later cannot disturb it.
  const Clearer c(ctx, set, ctx.replacedAt_);
  clearPart(static_cast<Inputs&>(ctx), c);
  clearPart(static_cast<NameResolution&>(ctx), c);
  clearPart(static_cast<Types&>(ctx), c);
  clearPart(static_cast<LoweringPlan&>(ctx), c);
  clearPart(static_cast<Overlays&>(ctx), c);
  clearPart(static_cast<ContextFields&>(ctx), c);
  // An instance can be reached both as an owned record and through Monomorphs; the set makes sure
  // it is cleared once, and afterwards serves as the list of instances whose witnesses are noted.
  std::unordered_set<MonomorphInstance*> seen;
  auto clearInstance = [&](MonomorphInstance* inst) {
    if (inst == nullptr || !seen.insert(inst).second) return;
    clearPart(static_cast<InstanceFields&>(*inst), c);
    clearPart(static_cast<Overlays&>(*inst), c);
  };
  for (MonomorphInstance& inst : ctx.instances_) clearInstance(&inst);
  for (auto& [key, inst] : ctx.Monomorphs) clearInstance(inst);
  // The solver records the cleared witnesses again: kept, the records no table names would grow
  // the context by a whole program's witnesses every update.
  std::unordered_set<const Witness*> named;
  const auto note = [&](const Overlays& o) {
    for (const auto& [id, w] : o.Witnesses) named.insert(w);
  };
  note(ctx);
  for (MonomorphInstance* inst : seen) note(*inst);
  for (const auto& [key, w] : ctx.WitnessTables) named.insert(w);
  // Must follow all the clearing above, so that only the surviving entries keep a record alive.
  std::erase_if(ctx.witnesses_, [&](const auto& w) { return !named.contains(w.get()); });
}

// Sizes.

intern::Layout targetLayout(const Context* ctx) {
  // Without a context the 32-bit layout is assumed.
  return ctx != nullptr ? intern::LayoutForArch(ctx->Target.Arch) : intern::Layout32;
}

std::uint32_t ValueSize(const Context* ctx, intern::Index t) {
  if (ctx == nullptr) return 0;
  // A sizer set on the context takes precedence over the layout of the target; the alignment and
  // checked variants follow the same order, so the three agree on their source.
  if (ctx->Sizer != nullptr) return ctx->Sizer->SizeOf(ctx->Pool, t);
  return intern::SizeOf(ctx->Pool, t, targetLayout(ctx));
}

std::uint32_t ValueAlign(const Context* ctx, intern::Index t) {
  // 1 is the neutral alignment: rounding an offset up to it changes nothing, whereas 0 would break
  // such arithmetic.
  if (ctx == nullptr) return 1;
  if (ctx->Sizer != nullptr) return ctx->Sizer->AlignOf(ctx->Pool, t);
  return intern::AlignOf(ctx->Pool, t, targetLayout(ctx));
}

std::expected<std::uint32_t, Error> CheckedValueSize(const Context* ctx, intern::Index t) {
  if (ctx == nullptr) return 0;
  if (ctx->Sizer != nullptr) return ctx->Sizer->CheckedSizeOf(ctx->Pool, t);
  return intern::CheckedSizeOf(ctx->Pool, t, targetLayout(ctx));
}

// Files, node identity and reporting.

ast::FileID fileIDFromPath(std::string_view path) {
  // The ID depends on the path's bytes alone, so a reloaded file gets the same one. Reading them
  // as unsigned keeps bytes from 0x80 up from being sign-extended.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : path) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  // Drops the low 24 of 64 bits, leaving a 40-bit ID. Two paths may still share one, which
  // RegisterFileID checks for.
  return h >> 24;
}

std::expected<void, Error> Context::RegisterFileID(ast::File* file, std::string_view path) {
  const ast::FileID id = fileIDFromPath(path);
  // Tested before any table is changed, so a failed registration leaves the context as it was. The
  // same path registered again is no collision.
  if (auto it = FileIDPaths.find(id); it != FileIDPaths.end() && it->second != path) {
    return std::unexpected(Errorf(
        "ast.FileID collision: paths %q and %q both hash to fileID %d — recompile is required",
        {it->second, path, id}));
  }
  // A path seen before keeps its generator, so a reloaded tree is numbered on from the old one and
  // their identities do not overlap.
  auto gen = gens_.try_emplace(id, ast::IDGen(id)).first;
  if (auto old = FileByID.find(id);
      old != FileByID.end() && old->second != nullptr && old->second != file) {
    // Notes how far the count had come while the old tree was current; ClearEntries later uses it
    // as the end of that tree's range. Stamping the new tree first would push this mark too far.
    std::uint32_t& upTo = replacedAt_[old->second];
    upTo = std::max(upTo, gen->second.Local());
  }
  FileIDs[file] = id;
  FileByID[id] = file;
  FileIDPaths[id] = std::string(path);
  FileGens[file] = &gen->second;
  return {};
}

ast::IDGen& Context::fileGenFor(ast::File* file) {
  if (auto it = FileGens.find(file); it != FileGens.end() && it->second != nullptr)
    return *it->second;
  std::string path;
  if (auto it = FilePaths.find(file); it != FilePaths.end()) path = it->second;
  if (path.empty()) {
    // The running number gives files without a path distinct names ("unregistered:0", then
    // "unregistered:1"), since equal names would make them share one file ID.
    path = Sprintf("unregistered:%d", {unregisteredSeq});
    ++unregisteredSeq;
  }
  // A collision cannot be passed on from here, so it is fatal. After success the generator is
  // known to be in FileGens.
  OrFatal(RegisterFileID(file, path));
  return *FileGens.at(file);
}

void Context::EnsureNodeIDs() {
  for (std::size_t i = 0; i < Files.size(); ++i) {
    ast::File* f = Files[i];
    if (f != nullptr) ast::AssignIDs(f, fileGenFor(f));
  }
}

// Stamps synthesized nodes from the generator of the anchor's file, so that diagnostics and clears
// treat them as part of that file. The anchor is checked even when root is null. If its file has
// no generator, the context's own one is used and the nodes belong to no file.
void Context::AssignIDsAnchored(ast::Node* root, const ast::Node* anchor) {
  Check(anchor != nullptr && anchor->NodeID() != 0,
        "AssignIDsAnchored: anchor has no NodeID — synthesized before its file was stamped");
  if (root == nullptr) return;
  if (auto f = FileByID.find(ast::FileOf(anchor->NodeID())); f != FileByID.end()) {
    if (auto g = FileGens.find(f->second); g != FileGens.end() && g->second != nullptr) {
      ast::AssignIDs(root, *g->second);
      return;
    }
  }
  ast::AssignIDs(root, IDs);
}

ast::NodeID Context::NextID() {
  if (curFile == nullptr) return IDs.Next();
  return fileGenFor(curFile).Next();
}

namespace {

// Sets the current file for a scope and puts the previous one back however the scope ends, so a
// fatal error thrown inside per-file work does not leave the wrong file current for the next
// diagnostic.
class CurrentFileScope {
 public:
  CurrentFileScope(ast::File*& current, ast::File* file) : current_(current), prev_(current) {
    current_ = file;
  }
  ~CurrentFileScope() { current_ = prev_; }
  CurrentFileScope(const CurrentFileScope&) = delete;
  CurrentFileScope& operator=(const CurrentFileScope&) = delete;

 private:
  // Refers to the context's own field, so scopes may nest as long as they end in reverse order.
  ast::File*& current_;
  ast::File* prev_;
};

}  // namespace

void Context::Diag(std::unique_ptr<Diagnostic> d) {
  if (d == nullptr) return;
  // The file is set before the record is stored; with no current file the diagnostic keeps
  // whatever file it came with.
  if (curFile != nullptr) d->setDiagFile(curFile);
  diags_.push_back(std::move(d));
  // diags_ owns the record and Diagnostics lists a plain pointer to it, so the pointer is valid
  // only while the context keeps the owner.
  Diagnostics.push_back(diags_.back().get());
}

// The node's own file takes precedence over the current one. A node that is null, unstamped or of
// an unknown file falls back to the current file.
void Context::DiagAt(const ast::Node* node, std::unique_ptr<Diagnostic> d) {
  ast::File* f = FileOfNode(node);
  if (f == nullptr) {
    Diag(std::move(d));
    return;
  }
  CurrentFileScope scope(curFile, f);
  Diag(std::move(d));
}

void Context::WithFile(ast::File* file, const std::function<void()>& work) {
  CurrentFileScope scope(curFile, file);
  work();
}

// Goes by the file ID in the node's identity, so a node from a replaced tree yields the tree now
// registered for that path.
ast::File* Context::FileOfNode(const ast::Node* node) const {
  if (node == nullptr || node->NodeID() == 0) return nullptr;
  auto it = FileByID.find(ast::FileOf(node->NodeID()));
  return it == FileByID.end() ? nullptr : it->second;
}

}  // namespace osk::transform
