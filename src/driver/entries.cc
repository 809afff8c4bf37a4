/*
 * Finds which programs and export of a package manifest can be used, and builds package directory
 * names. DiscoverEntries loads the manifest, then parses each entry file and looks for a main in
 * its tree. Entries that fail either step become problem records, and the rest go on being
 * checked.
 */
#include "driver/entries.h"

#include <string>
#include <utility>

#include "ast/ast.h"
#include "base/format.h"
#include "manifest/manifest.h"

namespace osk::driver {

std::optional<parser::Result> ParseEntryFile(const FS& fsys, std::string_view path) {
  auto text = fsys.ReadText(path);
  if (!text) return std::nullopt;
  return parser::Parse(text->str());
}

bool HasTopLevelMain(const ast::File* file) {
  if (file == nullptr) return false;
  for (ast::Decl d : file->Decls) {
    if (const auto* fn = ast::As<ast::FnDecl>(d); fn != nullptr && fn->Name == "main") return true;
    // The value must be an arrow function: a main bound to a number does not count.
    if (const auto* vd = ast::As<ast::ValueDecl>(d);
        vd != nullptr && vd->Name == "main" && ast::As<ast::ArrowExpr>(vd->Value) != nullptr) {
      return true;
    }
  }
  return false;
}

Entries DiscoverEntries(const FS& fsys, std::string_view dir) {
  Entries out;
  auto loaded = manifest::Load(fsys, path::Join(dir, "package.oskpac"));
  if (!loaded || !loaded->has_value()) return out;
  // m refers into loaded, which must stay alive until the function returns.
  const manifest::Manifest& m = **loaded;

  for (const auto& [name, rel] : m.Entries) {
    auto parsed = ParseEntryFile(fsys, path::Join(dir, rel));
    if (!parsed) {
      out.Problems.push_back({"entryFileMissing",
                              Sprintf("entry %q points at %q, which does not exist", {name, rel}),
                              rel});
    } else if (HasTopLevelMain(parsed->File)) {
      out.Programs.emplace(name, rel);
    } else {
      out.Problems.push_back(
          {"entryFileNoMain",
           Sprintf("entry %q points at a file that has no main: %q", {name, rel}), rel});
    }
  }
  if (m.Export.empty()) return out;
  // An export needs no main: being readable is enough.
  if (fsys.ReadText(path::Join(dir, m.Export))) {
    out.Export = m.Export;
  } else {
    out.Problems.push_back({"entryFileMissing",
                            Sprintf("export points at %q, which does not exist", {m.Export}),
                            m.Export});
  }
  return out;
}

bool IsPathSegment(std::string_view s) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would stop before it.
  return !s.empty() && s != "." && s != ".." &&
         s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> PackageDirName(std::string_view name, std::string_view version) {
  // Both parts are checked before joining: "json" and "1.2.0" give "json-1.2.0", while a name such
  // as "../json" is refused for its slash.
  if (!IsPathSegment(name) || !IsPathSegment(version)) return std::nullopt;
  std::string out(name);
  out += '-';
  out += version;
  return out;
}

}  // namespace osk::driver
