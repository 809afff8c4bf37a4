/*
 * Turns one marked-up text into files and a cursor, feeds them to the compiler or to a new
 * analyzer, and renders the answers as short strings. ParseWorkspace comes first; CompileWorkspace
 * and Open both start from its result, and the cursor stays a byte offset until a protocol
 * position is asked for. Open documents live under the made-up directory /ws: DocURI adds that
 * prefix, and RenderLocation and ApplyEdit strip it again, so the three must change together.
 */
#include "nav_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/fs.h"
#include "driver/diagnostics.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "lsp/workspace.h"
#include "token/token.h"
#include "transform/context_fwd.h"

namespace osk::lsptest {

Workspace ParseWorkspace(std::string_view text) {
  Workspace ws;
  std::string cur = "main.osk";
  std::size_t pos = 0;
  // The loop also runs at pos == text.size(), which yields an empty last piece after a final
  // newline; the condition below drops it, so an empty text creates no file.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with("// --- ")) {
      cur = std::string(line.substr(7));
      // Indexing creates the entry, so a file with no lines after its heading still exists, empty.
      ws.files[cur];
    } else if (end < text.size() || !line.empty()) {
      std::string& body = ws.files[cur];
      if (const std::size_t at = line.find(kCursor); at != std::string_view::npos) {
        ws.cursorFile = cur;
        // The body so far holds the earlier lines with markers removed, so its size plus the
        // column is the offset in the cleaned text: for "ab\nc@|d" that is 3 + 1 = 4. A marker on
        // a later line replaces this cursor.
        ws.cursor = static_cast<std::int64_t>(body.size() + at);
        body += std::string(line.substr(0, at)) + std::string(line.substr(at + kCursor.size()));
      } else {
        body += line;
      }
      if (end < text.size()) body += '\n';
    }
    pos = end + 1;
  }
  return ws;
}

// Without a cursor the default position is returned, so Open also works for texts that have none.
lsp::Position Workspace::CursorPosition() const {
  const auto it = files.find(cursorFile);
  if (it == files.end()) return {};
  return lsp::LSPPosition(token::LineMap(it->second), cursor);
}

std::string PackagesDir() { return std::string(OSK_SOURCE_DIR) + "/packages"; }

driver::Result CompileWorkspace(const Workspace& ws) {
  // The fallback is the first path in sorted order, not the first in the text; the workspace must
  // hold at least one file.
  const std::string entry = ws.files.contains("main.osk") ? "main.osk" : ws.files.begin()->first;
  auto out =
      driver::CompileProgram(std::make_shared<MapFS>(ws.files), entry, transform::EntryLibrary, {},
                             false, "wasm", "wasm32", PackagesDir());
  if (!out.Result) {
    ADD_FAILURE() << "no result: " << (out.Err ? out.Err->Message() : "");
    // The empty result has no Ctx, and DiagnosticLines returns an empty list for it.
    return {};
  }
  return std::move(*out.Result);
}

std::string RenderRange(const lsp::Range& r) {
  const auto pos = [](const lsp::Position& p) {
    return std::to_string(p.Line + 1) + ":" + std::to_string(p.Character + 1);
  };
  if (r.Start.Line == r.End.Line) {
    return pos(r.Start) + "+" + std::to_string(r.End.Character - r.Start.Character);
  }
  return pos(r.Start) + "-" + pos(r.End);
}

std::string DocURI(std::string_view path) { return "file:///ws/" + std::string(path); }

Opened Open(const Workspace& ws) {
  Opened o;
  // The target is the one CompileWorkspace uses, so both see the same program.
  o.analyzer = lsp::NewAnalyzer(PackagesDir(), driver::Target{"wasm", "wasm32"});
  for (const auto& [path, text] : ws.files) o.docs[DocURI(path)] = text;
  o.uri = DocURI(ws.cursorFile.empty() ? "main.osk" : ws.cursorFile);
  o.pos = ws.CursorPosition();
  return o;
}

std::string RenderLocation(const lsp::Location& loc) {
  std::string path = lsp::URIToPath(loc.URI);
  const std::string pkgs = PackagesDir() + "/";
  if (path.starts_with("/ws/")) {
    path.erase(0, 4);
  } else if (path.starts_with(pkgs)) {
    path = "std:" + path.substr(pkgs.size());
  } else {
    // A location in neither tree keeps its whole URI behind "?", so it shows up in the failed
    // comparison.
    path = "?" + loc.URI;
  }
  return path + ":" + RenderRange(loc.Range);
}

std::string RenderLocation(const std::optional<lsp::Location>& loc) {
  return loc ? RenderLocation(*loc) : "null";
}

std::string RenderLocations(const std::optional<std::vector<lsp::Location>>& locs) {
  if (!locs) return "null";
  if (locs->empty()) return "[]";
  std::string out;
  for (const lsp::Location& l : *locs) out += (out.empty() ? "" : " ") + RenderLocation(l);
  return out;
}

// Works on a copy of the files. The edits of a document must be in ascending order without
// overlap, as nothing here sorts them.
std::map<std::string, std::string> ApplyEdit(const Workspace& ws, const lsp::WorkspaceEdit& edit) {
  std::map<std::string, std::string> files = ws.files;
  for (const auto& [uri, edits] : edit.Changes) {
    std::string path = lsp::URIToPath(uri);
    if (!path.starts_with("/ws/") || !files.contains(path.substr(4))) {
      ADD_FAILURE() << "edit of a document outside the workspace: " << uri;
      continue;
    }
    std::string& text = files[path.substr(4)];
    // From the last edit to the first, so that earlier offsets stay valid.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
      // Offsets are computed afresh on the text as changed so far; the edits already applied lie
      // further down and have not moved these.
      const std::int64_t a = lsp::OffsetAt(text, it->Range.Start.Line, it->Range.Start.Character);
      const std::int64_t b = lsp::OffsetAt(text, it->Range.End.Line, it->Range.End.Character);
      text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), it->NewText);
    }
  }
  return files;
}

std::vector<std::string> DiagnosticLines(const driver::Result& res) {
  std::vector<std::string> out;
  if (!res.Ctx) return out;
  for (const driver::ResolvedDiag& d :
       driver::ResolveDiags(res.Ctx.get(), res.ParseDiags, res.Diags)) {
    out.push_back(d.Path + ":" + std::to_string(d.Range.Start.Line) + ":" +
                  std::to_string(d.Range.Start.Col) + " " + d.Op + ": " + d.Message);
  }
  return out;
}

}  // namespace osk::lsptest
