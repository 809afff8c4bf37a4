#pragma once
// Not interface: the rewriting state that inlining (inline.cc) and devirtualisation (devirt.cc)
// share, and the node walks they and the receiver thunks (ifacethunk.cc) use. One inlineEnv
// rewrites one function in one round, in place: only Call and CallIndirect nodes are replaced,
// every other node keeps its identity and gets its children rewritten.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transform/lower/lower_impl.h"

namespace osk::lower {

using fnTable = std::map<std::string, std::shared_ptr<transform::LoweredFn>>;
// A function eligible in a round.
struct candidate {
  lir::Fn* fn = nullptr;
  // Whether a return in its body gives a value: -1 until a call site first asks.
  mutable std::int8_t returnsValue = -1;
};
// The functions eligible in a round, by emit name.
using candidateTable = std::unordered_map<std::string_view, candidate>;
// The single initialiser of each slot written exactly once (absent Init included).
using slotInitTable = std::unordered_map<std::int64_t, lir::Node*>;

// The hash of a call target that an outline keeps.
std::uint32_t targetHash(std::string_view target);
// A bit per target hash of the candidates of a round: a call whose bit is clear names none, so
// its node, long out of the cache, need not be read to learn that.
class targetFilter {
 public:
  void add(std::string_view name) {
    const std::uint32_t h = targetHash(name) & kMask;
    bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
  }
  bool mayHold(std::uint32_t hash) const {
    const std::uint32_t h = hash & kMask;
    return (bits_[h >> 6] >> (h & 63) & 1) != 0;
  }

 private:
  static constexpr std::uint32_t kMask = (1u << 16) - 1;
  std::array<std::uint64_t, 1024> bits_{};
};

// The budget from which callees may hold indirect calls and those calls are devirtualised.
inline constexpr std::int64_t kAggressiveBudget = 48;

struct inlineEnv {
  lir::Fn* function = nullptr;  // the caller; spliced callees append their slots to it
  const candidateTable* candidates = nullptr;
  const targetFilter* filter = nullptr;  // of the candidates
  std::string_view ownName;
  intern::Pool* pool = nullptr;
  Index unit{};
  // The next label a splice takes; 0 until the first splice, which counts on from the greatest
  // label of the caller's body (found then: nothing before it changes a label).
  std::int64_t nextLabel = 0;
  bool aggressive = false;
  slotInitTable inits;  // aggressive mode only
  fnTable* functions = nullptr;
  int spliceDepth = 0;  // splices whose copies are being rewritten

  // n with its calls spliced or devirtualised; n itself unless it is a call that was replaced.
  lir::Node* rewrite(lir::Node* n);
  // rewrite of the caller's body outside aggressive mode, where only a call that splices
  // changes: the calls and the greatest label come from the caller's outline (made now when it
  // has none), and only those calls are rewritten. A call the filter rules out is not read.
  void rewriteSites();

  // inline.cc
  // The candidate whose copy replaces c, or nullptr when c stays a call.
  const candidate* spliceTarget(const lir::Call& c) const;
  lir::Node* rewriteCallArgs(lir::Call* c);
  bool spliceBindsArgs(const lir::Call& c, const lir::Fn& callee) const;
  bool fnValueErasure(Index t, Index a) const;
  bool layoutBoundShape(Index t) const;
  lir::Node* spliceCallee(lir::Call* c, const lir::Fn& callee);
  lir::LabelID allocLab();

  // devirt.cc
  std::optional<std::string> devirtTarget(const lir::CallIndirect& ci) const;
  lir::Call* devirtCall(lir::CallIndirect* ci, const std::string& code);
  lir::Call* devirtDispatch(lir::CallIndirect* ci);
  const lir::Node* reaching(const lir::Node* n) const;
  lir::Fn* fnNamed(const std::string& name) const;
};

// Calls f on each present child field of n, in walk order, so that f may replace the child.
template <class F>
void eachChild(lir::Node* n, F&& f) {
  switch (n->kind) {
#define NODE(Name)            \
  case lir::NodeKind::Name: { \
    [[maybe_unused]] auto* x = static_cast<lir::Name*>(n);
#define END_NODE \
  return;        \
  }
#define CHILD(N) \
  if (x->N != nullptr) f(x->N);
#define OPT(N) \
  if (x->N != nullptr) f(x->N);
#define LIST(N)               \
  for (lir::Node * &c : x->N) \
    if (c != nullptr) f(c);
#define ARMS(N)                   \
  for (lir::SwitchArm & a : x->N) \
    if (a.Body != nullptr) f(a.Body);
#include "transform/lir/nodes.def"
  }
}

// Visits root and everything below it in pre-order until visit gives false.
template <class F>
void preorder(lir::Node* root, F&& visit) {
  if (root == nullptr) return;
  // Most walks are of small bodies: their stack then stays in this frame.
  std::array<std::byte, 1024> buf;
  std::pmr::monotonic_buffer_resource res(buf.data(), buf.size());
  std::pmr::vector<lir::Node*> stack(&res);
  stack.reserve(buf.size() / sizeof(lir::Node*) - 1);
  stack.push_back(root);
  while (!stack.empty()) {
    lir::Node* n = stack.back();
    stack.pop_back();
    if (!visit(n)) return;
    const std::size_t mark = stack.size();
    eachChild(n, [&](lir::Node*& c) { stack.push_back(c); });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
}

slotInitTable slotInits(const lir::Fn& fn);
// Fills fn.outline from its body as it stands.
void outlineBody(lir::Fn& fn);
// The decimal integer a Const of an integer value holds.
std::optional<std::int64_t> constIndex(const intern::Pool& pool, const lir::Node* n);

}  // namespace osk::lower
