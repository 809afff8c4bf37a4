// Interned environments: bindings sorted by name number, found again by a structural hash.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "base/check.h"
#include "transform/solver/env_impl.h"
#include "transform/solver/sched/table.h"

namespace osk::solver {

namespace {

using sched::detail::mix64;

// Environments with more bindings than this find a name by its number and a binary search
// instead of comparing the texts one by one.
constexpr std::uint32_t kScanNames = 8;

}  // namespace

// Id 0 is the empty environment, placed at once to match indexed_ starting at 1. Node 0 is a
// filler, so that 0 can mean "no node" as a root and "empty" in nodeSlots_. The slot count must be
// a power of two, since probing masks the hash.
EnvTable::EnvTable() {
  envs_.push_back(Rec{0, 0, hashOf(nullptr, 0)});
  slots_.assign(16, Slot{});
  place(0);
  nodes_.push_back(Node{});  // id 0: no node
}

EnvTable::EnvTable(EnvTable&&) noexcept = default;
EnvTable& EnvTable::operator=(EnvTable&&) noexcept = default;
EnvTable::~EnvTable() = default;

const EnvTable::Rec& EnvTable::rec(EnvID env) const {
  const auto i = static_cast<std::uint32_t>(env);
  Check(i < envs_.size(), "solver: unknown environment id");
  return envs_[i];
}

// The result depends on order, so callers pass bindings sorted by name number; otherwise equal
// sets would hash apart and get two ids.
std::uint32_t EnvTable::hashOf(const Binding* b, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
  for (std::size_t i = 0; i < n; ++i) {
    h = mix64(h ^ ((static_cast<std::uint64_t>(b[i].name) << 32) | b[i].value));
  }
  return static_cast<std::uint32_t>(h);
}

std::optional<std::uint32_t> EnvTable::findName(std::string_view name) const {
  // Before the first name there are no slots, and the mask below would wrap around.
  if (nameSlots_.empty()) return std::nullopt;
  const auto h = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  const std::size_t mask = nameSlots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot s = nameSlots_[i];
    // Names are not removed, so an empty slot ends the probe, and a table at most half full has
    // one.
    if (s.id == 0) return std::nullopt;
    if (s.hash == h && names_[s.id - 1] == name) return s.id - 1;
  }
}

std::uint32_t EnvTable::nameNumber(std::string_view name) {
  if (std::optional<std::uint32_t> n = findName(name)) return *n;
  Check(names_.size() < 0xFFFFFFFEu, "solver: more than 2^32 binding names");
  // Grows before probing: 64 slots take 32 names, and the 33rd gives 66 > 64 and doubles them. The
  // stored hashes place the old entries again without reading their texts.
  if ((names_.size() + 1) * 2 > nameSlots_.size()) {
    std::vector<Slot> old = std::move(nameSlots_);
    nameSlots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = nameSlots_.size() - 1;
    for (const Slot s : old) {
      if (s.id == 0) continue;
      std::size_t i = s.hash & mask;
      while (nameSlots_[i].id != 0) i = (i + 1) & mask;
      nameSlots_[i] = s;
    }
  }
  const auto number = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  held_ += sizeof(std::string) + name.size() + 2 * sizeof(Slot);
  const auto h = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  const std::size_t mask = nameSlots_.size() - 1;
  std::size_t i = h & mask;
  while (nameSlots_[i].id != 0) i = (i + 1) & mask;
  nameSlots_[i] = Slot{number + 1, h};
  return number;
}

// Does not check for room or duplicates; indexAll makes the room and passes each id once per
// table.
void EnvTable::place(std::uint32_t id) {
  const std::uint32_t h = envs_[id].hash;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (slots_[i].id != 0) i = (i + 1) & mask;
  slots_[i] = Slot{id + 1, h};
}

void EnvTable::indexAll() {
  if (envs_.size() * 2 > slots_.size()) {
    // Several fresh environments may be waiting, so one doubling may not do: 40 environments take
    // 16 slots to 128. A new table starts empty, hence indexed_ goes back to 0.
    std::size_t cap = slots_.size();
    while (envs_.size() * 2 > cap) cap *= 2;
    slots_.assign(cap, Slot{});
    indexed_ = 0;
  }
  for (; indexed_ < envs_.size(); ++indexed_) place(static_cast<std::uint32_t>(indexed_));
}

