#pragma once
// Completion: what the cursor wants (a member after a dot, a type, a statement, a struct literal
// field, an operand, an import name or path...) and the items that fit there. It reads the
// analysed program and the document text as the editor sends them mid-edit, and never fails:
// what it cannot work out yields fewer items. The expected-type rules intern the types they
// denote into the program's pool, so a request holds the program as a writer would; no record
// already in the pool is ever changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lsp/protocol.h"

namespace osk::ast {
struct File;
}
namespace osk::query {
class Engine;
}
namespace osk::transform {
struct Context;
}

namespace osk::lsp {

struct Compiled;

// The completion list at a byte offset of a document: `doc` is the document's file in the
// program (null when the program has none; the entry file is searched then), `text` the text the
// offset indexes, `uri` and `docs` the document and the open documents (for sibling import paths).
CompletionList CompleteAt(transform::Context& ctx, const query::Engine& eng, ast::File* doc,
                          std::string_view text, std::int64_t offset, const std::string& uri,
                          const Docs& docs);

// The answer to "textDocument/completion" for a document of an analysed program.
std::optional<CompletionList> CompletionAt(const Compiled& c, const std::string& uri,
                                           const Docs& docs, std::int64_t line,
                                           std::int64_t character);

}  // namespace osk::lsp
