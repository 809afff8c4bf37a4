// Expression typing: the type demand, the dispatcher over expression kinds and the small type
// functions every solver part shares.
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/tasks_impl.h"

namespace osk::solver {

Out<Index> Analyzer::needType(ast::Expr e, EnvID env) {
  const Key k{KindType, questionNode(e.get(), "needType"), {}, env};
  const sched::Scheduler::KeyState st = sol->Read(k.Sched());
  if (st.Poisoned()) return failedStep();
  if (st.Result()) return indexOf(*st.Result());  // a propagated key reads like any finished one
  const sched::KeyID id = st.Registered() ? st.ID() : sol->Add(std::make_unique<TypeTask>(e, env));
  return up(Step::Blocked(id));
}

std::optional<Index> Analyzer::TypeOf(ast::Expr e) {
  const auto r = sol->Result(Key{KindType, questionNode(e.get(), "TypeOf"), {}, emptyEnv}.Sched());
  if (!r) return std::nullopt;
  return indexOf(*r);
}

EnvID Analyzer::methodReceiverEnv(ast::ArrowExpr* method, Index recv) {
  return internEnv(methodReceiverBindings(method, recv).value_or(Bindings{}));
}

// not built yet
Step Analyzer::typeOfExpr(ast::Expr, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfCatch(ast::CatchExpr*, EnvID) { return failedStep(); }
// not built yet
Out<ReceiverDispatch> Analyzer::dispatchReceiver(ast::Expr, EnvID) { return failedStep(); }
// not built yet
std::optional<Bindings> Analyzer::methodReceiverBindings(ast::ArrowExpr*, Index) {
  return std::nullopt;
}
// not built yet
Out<bool> Analyzer::underscoreCallArgLegal(const ParentLink&, EnvID) { return failedStep(); }

// not built yet
Index Analyzer::prim(intern::PrimKind) { return Index{}; }
// not built yet
Index Analyzer::i32() { return Index{}; }
// not built yet
bool Analyzer::isTypeValue(Index) const { return false; }
// not built yet
std::string Analyzer::typeSourceName(Index) const { return {}; }
// not built yet
int Analyzer::fieldIndex(Index, std::string_view) const { return -1; }
// not built yet
int Analyzer::variantIndex(Index, std::string_view) const { return -1; }
// not built yet
std::optional<std::int64_t> Analyzer::tupleIndex(std::string_view) { return std::nullopt; }
// not built yet
bool Analyzer::isIntegerType(Index) const { return false; }
// not built yet
bool Analyzer::isFloatType(Index) const { return false; }
// not built yet
std::optional<Index> Analyzer::indexElemType(Index) const { return std::nullopt; }
// not built yet
bool Analyzer::isWellKnownCallee(Index, const ast::ValueDecl*) const { return false; }
// not built yet
bool Analyzer::isWellKnownOptional(Index) const { return false; }
// not built yet
transform::Symbol* Analyzer::cMember(const ast::Node*) const { return nullptr; }
// not built yet
std::optional<intern::PrimKind> Analyzer::primKindByName(std::string_view) { return std::nullopt; }

}  // namespace osk::solver
