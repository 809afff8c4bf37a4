// Type syntax resolution: the interned type that type syntax denotes. Nominal types are
// interned before their contents, which content computations fill in later.
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/tasks_impl.h"

namespace osk::solver {

Out<Index> Analyzer::needResolveType(ast::Type t, EnvID env) {
  const Key k{KindResolvedType, questionNode(t.get(), "needResolveType"), {}, env};
  const sched::Scheduler::KeyState st = sol->Read(k.Sched());
  if (st.Poisoned()) return failedStep();
  if (st.Result()) return indexOf(*st.Result());  // no special treatment of a propagated key
  const sched::KeyID id =
      st.Registered() ? st.ID() : sol->Add(std::make_unique<ResolveTypeTask>(t, env));
  return up(Step::Blocked(id));
}

// not built yet
Step Analyzer::solveResolveType(ast::Type, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::evalAsType(ast::Expr, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::needTypeStep(ast::Expr, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::resolveElem(ast::Type, EnvID, const std::function<intern::Value(Index)>&) {
  return failedStep();
}
// not built yet
Out<Index> Analyzer::resolveFnType(std::span<ast::Param>, ast::Type, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::internInterface(ast::InterfaceExpr*, const intern::OriginKey&, EnvID) {
  return failedStep();
}
// not built yet
Step Analyzer::resolveStructDecl(ast::ValueDecl*, ast::StructExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::resolveEnumDecl(ast::ValueDecl*, ast::EnumExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::resolveErrorDecl(ast::ValueDecl*, ast::ErrorExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::resolveInterfaceDecl(ast::ValueDecl*, ast::InterfaceExpr*, EnvID) {
  return failedStep();
}

}  // namespace osk::solver
