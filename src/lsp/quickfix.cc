// The quick fixes: "did you mean" replacements of an undefined name, the missing fields of a
// struct literal and the missing arms of a switch, each driven by a diagnostic in the selection.
#include "lsp/quickfix.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "base/format.h"
#include "lsp/codeaction_impl.h"
#include "lsp/compiled.h"
#include "lsp/positions.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

using intern::Index;

// Replacements offered for one undefined name, nearest first.
constexpr std::size_t kMaxReplacements = 3;
// The farthest a replacement may be from the undefined name.
constexpr std::size_t kMaxReplacementDistance = 2;
// How deep a placeholder may nest through enum payloads: an enum whose every variant carries a
// payload that holds the enum again would otherwise never end.
constexpr int kMaxPlaceholderDepth = 4;

// A pointer type stands for its element type (one level).
Index behindPointer(const intern::Pool& pool, Index t) {
  if (t == Index{}) return t;
  if (const auto* p = pool.Get(t).As<intern::PointerType>()) return p->Elem;
  return t;
}

std::string placeholder(const intern::Pool& pool, Index t, int depth) {
  if (t == Index{} || depth > kMaxPlaceholderDepth) return "0";
  const intern::Value& v = pool.Get(t);
  if (v.Is<intern::PointerType>() || v.Is<intern::ArrayPointerType>() ||
      v.Is<intern::CPointerType>()) {
    return "/* pointer */";
  }
  if (v.Is<intern::StructType>()) return "_{ }";
  if (const auto* e = v.As<intern::EnumType>()) {
    if (e->Variants.empty()) return "0";
    for (const intern::VariantEntry& variant : e->Variants) {
      if (variant.Payload.empty()) return variant.Name;
    }
    const intern::VariantEntry& first = e->Variants.front();
    std::string out = first.Name + "(";
    for (std::size_t i = 0; i < first.Payload.size(); ++i) {
      if (i > 0) out += ", ";
      out += placeholder(pool, first.Payload[i], depth + 1);
    }
    return out + ")";
  }
  if (const auto* p = v.As<intern::PrimitiveType>()) {
    switch (p->Kind) {
      case intern::PrimF32:
      case intern::PrimF64:
        return "0.0";
      case intern::PrimBool:
        return "false";
      case intern::PrimChar:
        return "'0'";
      default:
        return "0";
    }
  }
  return "0";
}

CodeAction quickFix(const ActionRequest& req, std::string title, std::vector<Diagnostic> diags,
                    std::vector<TextEdit> edits) {
  CodeAction a;
  a.Title = std::move(title);
  a.Kind = "quickfix";
  a.Diagnostics = std::move(diags);
  a.Edit = documentEdit(req, std::move(edits));
  return a;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// The run of blanks and tabs that starts the line holding the offset.
std::string_view indentOf(std::string_view text, std::int64_t offset) {
  const std::size_t from = static_cast<std::size_t>(lineStart(text, offset));
  std::size_t to = from;
  while (to < text.size() && (text[to] == ' ' || text[to] == '\t')) ++to;
  return text.substr(from, to - from);
}

// Whether a struct literal is written over several lines: a line break follows its opening
// brace before anything else. Such a literal must end its last field with a comma.
bool multiLine(std::string_view text, const ast::StructLit& lit) {
  const std::size_t from = static_cast<std::size_t>(
      lit.Type ? std::int64_t{lit.Type->NodeSpan().End} : std::int64_t{lit.Span.Start});
  const std::size_t open = text.find('{', std::min(from, text.size()));
  if (open == std::string_view::npos || static_cast<std::int64_t>(open) >= lit.Span.End) {
    return false;
  }
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\n') return true;
    if (!isSpace(text[i])) return false;
  }
  return false;
}

struct Candidate {
  std::string name;
  std::size_t dist = 0;
};

