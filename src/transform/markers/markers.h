#pragma once
// The "markers" pass: collects the markBuiltIn and markInline decorators of every value
// declaration, at any depth, and records the marked names (BuiltInNames, InlineNames) and the
// markBuiltIn methods (the builtin scope's method table) where the file's package, or for a
// project file the project manifest, opts in; a marker without its opt-in is reported and has
// no effect. The pass never fails; run again, it adds no method twice.
#include <memory>
#include <span>

namespace osk::ast {
struct File;
}

namespace osk::transform {
class Context;
struct MarkerFinds;
}  // namespace osk::transform

namespace osk::pipeline {
class Pass;
}

namespace osk::markers {

// The pass named "markers". It leaves what it found in the context's MarkerFinds, naming no
// files, so that no run takes it as the finds of the trees as they stand.
std::unique_ptr<pipeline::Pass> Pass();

// An edited file's tree, and the one it took the place of (none: nothing carried over).
struct EditedTree {
  ast::File* tree = nullptr;
  const ast::File* was = nullptr;
};

// The finds for the pass over the context's files, the trees of which only `changed` differ
// from those of the run that left `before`: the other files, and the declarations an edited
// tree carried over from the one it replaced, are not walked again.
std::shared_ptr<transform::MarkerFinds> FindsAfterEdit(const transform::Context& ctx,
                                                       const transform::MarkerFinds& before,
                                                       std::span<const EditedTree> changed);

}  // namespace osk::markers
