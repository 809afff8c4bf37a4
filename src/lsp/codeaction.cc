// The code-action reply: import insertions for the undefined names in the selection, then the
// quick fixes, then the refactorings; and the specifiers that name one file from another.
#include "lsp/codeaction.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "ast/ast.h"
#include "lsp/codeaction_impl.h"
#include "lsp/compiled.h"
#include "lsp/positions.h"
#include "lsp/workspace.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/elaborate/fn_desugar.h"

namespace osk::lsp {
namespace {

bool before(const Position& a, const Position& b) {
  return a.Line < b.Line || (a.Line == b.Line && a.Character < b.Character);
}

// The directory part of a path (before its last '/', "" without one) and the rest.
std::pair<std::string_view, std::string_view> splitDir(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {"", p};
  return {p.substr(0, slash), p.substr(slash + 1)};
}

std::vector<std::string_view> segments(std::string_view dir) {
  std::vector<std::string_view> out;
  if (dir.empty()) return out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = dir.find('/', pos);
    if (slash == std::string_view::npos) {
      out.push_back(dir.substr(pos));
      return out;
    }
    out.push_back(dir.substr(pos, slash - pos));
    pos = slash + 1;
  }
}

// Whether a parsed file declares `name` as an exported top-level value.
bool exportsValue(const ast::File* file, std::string_view name) {
  if (file == nullptr) return false;
  for (ast::Decl d : file->Decls) {
    const auto* vd = ast::As<ast::ValueDecl>(d);
    if (vd != nullptr && vd->Exported && vd->Name == name) return true;
  }
  return false;
}

// The specifier of the declaring file for the document's file: "@" and the package name for a
// file of a package, else the relative path between the two key paths; "" when neither applies.
std::string importSpec(const transform::Context& ctx, ast::File* decl, ast::File* doc) {
  if (const auto pkg = ctx.FilePackage.find(decl);
      pkg != ctx.FilePackage.end() && pkg->second != nullptr && !pkg->second->Name.empty()) {
    const std::string& name = pkg->second->Name;
    return name.starts_with('@') ? name : "@" + name;
  }
  const auto from = ctx.FilePaths.find(doc);
  const auto to = ctx.FilePaths.find(decl);
  if (from == ctx.FilePaths.end() || to == ctx.FilePaths.end() || from->second.empty() ||
      to->second.empty()) {
    return {};
  }
  return RelImportPath(from->second, to->second);
}

// Where a new import goes: the line after the file's last top-level import, else the first line.
// When that line does not exist (the import ends the text), the new import goes at the end of
// the text after a line break of its own, so that it never joins the line before.
TextEdit importInsertion(const ActionRequest& req, std::string_view importLine) {
  const ast::ImportDecl* last = nullptr;
  for (ast::Decl d : req.File->Decls) {
    if (const auto* imp = ast::As<ast::ImportDecl>(d)) last = imp;
  }
  if (last == nullptr) return {{{0, 0}, {0, 0}}, std::string(importLine) + "\n"};
  const std::int64_t line = req.Lines.Position(last->Span.End).Line;  // 1-based: the next, 0-based
  if (line < static_cast<std::int64_t>(req.Lines.Lines().size())) {
    return {{{line, 0}, {line, 0}}, std::string(importLine) + "\n"};
  }
  const Position end = LSPPosition(req.Lines, static_cast<std::int64_t>(req.Text.size()));
  return {{end, end}, "\n" + std::string(importLine) + "\n"};
}

// The open documents that are no file of the program, by URI, with the exported values each
// declares; each parsed once per request, when first needed.
class OpenExports {
 public:
  explicit OpenExports(const ActionRequest& req) : req_(req) {}

  // The URIs of the open documents other than the requested one, not in `seen`, that export
  // `name`.
  std::vector<std::string> exporting(std::string_view name, const std::set<std::string>& seen) {
    std::vector<std::string> out;
    for (const auto& [uri, text] : req_.Open) {
      if (uri == req_.URI || seen.contains(uri)) continue;
      auto it = parsed_.find(uri);
      if (it == parsed_.end()) it = parsed_.emplace(uri, exportsOf(text)).first;
      if (it->second.contains(name)) out.push_back(uri);
    }
    return out;
  }

 private:
  static std::set<std::string, std::less<>> exportsOf(std::string_view text) {
    std::set<std::string, std::less<>> names;
    parser::Result parsed = parser::Parse(text);
    elaborate::DesugarFnDecls(*parsed.Arena, parsed.File);
    for (ast::Decl d : parsed.File->Decls) {
      const auto* vd = ast::As<ast::ValueDecl>(d);
      if (vd != nullptr && vd->Exported) names.emplace(vd->Name);
    }
    return names;
  }

