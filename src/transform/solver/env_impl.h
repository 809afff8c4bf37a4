#pragma once
// The analyzer's interned environments. An environment is kept as its bindings sorted by name
// number (each name of the analyzer numbered once) and is found again by a structural hash of
// them, so interning one costs a copy of a few 8-byte pairs and no text. Equal bindings always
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
    std::uint64_t first = 0;  // position in binds_
    std::uint32_t count = 0;
    std::uint32_t hash = 0;
  };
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

  std::deque<std::string> names_;  // by name number; elements never move
  std::vector<Slot> nameSlots_;    // name number + 1 by the name's hash
  mutable NodeMap<std::uint64_t, Bindings> maps_;
};

}  // namespace osk::solver
