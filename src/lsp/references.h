#pragma once
// References and document highlights: every place where the name under the cursor is declared
// or used, across the program's files, and the same places within one document marked as reads
// or writes. Both start from the position index's reference set of the compiled program that
// holds the document. Reads the program; changes nothing; what cannot be answered is nullopt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "lsp/protocol.h"
#include "token/token.h"
#include "transform/query/engine.h"

namespace osk::lsp {

struct Compiled;

// The name under a cursor and the places of the declaration it belongs to.
struct CursorRefs {
  ast::Node* Node = nullptr;           // the node under the cursor
  std::int64_t Offset = 0;             // the cursor's byte offset in the document
  std::vector<query::Reference> Refs;  // sorted by span start, then identity
};

// The node under the cursor of a document and its reference set; nullopt when there is no node
// or the set is empty. On an import declaration the binding under the cursor decides which
// imported declaration is meant.
std::optional<CursorRefs> RefsAtCursor(const Compiled& c, const std::string& uri, const Docs& docs,
                                       std::int64_t line, std::int64_t character);

// The declaration that a reference listing without declarations leaves out: the declaring node
// of the node's symbol (0 when it has none), or the node itself when it has no symbol.
ast::NodeID DeclNodeID(const Compiled& c, const ast::Node* node);

// The URI of the file that holds the node of an identity: "" when no file of the program has
// its identity, or the file cannot be named (a package whose directory is unknown), so that a
// place never lands in a document it does not lie in.
std::string URIOfNode(const Compiled& c, ast::NodeID id);

// Line maps of document texts by URI, each made once per request.
class TextLines {
 public:
  TextLines(const Compiled& c, const Docs& docs) : c_(c), docs_(docs) {}
  // The line map of the text behind a URI (the open document's, else the program's source).
  const token::LineMap& Of(const std::string& uri);

 private:
  const Compiled& c_;
  const Docs& docs_;
  std::vector<std::pair<std::string, token::LineMap>> maps_;
};

// The location of a byte span in the file of node `id`; nullopt when the node is not indexed or
// its file cannot be named.
std::optional<Location> LocationOfSpan(const Compiled& c, ast::NodeID id, token::Span span,
                                       TextLines& lines);

// The answer to "textDocument/references".
std::optional<std::vector<Location>> ReferencesAt(const Compiled& c, const std::string& uri,
                                                  const Docs& docs, std::int64_t line,
                                                  std::int64_t character, bool includeDeclaration);

// The answer to "textDocument/documentHighlight": the places in the document itself, kind 3
// for the whole left-hand side of an assignment, 2 for every other place.
std::optional<std::vector<lsp::DocumentHighlight>> HighlightsAt(const Compiled& c,
                                                                const std::string& uri,
                                                                const Docs& docs, std::int64_t line,
                                                                std::int64_t character);

}  // namespace osk::lsp
