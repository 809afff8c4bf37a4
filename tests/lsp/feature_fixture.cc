/*
 * Turns one annotated text into a compiled program with open documents and a cursor. The text is
 * split line by line into files, the cursor marker is cut out on the way, and the files then serve
 * both as the documents and as the in-memory file system the compiler reads. Files must be
 * complete before the entry is chosen, since that depends on which paths exist.
 */
#include "lsp/feature_fixture.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "driver/driver.h"
#include "lsp/positions.h"
#include "token/token.h"

namespace osk::lsptest {

std::string PackagesDir() { return std::string(OSK_SOURCE_DIR) + "/packages"; }

// Needs a fixture with a cursor: without one cursorFile is empty and the lookup of its text
// throws.
lsp::Position Program::CursorPosition() const {
  const token::LineMap lines = token::NewLineMap(CursorText());
  return lsp::LSPPosition(lines, cursor);
}

Program Open(std::string_view text) {
  Program p;
  constexpr std::string_view kSep = "// --- ";
  std::string path = "main.osk";
  std::string body;
  const auto flush = [&] {
    // An empty main.osk is dropped, so a text may begin with a separator. A file with a separator
    // of its own is kept even when empty.
    bool keep = !body.empty() || path != "main.osk";
    if (const std::size_t at = body.find(kCursor); at != std::string::npos) {
      // Erasing the marker before the body is stored makes the offset valid in the stored text:
      // "con x@| = 1" gives cursor 5.
      body.erase(at, kCursor.size());
      p.cursorFile = path;
      p.cursor = static_cast<std::int64_t>(at);
      keep = true;
    }
    if (keep) p.files[path] = body;
    body.clear();
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    const std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
    if (line.starts_with(kSep)) {
      flush();
      path = std::string(line.substr(kSep.size()));
    } else {
      body += line;
      if (!last) body += '\n';
    }
    if (last) break;
    pos = nl + 1;
  }
  flush();
  // The fallback is the first path in map order, not the first file in the text.
  std::string entry = p.files.contains("main.osk") ? "main.osk" : p.files.begin()->first;
  std::map<std::string, std::string> uris;
  for (const auto& [f, t] : p.files) {
    p.docs[p.URI(f)] = t;
    uris[f] = p.URI(f);
  }
  driver::Compiled out =
      driver::CompileProgram(std::make_shared<MapFS>(p.files), entry, transform::EntryLibrary, {},
                             false, "wasm", "wasm32", PackagesDir());
  if (!out.Result) {
    // Does not end the test, so callers get a Program whose c is null and have to check it.
    ADD_FAILURE() << "no result: " << (out.Err ? out.Err->Message() : "");
    return p;
  }
  p.c = lsp::NewCompiled(std::move(*out.Result), {entry, transform::EntryLibrary, ""}, "",
                         std::move(uris));
  return p;
}

std::string Labels(const std::vector<lsp::CompletionItem>& items, bool withKind) {
  std::string out;
  for (const lsp::CompletionItem& it : items) {
    if (!out.empty()) out += " ";
    out += it.Label;
    if (withKind) out += ":" + std::to_string(it.Kind);
  }
  return out;
}

}  // namespace osk::lsptest
