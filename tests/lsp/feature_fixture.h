#pragma once
// Programs for the editor-feature tests (completion, hover, inlay hints, folding): one text
// holding several files ("// --- <path>" starts a file; text before the first is main.osk) with
// the cursor written into it as "@|". The entry (main.osk, else the first file) is compiled as
// the server compiles it, against the shipped packages, and wrapped as the session wraps an
// analysed program; every file is an open document under file:///w/.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/compiled.h"
#include "lsp/protocol.h"

namespace osk::lsptest {

inline constexpr std::string_view kCursor = "@|";

struct Program {
  std::map<std::string, std::string> files;  // path -> text, cursor taken out
  std::string cursorFile;                    // "" without a cursor
  std::int64_t cursor = -1;                  // byte offset in cursorFile
  lsp::Docs docs;                            // every file as an open document
  std::shared_ptr<const lsp::Compiled> c;    // null when the compile gave no result

  std::string URI(std::string_view path) const { return "file:///w/" + std::string(path); }
  std::string CursorURI() const { return URI(cursorFile); }
  const std::string& CursorText() const { return files.at(cursorFile); }
  lsp::Position CursorPosition() const;
};

// Compiles the program of a fixture text; fails the calling test when there is no result.
Program Open(std::string_view text);

// The shipped standard package directory.
std::string PackagesDir();

// Completion labels as "label" for plain items, with the kind after a colon ("x:6").
std::string Labels(const std::vector<lsp::CompletionItem>& items, bool withKind = false);

}  // namespace osk::lsptest
