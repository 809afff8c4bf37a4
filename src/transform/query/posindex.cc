// The node at a byte offset.
#include <cstdint>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::query {

// Null selects the nodes of all files, while an unregistered file gets an empty list rather than
// everything. The static empty vector gives that case something lasting to return by reference.
const std::vector<ast::Node*>& Engine::nodesOf(const ast::File* file) const {
  static const std::vector<ast::Node*> kNone;
  if (file == nullptr) return all_;
  const auto id = ctx_->FileIDs.find(const_cast<ast::File*>(file));
  if (id == ctx_->FileIDs.end()) return kNone;
  const auto it = byFile_.find(id->second);
  return it == byFile_.end() ? kNone : it->second;
}

ast::Node* Engine::NodeAt(const ast::File* file, std::int64_t offset) const {
  ast::Node* best = nullptr;
  std::int64_t bestLen = 0;
  for (ast::Node* n : nodesOf(file)) {
    const token::Span s = n->NodeSpan();
    if (s.Start >= s.End || offset < s.Start || offset >= s.End) continue;
    const std::int64_t len = s.End - s.Start;
    // With spans 0-40 and 10-20, offset 12 picks the second (length 10), but offset 20 picks the
    // first, as ends are exclusive.
    if (best == nullptr || len < bestLen || (len == bestLen && n->NodeID() > best->NodeID())) {
      best = n;
      bestLen = len;
    }
  }
  return best;
}

}  // namespace osk::query
