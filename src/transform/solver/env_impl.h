#pragma once
// The analyzer's interned environments. A small environment is kept as its bindings sorted by
// name number (each name of the analyzer numbered once) and is found again by a structural hash
// of them, so interning one costs a copy of a few 8-byte pairs and no text. A larger one is a
// trie over the name numbers whose nodes are interned like the environments: extending it makes
// a new path and shares the rest, so a block that binds many names one after another grows the
// table by a few nodes per binding, not by a copy of all it bound before. Equal bindings always
// give the same id; ids are dense, never reused, and their bindings never change. The canonical
// text and the binding map are made only for whoever asks for them. Not part of the package's
// interface.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/node_map.h"
#include "transform/intern/intern.h"
#include "transform/solver/solver.h"

namespace osk::solver {

// Compile-time bindings in force: known parameters, receiver type parameters, interpreter
// variables. Ordered by name, so the canonical text and every walk over it are deterministic.
using Bindings = std::map<std::string, intern::Index, std::less<>>;

// The canonical text of bindings: for each name in byte order, name "=" handle ";".
std::string canonicalEnvText(const Bindings& b);

class EnvTable {
 public:
  EnvTable();  // the empty environment, id 0, and nothing else
  EnvTable(EnvTable&&) noexcept;
  EnvTable& operator=(EnvTable&&) noexcept;
  ~EnvTable();

  std::size_t size() const { return envs_.size(); }
  // The bytes the table holds (its records, bindings, nodes and indexes, with their spare room).
  std::size_t Bytes() const;
  // The bytes its environments, nodes and names take, kept as they are made: a cheap measure
  // of its growth, for the bound on what compile-time execution may hold.
  std::size_t Held() const { return held_; }
  // The id of the environment with these bindings.
  EnvID Intern(const Bindings& b);
  // The id of env extended by name = value, or with name's binding replaced.
  EnvID Child(EnvID env, std::string_view name, intern::Index value);
  // The binding of a name in env.
  std::optional<intern::Index> Lookup(EnvID env, std::string_view name) const;
  std::size_t Count(EnvID env) const { return rec(env).count; }
  // The bindings as a map, made on first ask and kept (the reference stays valid).
  const Bindings& Map(EnvID env) const;
  // The canonical text: for each name in byte order, name "=" handle ";".
  std::string Text(EnvID env) const;

 private:
  struct Binding {
    std::uint32_t name;   // name number
    std::uint32_t value;  // Index
    friend bool operator==(const Binding&, const Binding&) = default;
  };
  struct Rec {
    std::uint64_t first = 0;  // position in binds_; with more than kFlat bindings, the trie's root
    std::uint32_t count = 0;
    std::uint32_t hash = 0;
  };
  // Environments of up to this many bindings are kept flat; larger ones as tries.
  static constexpr std::uint32_t kFlat = 16;
  // A trie node. A leaf binds key (a name number) to value; a branch parts its keys by the bit
  // at `bit` (0: left, 1: right) and holds in key the smallest of them, all of which agree on
  // the bits above. Every set of bindings has one trie, and nodes are interned, so equal
  // bindings have the same root.
  struct Node {
    std::uint32_t key;
    std::uint32_t bit;    // kLeaf for a leaf
    std::uint32_t left;   // a branch's child; a leaf's value
    std::uint32_t right;  // a branch's child; 0 for a leaf
    friend bool operator==(const Node&, const Node&) = default;
  };
  static constexpr std::uint32_t kLeaf = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t id = 0;  // id + 1; 0: empty
    std::uint32_t hash = 0;
  };

  const Rec& rec(EnvID env) const;
  const Binding* bindsOf(const Rec& r) const { return binds_.data() + r.first; }
  std::uint32_t nameNumber(std::string_view name);
  std::optional<std::uint32_t> findName(std::string_view name) const;
  static std::uint32_t hashOf(const Binding* b, std::size_t n);
  // The id of the bindings in scratch_ (sorted by name number), added when new. fresh: they
  // hold a value newer than every value bound so far, so no environment has them yet.
  EnvID internScratch(bool fresh);
  // Puts the environments from indexed_ on into slots_.
  void indexAll();
  void place(std::uint32_t id);
  // Tries: nodes by id (0 is none), interned by their fields.
  std::uint32_t node(const Node& n);
  std::uint32_t leaf(std::uint32_t key, std::uint32_t value) {
    return node({key, kLeaf, value, 0});
  }
  std::uint32_t branch(std::uint32_t bit, std::uint32_t left, std::uint32_t right) {
    return node({nodes_[left].key, bit, left, right});
  }
  // The trie of root with key bound to value (root 0: the trie of that binding alone).
  std::uint32_t insert(std::uint32_t root, std::uint32_t key, std::uint32_t value);
  // The value of key in the trie of root.
  std::optional<std::uint32_t> find(std::uint32_t root, std::uint32_t key) const;
  // Calls f(key, value) for every binding of the trie of root, in key order.
  template <class F>
  void each(std::uint32_t root, F&& f) const;
  // The id of the environment whose trie is root, holding count bindings, added when new.
  EnvID internTrie(std::uint32_t root, std::uint32_t count);
  static std::uint32_t nodeHash(const Node& n);

  std::vector<Rec> envs_;
  std::vector<Binding> binds_;
  // Open addressing, at most half full, over the environments below indexed_. An environment
  // made fresh is indexed only once some lookup might find it: a loop that binds a new value
  // on every iteration then never touches the table.
  std::vector<Slot> slots_;
  std::size_t indexed_ = 1;
  std::vector<Binding> scratch_;
  // The largest value bound in any environment: a binding to a newer handle (a value made
  // just now, such as the next count of a loop) makes a new environment without a lookup.
  std::uint32_t newest_ = 0;
  // By value: bit (name number % 8) set once some environment binds that name to the value.
  // A binding whose bit is clear is in no environment yet, so the environment it makes is new
  // and needs no lookup (a loop whose second variable takes a value the first had earlier).
  // Values from kTrackedValues on are not tracked and always looked up.
  static constexpr std::uint32_t kTrackedValues = 1u << 26;
  std::vector<std::uint8_t> boundNames_;
  void noteBound(const Binding& b);
  bool mayBeBound(const Binding& b) const;

  std::vector<Node> nodes_;               // by node id; nodes_[0] stands for none
  std::vector<std::uint32_t> nodeSlots_;  // node ids by their hash, open addressing, half full
  std::size_t nodeCount_ = 0;

  std::size_t held_ = 0;

  std::deque<std::string> names_;  // by name number; elements never move
  std::vector<Slot> nameSlots_;    // name number + 1 by the name's hash
  mutable NodeMap<std::uint64_t, Bindings> maps_;
};

}  // namespace osk::solver
