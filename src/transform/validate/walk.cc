// The per-file walk: every checker of the fixed table, in order, over one traversal per file.
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ast/fields.h"
#include "base/check.h"
#include "transform/context.h"
#include "transform/validate/validate_impl.h"
#include "visitor/walk_tree.h"

namespace osk::validate {

KindSet kindsOf(std::initializer_list<ast::NodeKind> kinds) {
  KindSet s;
  for (const ast::NodeKind k : kinds) s.set(static_cast<std::size_t>(k));
  return s;
}

KindSet allKinds() { return KindSet{}.set(); }

// A row's kinds must include every node kind its checker acts on: a kind left out is silently
// never handed to it. checkFiles adds the bare return collector after these rows and a walk takes
// at most 64 checkers, so the table has room for 63 rows.
std::span<const CheckerEntry> checkerTable() {
  using K = ast::NodeKind;
  // Built once, on the first call, and kept for the rest of the run, so the returned span does not
  // dangle.
  static const CheckerEntry table[] = {
      {"con", &newConChecker, kindsOf({K::AssignStmt})},
      {"ifExpr", &newIfExprChecker, kindsOf({K::IfStmt})},  // reads the walk's path
      {"placeholder", &newPlaceholderChecker, kindsOf({K::ArrowExpr, K::ArrayLit, K::StructLit})},
      {"privacy", &newPrivacyChecker, kindsOf({K::CallExpr, K::FieldExpr, K::StructLit})},
      {"operator", &newOperatorChecker, kindsOf({K::BinaryExpr})},
      {"loopJump", &newLoopJumpChecker,
       kindsOf({K::ForStmt, K::ForInStmt, K::Block, K::BlockStmt, K::DeferStmt, K::RecoverStmt,
                K::ArrowExpr, K::ContinueStmt, K::BreakStmt})},
      {"compoundPlace", &newCompoundPlaceChecker, kindsOf({K::AssignStmt})},
      {"enumVariant", &newEnumVariantChecker, kindsOf({K::EnumExpr})},
      {"errorMember", &newErrorMemberChecker, kindsOf({K::ErrorExpr})},
      {"switch", &newSwitchChecker, kindsOf({K::ArrowExpr, K::ValueDecl, K::SwitchStmt})},
      {"escape", &newEscapeChecker, kindsOf({K::ReturnStmt})},
      {"primCast", &newPrimCastChecker, kindsOf({K::CallExpr})},
      {"optionalCast", &newOptionalCastChecker, kindsOf({K::CallExpr})},
      {"try", &newTryChecker, kindsOf({K::ArrowExpr, K::DeferStmt, K::RecoverStmt, K::CatchExpr})},
      {"recover", &newRecoverChecker,
       kindsOf({K::DeferStmt, K::ArrowExpr, K::PanicStmt, K::RecoverStmt})},
      {"unionSwitch", &newUnionSwitchChecker, kindsOf({K::SwitchStmt})},
      {"underscoreArm", &newUnderscoreArmChecker, kindsOf({K::SwitchStmt})},
      {"template", &newTemplateChecker, kindsOf({K::StringLit, K::StructLit})},
  };
  return table;
}

// The filter is filled here once. A node added to the set afterwards could be missed, because
// contains trusts a "no" from the filter without asking the set, so the set must be complete by
// now.
deadNodes::deadNodes(const NodeSet<ast::NodeID>* set)
    : set_(set), filter_(set == nullptr ? 0 : set->size()) {
  if (set_ == nullptr) return;
  for (const ast::NodeID id : *set_) filter_.Add(id);
}

// Turns a set of kinds per checker into a set of checkers per kind. If checkers 0 and 2 want kind
// A and only checker 2 wants kind B, the mask for A is binary 101 and the mask for B is 100.
multiChecker::KindMasks multiChecker::Masks(std::size_t checkers, std::span<const KindSet> kinds) {
  // Each checker owns one bit of a 64-bit mask, and a shift by 64 or more would be undefined.
  Check(checkers <= 64, "validate: too many checkers for one walk");
  KindMasks byKind{};
  for (std::size_t i = 0; i < checkers; ++i) {
    for (std::size_t k = 0; k < byKind.size(); ++k) {
      if (i >= kinds.size() || kinds[i].test(k)) byKind[k] |= std::uint64_t{1} << i;
    }
  }
  return byKind;
}

multiChecker::multiChecker(std::vector<std::unique_ptr<Checker>> checkers, const deadNodes* dead,
                           std::span<const KindSet> kinds)
    : byKind_(Masks(checkers.size(), kinds)), dead_(dead) {
  adopt(std::move(checkers));
}

multiChecker::multiChecker(std::vector<std::unique_ptr<Checker>> checkers, const deadNodes* dead,
                           const KindMasks& byKind)
    : byKind_(byKind), dead_(dead) {
  adopt(std::move(checkers));
}

// Reads byKind_ to find the quiet kinds, so the constructors must have set the masks before
// calling it.
void multiChecker::adopt(std::vector<std::unique_ptr<Checker>> checkers) {
  for (std::size_t k = 0; k < quiet_.size(); ++k)
    quiet_[k] = ast::detail::kChildless[k] && byKind_[k] == 0;
  checkers_.reserve(checkers.size());
  for (auto& c : checkers) {
    // The checker keeps the address of this object's own path_, so the walker must stay where it
    // is while its checkers are in use.
    if (auto* p = dynamic_cast<pathChecker*>(c.get())) p->SetPath(&path_);
    checkers_.push_back(checkerState{std::move(c), nullptr});
  }
}

// Returning false keeps the walk out of the subtree, but leave is still called for n. That is why
// path_ is pushed even when every checker declined, and why a dead node, which is not pushed, is
// remembered in deadAt_.
[[gnu::always_inline]] inline bool multiChecker::enter(ast::Node* n) {
  if (dead_ != nullptr && dead_->contains(n->NodeID())) {
    deadAt_ = n;
    if (onSkip_ != nullptr) onSkip_->Skipped(n);
    return false;
  }
  // A checker not called here would say yes: the walk goes on below unless every live
  // checker declines.
  std::size_t declined = 0;
  // Taken before the loop, which raises muted_. It also counts live checkers not called at this
  // kind: with 3 live and 1 declining, 1 < 3 and the walk goes down; only when all 3 decline does
  // it stop.
  const std::size_t live = checkers_.size() - muted_;
  // Each step clears the lowest set bit: binary 101 calls checker 0, becomes 100, calls checker 2
  // and becomes 0.
  for (std::uint64_t m = byKind_[static_cast<std::size_t>(n->kind)]; m != 0; m &= m - 1) {
    checkerState& c = checkers_[static_cast<std::size_t>(std::countr_zero(m))];
    if (c.muteAt != nullptr) continue;
    if (!c.v->Pre(n)) {
      c.v->Post(n);
      // The mute lasts until leave meets this same node, which lifts it without a second Post.
      c.muteAt = n;
      ++muted_;
      ++declined;
    }
  }
  // Comes after the checkers ran, so a Post given above for a declined node does not find n on the
  // path, while a Post given in leave does.
  path_.push_back(n);
  return declined < live;
}

[[gnu::always_inline]] inline void multiChecker::leave(ast::Node* n) {
  // A dead node was neither pushed nor shown to a checker, so there is nothing to undo. One
  // pointer is enough because nothing below a dead node is entered.
  if (deadAt_ != nullptr && deadAt_ == n) {
    deadAt_ = nullptr;
    return;
  }
  // A checker muted at n was called here (its Pre declined n).
  for (std::uint64_t m = byKind_[static_cast<std::size_t>(n->kind)]; m != 0; m &= m - 1) {
    // A checker muted at a node further up matches neither branch: it stays muted and gets no
    // Post.
    checkerState& c = checkers_[static_cast<std::size_t>(std::countr_zero(m))];
    if (c.muteAt == n) {
      c.muteAt = nullptr;
      --muted_;
    } else if (c.muteAt == nullptr) {
      c.v->Post(n);
    }
  }
  path_.pop_back();
}

[[gnu::always_inline]] inline bool multiChecker::stepOver(ast::Node* n) {
  // A quiet leaf calls no checker and has nothing below it: only its death is news.
  if (!quiet_[static_cast<std::size_t>(n->kind)]) return false;
  // A stepped-over leaf gets neither enter nor leave, so path_, deadAt_ and the mutes stay as they
  // are.
  if (dead_ != nullptr && dead_->contains(n->NodeID()) && onSkip_ != nullptr) onSkip_->Skipped(n);
  return true;
}

bool multiChecker::Pre(ast::Node* n) { return enter(n); }

void multiChecker::Post(ast::Node* n) { leave(n); }

// The local hooks let WalkTree reach the private steps without virtual calls. Stepping over quiet
// leaves happens only on this route, as Pre and Post have no such step.
void multiChecker::Walk(ast::Node* n) {
  struct hooks {
    multiChecker& m;
    bool Pre(ast::Node* c) { return m.enter(c); }
    void Post(ast::Node* c) { m.leave(c); }
    bool StepOver(ast::Node* c) { return m.stepOver(c); }
  } h{*this};
  visitor::WalkTree(h, n);
}

intern::Index nodeType(const transform::Context& ctx, const ast::Node* n) {
  if (n == nullptr || n->NodeID() == 0) return intern::Index{};
  auto it = ctx.NodeType.find(n->NodeID());
  return it == ctx.NodeType.end() ? intern::Index{} : it->second;
}

// The empty record is static so that the returned reference outlives the call; handle 0 never
// reaches the pool.
const intern::Value& recordOf(const intern::Pool& pool, intern::Index t) {
  static const intern::Value none;
  return t == intern::Index{} ? none : pool.Get(t);
}

bool declaresNoResult(const transform::Context& ctx, ast::Type ret) {
  if (!ret) return true;
  if (auto* id = ast::As<ast::Ident>(ret)) return id->Name == "void";
  if (auto* tup = ast::As<ast::TupleType>(ret)) return tup->Elems.empty();
  if (auto* eu = ast::As<ast::ErrorUnionType>(ret)) return !eu->Success;
  // By now `E!` and `!` read Result(E, ()): the elaborator supplies the missing success type as
  // an empty tuple spanning the whole sugar, which a written `()` never does.
  auto* call = ast::As<ast::CallExpr>(ret);
  if (call == nullptr || call->Args.size() != 2 || !call->Callee) return false;
  // A call with no sugar entry, or with one of another kind, counts as declaring a result.
  const auto it = ctx.SugarSpans.find(call->Callee->NodeID());
  if (it == ctx.SugarSpans.end() || it->second.Kind != transform::SugarResult) return false;
  const auto* success = ast::As<ast::TupleType>(call->Args[1]);
  return success != nullptr && success->Elems.empty() && success->Span == it->second.Span;
}

// The dead-node filter and the masks are built once for all files, while the checkers are new for
// each. Bit i of a mask means checker i, so kinds and checkers must be filled in the same order:
// the table's rows, then the collector.
void checkFiles(transform::Context& ctx, std::span<ast::File* const> files, fnBodies& fns) {
  const deadNodes dead(&ctx.DeadNodes);
  std::vector<KindSet> kinds;
  for (const CheckerEntry& e : checkerTable()) kinds.push_back(e.kinds);
  // Last: it reports nothing, so its place changes no order of reports.
  kinds.push_back(bareReturnCollector::kinds());
  const multiChecker::KindMasks masks = multiChecker::Masks(kinds.size(), kinds);
  for (std::size_t i = 0; i < files.size(); ++i) {
    ast::File* f = files[i];
    // fns is indexed like files, so a null file is skipped without shifting the slots of those
    // after it.
    if (f == nullptr) continue;
    std::vector<std::unique_ptr<Checker>> checkers;
    checkers.reserve(kinds.size());
    for (const CheckerEntry& e : checkerTable()) checkers.push_back(e.make(ctx, f));
    auto collect = std::make_unique<bareReturnCollector>(fns[i]);
    // Taken before the move: the walk then owns the collector, and this pointer is good only as
    // long as the walk lives. What was gathered stays in fns[i] for checkReturns.
    bareReturnCollector* collector = collect.get();
    checkers.push_back(std::move(collect));
    multiChecker walk(std::move(checkers), &dead, masks);
    walk.OnSkip(collector);
    ctx.WithFile(f, [&] { walk.Walk(f); });
  }
}

}  // namespace osk::validate
