#include "transform/validate/validate.h"

#include <expected>

#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

// not built yet
void checkMainSignature(transform::Context&) {}

// not built yet
bool mainReturnIsErasedU8(const transform::Context&, const ast::ArrowExpr*) { return true; }

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("validate", [](transform::Context& ctx) -> std::expected<void, Error> {
    checkReturns(ctx);
    if (ctx.EntryKind == transform::EntryProgram) checkMainSignature(ctx);
    checkFiles(ctx);
    return {};
  });
}

}  // namespace osk::validate
