#pragma once
// Workspace symbols: a search of the named top-level value declarations of every file of the
// workspace. It parses the files afresh on each request and uses no analysis, so it takes no
// analysis lock and works while programs are being analysed.
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"

namespace osk::lsp {

// The most entries one search gives, after sorting.
inline constexpr std::size_t kMaxWorkspaceSymbols = 256;

// One file to search: the URI to answer with and its text.
struct SymbolSource {
  std::string URI;
  std::string_view Text;
};

// Every named top-level value declaration of the files (function declarations included) whose
// lower-cased name contains the lower-cased query (Unicode lower-casing; an empty query matches
// everything), located at its name, sorted by name then URI and cut at kMaxWorkspaceSymbols.
std::vector<SymbolInformation> SearchSymbols(const std::vector<SymbolSource>& files,
                                             std::string_view query);

// The answer to "workspace/symbol" over the workspace at `root` (may be empty) overlaid by the
// open documents `docs`; `pkgRoot` is the package search root, which the walk leaves out. An
// open document is answered with its own URI, wherever it lies.
std::vector<SymbolInformation> WorkspaceSymbolsIn(std::string_view root, const Docs& docs,
                                                  std::string_view pkgRoot, std::string_view query);

// Unicode lower-casing of UTF-8 text; bytes that are no valid UTF-8 are kept as they are.
std::string LowerUTF8(std::string_view s);

}  // namespace osk::lsp
