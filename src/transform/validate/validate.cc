/*
 * Runs the body of the validate pass and checks the signature of the program's `main`. The
 * top-level functions are collected first, the checker walk then fills in their bare returns, and
 * the returns check reads them, so these steps cannot change places. Findings are added to the
 * context's diagnostics and put in their final order at the end.
 */
#include "transform/validate/validate.h"

#include <algorithm>
#include <cstddef>
#include <expected>
#include <vector>

#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

using transform::Context;

bool mainReturnIsErasedU8(const Context& ctx, const ast::ArrowExpr* arrow) {
  // A `main` without a written return type fails the check, unlike one whose written type did not
  // resolve.
  if (!arrow->Return) return false;
  const intern::Index t = nodeType(ctx, arrow->Return.get());
  if (t == intern::Index{}) return true;  // an unresolved return type is not judged
  const auto* e = ctx.Pool.Get(t).As<intern::EnumType>();
  if (e == nullptr || e->Origin.Mode != intern::OriginInstance ||
      e->Origin.Callee != ctx.WellKnown.Result) {
    return false;
  }
  const intern::Index ok = transform::SuccessPayload(&ctx, t);
  if (ok == intern::Index{}) return false;
  const auto* p = ctx.Pool.Get(ok).As<intern::PrimitiveType>();
  // A u8 that carries a C name is refused; only the plain one passes.
  return p != nullptr && p->Kind == intern::PrimU8 && p->CName.empty();
}

void checkMainSignature(Context& ctx) {
  if (ctx.Entry == nullptr || ctx.WellKnown.Result == nullptr) return;
  for (ast::Decl d : ctx.Entry->Decls) {
    auto* vd = ast::As<ast::ValueDecl>(d);
    if (vd == nullptr || vd->Name != "main") continue;
    auto* arrow = ast::As<ast::ArrowExpr>(vd->Value);
    // A `main` that is no function, or that has a receiver, does not count, and the search goes
    // on. The first one that does count ends it.
    if (arrow == nullptr || arrow->Receiver != nullptr) continue;
    if (!arrow->Params.empty() || !mainReturnIsErasedU8(ctx, arrow)) {
      ctx.DiagAt(vd, transform::MainSignature(transform::DiagBase{vd->NameSpan}));
    }
    return;
  }
}

void Validate(Context& ctx, std::span<ast::File* const> files) {
  fnBodies fns = topLevelFns(ctx, files);
  // One walk serves the checkers and the returns check; the returns and main's signature
  // still report first.
  const std::size_t first = ctx.Diagnostics.size();
  checkFiles(ctx, files, fns);
  const std::size_t walked = ctx.Diagnostics.size();
  checkReturns(ctx, files, fns);
  if (ctx.EntryKind == transform::EntryProgram) checkMainSignature(ctx);
  auto& diags = ctx.Diagnostics;
  // With 2 older reports, 3 from the walk and 1 from the later checks, first is 2 and walked is 5:
  // o o w w w r becomes o o r w w w. Reports from before this call keep their place.
  std::rotate(diags.begin() + static_cast<std::ptrdiff_t>(first),
              diags.begin() + static_cast<std::ptrdiff_t>(walked), diags.end());
}

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("validate", [](Context& ctx) -> std::expected<void, Error> {
    const std::vector<ast::File*> files = ctx.Files;
    Validate(ctx, files);
    return {};
  });
}

}  // namespace osk::validate
