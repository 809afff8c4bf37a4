/*
 * Walks the node tree of one lowered function and collects a line of text for each structural rule
 * it finds broken. Run checks the parameter list first, then the body, and hands the collected
 * lines over at the end. The walk pops a node, applies the rules of its kind, looks for absent
 * children and then queues the children that are present. A broken rule does not end the walk. The
 * set of nodes seen and the stack of open labels are shared state, so the checks depend on nodes
 * being entered and left in tree order.
 */
#include "transform/lir/verify.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "transform/intern/intern.h"
#include "transform/lir/lir.h"

namespace osk::lir {
namespace {

// Reports past this many problems are dropped: one broken producer repeats itself.
constexpr std::size_t kMaxProblems = 20;

// Good for a single Run: the problems are moved out at the end, and the sets of labels, parameters
// and nodes are not reset.
class verifier {
 public:
  verifier(const Fn& fn, const intern::Pool& pool) : fn_(fn), pool_(pool) {}

  std::vector<std::string> Run() {
    for (std::size_t i = 0; i < fn_.Params.size(); ++i) {
      const auto p = static_cast<std::int64_t>(fn_.Params[i]);
      if (!slotInRange(fn_.Params[i])) {
        report(Sprintf("parameter %d is slot %d, out of range", {i, p}));
      } else if (!params_.insert(p).second) {
        report(Sprintf("slot %d is a parameter twice", {p}));
      }
    }
    // Without a body there is nothing to walk, but problems found in the parameters are still
    // returned.
    if (fn_.Body == nullptr) {
      report("no body");
      return std::move(problems_);
    }
    if (!unit(fn_.Body->Ty)) report("the body is not of the unit type");
    walk(fn_.Body);
    return std::move(problems_);
  }

 private:
  struct Item {
    const Node* node;
    bool exit = false;     // leaving the node: its label goes out of scope
    bool inDefer = false;  // inside the body of a DeferRegister
  };

  // Tests the handle against 1 to pool_.Len() before asking the pool, so that a zero or
  // out-of-range type is reported as not unit instead of being looked up.
  bool unit(intern::Index t) const {
    return static_cast<std::uint32_t>(t) != 0 && static_cast<std::uint32_t>(t) <= pool_.Len() &&
           intern::IsUnit(&pool_, t);
  }
  bool slotInRange(SlotID s) const {
    const auto v = static_cast<std::int64_t>(s);
    return v >= 0 && static_cast<std::size_t>(v) < fn_.Slots.size();
  }
  void report(std::string what) {
    if (problems_.size() < kMaxProblems) problems_.push_back(fn_.Name + ": " + what);
  }
  std::string name(const Node* n) const { return std::string(KindName(n->kind)); }

  void checkSlot(const Node* n, SlotID s) {
    if (!slotInRange(s)) {
      report(Sprintf("%s names slot %d of %d",
                     {name(n), static_cast<std::int64_t>(s), fn_.Slots.size()}));
    }
  }
  // Labels are collected for the whole function and not removed when a block closes, so two
  // sibling blocks that both carry label 3 are reported too. kNoLabel may repeat.
  void checkLabel(const Node* n, LabelID l) {
    const auto v = static_cast<std::int64_t>(l);
    if (l == kNoLabel) return;
    if (!labels_.insert(v).second) report(Sprintf("label %d is carried twice", {v}));
    (void)n;
  }
  // Searches only the labels open at this point of the walk. A branch to a block that has already
  // closed, or to kNoLabel, is reported.
  void checkBranch(const Node* n, LabelID l) {
    const auto v = static_cast<std::int64_t>(l);
    for (LabelID open : open_) {
      if (open == l && l != kNoLabel) return;
    }
    report(Sprintf("%s to label %d, which no enclosing block or loop carries", {name(n), v}));
  }

