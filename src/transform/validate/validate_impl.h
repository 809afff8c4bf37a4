#pragma once
// Internal to the validate package, not interface: the checker contract, the fixed checker table
// and the steps of the pass body. Each checker file defines the factories of its checkers.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "base/node_map.h"
#include "transform/intern/intern.h"
#include "visitor/visitor.h"

namespace osk::transform {
struct Context;
}

namespace osk::validate {

// A checker is a tree visitor made afresh for every file, so no checker state crosses a file
// boundary. Its Pre returns whether it wants the node's children; the walk calls its Post exactly
// once for every node whose Pre it called, also when Pre declined, so checkers that keep stacks
// may push in Pre and pop in Post.
using Checker = visitor::Visitor;

// Makes one checker for the file about to be walked.
using CheckerFactory = std::unique_ptr<Checker> (*)(transform::Context& ctx, ast::File* file);

// A set of node kinds.
using KindSet = std::bitset<ast::kNumNodeKinds>;
KindSet kindsOf(std::initializer_list<ast::NodeKind> kinds);
KindSet allKinds();

struct CheckerEntry {
  std::string_view name;
  CheckerFactory make;
  // The kinds of node at which the checker's Pre or Post does anything: at any other node its
  // Pre would only say yes and its Post do nothing, so the walk does not call them.
  KindSet kinds;
};

// The checkers in the order they are called at each node: at one node, a checker earlier here
// reports first, which decides which of two diagnostics at one start position survives.
std::span<const CheckerEntry> checkerTable();

// A checker that reads the walk's path: the nodes entered and not yet left, innermost last; at
// a node's Pre the node itself is not on it yet. The walk gives the path before it starts.
class pathChecker : public Checker {
 public:
  void SetPath(const std::vector<const ast::Node*>* path) { path_ = path; }

 protected:
  const std::vector<const ast::Node*>* path_ = nullptr;
};

// A checker that looks at nothing and walks everything.
class idleChecker final : public Checker {
 public:
  bool Pre(ast::Node*) override { return true; }
  void Post(ast::Node*) override {}
};

// The context's dead nodes, with a bit filter in front of the table: nearly every node a walk
// meets is live, and the filter tells most of them so without probing the table.
class deadNodes {
 public:
  explicit deadNodes(const NodeSet<ast::NodeID>* set);

  bool contains(ast::NodeID id) const {
    if (id == 0 || set_ == nullptr || !filter_.MayHold(id)) return false;
    return set_->contains(id);
  }
  bool contains(const ast::Node* n) const { return n != nullptr && contains(n->NodeID()); }

 private:
  const NodeSet<ast::NodeID>* set_;  // none: nothing is dead
  IDFilter filter_;
};

class bareReturnCollector;

// The walk of one file: drives the checkers in order at each node, skips the subtrees the solver
// recorded as dead (no checker sees them), and mutes a checker whose Pre declines a node until
// the walk leaves that node, giving it that node's Post at once.
class multiChecker final : public visitor::Visitor {
 public:
  // kinds: per checker, the kinds it is called at (CheckerEntry::kinds); every kind for a
  // checker it does not cover.
  multiChecker(std::vector<std::unique_ptr<Checker>> checkers, const deadNodes* dead,
               std::span<const KindSet> kinds = {});
  // By node kind, the checkers called there: bit i for the checker at i.
  using KindMasks = std::array<std::uint64_t, ast::kNumNodeKinds>;
  static KindMasks Masks(std::size_t checkers, std::span<const KindSet> kinds);
  // The same with the masks made already: a walk of every file calls the same kinds.
  multiChecker(std::vector<std::unique_ptr<Checker>> checkers, const deadNodes* dead,
               const KindMasks& byKind);
  // Told of every dead subtree the walk skips.
  void OnSkip(bareReturnCollector* c) { onSkip_ = c; }

  bool Pre(ast::Node* n) override;
  void Post(ast::Node* n) override;
  // visitor::Walk(*this, n) with Pre and Post inlined: the walk of a file meets all its nodes.
  void Walk(ast::Node* n);

 private:
  void adopt(std::vector<std::unique_ptr<Checker>> checkers);
  bool enter(ast::Node* n);     // Pre's body
  void leave(ast::Node* n);     // Post's body
  bool stepOver(ast::Node* n);  // whether the walk passes n by (a quiet leaf)

