/*
 * Builds the index the queries read and answers the lookups by identity from it. Reindex gives
 * three views of the same nodes: a map by identity, one list sorted by identity, and per-file
 * lists filled from that sorted list. The index holds raw node pointers and doesn't follow tree
 * changes by itself, so Reindex has to run again after them; NewEngine runs it once for a new
 * engine.
 */
#include "transform/query/engine.h"

#include <algorithm>
#include <utility>

#include "ast/tree.h"
#include "transform/context.h"

namespace osk::query {

std::optional<token::Span> NameSpanOf(const ast::Node* n) {
  if (n == nullptr) return std::nullopt;
  ast::Span32 name{};
  switch (n->kind) {
#define NAMED(T)                                    \
  case ast::NodeKind::T:                            \
    name = static_cast<const ast::T*>(n)->NameSpan; \
    break;
    NAMED(Binding)
    NAMED(CEnumDecl)
    NAMED(ValueDecl)
    NAMED(Variant)
    NAMED(Field)
    NAMED(Param)
    NAMED(CFnDecl)
    NAMED(CUnionDecl)
    NAMED(CStructDecl)
    NAMED(CEnumVariant)
#undef NAMED
    default:
      return std::nullopt;
  }
  // A span of {0, 0} means the name was never set, so DeclNameSpan then shows the whole node.
  if (name == ast::Span32{}) return std::nullopt;
  return token::Span(name);
}

token::Span DeclNameSpan(const ast::Node* n) {
  if (n == nullptr) return {};
  return NameSpanOf(n).value_or(n->NodeSpan());
}

Engine::Engine(std::shared_ptr<transform::Context> ctx) : ctx_(std::move(ctx)) {}

std::shared_ptr<Engine> NewEngine(std::shared_ptr<transform::Context> ctx) {
  auto e = std::make_shared<Engine>(std::move(ctx));
  e->Reindex();
  return e;
}

void Engine::Reindex() {
  // Identities must exist first, since the walk below skips a node whose identity is 0.
  ctx_->EnsureNodeIDs();
  byID_.clear();
  byFile_.clear();
  all_.clear();
  refs_.reset();
  for (ast::File* f : ctx_->Files) {
    ast::EachNode(f, [&](ast::Node* n) {
      if (n->NodeID() != 0) byID_[n->NodeID()] = n;
    });
  }
  all_.reserve(byID_.size());
  for (const auto& [id, n] : byID_) all_.push_back(n);
  // Identity order, so that every scan is deterministic whatever the hash map's order.
  std::sort(all_.begin(), all_.end(),
            [](const ast::Node* a, const ast::Node* b) { return a->NodeID() < b->NodeID(); });
  for (ast::Node* n : all_) byFile_[ast::FileOf(n->NodeID())].push_back(n);
}

ast::Node* Engine::Node(ast::NodeID id) const {
  const auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

// Comparing the pointer as well as the identity rejects a node whose identity the index now maps
// to another node.
bool Engine::indexed(const ast::Node* n) const {
  return n != nullptr && n->NodeID() != 0 && Node(n->NodeID()) == n;
}

intern::Index Engine::TypeOf(const ast::Node* n) const {
  if (n == nullptr || n->NodeID() == 0) return intern::Index{};
  const auto it = ctx_->NodeType.find(n->NodeID());
  return it == ctx_->NodeType.end() ? intern::Index{} : it->second;
}

}  // namespace osk::query
