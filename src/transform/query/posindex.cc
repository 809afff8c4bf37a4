// The node at a byte offset.
#include <algorithm>
#include <cstdint>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::query {

std::span<ast::Node* const> Engine::nodesOf(const ast::File* file) const {
  const Index& idx = index();
  if (file == nullptr) return idx.nodes;
  const auto id = ctx_->FileIDs.find(const_cast<ast::File*>(file));
  if (id == ctx_->FileIDs.end()) return {};
  const auto lo = std::lower_bound(idx.ids.begin(), idx.ids.end(), ast::MakeNodeID(id->second, 0));
  const auto hi = std::lower_bound(lo, idx.ids.end(), ast::MakeNodeID(id->second + 1, 0));
  return std::span<ast::Node* const>(idx.nodes).subspan(
      static_cast<std::size_t>(lo - idx.ids.begin()), static_cast<std::size_t>(hi - lo));
}

ast::Node* Engine::NodeAt(const ast::File* file, std::int64_t offset) const {
  ast::Node* best = nullptr;
  std::int64_t bestLen = 0;
  for (ast::Node* n : nodesOf(file)) {
    const token::Span s = n->NodeSpan();
    if (s.Start >= s.End || offset < s.Start || offset >= s.End) continue;
    const std::int64_t len = s.End - s.Start;
    if (best == nullptr || len < bestLen || (len == bestLen && n->NodeID() > best->NodeID())) {
      best = n;
      bestLen = len;
    }
  }
  return best;
}

}  // namespace osk::query
