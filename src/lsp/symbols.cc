/*
 * Answers an outline request by walking the analysed file's declarations and keeping those that
 * also turn up when the document text is parsed afresh. The session call fetches the analysed
 * program, DocumentSymbolsOf pairs its file with the text, and FileOutline matches the two by name
 * span. Kinds come from the syntax of each declaration's value.
 */
#include "lsp/symbols.h"

#include <set>
#include <utility>

#include "ast/ast.h"
#include "lsp/compiled.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "parser/parser.h"
#include "token/token.h"

namespace osk::lsp {

int DeclSymbolKind(const ast::ValueDecl& d) {
  // A declaration without a value has no node to take a kind from, so it is answered before the
  // switch.
  if (!d.Value) return SymKindConstant;
  switch (d.Value.kind()) {
    case ast::NodeKind::InterfaceExpr:
      return SymKindInterface;
    case ast::NodeKind::StructExpr:
      return SymKindStruct;
    case ast::NodeKind::ArrowExpr:
      return SymKindFunction;
    case ast::NodeKind::EnumExpr:
      return SymKindEnum;
    default:
      return SymKindConstant;
  }
}

namespace {

// The name spans of the declarations written at the text's top level. The analysis puts the
// declarations that compile-time `if` and `for` blocks keep among the file's own (an unrolled
// loop's copies all at its body's place); the outline lists what the document itself declares.
std::set<std::pair<std::int64_t, std::int64_t>> writtenAtTop(std::string_view text) {
  const parser::Result parsed = parser::Parse(text);
  std::set<std::pair<std::int64_t, std::int64_t>> out;
  for (const ast::Decl d : parsed.File->Decls) {
    token::Span s{};
    // Both declaration forms give a name span. Only positions matter here, since FileOutline
    // compares spans and never nodes of the two trees.
    if (const auto* v = ast::As<ast::ValueDecl>(d)) {
      s = v->NameSpan;
    } else if (const auto* f = ast::As<ast::FnDecl>(d)) {
      s = f->NameSpan;
    } else {
      continue;
    }
    out.insert({s.Start, s.End});
  }
  return out;
}

}  // namespace

std::vector<DocumentSymbol> FileOutline(const ast::File& file, std::string_view text) {
  const token::LineMap lines{std::string(text)};
  const auto top = writtenAtTop(text);
  std::vector<DocumentSymbol> out;
  for (const ast::Decl d : file.Decls) {
    auto* v = ast::As<ast::ValueDecl>(d);
    if (v == nullptr || v->Name.empty()) continue;
    const token::Span name = v->NameSpan;
    // An analysed name at bytes 40 to 43 passes only if the fresh parse has a top-level name at
    // exactly 40 to 43. A name kept from an `if` block lies inside the block, so its span is
    // missing from the set and it is skipped. This relies on `text` being the text the analysed
    // spans index.
    if (!top.contains({name.Start, name.End})) continue;
    DocumentSymbol s;
    s.Name = std::string(v->Name);
    s.Kind = DeclSymbolKind(*v);
    s.Range = LSPRange(lines, v->NodeSpan());
    s.SelectionRange = LSPRange(lines, name);
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<DocumentSymbol>> DocumentSymbolsOf(const Compiled& c,
                                                             const std::string& uri,
                                                             const Docs& docs) {
  const ast::File* file = c.FileForURI(uri);
  if (file == nullptr) return std::nullopt;
  const std::string text = c.SourceForURI(uri, docs);
  if (text.empty()) return std::nullopt;
  std::vector<DocumentSymbol> out = FileOutline(*file, text);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<DocumentSymbol>> Session::DocumentSymbols(const std::string& uri,
                                                                    const Docs& docs) {
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return DocumentSymbolsOf(*s.C, uri, docs);
}

}  // namespace osk::lsp