  // The checks of one node on entry; true when its children are to be walked.
  bool enter(const Node* n, bool inDefer) {
    // Returning false keeps the walk from descending a second time, which also ends it on a tree
    // that loops back into itself.
    if (!seen_.insert(n).second) {
      report(Sprintf("a %s has two parents", {name(n)}));
      return false;
    }
    bool statement = false;
    switch (n->kind) {
      case NodeKind::Block:
        checkLabel(n, As<Block>(n)->Label);
        break;
      case NodeKind::Loop:
        checkLabel(n, As<Loop>(n)->Label);
        statement = true;
        break;
      case NodeKind::Br:
        checkBranch(n, As<Br>(n)->Label);
        statement = true;
        break;
      case NodeKind::BrIf:
        checkBranch(n, As<BrIf>(n)->Label);
        statement = true;
        break;
      case NodeKind::If:
        // An If with an else branch may yield a value, so the unit type is demanded only when
        // there is none.
        statement = As<If>(n)->Else == nullptr;
        break;
      case NodeKind::Let:
        checkSlot(n, As<Let>(n)->Slot);
        statement = true;
        break;
      case NodeKind::Get:
        checkSlot(n, As<Get>(n)->Slot);
        break;
      case NodeKind::Set:
        checkSlot(n, As<Set>(n)->Slot);
        statement = true;
        break;
      case NodeKind::Recover:
        checkSlot(n, As<Recover>(n)->Slot);
        if (!inDefer) report("a Recover outside a deferred body");
        statement = true;
        break;
      case NodeKind::DeferRegister: {
        const std::int64_t site = As<DeferRegister>(n)->Site;
        // Sites count from 0: with DeferSites at 2, sites 0 and 1 pass and 2 is reported.
        if (site < 0 || site >= fn_.DeferSites) {
          report(Sprintf("defer site %d of %d", {site, fn_.DeferSites}));
        }
        statement = true;
        break;
      }
      case NodeKind::Store:
      case NodeKind::FieldSet:
      case NodeKind::GlobalSet:
      case NodeKind::Return:
      case NodeKind::Panic:
      case NodeKind::DeferRunAll:
        statement = true;
        break;
      default:
        break;
    }
    if (statement && !unit(n->Ty)) report(Sprintf("a %s not of the unit type", {name(n)}));
    return true;
  }

  // Absent required children, by the table.
  void checkChildren(const Node* n) {
    // The node table expands to one case per kind, each ending in a return. Optional children get
    // no check here.
    switch (n->kind) {
#define NODE(Name)       \
  case NodeKind::Name: { \
    [[maybe_unused]] const auto* x = static_cast<const Name*>(n);
#define END_NODE \
  return;        \
  }
#define CHILD(N) \
  if (x->N == nullptr) report(name(n) + " without " #N);
#define LIST(N)              \
  for (const Node* c : x->N) \
    if (c == nullptr) report(name(n) + " with an absent member of " #N);
#define ARMS(N)                   \
  for (const SwitchArm& a : x->N) \
    if (a.Body == nullptr) report(name(n) + " with an arm without body");
#include "transform/lir/nodes.def"
    }
    report("a node of unknown kind");
  }

  // Each node accepted by enter is pushed again as an exit item beneath its children, so its label
  // closes once the whole subtree is done.
  void walk(const Node* root) {
    std::vector<Item> stack{{root}};
    std::vector<Node*> kids;
    while (!stack.empty()) {
      const Item it = stack.back();
      stack.pop_back();
      if (it.exit) {
        open_.pop_back();
        continue;
      }
      // A rejected node has pushed neither a label nor an exit item, so open_ stays balanced.
      if (!enter(it.node, it.inDefer)) continue;
      checkChildren(it.node);
      LabelID label = kNoLabel;
      if (const auto* b = As<Block>(it.node)) label = b->Label;
      if (const auto* l = As<Loop>(it.node)) label = l->Label;
      // Every block and loop opens a scope, labelled or not, so that exits stay paired.
      open_.push_back(label);
      stack.push_back({it.node, true, it.inDefer});
      const bool inDefer = it.inDefer || it.node->kind == NodeKind::DeferRegister;
      kids.clear();
      // EachChild takes a mutable node, but the callback only copies the pointers. It skips absent
      // children, so no null reaches enter.
      EachChild(const_cast<Node*>(it.node), [&](Node*& c) { kids.push_back(c); });
      // Pushed in reverse, so that the first child is popped, and therefore checked, first.
      for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back({*k, false, inDefer});
    }
  }

  const Fn& fn_;
  const intern::Pool& pool_;
  std::vector<std::string> problems_;
  std::unordered_set<std::int64_t> params_;
  std::unordered_set<std::int64_t> labels_;
  std::unordered_set<const Node*> seen_;
  std::vector<LabelID> open_;  // labels of the enclosing blocks and loops, innermost last
};

}  // namespace

std::vector<std::string> Verify(const Fn& fn, const intern::Pool& pool) {
  return verifier(fn, pool).Run();
}

}  // namespace osk::lir
