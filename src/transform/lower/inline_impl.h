#pragma once
// Not interface: the rewriting state that inlining (inline.cc) and devirtualisation (devirt.cc)
// share. One inlineEnv rewrites one function in one round, in place: only Call and CallIndirect
// nodes are replaced, every other node keeps its identity and gets its children rewritten.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "transform/lower/lower_impl.h"

namespace osk::lower {

using fnTable = std::map<std::string, std::shared_ptr<transform::LoweredFn>>;
// The functions eligible in a round, by emit name.
using candidateTable = std::unordered_map<std::string_view, lir::Fn*>;
// The single initialiser of each slot written exactly once (absent Init included).
using slotInitTable = std::unordered_map<std::int64_t, lir::Node*>;

// The budget from which callees may hold indirect calls and those calls are devirtualised.
inline constexpr std::int64_t kAggressiveBudget = 48;

struct inlineEnv {
  lir::Fn* function = nullptr;  // the caller; spliced callees append their slots to it
  const candidateTable* candidates = nullptr;
  std::string_view ownName;
  intern::Pool* pool = nullptr;
  Index unit{};
  std::int64_t nextLabel = 1;
  bool aggressive = false;
  slotInitTable inits;  // aggressive mode only
  fnTable* functions = nullptr;
  int spliceDepth = 0;  // splices whose copies are being rewritten

  // n with its calls spliced or devirtualised; n itself unless it is a call that was replaced.
  lir::Node* rewrite(lir::Node* n);

  // inline.cc
  bool spliceBindsArgs(const lir::Call& c, const lir::Fn& callee) const;
  bool fnValueErasure(Index t, Index a) const;
  bool layoutBoundShape(Index t) const;
  lir::Node* spliceCallee(lir::Call* c, const lir::Fn& callee);
  lir::LabelID allocLab() { return lir::LabelID{nextLabel++}; }

  // devirt.cc
  std::optional<std::string> devirtTarget(const lir::CallIndirect& ci) const;
  lir::Call* devirtCall(lir::CallIndirect* ci, const std::string& code);
  lir::Call* devirtDispatch(lir::CallIndirect* ci);
  const lir::Node* reaching(const lir::Node* n) const;
  lir::Fn* fnNamed(const std::string& name) const;
};

slotInitTable slotInits(const lir::Fn& fn);
// The decimal integer a Const of an integer value holds.
std::optional<std::int64_t> constIndex(const intern::Pool& pool, const lir::Node* n);

}  // namespace osk::lower
