#pragma once
// What the incremental update decides from a file's top-level declarations alone, and the
// importer search. The top-level shape of a file sums up what it declares to the rest of the
// program, one entry per declaration; its widening surface (imports, export lists, C functions
// and enum variants) is the part an update in place cannot follow, so a change there compiles
// afresh. Pure functions over trees and texts: they change nothing.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "transform/context_fwd.h"

namespace osk::driver {

// A file's top-level shape: one entry per top-level declaration, in declaration order.
struct Shape {
  std::vector<std::string> Entries;
  // The entries joined by ";".
  std::string Text() const;
  friend bool operator==(const Shape&, const Shape&) = default;
};

// The shape of a text, parsed for the purpose.
Shape TopLevelShape(std::string_view text);
// The shape of a loaded tree, whose spans index `text`. A function reads alike before and after
// it is desugared into a binding, and its implicit type parameters (made by elaboration) are
// not counted.
Shape TopLevelShapeOf(const ast::File* file, std::string_view text);
// The signature of a function: each parameter's type text followed by ",", then ">", then the
// result type's text. Implicit parameters are left out.
std::string SigOf(std::span<const ast::Param> params, ast::Type result, std::string_view text);
// The entries that import, export, declare C functions or hold enum variants, joined by ";".
std::string WideningSurface(const Shape& shape);

// The project files (no package's) other than the changed ones whose imports reach a changed
// file, directly or through other files (package files included), ordered by key path.
std::vector<ast::File*> TransitiveImporters(const transform::Context& ctx,
                                            std::span<ast::File* const> changed);

}  // namespace osk::driver
