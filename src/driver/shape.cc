/*
 * Writes each top-level declaration as a short tagged string, so that two states of a file can be
 * compared as text, and finds the files whose imports lead to a changed one. entryOf builds the
 * string of one declaration from the helpers above it, and TopLevelShapeOf collects them in file
 * order. Types are quoted from the source through their spans, so the text passed along must be
 * the one the tree was parsed from. WideningSurface reads the tags back, so a tag changed in
 * entryOf or enumPart must be changed there too.
 */
#include "driver/shape.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ast/tree.h"
#include "parser/parser.h"
#include "transform/context.h"

namespace osk::driver {

namespace {

std::string_view textOf(std::string_view text, token::Span s) {
  // A span that does not lie within the text reads as empty instead of making substr throw.
  if (s.Start < 0 || s.Start > s.End || s.End > static_cast<std::int64_t>(text.size())) return {};
  return text.substr(static_cast<std::size_t>(s.Start), static_cast<std::size_t>(s.End - s.Start));
}

std::string_view typeText(ast::Type t, std::string_view text) {
  return t ? textOf(text, t->NodeSpan()) : std::string_view();
}

std::size_t declaredParams(std::span<const ast::Param> params) {
  return static_cast<std::size_t>(
      std::ranges::count_if(params, [](const ast::Param& p) { return !p.Implicit; }));
}

// "/fn:<parameters>:<receiver type>:<signature>".
std::string fnPart(const ast::Param* receiver, std::span<const ast::Param> params, ast::Type result,
                   std::string_view text) {
  // Two parameters of types i32 and bool, result i32 and no receiver give "/fn:2::i32,bool,>i32";
  // the receiver's place stays, empty.
  std::string out = "/fn:" + std::to_string(declaredParams(params)) + ":";
  if (receiver != nullptr) out += typeText(receiver->Type, text);
  out += ":";
  out += SigOf(params, result, text);
  return out;
}

// "/e:<variant>" for each variant of every enum expression in the declaration, in pre-order.
std::string enumPart(ast::Node* d) {
  std::string out;
  ast::EachNode(d, [&](ast::Node* n) {
    if (auto* e = ast::As<ast::EnumExpr>(n)) {
      for (const ast::Variant& v : e->Variants) {
        out += "/e:";
        out += v.Name;
      }
    }
  });
  return out;
}

// An exported name "add" of kind 0 gives "v/add/true/0".
std::string valueHead(std::string_view name, bool exported, int kind) {
  std::string out = "v/";
  out += name;
  out += exported ? "/true/" : "/false/";
  out += std::to_string(kind);
  return out;
}

// The first letters tell the sort of declaration apart. Lists keep source order, so reordering
// names changes the entry.
std::string entryOf(ast::Decl d, std::string_view text) {
  switch (d.kind()) {
    case ast::NodeKind::ExportListDecl: {
      std::string out = "x/";
      bool first = true;
      for (const ast::ExportName& n : ast::As<ast::ExportListDecl>(d)->Names) {
        if (!first) out += ",";
        first = false;
        out += n.Name;
      }
      return out;
    }
    case ast::NodeKind::CFnDecl:
      return "c/" + std::string(ast::As<ast::CFnDecl>(d)->Name);
    case ast::NodeKind::ImportDecl: {
      const auto* imp = ast::As<ast::ImportDecl>(d);
      // A name a bound locally as b from path lib gives "i/lib/a:b"; with both names in it, a
      // change of either one shows.
      std::string out = "i/" + std::string(imp->Path) + "/";
      bool first = true;
      for (const ast::ImportBinding& b : imp->Bindings) {
        if (!first) out += ",";
        first = false;
        out += b.Name;
        out += ":";
        out += ast::LocalName(b);
      }
      return out;
    }
    case ast::NodeKind::FnDecl: {
      // As the binding it becomes: kind 0, its parameters and signature, then the variants of
      // the enum expressions it holds.
      auto* f = ast::As<ast::FnDecl>(d);
      return valueHead(f->Name, f->Exported, ast::DeclType) +
             fnPart(f->Receiver, f->Params.span(), f->Return, text) + enumPart(f);
    }
    case ast::NodeKind::ValueDecl: {
      auto* v = ast::As<ast::ValueDecl>(d);
      std::string out = valueHead(v->Name, v->Exported, v->Kind);
      // An arrow function gets the same parts as a FnDecl, which is what makes both forms read
      // alike. A struct adds its field names only, and other values add nothing, so a new
      // initialiser without enum expressions leaves the entry as it was.
      if (auto* a = ast::As<ast::ArrowExpr>(v->Value)) {
        out += fnPart(a->Receiver, a->Params.span(), a->Return, text);
      } else if (auto* s = ast::As<ast::StructExpr>(v->Value)) {
        for (const ast::Field& f : s->Fields) {
          out += "/f:";
          out += f.Name;
        }
      }
      return out + enumPart(v);
    }
    default:
      return "d/" + std::string(ast::KindName(d.kind()));
  }
}

// Whether a file reaches a changed file through the import graph (each file entered once).
bool reachesAny(const ast::File* f, const std::unordered_set<const ast::File*>& changed,
                const std::unordered_map<const ast::File*, std::vector<const ast::File*>>& graph,
                std::unordered_set<const ast::File*>& visited) {
  // Ends import cycles. A file met before needs no second look: its search either came up empty or
  // is still under way further up the stack.
  if (!visited.insert(f).second) return false;
  auto it = graph.find(f);
  if (it == graph.end()) return false;
  for (const ast::File* g : it->second) {
    // Tests the imported files, not f itself; the caller has already left out changed files as
    // starting points.
    if (changed.contains(g)) return true;
    if (reachesAny(g, changed, graph, visited)) return true;
  }
  return false;
}

}  // namespace

std::string Shape::Text() const {
  std::string out;
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    if (i != 0) out += ";";
    out += Entries[i];
  }
  return out;
}

