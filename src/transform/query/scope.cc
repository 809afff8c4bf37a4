// The scope in force at a byte offset.
#include <cstdint>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::query {

transform::Scope* Engine::ScopeAt(const ast::File* file, std::int64_t offset) const {
  std::optional<ast::FileID> fid;
  if (file != nullptr) {
    const auto it = ctx_->FileIDs.find(const_cast<ast::File*>(file));
    // A file that was never registered has no scope-opening node of its own.
    fid = it == ctx_->FileIDs.end() ? ~ast::FileID{0} : it->second;
  }
  const ast::Node* best = nullptr;
  transform::Scope* bestScope = nullptr;
  std::int64_t bestLen = 0;
  for (const auto& [n, scope] : ctx_->Symbols.Scopes) {
    if (n == nullptr || n->NodeID() == 0) continue;
    // An unregistered file has the all-ones ID here, which filters the nodes out and leaves the
    // answer to the fallbacks below.
    if (fid && ast::FileOf(n->NodeID()) != *fid) continue;
    // Scopes of replaced trees never answer.
    if (!indexed(n)) continue;
    const token::Span s = n->NodeSpan();
    if (s.Start >= s.End || offset < s.Start || offset >= s.End) continue;
    const std::int64_t len = s.End - s.Start;
    // The identity decides between equal lengths, so the answer doesn't depend on the order in
    // which the scopes are visited.
    if (best == nullptr || len < bestLen || (len == bestLen && n->NodeID() > best->NodeID())) {
      best = n;
      bestScope = scope;
      bestLen = len;
    }
  }
  // A winning node with a null scope leads to the fallbacks, not to the next larger span.
  if (bestScope != nullptr) return bestScope;
  const auto scopeOf = [&](const ast::File* f) -> transform::Scope* {
    if (f == nullptr) return nullptr;
    const auto it = ctx_->Symbols.Scopes.find(const_cast<ast::File*>(f));
    return it == ctx_->Symbols.Scopes.end() ? nullptr : it->second;
  };
  // This lookup goes by the file's pointer, so it also finds the scope of a file whose span misses
  // the offset or whose identity is 0. A null file goes straight on to the entry.
  if (transform::Scope* s = scopeOf(file)) return s;
  if (transform::Scope* s = scopeOf(ctx_->Entry)) return s;
  return ctx_->BuiltinScope;
}

}  // namespace osk::query
