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
  ctx_->EnsureNodeIDs();
  index_.reset();
  refs_.reset();
}

const Engine::Index& Engine::index() const {
  if (index_) return *index_;
  std::vector<std::pair<ast::NodeID, ast::Node*>> found;
  for (ast::File* f : ctx_->Files) {
    ast::EachNode(f, [&](ast::Node* n) {
      if (n->NodeID() != 0) found.emplace_back(n->NodeID(), n);
    });
  }
  // Identity order, so that every scan is deterministic; among nodes of one identity the last
  // found wins, so the sort keeps the order in which they were found.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Index& idx = index_.emplace();
  idx.ids.reserve(found.size());
  idx.nodes.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i + 1 < found.size() && found[i + 1].first == found[i].first) continue;
    idx.ids.push_back(found[i].first);
    idx.nodes.push_back(found[i].second);
  }
  return idx;
}

ast::Node* Engine::Node(ast::NodeID id) const {
  const Index& idx = index();
  const auto it = std::lower_bound(idx.ids.begin(), idx.ids.end(), id);
  if (it == idx.ids.end() || *it != id) return nullptr;
  return idx.nodes[static_cast<std::size_t>(it - idx.ids.begin())];
}

bool Engine::indexed(const ast::Node* n) const {
  return n != nullptr && n->NodeID() != 0 && Node(n->NodeID()) == n;
}

intern::Index Engine::TypeOf(const ast::Node* n) const {
  if (n == nullptr || n->NodeID() == 0) return intern::Index{};
  const auto it = ctx_->NodeType.find(n->NodeID());
  return it == ctx_->NodeType.end() ? intern::Index{} : it->second;
}

}  // namespace osk::query
