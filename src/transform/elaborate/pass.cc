// The "elaborate" pass: every file pruned first, so each elaborator sees all files flattened;
// then the C include table and the program's enum table; then each file's implicit generics
// and sugar rewrites.
#include "transform/elaborate/elaborate.h"

#include <span>

#include "pipeline/pipeline.h"
#include "transform/elaborate/elaborate_impl.h"

namespace osk::elaborate {

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("elaborate", [](transform::Context& ctx) -> std::expected<void, Error> {
    runElaborate(ctx);
    return {};
  });
}

void runElaborate(transform::Context& ctx) {
  const std::vector<ast::File*> files = ctx.Files;
  for (ast::File* f : files) ctx.WithFile(f, [&] { pruneIfDecls(ctx, f); });
  rebuildFileIncludes(ctx);
  // One table for the whole program, so a file's elaborator sees the enums of every file.
  const EnumTable enums = collectEnumsFromFiles(files);
  for (ast::File* f : files) {
    elaborator e(ctx, f, enums, collectFns(f));
    ctx.WithFile(f, [&] {
      // Each sweep reads the declaration list afresh; every call site then sees every
      // function of the file with its implicit parameters.
      const std::span<ast::Decl> decls = f->Decls.span();
      for (std::size_t i = 0; i < decls.size(); ++i) {
        // A function's signature lies far from the next one's: loaded ahead, in stages.
        if (i + 6 < decls.size()) prefetchSignature(decls[i + 6], 0);
        if (i + 3 < decls.size()) prefetchSignature(decls[i + 3], 1);
        if (i + 1 < decls.size()) prefetchSignature(decls[i + 1], 2);
        e.synthesizeReceiverParams(decls[i]);
        e.synthesizeImplicitParams(decls[i]);
      }
      for (ast::Decl d : f->Decls) e.insertImplicitTypeArgs(d);
      // A walked declaration may receive nodes from elsewhere (default arguments): what
      // fn-desugar noted of it no longer holds.
      transform::DeclShapes* shapes = ctx.DeclShapes.get();
      for (ast::Decl d : f->Decls) {
        if (!e.mayRewrite(d, shapes)) continue;
        e.walkDecl(d);
        if (shapes != nullptr) shapes->Of.erase(d.get());
      }
    });
  }
}

}  // namespace osk::elaborate
