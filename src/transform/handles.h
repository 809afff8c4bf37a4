#pragma once
// What later subsystems leave in the context. The context cannot know their types (the solver
// and lowering build on it), so it holds them through these bases; the package that fills a
// field derives from its base, and a reader gets its type back with a checked dynamic_cast,
// which answers null for anything else (an update that finds no analyzer compiles afresh).

namespace osk::transform {

// The solver's state after a solve (its analyzer), adopted by the next incremental update.
// It may point into the context, which owns it; it must not own the context.
class SolverState {
 public:
  virtual ~SolverState() = 0;
};

// One direction of the solver's dependency graph: each query key to the keys it read
// (QueryDeps), or to the keys that read it (QueryDependents). The solver's own map, not a copy;
// the key type is the solver's.
class QueryGraph {
 public:
  virtual ~QueryGraph() = 0;
};

// One function of the low-level IR, filed in LIR under its emitted name.
class LoweredFn {
 public:
  virtual ~LoweredFn() = 0;
};

inline SolverState::~SolverState() = default;
inline QueryGraph::~QueryGraph() = default;
inline LoweredFn::~LoweredFn() = default;

}  // namespace osk::transform
