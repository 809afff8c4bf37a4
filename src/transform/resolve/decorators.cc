// Decorator checks: the decorator's name, its arguments and the declaration it stands on.
// What the decorators do belongs to other passes; here misuse is reported.
#include <string>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/resolve/resolve_impl.h"

namespace osk::resolve {

namespace {

constexpr std::string_view kFnOrType = "a function or type declaration";

// What a decorator was put on, as the diagnostics say it.
std::string_view declKindDesc(const ast::ValueDecl* d) {
  if (d->Kind == ast::DeclCon || d->Kind == ast::DeclMut) {
    return d->Pattern ? "a destructuring binding" : "a `con`/`mut` value binding";
  }
  return isFnDecl(d) ? "a function declaration" : "a type declaration";
}

bool isPlainBinding(const ast::ValueDecl* d) {
  return (d->Kind == ast::DeclCon || d->Kind == ast::DeclMut) && !d->Pattern;
}

// The last segment of a key path: the text after its last ':' or '/'.
std::string_view lastSegment(std::string_view path) {
  // Both "pkg:a/util" and "b/util" give "util"; a path without a separator is returned whole, and
  // one that ends in a separator gives an empty view.
  const std::size_t cut = path.find_last_of(":/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The file of a declaration. A function declaration has no identity until the solver stamps
// the nodes the fn-desugar pass made, so FileOfNode cannot place it: such a declaration is
// found among the top-level declarations of the files.
ast::File* fileHolding(const transform::Context& ctx, const ast::ValueDecl* d) {
  if (ast::File* f = ctx.FileOfNode(d)) return f;
  for (ast::File* f : ctx.Files) {
    if (f == nullptr) continue;
    // Only top-level declarations are compared, by pointer, so an unstamped nested one yields
    // nullptr and callers must handle that.
    for (const ast::Decl x : f->Decls) {
      if (x.get() == d) return f;
    }
  }
  return nullptr;
}

}  // namespace

// Each decorator is checked on its own: a report about one doesn't stop the checks of the next.
void resolver::checkDecorators(ast::ValueDecl* d) {
  for (ast::CallExpr* call : d->Decorators) {
    if (call == nullptr) continue;
    auto* callee = ast::As<ast::Ident>(call->Callee);
    if (callee == nullptr) {
      report(transform::UnknownDecorator(transform::DiagBase{call->Span}, ""));
      continue;
    }
    const std::string_view name = callee->Name;
    // The name is bound as an intrinsic with no declaration before it is checked, so an unknown
    // decorator's name gets a symbol too.
    ctx_.Symbols.Of[callee] = sym(transform::SymIntrinsic, name, nullptr);
    // The argument of markWellKnown names a slot of the WellKnown table, not something in scope,
    // so it isn't walked as an expression.
    if (name != "markWellKnown") {
      for (const ast::Expr a : call->Args) walkExpr(a);
    }
    const bool noArgs = name == "markInline" || name == "markBuiltIn" || name == "markStablePtr";
    // No return follows, so the target is still checked: `markInline` with one argument on a `con`
    // binding reports both an arity mismatch (0 expected, 1 given) and a wrong target.
    if (noArgs && !call->Args.empty()) {
      report(transform::ArityMismatch(transform::DiagBase{call->Span}, std::string(name), 0,
                                      static_cast<int>(call->Args.size())));
    }
    auto wrongTarget = [&](std::string_view allowed) {
      report(transform::DecoratorWrongTarget(transform::DiagBase{call->Span}, std::string(name),
                                             std::string(declKindDesc(d)), std::string(allowed)));
    };
    if (name == "markInline") {
      if (!isFnDecl(d)) wrongTarget("a function declaration");
    } else if (name == "markBuiltIn") {
      // A DeclType whose value is an arrow function passes this test just as a plain type does.
      if (d->Kind != ast::DeclType) wrongTarget(kFnOrType);
    } else if (name == "markStablePtr") {
      if (!isPlainBinding(d)) wrongTarget("a plain named `con`/`mut` value binding");
    } else if (name == "markWellKnown") {
      checkMarkWellKnown(d, call);
    } else {
      report(transform::UnknownDecorator(transform::DiagBase{call->Span}, std::string(name)));
    }
  }
}

// The checks run from target to argument count, argument form, slot name and finally duplicates,
// and the first failure ends them, so one call gives at most one report. The slot is only read
// here, never filled.
void resolver::checkMarkWellKnown(ast::ValueDecl* d, ast::CallExpr* call) {
  if (d->Kind == ast::DeclCon || d->Kind == ast::DeclMut) {
    report(transform::DecoratorWrongTarget(transform::DiagBase{call->Span}, "markWellKnown",
                                           std::string(declKindDesc(d)), std::string(kFnOrType)));
    return;
  }
  if (call->Args.size() != 1) {
    report(transform::ArityMismatch(transform::DiagBase{call->Span}, "markWellKnown", 1,
                                    static_cast<int>(call->Args.size())));
    return;
  }
  auto* ref = ast::As<ast::Ident>(call->Args[0]);
  if (ref == nullptr) {
    report(transform::MarkWellKnownUnknownRef(transform::DiagBase{call->Span}, ""));
    return;
  }
  // Two levels of null differ: a null `slot` means the table has no such name, while a null
  // `*slot` means the name is known but nothing is linked to it yet.
  ast::ValueDecl** slot = ctx_.WellKnown.Ref(ref->Name);
  if (slot == nullptr) {
    report(
        transform::MarkWellKnownUnknownRef(transform::DiagBase{ref->Span}, std::string(ref->Name)));
    return;
  }
  ast::ValueDecl* linked = *slot;
  // The linked declaration may be another node for the same source text, so pointer equality alone
  // would report a declaration as its own duplicate.
  if (linked == nullptr || linked == d || sameLogicalDecl(linked, d)) return;
  report(transform::MarkWellKnownDuplicate(
      transform::DiagBase{call->Span}.WithRelated(
          {transform::NoteIn(linked->NameSpan, "also linked here", fileHolding(ctx_, linked))}),
      std::string(ref->Name)));
}

// Compares name and name span first, then the last segment of the two key paths, then the package
// names; the full paths may differ.
bool resolver::sameLogicalDecl(const ast::ValueDecl* a, const ast::ValueDecl* b) const {
  if (a->Name != b->Name || a->NameSpan.Start != b->NameSpan.Start ||
      a->NameSpan.End != b->NameSpan.End) {
    return false;
  }
  ast::File* fa = fileHolding(ctx_, a);
  ast::File* fb = fileHolding(ctx_, b);
  // When either file can't be found, the equal name and span already established are taken as
  // enough, and no duplicate is reported.
  if (fa == nullptr || fb == nullptr) return true;
  auto keyPath = [&](ast::File* f) -> std::string_view {
    auto it = ctx_.FilePaths.find(f);
    return it == ctx_.FilePaths.end() ? std::string_view{} : std::string_view(it->second);
  };
  if (lastSegment(keyPath(fa)) != lastSegment(keyPath(fb))) return false;
  auto packageName = [&](ast::File* f) -> std::string_view {
    std::string_view name;
    // A file without a package entry, or with a null one, takes the manifest's name; without a
    // manifest the name stays empty.
    if (auto it = ctx_.FilePackage.find(f); it != ctx_.FilePackage.end() && it->second != nullptr) {
      name = it->second->Name;
    } else if (ctx_.Manifest) {
      name = ctx_.Manifest->Name;
    }
    // Dropping the prefix makes "@core" and "core" the same package.
    if (name.starts_with('@')) name.remove_prefix(1);
    return name;
  };
  const std::string_view pa = packageName(fa);
  // Two empty names don't match, so files of unknown packages count as different even when their
  // last segments agree.
  return !pa.empty() && pa == packageName(fb);
}

}  // namespace osk::resolve
