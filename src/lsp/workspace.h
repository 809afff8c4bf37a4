#pragma once
// The workspace as the analysis reads it: a read-only, in-memory file tree built afresh for each
// call, from a walk of the workspace root for ".osk" files and manifests overlaid by the open
// documents (or from the open documents alone when there is no root), and the conversions
// between document URIs, file paths and tree paths. Nothing is cached and nothing fails:
// unreadable files are passed over. The walk never leaves the root: hidden directories and the
// package directory are not entered, directory links are not followed, and a linked file is read
// only when its target lies under the root.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"

namespace osk::lsp {

// Open documents: URI -> full text; a private copy taken for one call.
using DocMap = std::map<std::string, std::string>;

// One file of the workspace: its tree path and its text.
struct DiskFile {
  std::string Rel;
  SharedText Data;
};

// The tree of one call.
struct WorkspaceTree {
  std::shared_ptr<MapFS> FS;
  std::string EntryRel;                         // tree path of the entry URI; "" when none
  std::vector<DiskFile> Files;                  // walk plus documents, by Rel; empty without root
  std::map<std::string, std::string> DocURIOf;  // tree path -> URI of the document that gave it
  std::vector<std::string> Paths;               // every tree path, ascending
};

// The file path of a URI: what follows "file://" (percent-decoded, except an escaped NUL), or
// what follows the first "://" of another scheme, or the URI itself when it has none.
std::string URIToPath(std::string_view uri);

// The root the workspace is read from: `root` cleaned when it is an absolute path naming a
// directory, else "" (no root). Relative and unusable roots are never resolved against the
// working directory.
std::string UsableRoot(std::string_view root);

// The tree path of a file path under `root` (already usable, or ""): the path relative to the
// root when it lies inside it, else the path without one leading "/". ".." never climbs out of
// the root: the path is cleaned first.
std::string WorkspaceRel(std::string_view root, std::string_view path);

// The URI of a tree path, percent-encoded: "file://" and the root joined with rel, or rel with
// one leading "/" when there is no root.
std::string WorkspaceURI(std::string_view root, std::string_view rel);

// The percent-encoded file URI of an absolute path.
std::string FileURI(std::string_view absPath);

// The deepest directory that contains every path of the list; "" when they share none below the
// file-system root (and for an empty list). Does not depend on the order of the list.
std::string CommonDir(const std::vector<std::string>& paths);

// The tree of one call: with a root (usable, or ""), the disk walk overlaid by `docs`; without,
// `docs` alone placed under their common directory. `pkgRoot` names the package search root
// (never walked); `entryURI` the document the tree is built for (may be empty).
WorkspaceTree BuildFS(std::string_view root, const DocMap& docs, std::string_view pkgRoot,
                      std::string_view entryURI);

// The open documents alone.
WorkspaceTree DocumentsFS(const DocMap& docs, std::string_view entryURI);

// The walk of `root` overlaid by `docs`, sorted by tree path, and the tree paths the documents
// supplied (tree path -> URI).
struct DiskFiles {
  std::vector<DiskFile> Files;
  std::map<std::string, std::string> DocURIOf;
};
DiskFiles DiskWorkspaceFiles(std::string_view root, const DocMap& docs, std::string_view pkgRoot);

// The tree path of a document without a root: its path with the documents' common directory
// `common` removed, then one leading "/".
std::string RelUnder(std::string_view common, std::string_view path);

// The tree path of a document URI as BuildFS places it: under the root (usable, or "") with one,
// else under the common directory of `docs`; "" when it names no file of a tree.
std::string TreePathOf(std::string_view root, const DocMap& docs, std::string_view uri);

}  // namespace osk::lsp