// With fresh set, both the lookup and the indexing are skipped, and the new environment waits for
// the next indexAll. Passing fresh for bindings that already exist would give them a second id.
EnvID EnvTable::internScratch(bool fresh) {
  const std::size_t n = scratch_.size();
  const std::uint32_t h = hashOf(scratch_.data(), n);
  if (!fresh) {
    indexAll();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.id == 0) break;
      if (s.hash != h) continue;
      const Rec& r = envs_[s.id - 1];
      // The count is compared first: a trie's record has more than kFlat bindings, so its root is
      // not taken for a position in binds_.
      if (r.count == n && std::equal(scratch_.begin(), scratch_.end(), bindsOf(r))) {
        return EnvID{s.id - 1};
      }
    }
  }
  // Slots hold id + 1, so the largest id must stay below 0xFFFFFFFF or its slot would read as
  // empty.
  Check(envs_.size() <= 0xFFFFFFFEu, "solver: more than 2^32 environments");
  const auto id = static_cast<std::uint32_t>(envs_.size());
  envs_.push_back(Rec{binds_.size(), static_cast<std::uint32_t>(n), h});
  binds_.insert(binds_.end(), scratch_.begin(), scratch_.end());
  held_ += sizeof(Rec) + n * sizeof(Binding) + 2 * sizeof(Slot);
  for (const Binding& b : scratch_) {
    newest_ = std::max(newest_, b.value);
    noteBound(b);
  }
  if (!fresh) indexAll();
  return EnvID{id};
}

void EnvTable::noteBound(const Binding& b) {
  if (b.value >= kTrackedValues) return;
  if (b.value >= boundNames_.size()) {
    boundNames_.resize(std::min<std::size_t>(
        kTrackedValues, std::max<std::size_t>(b.value + 1, boundNames_.size() * 2)));
  }
  // Eight groups of names share a byte: names 3 and 11 both set bit 3 of their value's byte. Such
  // a clash costs a needless lookup but does not give a wrong id.
  boundNames_[b.value] |= static_cast<std::uint8_t>(1u << (b.name & 7));
}

// False is certain for flat environments, true is only a possibility.
bool EnvTable::mayBeBound(const Binding& b) const {
  if (b.value >= kTrackedValues) return true;
  return b.value < boundNames_.size() && (boundNames_[b.value] >> (b.name & 7) & 1) != 0;
}

EnvID EnvTable::Intern(const Bindings& b) {
  if (b.empty()) return emptyEnv;
  scratch_.clear();
  for (const auto& [name, value] : b) {
    scratch_.push_back(Binding{nameNumber(name), static_cast<std::uint32_t>(value)});
  }
  // The trie does not depend on insertion order, so the bindings need no sorting here.
  if (scratch_.size() > kFlat) {
    std::uint32_t root = 0;
    for (const Binding& x : scratch_) root = insert(root, x.name, x.value);
    return internTrie(root, static_cast<std::uint32_t>(scratch_.size()));
  }
  std::sort(scratch_.begin(), scratch_.end(),
            [](const Binding& x, const Binding& y) { return x.name < y.name; });
  // A binding no environment holds yet makes a new one: no lookup (a call with a new argument).
  const bool fresh = std::any_of(scratch_.begin(), scratch_.end(), [&](const Binding& x) {
    // One binding that no flat environment holds is enough to make the whole set new.
    return x.value > newest_ || !mayBeBound(x);
  });
  return internScratch(fresh);
}

EnvID EnvTable::Child(EnvID env, std::string_view name, intern::Index value) {
  const Rec r = rec(env);
  const auto v = static_cast<std::uint32_t>(value);
  if (r.count > kFlat) {
    const std::uint32_t n = nameNumber(name);
    const auto root = static_cast<std::uint32_t>(r.first);
    const std::optional<std::uint32_t> old = find(root, n);
    if (old == v) return env;  // bound to that value already
    // Replacing a value keeps the count: 20 bindings stay 20, and a new name makes 21.
    return internTrie(insert(root, n, v), r.count + (old ? 0 : 1));
  }
  const Binding* b = bindsOf(r);
  // A name the environment binds already is found among its own bindings first.
  std::optional<std::uint32_t> number;
  // A short scan compares texts and spares hashing the name when it is already bound.
  if (r.count <= kScanNames) {
    for (std::uint32_t i = 0; i < r.count; ++i) {
      if (names_[b[i].name] == name) {
        number = b[i].name;
        break;
      }
    }
  }
  const std::uint32_t n = number ? *number : nameNumber(name);
  b = bindsOf(r);
  scratch_.assign(b, b + r.count);
  const Binding nb{n, static_cast<std::uint32_t>(value)};
  // Inserting at the lower bound keeps scratch_ sorted, as the hash and later binary searches
  // need.
  auto at = std::lower_bound(scratch_.begin(), scratch_.end(), n,
                             [](const Binding& x, std::uint32_t k) { return x.name < k; });
  if (at != scratch_.end() && at->name == n) {
    if (at->value == nb.value) return env;  // bound to that value already
    *at = nb;
  } else {
    scratch_.insert(at, nb);
  }
  if (scratch_.size() > kFlat) {  // grown past the flat ones: a trie from now on
    std::uint32_t root = 0;
    for (const Binding& x : scratch_) root = insert(root, x.name, x.value);
    return internTrie(root, static_cast<std::uint32_t>(scratch_.size()));
  }
  // Only the new binding is tested, since the others come from an existing flat environment and
  // are already noted.
  return internScratch(nb.value > newest_ || !mayBeBound(nb));
}