// Up to three visible names (and enum variants of the program) within two edits of the
// undefined name, each replacing it.
std::vector<CodeAction> didYouMeanActions(const ActionRequest& req,
                                          const transform::UndefinedName& d, const Range& range) {
  const transform::Context& ctx = req.C.Ctx();
  std::set<std::string, std::less<>> seen;
  std::vector<Candidate> cands;
  const auto consider = [&](std::string_view name) {
    if (name.empty() || name == d.Name || name.starts_with('@') || seen.contains(name)) return;
    seen.emplace(name);
    // Names whose lengths differ by more than the limit cannot be near; skip the distance.
    const std::size_t gap =
        name.size() > d.Name.size() ? name.size() - d.Name.size() : d.Name.size() - name.size();
    if (gap > kMaxReplacementDistance) return;
    if (const std::size_t dist = EditDistance(d.Name, name); dist <= kMaxReplacementDistance) {
      cands.push_back({std::string(name), dist});
    }
  };
  if (const transform::Scope* scope = req.C.Eng().ScopeAt(req.File, d.DiagSpan().Start)) {
    for (const transform::Symbol* s : scope->VisibleNames()) consider(s->Name);
  }
  for (ast::File* f : ctx.Files) {
    for (ast::Decl decl : f->Decls) {
      const auto* vd = ast::As<ast::ValueDecl>(decl);
      const auto* e = vd == nullptr ? nullptr : ast::As<ast::EnumExpr>(vd->Value);
      if (e == nullptr) continue;
      for (const ast::Variant& v : e->Variants) consider(v.Name);
    }
  }
  std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    return a.dist != b.dist ? a.dist < b.dist : a.name < b.name;
  });
  if (cands.size() > kMaxReplacements) cands.resize(kMaxReplacements);
  std::vector<CodeAction> out;
  for (const Candidate& c : cands) {
    out.push_back(quickFix(req, Sprintf("Change to %q", {c.name}), {resolvedDiag(d, range)},
                           {TextEdit{range, c.name}}));
  }
  return out;
}

// The missing-field diagnostics of one struct literal.
struct FieldGroup {
  token::Span span;
  std::vector<const transform::MissingField*> diags;
  std::vector<Range> ranges;
};

// The entries of a literal's missing fields, inserted before its closing brace.
std::optional<CodeAction> fillFieldsAction(const ActionRequest& req, const FieldGroup& g) {
  const transform::Context& ctx = req.C.Ctx();
  ast::StructLit* lit = nullptr;
  ast::EachNode(req.File, [&](ast::Node* n) {
    if (auto* l = ast::As<ast::StructLit>(n); l != nullptr && l->NodeSpan() == g.span) lit = l;
  });
  if (lit == nullptr) return std::nullopt;
  const Index t = behindPointer(ctx.Pool, req.C.Eng().TypeOf(lit));
  if (t == Index{}) return std::nullopt;
  const auto* st = ctx.Pool.Get(t).As<intern::StructType>();
  if (st == nullptr) return std::nullopt;

  std::set<std::string_view> missing;
  for (const transform::MissingField* d : g.diags) missing.insert(d->Field);
  std::vector<std::string> entries;
  for (const intern::FieldEntry& f : st->Fields) {
    if (missing.contains(f.Name))
      entries.push_back(f.Name + ": " + PlaceholderValue(ctx.Pool, f.Type));
  }
  if (entries.empty()) return std::nullopt;

  const std::string_view text = req.Text;
  const std::int64_t end = g.span.End;
  if (end < 1 || end > static_cast<std::int64_t>(text.size()) || text[end - 1] != '}') {
    return std::nullopt;
  }
  const std::int64_t brace = end - 1;
  std::int64_t prev = brace - 1;
  while (prev >= 0 && isSpace(text[prev])) --prev;
  const Position at = LSPPosition(req.Lines, brace);
  std::vector<TextEdit> edits;
  if (multiLine(text, *lit)) {
    // A literal written over several lines ends each field with a comma: the entries go on
    // lines of their own before the closing brace, or after the last field when the brace
    // shares its line.
    const bool comma = prev < 0 || text[prev] == ',' || text[prev] == '{';
    const Position after = LSPPosition(req.Lines, prev + 1);
    const std::int64_t from = lineStart(text, brace);
    const std::string_view lead = text.substr(from, brace - from);
    if (std::all_of(lead.begin(), lead.end(), [](char c) { return c == ' ' || c == '\t'; })) {
      if (!comma) edits.push_back({{after, after}, ","});
      std::string indent = std::string(lead) + "    ";
      if (prev >= 0 && text[prev] != '{') indent = std::string(indentOf(text, prev));
      std::string lines;
      for (const std::string& e : entries) lines += indent + e + ",\n";
      const Position pos = LSPPosition(req.Lines, from);
      edits.push_back({{pos, pos}, std::move(lines)});
    } else {
      edits.push_back({{after, after}, std::string(comma ? "" : ",") + " " + join(entries) + ","});
    }
  } else if (prev < 0 || text[prev] == ',') {
    edits.push_back({{at, at}, join(entries)});
  } else if (text[prev] == '{') {
    edits.push_back({{at, at}, " " + join(entries) + " "});
  } else {
    edits.push_back({{at, at}, ", " + join(entries)});
  }

  std::vector<std::string> names;
  std::vector<Diagnostic> diags;
  for (std::size_t i = 0; i < g.diags.size(); ++i) {
    names.push_back(g.diags[i]->Field);
    diags.push_back(resolvedDiag(*g.diags[i], g.ranges[i]));
  }
  std::sort(names.begin(), names.end());
  std::string title = "Add missing field(s): ";
  for (std::size_t i = 0; i < names.size(); ++i) title += (i > 0 ? ", " : "") + names[i];
  return quickFix(req, std::move(title), std::move(diags), std::move(edits));
}