  struct checkerState {
    std::unique_ptr<Checker> v;
    const ast::Node* muteAt = nullptr;  // the node whose Pre this checker declined; none: live
  };
  std::vector<checkerState> checkers_;
  KindMasks byKind_;                    // bits met lowest first: in table order
  std::size_t muted_ = 0;               // checkers with a muteAt
  std::vector<const ast::Node*> path_;  // what a pathChecker reads
  const deadNodes* dead_;               // none: nothing is dead
  const ast::Node* deadAt_ = nullptr;   // the dead node being skipped
  bareReturnCollector* onSkip_ = nullptr;
  // By kind: no checker is called there and no node of it has children, so the walk steps over
  // such nodes without entering them.
  std::array<bool, ast::kNumNodeKinds> quiet_{};
};

// A top-level function with a block body, as the returns check sees it.
struct fnBody {
  ast::ValueDecl* decl = nullptr;
  ast::ArrowExpr* arrow = nullptr;
  ast::Block* body = nullptr;
  bool typed = false;  // it declares a result: bare returns and missing returns are checked
  // Filled by the checker walk for a typed function: whether it went through the whole body,
  // and the bare returns it met there (those of nested function literals left out), in walk
  // order. A body not gone through whole is walked again on its own.
  bool walked = false;
  std::vector<ast::ReturnStmt*> bare;
};
// Per file of the pass (in the order of the list given), its top-level functions in order.
using fnBodies = std::vector<std::vector<fnBody>>;
fnBodies topLevelFns(const transform::Context& ctx,
                     std::span<ast::File* const> files);  // returns.cc

// Gathers the bare returns of the typed functions' bodies during the checker walk, so that the
// returns check needs no walk of its own.
class bareReturnCollector final : public Checker {
 public:
  explicit bareReturnCollector(std::vector<fnBody>& fns);
  static KindSet kinds();
  bool Pre(ast::Node* n) override;
  void Post(ast::Node* n) override;
  // The walk skips the subtree at n: a body it lies in is not gone through whole.
  void Skipped(const ast::Node* n);

 private:
  std::vector<fnBody>& fns_;
  std::vector<std::pair<const ast::Node*, std::size_t>> byBody_;  // sorted by body
  fnBody* active_ = nullptr;                                      // the typed body being walked
  bool whole_ = false;  // nothing of the active body was skipped so far
};

// The steps of the pass body. The checker walk goes first and gathers what the returns check
// needs; its reports are moved after those of the returns and main's signature.
void checkFiles(transform::Context& ctx, std::span<ast::File* const> files,
                fnBodies& fns);  // walk.cc
void checkReturns(transform::Context& ctx, std::span<ast::File* const> files,
                  const fnBodies& fns);            // returns.cc
void checkMainSignature(transform::Context& ctx);  // validate.cc

// Whether the return type of `main` is acceptable: an instance of the well-known Result whose
// success payload is u8, or a written type left unresolved.
bool mainReturnIsErasedU8(const transform::Context& ctx, const ast::ArrowExpr* arrow);

// Shared lookups.

// The type the solver recorded for a node in the context's tables; 0 when it has none or the
// node is unstamped.
intern::Index nodeType(const transform::Context& ctx, const ast::Node* n);
// The pool record of a handle; an empty record (no kind) for 0.
const intern::Value& recordOf(const intern::Pool& pool, intern::Index t);
// Whether a written return type declares no result: none written, the identifier `void`, the
// empty tuple, or an error union without a success type.
bool declaresNoResult(const transform::Context& ctx, ast::Type ret);

// The checker factories, one block per checker file.

// assign.cc
std::unique_ptr<Checker> newConChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newCompoundPlaceChecker(transform::Context& ctx, ast::File* file);
// control.cc
std::unique_ptr<Checker> newIfExprChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newLoopJumpChecker(transform::Context& ctx, ast::File* file);
// switches.cc
std::unique_ptr<Checker> newSwitchChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newUnionSwitchChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newUnderscoreArmChecker(transform::Context& ctx, ast::File* file);
// casts.cc
std::unique_ptr<Checker> newPrimCastChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newOptionalCastChecker(transform::Context& ctx, ast::File* file);
// errors.cc
std::unique_ptr<Checker> newErrorMemberChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newTryChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newRecoverChecker(transform::Context& ctx, ast::File* file);
// operators.cc
std::unique_ptr<Checker> newOperatorChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newEscapeChecker(transform::Context& ctx, ast::File* file);
// decls.cc
std::unique_ptr<Checker> newPlaceholderChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newPrivacyChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newEnumVariantChecker(transform::Context& ctx, ast::File* file);
std::unique_ptr<Checker> newTemplateChecker(transform::Context& ctx, ast::File* file);

}  // namespace osk::validate