std::optional<intern::Index> EnvTable::Lookup(EnvID env, std::string_view name) const {
  const Rec& r = rec(env);
  if (r.count > kFlat) {
    // An unknown name is bound nowhere; findName is used so that a lookup does not number it.
    const std::optional<std::uint32_t> n = findName(name);
    if (!n) return std::nullopt;
    const std::optional<std::uint32_t> v = find(static_cast<std::uint32_t>(r.first), *n);
    if (!v) return std::nullopt;
    return intern::Index{*v};
  }
  const Binding* b = bindsOf(r);
  if (r.count <= kScanNames) {
    for (std::uint32_t i = 0; i < r.count; ++i) {
      if (names_[b[i].name] == name) return intern::Index{b[i].value};
    }
    return std::nullopt;
  }
  const std::optional<std::uint32_t> n = findName(name);
  if (!n) return std::nullopt;
  const Binding* end = b + r.count;
  const Binding* at =
      std::lower_bound(b, end, *n, [](const Binding& x, std::uint32_t k) { return x.name < k; });
  if (at == end || at->name != *n) return std::nullopt;
  return intern::Index{at->value};
}

// Both walks yield bindings by name number, and the map puts them in byte order of the names.
const Bindings& EnvTable::Map(EnvID env) const {
  const Rec& r = rec(env);
  auto [it, made] = maps_.try_emplace(static_cast<std::uint64_t>(env));
  if (made && r.count > kFlat) {
    each(static_cast<std::uint32_t>(r.first), [&](std::uint32_t name, std::uint32_t value) {
      it->second.emplace(names_[name], intern::Index{value});
    });
  } else if (made) {
    const Binding* b = bindsOf(r);
    for (std::uint32_t i = 0; i < r.count; ++i) {
      it->second.emplace(names_[b[i].name], intern::Index{b[i].value});
    }
  }
  return it->second;
}

// Counts capacity and visits every name, so it costs more than Held; maps_ and scratch_ are left
// out.
std::size_t EnvTable::Bytes() const {
  std::size_t n = envs_.capacity() * sizeof(Rec) + binds_.capacity() * sizeof(Binding) +
                  slots_.capacity() * sizeof(Slot) + nodes_.capacity() * sizeof(Node) +
                  nodeSlots_.capacity() * sizeof(std::uint32_t) +
                  nameSlots_.capacity() * sizeof(Slot) + boundNames_.capacity();
  for (const std::string& name : names_) n += sizeof(std::string) + name.capacity();
  return n;
}

// Tries.

std::uint32_t EnvTable::nodeHash(const Node& n) {
  return static_cast<std::uint32_t>(
      mix64((static_cast<std::uint64_t>(n.key) << 32 | n.bit) ^
            mix64(static_cast<std::uint64_t>(n.left) << 32 | n.right)));
}

// Equal nodes get one id, which lets insert and internTrie compare whole subtrees by id. Slots
// keep no hash, so growing computes it again from each node.
std::uint32_t EnvTable::node(const Node& n) {
  if ((nodeCount_ + 1) * 2 > nodeSlots_.size()) {
    nodeSlots_.assign(std::max<std::size_t>(64, nodeSlots_.size() * 2), 0);
    const std::size_t mask = nodeSlots_.size() - 1;
    for (std::uint32_t id = 1; id < nodes_.size(); ++id) {
      std::size_t i = nodeHash(nodes_[id]) & mask;
      while (nodeSlots_[i] != 0) i = (i + 1) & mask;
      nodeSlots_[i] = id;
    }
  }
  const std::size_t mask = nodeSlots_.size() - 1;
  std::size_t i = nodeHash(n) & mask;
  // A miss leaves i at the empty slot that the new node takes, so the table must grow before this
  // probe.
  for (; nodeSlots_[i] != 0; i = (i + 1) & mask) {
    if (nodes_[nodeSlots_[i]] == n) return nodeSlots_[i];
  }
  Check(nodes_.size() < 0xFFFFFFFFu, "solver: more than 2^32 environment nodes");
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(n);
  nodeSlots_[i] = id;
  ++nodeCount_;
  held_ += sizeof(Node) + 2 * sizeof(std::uint32_t);
  return id;
}