// One arm per missing case, inserted at the start of the line of the switch's closing brace.
std::optional<CodeAction> addArmsAction(const ActionRequest& req,
                                        const transform::NonExhaustiveMatch& d,
                                        const Range& range) {
  const transform::Context& ctx = req.C.Ctx();
  const token::Span span = d.DiagSpan();
  ast::SwitchStmt* sw = nullptr;
  ast::EachNode(req.File, [&](ast::Node* n) {
    auto* s = ast::As<ast::SwitchStmt>(n);
    if (s == nullptr || s->Span.Start > span.Start || span.End > s->Span.End) return;
    if (sw == nullptr || s->Span.End - s->Span.Start < sw->Span.End - sw->Span.Start) sw = s;
  });
  if (sw == nullptr || d.Missing.empty()) return std::nullopt;
  const Index t = behindPointer(ctx.Pool, req.C.Eng().TypeOf(sw->Subject.get()));
  if (t == Index{}) return std::nullopt;
  std::map<std::string_view, bool> hasPayload;
  if (const auto* e = ctx.Pool.Get(t).As<intern::EnumType>()) {
    for (const intern::VariantEntry& v : e->Variants) hasPayload[v.Name] = !v.Payload.empty();
  }

  const std::string_view text = req.Text;
  const std::int64_t end = sw->Span.End;
  if (end < 1 || end > static_cast<std::int64_t>(text.size()) || text[end - 1] != '}') {
    return std::nullopt;
  }
  const std::int64_t at = lineStart(text, end - 1);
  // A switch that opens and closes on one line has no line of its own for the new arms: the
  // start of that line lies before the switch.
  if (at <= sw->Span.Start) return std::nullopt;

  std::string indent = "    ";
  if (!sw->Arms.empty()) {
    const std::int64_t first = sw->Arms[0].Span.Start;
    const std::int64_t from = lineStart(text, first);
    const std::string_view lead = text.substr(from, first - from);
    if (std::all_of(lead.begin(), lead.end(),
                    [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; })) {
      indent = std::string(lead);
    }
  }
  std::string lines;
  std::string title = "Add missing arm(s): ";
  for (std::size_t i = 0; i < d.Missing.size(); ++i) {
    const std::string& name = d.Missing[i];
    const auto it = hasPayload.find(name);
    lines += indent + name +
             (it != hasPayload.end() && it->second ? "(value: _): {  },\n" : ": {  },\n");
    title += (i > 0 ? ", " : "") + name;
  }
  const Position pos = LSPPosition(req.Lines, at);
  return quickFix(req, std::move(title), {resolvedDiag(d, range)},
                  {TextEdit{{pos, pos}, std::move(lines)}});
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t subst = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string PlaceholderValue(const intern::Pool& pool, Index t) { return placeholder(pool, t, 0); }

std::vector<CodeAction> quickFixActions(const ActionRequest& req) {
  std::vector<CodeAction> out;
  std::vector<FieldGroup> groups;
  for (const SelectedDiag& s : selectedDiags(req)) {
    if (const auto* u = dynamic_cast<const transform::UndefinedName*>(s.D)) {
      std::vector<CodeAction> fixes = didYouMeanActions(req, *u, s.Range);
      std::move(fixes.begin(), fixes.end(), std::back_inserter(out));
    } else if (const auto* m = dynamic_cast<const transform::MissingField*>(s.D)) {
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const FieldGroup& x) { return x.span == m->DiagSpan(); });
      if (g == groups.end()) g = groups.insert(groups.end(), FieldGroup{m->DiagSpan(), {}, {}});
      g->diags.push_back(m);
      g->ranges.push_back(s.Range);
    } else if (const auto* n = dynamic_cast<const transform::NonExhaustiveMatch*>(s.D)) {
      if (auto a = addArmsAction(req, *n, s.Range)) out.push_back(std::move(*a));
    }
  }
  for (const FieldGroup& g : groups) {
    if (auto a = fillFieldsAction(req, g)) out.push_back(std::move(*a));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CodeAction& a, const CodeAction& b) { return a.Title < b.Title; });
  return out;
}

}  // namespace osk::lsp
