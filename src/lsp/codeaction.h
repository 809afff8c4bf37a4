#pragma once
// Code actions: for the selected range of a document, the imports that would declare its
// undefined names, then the quick fixes of its diagnostics, then the extract and inline
// refactorings. The actions are computed from the analysed program's own diagnostics (the
// editor's are not read) and edit only the requested document. Reads the program; changes
// nothing and never fails: what does not apply yields no action.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"

namespace osk::lsp {

struct Compiled;

// The answer to "textDocument/codeAction": nullopt when the document is no file of the program
// or no action applies.
std::optional<std::vector<CodeAction>> CodeActionsAt(const Compiled& c, const std::string& uri,
                                                     const Docs& docs, const Range& range);

// The import specifier of a file for a file that imports it: "./" or "../" steps from the
// importer's directory to the imported file, whose ".osk" is dropped.
std::string RelImportPath(std::string_view from, std::string_view to);

// RelImportPath between the paths of two document URIs; "" when either names no path.
std::string RelImportSpec(std::string_view fromURI, std::string_view toURI);

// Whether a source text, parsed on its own whatever its syntax errors, declares `name` as an
// exported top-level value (a function declaration counts as one).
bool ParsedExportsValue(std::string_view text, std::string_view name);

}  // namespace osk::lsp
