// The "elaborate" pass: every file pruned first, so each elaborator sees all files flattened;
// then the C include table and the program's enum table; then each file's implicit generics
// and sugar rewrites.
#include "transform/elaborate/elaborate.h"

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
      for (ast::Decl d : f->Decls) {
        e.synthesizeReceiverParams(d);
        e.synthesizeImplicitParams(d);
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
