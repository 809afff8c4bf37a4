#pragma once
// The "imports" pass: turns a context holding only the parsed entry into a loaded program. It
// finds the project manifest and root, registers the entry, loads the extra files, the core
// prelude and every file an import names (each key path once, breadth first), and checks
// imported names against what the imported file exports. Every read goes through the
// context's read-only file systems; a path that would leave its root is reported, never read.
// Problems in the program are diagnostics; the pass fails only on an unreadable or invalid
// project manifest and on a file-identity collision.
#include <expected>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "ast/ast.h"
#include "base/error.h"

namespace osk::pipeline {
class Pass;
}
namespace osk::transform {
struct Context;
}

namespace osk::imports {

// The pass named "imports".
std::unique_ptr<pipeline::Pass> Pass();

// Resolves the import declarations among `decls` of `file`, in order, entering both branches
// of file-scope `if` declarations (not `for` bodies), with `file` current. Files it loads are
// appended to Files; their own imports are not resolved. Imported names are checked against
// the exports of each imported file as its text declares them (the trees of a program analysed
// before are elaborated). Fails with the first file-identity collision met (the incremental
// update of an edited file calls this).
std::expected<void, Error> LoadImportsIn(transform::Context& ctx, ast::File* file,
                                         std::span<const ast::Decl> decls);

// Stores the headers of the file's top-level C include declarations in FileIncludes, in order,
// when there is any.
void RecordIncludes(transform::Context& ctx, ast::File* file);

// Adds the exported names of a declaration list: export lists, exported functions and value
// declarations, also inside both branches of file-scope `if` declarations (not `for` bodies).
void CollectExportedNames(std::span<const ast::Decl> decls,
                          std::set<std::string, std::less<>>& names);

}  // namespace osk::imports
