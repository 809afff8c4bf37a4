#include "nav_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/fs.h"
#include "lsp/positions.h"
#include "token/token.h"
#include "transform/context_fwd.h"

namespace osk::lsptest {

Workspace ParseWorkspace(std::string_view text) {
  Workspace ws;
  std::string cur = "main.osk";
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with("// --- ")) {
      cur = std::string(line.substr(7));
      ws.files[cur];
    } else if (end < text.size() || !line.empty()) {
      std::string& body = ws.files[cur];
      if (const std::size_t at = line.find(kCursor); at != std::string_view::npos) {
        ws.cursorFile = cur;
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

lsp::Position Workspace::CursorPosition() const {
  const auto it = files.find(cursorFile);
  if (it == files.end()) return {};
  return lsp::LSPPosition(token::LineMap(it->second), cursor);
}

std::string PackagesDir() { return std::string(OSK_SOURCE_DIR) + "/packages"; }

driver::Result CompileWorkspace(const Workspace& ws) {
  const std::string entry = ws.files.contains("main.osk") ? "main.osk" : ws.files.begin()->first;
  auto out =
      driver::CompileProgram(std::make_shared<MapFS>(ws.files), entry, transform::EntryLibrary, {},
                             false, "wasm", "wasm32", PackagesDir());
  if (!out.Result) {
    ADD_FAILURE() << "no result: " << (out.Err ? out.Err->Message() : "");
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

}  // namespace osk::lsptest
