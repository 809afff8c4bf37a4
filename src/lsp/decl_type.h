#pragma once
// The type a value declaration has in the analysed program, as completion, hover, inlay hints
// and the refactorings show it. Reads the position index's recorded types; changes nothing.
#include "transform/intern/intern.h"

namespace osk::ast {
struct Node;
}
namespace osk::query {
class Engine;
}

namespace osk::lsp {

// For a value declaration, the type recorded for its annotation, else the one recorded for its
// value; 0 for any other node, for null and when neither was recorded.
intern::Index TypeOfDecl(const query::Engine& eng, const ast::Node* n);

}  // namespace osk::lsp