std::string SigOf(std::span<const ast::Param> params, ast::Type result, std::string_view text) {
  std::string out;
  for (const ast::Param& p : params) {
    // Leaves the same parameters out as declaredParams, so the count and the list in fnPart agree.
    // No parameters and no result type give ">".
    if (p.Implicit) continue;
    out += typeText(p.Type, text);
    out += ",";
  }
  out += ">";
  out += typeText(result, text);
  return out;
}

Shape TopLevelShapeOf(const ast::File* file, std::string_view text) {
  Shape s;
  // No tree gives an empty shape, and null declarations are skipped.
  if (file == nullptr) return s;
  for (ast::Decl d : file->Decls) {
    if (d) s.Entries.push_back(entryOf(d, text));
  }
  return s;
}

Shape TopLevelShape(std::string_view text) {
  const parser::Result r = parser::Parse(text);
  // The tree views the parser's copy of the text: the same bytes.
  return TopLevelShapeOf(r.File, text);
}

std::string WideningSurface(const Shape& shape) {
  std::string out;
  bool first = true;
  for (const std::string& e : shape.Entries) {
    // Of "v/a/true/0/e:Red", "v/b/false/1" and "i/lib/x:x", the first and third stay. An entry is
    // kept whole, so a changed signature on a declaration holding an enum counts as well.
    if (e.find("/e:") == std::string::npos && !e.starts_with("c/") && !e.starts_with("i/") &&
        !e.starts_with("x/"))
      continue;
    if (!first) out += ";";
    first = false;
    out += e;
  }
  return out;
}

std::vector<ast::File*> TransitiveImporters(const transform::Context& ctx,
                                            std::span<ast::File* const> changedTrees) {
  const std::unordered_set<const ast::File*> changed(changedTrees.begin(), changedTrees.end());
  // Maps each importing file to the files it loads; imports without a known file on either side
  // add no edge.
  std::unordered_map<const ast::File*, std::vector<const ast::File*>> graph;
  for (const auto& [imp, loaded] : ctx.Imports) {
    const ast::File* from = ctx.FileOfNode(imp);
    if (from == nullptr || loaded == nullptr) continue;
    graph[from].push_back(loaded);
  }
  std::vector<ast::File*> out;
  for (ast::File* f : ctx.Files) {
    // Package files are not reported, but they remain in the graph, so a path through them is
    // still found.
    if (f == nullptr || changed.contains(f) || ctx.FilePackage.contains(f)) continue;
    // Fresh for each start: with a shared set, a second importer of an already visited file would
    // be told false and be missed.
    std::unordered_set<const ast::File*> visited;
    if (reachesAny(f, changed, graph, visited)) out.push_back(f);
  }
  auto pathOf = [&](const ast::File* f) -> std::string_view {
    // The map is keyed by non-const pointers; the cast serves the lookup only. A file without a
    // path sorts as "", and the stable sort keeps such files in context order.
    auto it = ctx.FilePaths.find(const_cast<ast::File*>(f));
    return it == ctx.FilePaths.end() ? std::string_view() : std::string_view(it->second);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const ast::File* a, const ast::File* b) { return pathOf(a) < pathOf(b); });
  return out;
}

}  // namespace osk::driver
