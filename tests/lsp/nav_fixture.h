#pragma once
// Workspaces for the navigation tests: one text holding several files ("// --- <path>" starts a
// file; text before the first is main.osk) with the cursor written into it as "@|". The files
// are compiled as the server compiles them, against the shipped packages, and answers are
// rendered as text: ranges as path:line:col+length (1-based line and column, UTF-16 units).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "lsp/analyzer.h"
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

// The document URI of a workspace path: every file lies under /ws.
std::string DocURI(std::string_view path);

// A session over the workspace, with no root: every file is an open document, so the session
// places them as the editor would and nothing is read from disk.
struct Opened {
  std::unique_ptr<lsp::Analyzer> analyzer;
  lsp::Docs docs;
  std::string uri;    // of the cursor's file
  lsp::Position pos;  // the cursor

  lsp::Analyzer* operator->() const { return analyzer.get(); }
};
Opened Open(const Workspace& ws);
inline Opened Open(std::string_view text) { return Open(ParseWorkspace(text)); }

// A location as path:line:col+length: a workspace path, or "std:<dir>/<path>" inside the
// shipped packages; "null" for none.
std::string RenderLocation(const lsp::Location& loc);
std::string RenderLocation(const std::optional<lsp::Location>& loc);
// Locations separated by single spaces; "null" for none, "[]" for an empty list.
std::string RenderLocations(const std::optional<std::vector<lsp::Location>>& locs);

// The files with a workspace edit applied: the edits of each document, from the last to the
// first. Fails the test on an edit of a document that is not in the workspace.
std::map<std::string, std::string> ApplyEdit(const Workspace& ws, const lsp::WorkspaceEdit& edit);

// Every diagnostic of the compiled program as "path:line:col code: message", in order.
std::vector<std::string> DiagnosticLines(const driver::Result& res);

}  // namespace osk::lsptest
