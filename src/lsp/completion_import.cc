// Completion inside an import declaration: the names the imported file exports, or import paths
// (standard packages, then the manifest's dependencies, then the open sibling documents).
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "install/install.h"
#include "lsp/completion_impl.h"
#include "lsp/workspace.h"
#include "transform/context.h"

namespace osk::lsp {
namespace {

// Visits the declarations a file exports from: its top-level ones and, recursively, both
// branches of file-scope ifs (then before else) and the bodies of file-scope fors.
template <class Fn>
void eachExportingDecl(const ast::List<ast::Decl>& decls, const Fn& fn) {
  for (ast::Decl d : decls) {
    if (const auto* i = ast::As<ast::IfDecl>(d)) {
      eachExportingDecl(i->Then, fn);
      eachExportingDecl(i->Else, fn);
    } else if (const auto* f = ast::As<ast::ForDecl>(d)) {
      eachExportingDecl(f->Body, fn);
    } else {
      // Every other declaration reaches the callback, exported or not and of whatever kind, so the
      // callbacks test for the kinds and the export mark they want.
      fn(d.get());
    }
  }
}

// The filter text of a path item: without a leading '@', then without a leading "./".
std::string pathFilterText(std::string_view s) {
  // Each prefix goes at most once: "@io" gives "io" and "./util" gives "util". A path with neither
  // prefix comes back as it is.
  if (s.starts_with('@')) s.remove_prefix(1);
  if (s.starts_with("./")) s.remove_prefix(2);
  return std::string(s);
}

// The result is a view into the argument, so the string behind it must outlive it. "/w/a.osk"
// gives "/w"; a path without a slash gives an empty view.
std::string_view dirOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

// When an "@" path has no slash, find returns npos and substr keeps the whole path, so "@io" stays
// "@io".
std::string packageSpecifier(std::string_view path) {
  if (!path.starts_with('@')) return std::string(path);
  return std::string(path.substr(0, path.find('/')));
}

// A name exported in several places, such as both branches of a file-scope if, keeps the kind of
// the last one visited, because each assignment overwrites the one before. Names from export lists
// are not entered, so a caller must expect a name of exportedNames to be absent here.
std::unordered_map<std::string, int> exportedKinds(const ast::File* f) {
  std::unordered_map<std::string, int> kinds;
  if (f == nullptr) return kinds;
  eachExportingDecl(f->Decls, [&](ast::Node* d) {
    if (const auto* v = ast::As<ast::ValueDecl>(d); v && v->Exported)
      kinds[std::string(v->Name)] = DeclValueKind(v->Value.get(), KindVariable);
    else if (const auto* fd = ast::As<ast::FnDecl>(d); fd && fd->Exported)
      kinds[std::string(fd->Name)] = KindFunction;
  });
  return kinds;
}

std::vector<std::string> exportedNames(const ast::File* f) {
  std::vector<std::string> names;
  if (f == nullptr) return names;
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string_view name) {
    // The set decides whether a name is new while the vector keeps the order of first appearance.
    // Empty names are dropped.
    if (!name.empty() && seen.emplace(name).second) names.emplace_back(name);
  };
  eachExportingDecl(f->Decls, [&](ast::Node* n) {
    if (const auto* l = ast::As<ast::ExportListDecl>(n)) {
      for (const ast::ExportName& e : l->Names) add(e.Name);
    } else if (const auto* v = ast::As<ast::ValueDecl>(n); v && v->Exported) {
      add(v->Name);
    } else if (const auto* fd = ast::As<ast::FnDecl>(n); fd && fd->Exported) {
      add(fd->Name);
    }
  });
  return names;
}

std::vector<std::string> installedPackageNames(const install::PackageFS* store) {
  std::vector<std::string> names;
  // The cast gives null both for a null store and for a store of another kind, so either one
  // yields no names.
  const auto* m = dynamic_cast<const install::Map*>(store);
  if (m == nullptr) return names;
  std::set<std::string> seen;
  for (const auto& entry : m->Entries()) {
    const std::string& key = entry.first;
    if (!key.starts_with('@')) continue;
    // Cutting at the last dash keeps the dashes inside a name that a version follows:
    // "@my-lib-1.2.0" gives "@my-lib". Several versions of one package then collapse into one name
    // through the set.
    const std::size_t dash = key.rfind('-');
    std::string name = dash == std::string::npos ? key : key.substr(0, dash);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

std::vector<CompletionItem> Completer::importNameItems(ast::ImportDecl& d) {
  const auto loaded = ctx_.Imports.find(&d);
  // The imports are keyed by the address of the declaration, so d must be the node of the analysed
  // tree and not a copy. An import with no file behind it offers nothing.
  if (loaded == ctx_.Imports.end() || loaded->second == nullptr) return {};
  const ast::File* f = loaded->second;
  // The views point into the bindings of d, which stay untouched while the set is in use. Names
  // the declaration already lists are not offered again.
  std::unordered_set<std::string_view> written;
  for (const ast::ImportBinding& b : d.Bindings) written.insert(b.Name);
  const auto kinds = exportedKinds(f);
  std::vector<CompletionItem> items;
  for (const std::string& name : exportedNames(f)) {
    if (name.starts_with('@') || written.contains(name)) continue;
    const auto k = kinds.find(name);
    // A name found only in an export list has no recorded kind and is shown as a variable.
    items.push_back({.Label = name, .Kind = k == kinds.end() ? KindVariable : k->second});
  }
  return dedupSorted(std::move(items));
}

std::vector<std::string> Completer::packageSpecifiers() {
  // The ordered set merges both sources and sorts them: two imports "@io/x" and "@io/y" and an
  // installed "@io" give a single "@io".
  std::set<std::string> specs;
  for (const auto& [imp, file] : ctx_.Imports) {
    if (file == nullptr) continue;
    std::string s = packageSpecifier(imp->Path);
    // Relative imports come back from packageSpecifier unchanged and are dropped here, so each
    // specifier taken from an import begins with '@'.
    if (s.starts_with('@')) specs.insert(std::move(s));
  }
  for (std::string& name : installedPackageNames(ctx_.Stdlib.get())) specs.insert(std::move(name));
  specs.erase("");
  return {specs.begin(), specs.end()};
}

std::vector<std::string> Completer::localSiblingSpecifiers(const std::string& uri,
                                                           const Docs& docs) {
  // The path is held in a local because dir is a view into it for the whole loop.
  const std::string self = URIToPath(uri);
  const std::string_view dir = dirOf(self);
  std::vector<std::string> specs;
  for (const auto& [other, text] : docs) {
    if (other == uri) continue;
    const std::string p = URIToPath(other);
    if (!p.ends_with(".osk") || dirOf(p) != dir) continue;
    // The directories were just found equal, so dir is a prefix of p and the cut is valid. With
    // dir "/w" and p "/w/util.osk" the rest goes from "/util.osk" to "/util", then "util", and
    // "./util" is offered. The 4 is the length of ".osk", which the test above ensures is there.
    std::string_view rest = std::string_view(p).substr(dir.size());
    rest.remove_suffix(4);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    // A file named just ".osk" leaves nothing to import by and is skipped.
    if (!rest.empty()) specs.push_back("./" + std::string(rest));
  }
  std::sort(specs.begin(), specs.end());
  return specs;
}

std::vector<CompletionItem> Completer::importPathItems(const std::string& uri, const Docs& docs) {
  std::vector<CompletionItem> items;
  std::unordered_set<std::string> offered;
  const auto& manifest = ctx_.Manifest;
  for (const std::string& s : packageSpecifiers()) {
    if (s.empty() || !offered.insert(s).second) continue;
    // The manifest is asked for the name without its '@'. Cutting one byte is valid because
    // packageSpecifiers returns only specifiers that begin with '@'.
    const bool dep = manifest.has_value() && manifest->HasDep(std::string_view(s).substr(1));
    // The digit in the sort text sets the group and the specifier the order within it: "0_@io" for
    // a package that is no dependency, "1_@json" for a dependency, "2_./util" for a sibling
    // document. The filter text lets a user who typed just "io" still match "@io".
    items.push_back({.Label = s,
                     .Kind = KindModule,
                     .SortText = (dep ? "1_" : "0_") + s,
                     .FilterText = pathFilterText(s)});
  }
  for (const std::string& s : localSiblingSpecifiers(uri, docs)) {
    if (s.empty() || !offered.insert(s).second) continue;
    items.push_back(
        {.Label = s, .Kind = KindModule, .SortText = "2_" + s, .FilterText = pathFilterText(s)});
  }
  return dedupSorted(std::move(items));
}

}  // namespace osk::lsp
