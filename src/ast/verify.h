#pragma once
// The structural invariants every pass may rely on, checked on a whole tree: ordered spans nested
// in their parents, family-typed fields holding nodes of their family, distinct nodes with
// distinct identities, no node its own ancestor. For tests and fuzzing; it reports and never
// throws, and it walks with a heap stack, so a tree at the parser's depth limits is fine.
#include <string>
#include <vector>

namespace osk::ast {

struct Node;

// What is broken under root, one line per problem ("BinaryExpr @4..9: LHS IntLit @2..3 lies
// outside its parent"), at most the first few; empty when the tree is sound.
std::vector<std::string> Verify(const Node* root);

// The number of nodes on the longest path from root down (0 for no tree), walked with a heap
// stack; a shared node counts once per path.
int Height(const Node* root);

}  // namespace osk::ast
