/*
 * Turns a marked-up text into a workspace, asks an analyzer for code actions on it, and turns an
 * action's edit back into files that can be compiled. A Selection from ParseSelection feeds both
 * ActionsAt and Apply; they agree on documents because each URI is kRoot plus the path in the file
 * map. Compile takes a plain file map, so it runs the same way on the files before and after an
 * edit. Apply, ActionTitled and Compile report trouble as test failures and still return a value,
 * so a caller goes on after one.
 */
#include "actions_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "base/fs.h"
#include "driver/diagnostics.h"
#include "driver/driver.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "lsp/workspace.h"
#include "token/token.h"

namespace osk::lsptest {
namespace {

constexpr std::string_view kOpen = "[|";
constexpr std::string_view kClose = "|]";
constexpr std::string_view kCursor = "@|";
constexpr std::string_view kRoot = "file:///ws/";

// Takes the first `marker` out of `body`; its offset, or -1.
std::int64_t take(std::string& body, std::string_view marker) {
  const std::size_t at = body.find(marker);
  if (at == std::string::npos) return -1;
  // Erasing moves later text left, so an offset found afterwards already counts without this
  // marker.
  body.erase(at, marker.size());
  return static_cast<std::int64_t>(at);
}

}  // namespace

std::string Packages() { return std::string(OSK_SOURCE_DIR) + "/packages"; }

Selection ParseSelection(std::string_view text) {
  Selection s;
  std::string cur = "main.osk";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with("// --- ")) {
      cur = std::string(line.substr(7));
      // Makes the entry even when no line follows the header, so an empty file still exists in the
      // workspace.
      s.files[cur];
    } else {
      // Only a line that ended in a line feed gets one back, which lets a fixture hold a file
      // whose text stops without one.
      s.files[cur] += std::string(line) + (last ? "" : "\n");
    }
    pos = end + 1;
  }
  // Files come in path order, and the last one with a marker wins, so a fixture should mark one
  // file only.
  for (auto& [path, body] : s.files) {
    if (const std::int64_t at = take(body, kCursor); at >= 0) {
      s.file = path;
      s.start = s.end = at;
    } else if (const std::int64_t a = take(body, kOpen); a >= 0) {
      s.file = path;
      s.start = a;
      // The opening marker is already gone here: "a[|bc|]" gives start 1, then "abc|]" gives end
      // 3. An opening marker needs its closing one in the same file, or end becomes -1.
      s.end = take(body, kClose);
    }
  }
  // Without markers the selection is an empty one at offset 0 of main.osk.
  if (s.file.empty()) s.file = "main.osk";
  return s;
}

// The file must be a key of the map, since at() throws otherwise.
lsp::Range Selection::Range() const {
  const token::LineMap lines(files.at(file));
  return {lsp::LSPPosition(lines, start), lsp::LSPPosition(lines, end)};
}

std::string Selection::URI() const { return std::string(kRoot) + file; }

std::optional<std::vector<lsp::CodeAction>> ActionsAt(const Selection& s) {
  // A new analyzer for each call, so no state passes from one case to the next.
  auto analyzer = lsp::NewAnalyzer(Packages(), driver::Target{"wasm", "wasm32"});
  lsp::Docs docs;
  for (const auto& [path, text] : s.files) docs[std::string(kRoot) + path] = text;
  return analyzer->CodeActions(s.URI(), docs, s.Range(), {});
}

std::string Titles(const std::optional<std::vector<lsp::CodeAction>>& actions) {
  // A null reply prints "null" while an empty list prints nothing, so a test can tell them apart.
  if (!actions) return "null";
  std::string out;
  for (const lsp::CodeAction& a : *actions) out += "[" + a.Kind + "] " + a.Title + "\n";
  return out;
}

std::optional<lsp::CodeAction> ActionTitled(const std::optional<std::vector<lsp::CodeAction>>& a,
                                            std::string_view title) {
  if (a) {
    for (const lsp::CodeAction& x : *a) {
      if (x.Title == title) return x;
    }
  }
  ADD_FAILURE() << "no action " << title << " among:\n" << Titles(a);
  return std::nullopt;
}

std::map<std::string, std::string> Apply(const Selection& s, const lsp::WorkspaceEdit& edit) {
  std::map<std::string, std::string> files = s.files;
  for (const auto& [uri, edits] : edit.Changes) {
    if (uri != s.URI()) {
      ADD_FAILURE() << "edit of another document: " << uri;
      continue;
    }
    std::string& text = files[s.file];
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> places;
    for (const lsp::TextEdit& e : edits) {
      // Offsets are all taken before the first replacement, while the text is still the one the
      // edit's positions refer to.
      places.emplace_back(lsp::OffsetAt(text, e.Range.Start.Line, e.Range.Start.Character),
                          lsp::OffsetAt(text, e.Range.End.Line, e.Range.End.Character), e.NewText);
    }
    // Stable: inserts at one place keep the order of the list.
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (std::size_t i = 1; i < places.size(); ++i) {
      // Edits that only touch are allowed: [2,5) then [5,5) passes, [2,5) then [4,6) fails.
      if (std::get<0>(places[i]) < std::get<1>(places[i - 1])) ADD_FAILURE() << "edits overlap";
    }
    // Going from the back keeps the earlier offsets valid. Of two inserts A and B at one place, B
    // goes in first and A lands before it, giving AB.
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
      const auto& [a, b, t] = *it;
      text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), t);
    }
  }
  return files;
}

std::vector<std::string> Compile(const std::map<std::string, std::string>& files) {
  // The map must not be empty, because begin() is dereferenced when there is no main.osk.
  const std::string entry = files.contains("main.osk") ? "main.osk" : files.begin()->first;
  driver::Compiled out =
      driver::CompileProgram(std::make_shared<MapFS>(files), entry, transform::EntryLibrary, {},
                             false, "wasm", "wasm32", Packages());
  std::vector<std::string> lines;
  if (!out.Result) {
    ADD_FAILURE() << "no result: " << (out.Err ? out.Err->Message() : "");
    return lines;
  }
  const driver::Result& r = *out.Result;
  for (const driver::ResolvedDiag& d : driver::ResolveDiags(r.Ctx.get(), r.ParseDiags, r.Diags)) {
    lines.push_back(d.Path + ":" + std::to_string(d.Range.Start.Line) + ":" +
                    std::to_string(d.Range.Start.Col) + " " + d.Op + ": " + d.Message);
  }
  return lines;
}

}  // namespace osk::lsptest