  const ActionRequest& req_;
  std::map<std::string, std::set<std::string, std::less<>>> parsed_;
};

// One action per specifier that imports `name` from a file of the program or an open document.
std::vector<CodeAction> importActions(const ActionRequest& req, OpenExports& open,
                                      const transform::UndefinedName& undefined,
                                      const Range& range) {
  const transform::Context& ctx = req.C.Ctx();
  std::set<std::string> specs;
  std::set<std::string> seen;
  for (ast::File* f : ctx.Files) {
    if (f == req.File) continue;
    if (const auto p = ctx.FilePaths.find(f); p != ctx.FilePaths.end()) {
      if (std::string u = req.C.URIOf(p->second); !u.empty()) seen.insert(std::move(u));
    }
    if (!exportsValue(f, undefined.Name)) continue;
    if (std::string s = importSpec(ctx, f, req.File); !s.empty()) specs.insert(std::move(s));
  }
  for (const std::string& u : open.exporting(undefined.Name, seen)) {
    if (std::string s = RelImportSpec(req.URI, u); !s.empty()) specs.insert(std::move(s));
  }
  std::vector<CodeAction> out;
  if (specs.empty()) return out;
  const Diagnostic diag = resolvedDiag(undefined, range);
  for (const std::string& s : specs) {  // a std::set: byte order
    CodeAction a;
    a.Title = "import { " + undefined.Name + " } from \"" + s + "\"";
    a.Kind = "quickfix";
    a.Diagnostics = {diag};
    a.Edit = documentEdit(req, {importInsertion(req, a.Title)});
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

bool overlaps(const Range& a, const Range& b) {
  return !before(a.End, b.Start) && !before(b.End, a.Start);
}

Diagnostic resolvedDiag(const transform::Diagnostic& d, const Range& r) {
  Diagnostic out;
  out.Range = r;
  out.Severity = ProtocolSeverity(d.Severity());
  out.Code = std::string(d.Op());
  out.Source = "osk";
  out.Message = d.Message();
  return out;
}

std::vector<SelectedDiag> selectedDiags(const ActionRequest& req) {
  std::vector<SelectedDiag> out;
  for (const transform::Diagnostic* d : req.C.Res.Diags) {
    if (d == nullptr || (d->DiagFile() != nullptr && d->DiagFile() != req.File)) continue;
    const Range r = LSPRange(req.Lines, d->DiagSpan());
    if (overlaps(r, req.Range)) out.push_back({d, r});
  }
  return out;
}

WorkspaceEdit documentEdit(const ActionRequest& req, std::vector<TextEdit> edits) {
  WorkspaceEdit e;
  e.Changes.emplace(req.URI, std::move(edits));
  return e;
}

std::int64_t lineStart(std::string_view text, std::int64_t offset) {
  offset = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size()));
  const std::size_t nl =
      offset == 0 ? std::string_view::npos : text.rfind('\n', static_cast<std::size_t>(offset - 1));
  return nl == std::string_view::npos ? 0 : static_cast<std::int64_t>(nl) + 1;
}

std::string RelImportPath(std::string_view from, std::string_view to) {
  if (to.size() > 3 && to.ends_with(".osk")) to.remove_suffix(4);
  const auto [fromDir, fromBase] = splitDir(from);
  const auto [toDir, base] = splitDir(to);
  if (fromDir == toDir) return "./" + std::string(base);
  const std::vector<std::string_view> a = segments(fromDir);
  const std::vector<std::string_view> b = segments(toDir);
  std::size_t shared = 0;
  while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
  std::string out = shared == a.size() ? "./" : "";
  for (std::size_t i = shared; i < a.size(); ++i) out += "../";
  for (std::size_t i = shared; i < b.size(); ++i) out += std::string(b[i]) + "/";
  return out + std::string(base);
}

std::string RelImportSpec(std::string_view fromURI, std::string_view toURI) {
  const std::string from = URIToPath(fromURI);
  const std::string to = URIToPath(toURI);
  if (from.empty() || to.empty()) return {};
  return RelImportPath(from, to);
}

bool ParsedExportsValue(std::string_view text, std::string_view name) {
  parser::Result parsed = parser::Parse(text);
  elaborate::DesugarFnDecls(*parsed.Arena, parsed.File);
  return exportsValue(parsed.File, name);
}

std::optional<std::vector<CodeAction>> CodeActionsAt(const Compiled& c, const std::string& uri,
                                                     const Docs& docs, const Range& range) {
  ast::File* file = c.FileForURI(uri);
  if (file == nullptr) return std::nullopt;
  std::string text = c.SourceForURI(uri, docs);
  ActionRequest req{c, file, uri, docs, text, token::LineMap(text), range};
  req.Start = OffsetAt(req.Text, range.Start.Line, range.Start.Character);
  req.End = OffsetAt(req.Text, range.End.Line, range.End.Character);

  std::vector<CodeAction> out;
  OpenExports open(req);
  for (const SelectedDiag& s : selectedDiags(req)) {
    if (const auto* u = dynamic_cast<const transform::UndefinedName*>(s.D)) {
      std::vector<CodeAction> imports = importActions(req, open, *u, s.Range);
      std::move(imports.begin(), imports.end(), std::back_inserter(out));
    }
  }
  std::vector<CodeAction> fixes = quickFixActions(req);
  std::move(fixes.begin(), fixes.end(), std::back_inserter(out));
  std::vector<CodeAction> refactors = refactorActions(req);
  std::move(refactors.begin(), refactors.end(), std::back_inserter(out));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace osk::lsp