// Returns the same root when nothing changes, else builds a new path and leaves old nodes
// untouched for the environments that share them.
std::uint32_t EnvTable::insert(std::uint32_t root, std::uint32_t key, std::uint32_t value) {
  if (root == 0) return leaf(key, value);
  const Node n = nodes_[root];  // a copy: making nodes moves them
  // The branch test below shifts in two steps because bit can be 31, and one shift by 32 would be
  // undefined.
  const std::uint32_t differ = n.key ^ key;
  // A key that leaves the bits the node's keys share: a branch above the node.
  const bool outside = n.bit == kLeaf ? differ != 0 : (differ >> n.bit >> 1) != 0;
  if (outside) {
    // The highest differing bit becomes the new branch. Adding key 7 (111) to leaf 5 (101) differs
    // in bit 1, which 7 has set, so 5 goes left and 7 right.
    const auto crit = static_cast<std::uint32_t>(31 - std::countl_zero(differ));
    const std::uint32_t l = leaf(key, value);
    return (key >> crit & 1) != 0 ? branch(crit, root, l) : branch(crit, l, root);
  }
  if (n.bit == kLeaf) return n.left == value ? root : leaf(key, value);
  if ((key >> n.bit & 1) != 0) {
    const std::uint32_t r = insert(n.right, key, value);  // as deep as a key has bits
    return r == n.right ? root : branch(n.bit, n.left, r);
  }
  const std::uint32_t l = insert(n.left, key, value);
  // The branch takes its key from the new left child, so it stays the smallest key when a smaller
  // one comes in.
  return l == n.left ? root : branch(n.bit, l, n.right);
}

std::optional<std::uint32_t> EnvTable::find(std::uint32_t root, std::uint32_t key) const {
  for (std::uint32_t at = root; at != 0;) {
    const Node& n = nodes_[at];
    // Branches do not check the skipped bits, so the leaf's key decides: with keys 4 and 5, a
    // search for 13 ends at leaf 5 and finds nothing.
    if (n.bit == kLeaf) return n.key == key ? std::optional<std::uint32_t>(n.left) : std::nullopt;
    at = (key >> n.bit & 1) != 0 ? n.right : n.left;
  }
  return std::nullopt;
}

// The root must not be 0: node 0 is no leaf and its children are 0 again, so the walk would not
// end.
template <class F>
void EnvTable::each(std::uint32_t root, F&& f) const {
  std::vector<std::uint32_t> work{root};
  while (!work.empty()) {
    const Node& n = nodes_[work.back()];
    work.pop_back();
    if (n.bit == kLeaf) {
      f(n.key, n.left);
      continue;
    }
    work.push_back(n.right);  // the left one first
    work.push_back(n.left);
  }
}

// The root id identifies the bindings, so neither hash nor comparison walks the trie. These
// bindings are not noted in newest_ or boundNames_, which only speed up flat environments; a trie
// holds more bindings than those can.
EnvID EnvTable::internTrie(std::uint32_t root, std::uint32_t count) {
  const auto h = static_cast<std::uint32_t>(mix64(0x7472696500000000ULL | root));
  indexAll();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot s = slots_[i];
    if (s.id == 0) break;
    const Rec& r = envs_[s.id - 1];
    // A flat record's first may equal root by chance, but its count is at most kFlat and so
    // differs.
    if (s.hash == h && r.count == count && r.first == root) return EnvID{s.id - 1};
  }
  Check(envs_.size() <= 0xFFFFFFFEu, "solver: more than 2^32 environments");
  const auto id = static_cast<std::uint32_t>(envs_.size());
  envs_.push_back(Rec{root, count, h});
  held_ += sizeof(Rec) + 2 * sizeof(Slot);
  indexAll();
  return EnvID{id};
}

std::string EnvTable::Text(EnvID env) const { return canonicalEnvText(Map(env)); }

// Bindings a to 7 and b to 12 give "a=7;b=12;", and no bindings give an empty text.
std::string canonicalEnvText(const Bindings& b) {
  std::string text;
  for (const auto& [name, value] : b) {
    text += name;
    text += '=';
    text += std::to_string(static_cast<std::uint32_t>(value));
    text += ';';
  }
  return text;
}

}  // namespace osk::solver
