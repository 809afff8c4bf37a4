#pragma once
// Folding ranges: the blocks and the struct, enum and interface literals of a document's own
// file that span more than one line, read from its syntax tree. Changes nothing.
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol.h"

namespace osk::ast {
struct File;
}

namespace osk::lsp {

struct Compiled;

// The folding ranges of a file whose text is `text`, in tree order (an enclosing range before
// the ranges inside it).
std::vector<FoldingRange> FoldingRangesOf(ast::File* file, std::string text);

// The answer to "textDocument/foldingRange": nullopt when the document is no file of the program
// or its text is empty.
std::optional<std::vector<FoldingRange>> FoldingAt(const Compiled& c, const std::string& uri,
                                                   const Docs& docs);

}  // namespace osk::lsp
