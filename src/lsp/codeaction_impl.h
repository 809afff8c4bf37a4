#pragma once
// Not interface: what the code-action sources of this package share (codeaction.cc, the quick
// fixes and the refactorings). One ActionRequest serves one "textDocument/codeAction": it reads
// the analysed program and the document's text and changes nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"
#include "token/token.h"

namespace osk::ast {
struct File;
}
namespace osk::transform {
class Diagnostic;
}

namespace osk::lsp {

struct Compiled;

struct ActionRequest {
  const Compiled& C;
  ast::File* File;  // the document's file in the program; never null
  const std::string& URI;
  const lsp::Docs& Open;   // the open documents
  std::string Text;        // the document's open text, else the program's source of it
  token::LineMap Lines;    // over Text
  lsp::Range Range;        // the selection as requested
  std::int64_t Start = 0;  // the selection as byte offsets of Text
  std::int64_t End = 0;
};

// Whether two ranges share a position; ranges that only touch do.
bool overlaps(const Range& a, const Range& b);

// A compiler diagnostic as a protocol diagnostic over the given range, without related notes.
Diagnostic resolvedDiag(const transform::Diagnostic& d, const Range& r);

// One diagnostic of the program that belongs to the document and lies in the selection.
struct SelectedDiag {
  const transform::Diagnostic* D;
  lsp::Range Range;  // its span in the document's text
};
// The program's diagnostics, in order, whose file is the document's (or none) and whose range
// overlaps the selection.
std::vector<SelectedDiag> selectedDiags(const ActionRequest& req);

// The quick fixes of the selected diagnostics, sorted by title (stable).
std::vector<CodeAction> quickFixActions(const ActionRequest& req);

// Extract variable, extract function and inline variable, each when it applies, in that order;
// none for a file of a package.
std::vector<CodeAction> refactorActions(const ActionRequest& req);

// An edit of the requested document alone.
WorkspaceEdit documentEdit(const ActionRequest& req, std::vector<TextEdit> edits);

// The start of the line holding the offset: just after the nearest '\n' before it, or 0.
std::int64_t lineStart(std::string_view text, std::int64_t offset);

}  // namespace osk::lsp
