#pragma once
// Internal to the imports package (not interface): the member check of an import, shared by the
// loader and by the revalidation of importers after an edit.
#include <span>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "base/fs.h"
#include "transform/context.h"

namespace osk::imports {

// Calls add with every name the declarations export: export lists, exported functions and
// value declarations, also inside both branches of file-scope `if` declarations.
template <class Add>
void collectExported(std::span<const ast::Decl> decls, Add& add) {
  for (const ast::Decl& d : decls) {
    if (auto* e = ast::As<ast::ExportListDecl>(d)) {
      for (const ast::ExportName& n : e->Names) add(n.Name);
    } else if (auto* f = ast::As<ast::FnDecl>(d)) {
      if (f->Exported) add(f->Name);
    } else if (auto* v = ast::As<ast::ValueDecl>(d)) {
      if (v->Exported) add(v->Name);
    } else if (auto* i = ast::As<ast::IfDecl>(d)) {
      collectExported(i->Then.span(), add);
      collectExported(i->Else.span(), add);
    }
  }
}

// A sorted set of names that view a tree: one small array per file instead of a node and a
// copy per name. Sealed once filled.
class NameSet {
 public:
  void Add(std::string_view n) { names_.push_back(n); }
  void Seal();
  bool Contains(std::string_view n) const;

 private:
  std::vector<std::string_view> names_;
};

// What an import of a file may name: its exported names, and its C names (for the report).
struct MemberSets {
  NameSet Exported;
  NameSet CNames;
};
MemberSets MembersOf(const ast::File* f);

// Reports each binding of imp that names nothing the imported file exports, with the current
// file as its file.
void CheckImportMembers(transform::Context& ctx, const ast::ImportDecl* imp, const MemberSets& m);
void ReportUnknownMember(transform::Context& ctx, const ast::ImportDecl* imp,
                         const ast::ImportBinding& b, bool inC);

// Puts `tree` (registered under `path`, with its identities stamped) in the place of `old`:
// Files, FilePaths, Sources (the old text stays while the old tree views it), FilePackage,
// Entry, CoreFile, and the Imports entries that load it; the old tree's own import
// declarations lose theirs.
void PutInPlace(transform::Context& ctx, ast::File* old, ast::File* tree, std::string_view path,
                const SharedText& text);

}  // namespace osk::imports
