/*
 * Finds top-level declarations by name from freshly parsed text. Session::WorkspaceSymbols passes
 * its state to WorkspaceSymbolsIn, which collects disk files and open documents as SymbolSource
 * entries; SearchSymbols then parses each text, filters by lower-cased name, sorts and cuts.
 */
#include "lsp/workspace_symbols.h"

#include <utf8proc.h>
#include <algorithm>

#include "ast/ast.h"
#include "base/utf8.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "lsp/symbols.h"
#include "lsp/workspace.h"
#include "parser/parser.h"
#include "token/token.h"
#include "transform/elaborate/fn_desugar.h"

namespace osk::lsp {

std::string LowerUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(s, i);
    // The size tells a bad byte from a genuine U+FFFD in the text, which takes three bytes.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.push_back(s[i]);  // not UTF-8: kept as it is
    } else {
      // The lower-case form may differ in length: the Kelvin sign U+212A takes three bytes and its
      // "k" one. Offsets in the result therefore do not fit the input.
      utf8::Append(out,
                   static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    i += d.size;
  }
  return out;
}

std::vector<SymbolInformation> SearchSymbols(const std::vector<SymbolSource>& files,
                                             std::string_view query) {
  const std::string q = LowerUTF8(query);
  std::vector<SymbolInformation> out;
  for (const SymbolSource& f : files) {
    parser::Result parsed = parser::Parse(f.Text);
    // Has to come before the loop, which takes value declarations only; function declarations
    // reach the results through this step.
    elaborate::DesugarFnDecls(*parsed.Arena, parsed.File);
    std::optional<token::LineMap> lines;  // made on the first match
    for (const ast::Decl d : parsed.File->Decls) {
      auto* v = ast::As<ast::ValueDecl>(d);
      if (v == nullptr || v->Name.empty()) continue;
      if (!q.empty() && LowerUTF8(v->Name).find(q) == std::string::npos) continue;
      if (!lines) lines.emplace(std::string(f.Text));
      // The name is copied because the parse result ends with this round of the loop.
      out.push_back(SymbolInformation{std::string(v->Name), DeclSymbolKind(*v),
                                      Location{f.URI, LSPRange(*lines, v->NameSpan)}});
    }
  }
  // Equal names in one file keep their source order.
  std::stable_sort(out.begin(), out.end(),
                   [](const SymbolInformation& a, const SymbolInformation& b) {
                     // Compares bytes, not letters, so "Zed" comes before "alpha".
                     if (a.Name != b.Name) return a.Name < b.Name;
                     return a.Location.URI < b.Location.URI;
                   });
  // Cut only after sorting, so the entries kept are the first by name and not those of the first
  // files.
  if (out.size() > kMaxWorkspaceSymbols) out.resize(kMaxWorkspaceSymbols);
  return out;
}

std::vector<SymbolInformation> WorkspaceSymbolsIn(std::string_view root, const Docs& docs,
                                                  std::string_view pkgRoot,
                                                  std::string_view query) {
  const std::string usable = UsableRoot(root);
  const DiskFiles disk = DiskWorkspaceFiles(usable, docs, pkgRoot);
  std::vector<SymbolSource> files;
  files.reserve(disk.Files.size());
  for (const DiskFile& f : disk.Files) {
    auto doc = disk.DocURIOf.find(f.Rel);
    // Text only views the data held in disk, which must therefore outlive the search. An open
    // document keeps the URI it was opened with, whose escaping may differ from what WorkspaceURI
    // writes.
    files.push_back(
        SymbolSource{doc != disk.DocURIOf.end() ? doc->second : WorkspaceURI(usable, f.Rel),
                     std::string_view(f.Data)});
  }
  return SearchSymbols(files, query);
}

// Works on the documents the session saw last and takes no analysis lock: the files are parsed
// afresh, so a search never waits for an analysis.
std::optional<std::vector<SymbolInformation>> Session::WorkspaceSymbols(const std::string& query) {
  std::vector<SymbolInformation> out =
      WorkspaceSymbolsIn(WorkspaceRoot(), OpenDocs(), env_.PkgRoot, query);
  // No match is answered with nullopt, not with an empty list.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace osk::lsp
