#pragma once
// Workspaces for the navigation tests: one text holding several files ("// --- <path>" starts a
// file; text before the first is main.osk) with the cursor written into it as "@|". The files
// are compiled as the server compiles them, against the shipped packages, and answers are
// rendered as text: ranges as path:line:col+length (1-based line and column, UTF-16 units).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "lsp/protocol.h"

namespace osk::lsptest {

inline constexpr std::string_view kCursor = "@|";

struct Workspace {
  std::map<std::string, std::string> files;  // path -> text, cursor taken out
  std::string cursorFile;                    // "" without a cursor
  std::int64_t cursor = -1;                  // byte offset in cursorFile

  // The cursor as a protocol position.
  lsp::Position CursorPosition() const;
};

Workspace ParseWorkspace(std::string_view text);

// The shipped standard package directory.
std::string PackagesDir();

// Compiles the workspace with main.osk (or the first file) as the entry; fails the test
// when there is no result.
driver::Result CompileWorkspace(const Workspace& ws);

// "line:col+len" of a range in a text, 1-based, UTF-16 units; a range over several lines as
// "line:col-line:col".
std::string RenderRange(const lsp::Range& r);

}  // namespace osk::lsptest
