#pragma once
// The traversal every analysis pass uses: Pre before a node's children (false skips them),
// Post after them, always.
#include "ast/ast.h"

namespace osk::visitor {

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void Post(ast::Node* n) = 0;
  virtual bool Pre(ast::Node* n) = 0;
};

// Walks n and its descendants: children in field order, decorators first. The children of a node
// are read after its Pre returns, so Pre may replace them.
void Walk(Visitor& v, ast::Node* n);

}  // namespace osk::visitor
