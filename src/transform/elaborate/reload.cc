// Elaboration of a reloaded file, and of the changed declarations of a reconciled one.
#include "transform/elaborate/reload.h"

#include <span>

#include "transform/context.h"
#include "transform/elaborate/elaborate_impl.h"
#include "transform/elaborate/fn_desugar.h"

namespace osk::elaborate {

namespace {

// The elaborator's sweeps over some top-level declarations of the file: every declaration's
// implicit parameters first, so that every call site sees them, then the calls' implicit
// arguments, then the rewrites.
void sweep(transform::Context& ctx, ast::File* file, std::span<const ast::Decl> decls) {
  rebuildFileIncludes(ctx);
  const EnumTable enums = collectEnumsFromFiles(ctx.Files);
  elaborator e(ctx, file, enums, collectFns(file));
  for (ast::Decl d : decls) {
    e.synthesizeReceiverParams(d);
    e.synthesizeImplicitParams(d);
  }
  for (ast::Decl d : decls) e.insertImplicitTypeArgs(d);
  for (ast::Decl d : decls) e.walkDecl(d);
}

}  // namespace

void File(transform::Context& ctx, ast::File* file) {
  if (file == nullptr) return;
  ctx.WithFile(file, [&] {
    DesugarFnDecls(ctx.SynthArena(), file);
    pruneIfDecls(ctx, file);
    const std::vector<ast::Decl> decls(file->Decls.begin(), file->Decls.end());
    sweep(ctx, file, decls);
  });
}

void Decls(transform::Context& ctx, ast::File* file, std::vector<ast::Decl>& decls) {
  if (file == nullptr) return;
  ctx.WithFile(file, [&] {
    for (ast::Decl& d : decls) {
      const ast::Decl before = d;
      DesugarTopDecl(ctx.SynthArena(), d);
      if (d == before) continue;
      for (ast::Decl& slot : file->Decls) {
        if (slot == before) slot = d;
      }
    }
    sweep(ctx, file, decls);
  });
}

}  // namespace osk::elaborate
