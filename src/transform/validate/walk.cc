// The per-file walk: every checker of the fixed table, in order, over one traversal per file.
#include <memory>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

std::span<const CheckerEntry> checkerTable() {
  static const CheckerEntry table[] = {
      {"con", &newConChecker},
      {"ifExpr", &newIfExprChecker},
      {"placeholder", &newPlaceholderChecker},
      {"privacy", &newPrivacyChecker},
      {"operator", &newOperatorChecker},
      {"loopJump", &newLoopJumpChecker},
      {"compoundPlace", &newCompoundPlaceChecker},
      {"enumVariant", &newEnumVariantChecker},
      {"errorMember", &newErrorMemberChecker},
      {"switch", &newSwitchChecker},
      {"escape", &newEscapeChecker},
      {"primCast", &newPrimCastChecker},
      {"optionalCast", &newOptionalCastChecker},
      {"try", &newTryChecker},
      {"recover", &newRecoverChecker},
      {"unionSwitch", &newUnionSwitchChecker},
      {"underscoreArm", &newUnderscoreArmChecker},
      {"template", &newTemplateChecker},
  };
  return table;
}

multiChecker::multiChecker(std::vector<std::unique_ptr<Checker>> checkers,
                           const NodeSet<ast::NodeID>* dead)
    : dead_(dead) {
  checkers_.reserve(checkers.size());
  for (auto& c : checkers) checkers_.push_back(checkerState{std::move(c), nullptr});
}

bool multiChecker::Pre(ast::Node* n) {
  if (dead_ != nullptr && n->NodeID() != 0 && dead_->contains(n->NodeID())) {
    deadAt_ = n;
    return false;
  }
  bool descend = false;
  for (checkerState& c : checkers_) {
    if (c.muteAt != nullptr) continue;
    if (c.v->Pre(n)) {
      descend = true;
    } else {
      c.v->Post(n);
      c.muteAt = n;
    }
  }
  return descend;
}

void multiChecker::Post(ast::Node* n) {
  if (deadAt_ != nullptr && deadAt_ == n) {
    deadAt_ = nullptr;
    return;
  }
  for (checkerState& c : checkers_) {
    if (c.muteAt == n) {
      c.muteAt = nullptr;
    } else if (c.muteAt == nullptr) {
      c.v->Post(n);
    }
  }
}

intern::Index nodeType(const transform::Context& ctx, const ast::Node* n) {
  if (n == nullptr || n->NodeID() == 0) return intern::Index{};
  auto it = ctx.NodeType.find(n->NodeID());
  return it == ctx.NodeType.end() ? intern::Index{} : it->second;
}

const intern::Value& recordOf(const intern::Pool& pool, intern::Index t) {
  static const intern::Value none;
  return t == intern::Index{} ? none : pool.Get(t);
}

bool declaresNoResult(ast::Type ret) {
  if (!ret) return true;
  if (auto* id = ast::As<ast::Ident>(ret)) return id->Name == "void";
  if (auto* tup = ast::As<ast::TupleType>(ret)) return tup->Elems.empty();
  if (auto* eu = ast::As<ast::ErrorUnionType>(ret)) return !eu->Success;
  return false;
}

void checkFiles(transform::Context& ctx) {
  const std::vector<ast::File*> files = ctx.Files;
  for (ast::File* f : files) {
    if (f == nullptr) continue;
    std::vector<std::unique_ptr<Checker>> checkers;
    for (const CheckerEntry& e : checkerTable()) checkers.push_back(e.make(ctx, f));
    multiChecker walk(std::move(checkers), &ctx.DeadNodes);
    ctx.WithFile(f, [&] { visitor::Walk(walk, f); });
  }
}

}  // namespace osk::validate
