#pragma once
// Inlay hints: the inferred type after every declaration of a document's own file that has no
// written type, and after every `_` whose type the solver inferred. Reads the syntax tree and the
// recorded types; changes nothing.
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol.h"

namespace osk::ast {
struct File;
}
namespace osk::query {
class Engine;
}

namespace osk::lsp {

struct Compiled;

// The hints of a file whose text is `text` that lie in the range (both ends included; the
// all-zero range is the whole document): declarations first, then the `_` holes, each in tree
// order.
std::vector<InlayHint> InlayHintsOf(const query::Engine& eng, ast::File* file, std::string text,
                                    const Range& range);

// The answer to "textDocument/inlayHint": nullopt when the document is no file of the program or
// its text is empty.
std::optional<std::vector<InlayHint>> InlayHintsAt(const Compiled& c, const std::string& uri,
                                                   const Docs& docs, const Range& range);

}  // namespace osk::lsp
