#pragma once
// Loading a file's next top-level declaration while a walk is busy with the one before it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ast/ast.h"

namespace osk::visitor {

// The arena bytes that hold the nodes of `next`, the declaration after `prev` in a file (prev
// null: `next` is the first), in whole cache lines. The parser builds a file's declarations in
// order, each in the bytes after the last node it built for the one before: from there up to the
// last node built for `next` (its value or body; after fn-desugar, a function's body). Two ends
// far apart are taken for different arena blocks: then only the bytes just below `next`'s end.
struct DeclBytes {
  std::uintptr_t Lo = 0;
  std::uintptr_t Hi = 0;
};
DeclBytes BytesOfDecl(ast::Decl prev, ast::Decl next);

// Starts loading BytesOfDecl(prev, next): a walk over `prev` that calls this first finds `next`
// in the caches, in a program whose trees are not. Only a hint: the bytes need not be valid.
void LoadDeclAhead(ast::Decl prev, ast::Decl next);

// Calls walk on each declaration in order, the next one's bytes loading meanwhile.
template <class F>
void EachDeclLoadingAhead(std::span<const ast::Decl> decls, F&& walk) {
  if (!decls.empty()) LoadDeclAhead(nullptr, decls[0]);
  for (std::size_t i = 0; i < decls.size(); ++i) {
    if (i + 1 < decls.size()) LoadDeclAhead(decls[i], decls[i + 1]);
    walk(decls[i]);
  }
}

}  // namespace osk::visitor
