// Nominal type contents: the fields, variants and methods of declared types and instances,
// filled in lazily after the type itself was interned.
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/tasks_impl.h"

namespace osk::solver {

Settled Analyzer::needContent(Index t) {
  const Key k{KindContent, 0, t, emptyEnv};
  const sched::Scheduler::KeyState st = sol->Read(k.Sched());
  if (st.Done()) return settled();  // finished in any way, a failure included
  const sched::KeyID id = st.Registered() ? st.ID() : sol->Add(std::make_unique<ContentTask>(t));
  return up(Step::Blocked(id));
}

// not built yet
void Analyzer::deferStructContent(Index, std::span<ast::Field>, EnvID) {}
// not built yet
void Analyzer::deferEnumContent(Index, std::span<ast::Variant>, EnvID) {}
// not built yet
void Analyzer::deferInterfaceContent(Index, std::span<ast::InterfaceMethod>, EnvID) {}
// not built yet
Settled Analyzer::contentDeep(Index, std::unordered_set<Index>&) { return failedStep(); }
// not built yet
Index Analyzer::unit() { return Index{}; }
// not built yet
Settled Analyzer::recordFieldDefaultOwner(Index) { return failedStep(); }
// not built yet
Settled Analyzer::foldKnownDefaults(Index, const ContentSpec&) { return failedStep(); }
// not built yet
Step Analyzer::solveContent(Index) { return failedStep(); }

}  // namespace osk::solver
