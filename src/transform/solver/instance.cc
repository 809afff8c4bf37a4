// Instance tasks and instance building, and the small services of the solver pass that the
// engine and the type side use: the returned values and `try` expressions of a body, the
// enclosing known names a closure refers to, and the members of literal singleton types.
#include <string>
#include <unordered_set>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// Collects the nodes a test accepts, in walk order, outside nested arrows (which it enters
// but only counts).
template <class T>
class OutsideArrows : public visitor::Visitor {
 public:
  using Test = bool (*)(const T*);
  explicit OutsideArrows(Test test) : test_(test) {}
  std::vector<T*> found;

  bool Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) {
      ++insideF_;
    } else if (insideF_ == 0) {
      if (auto* t = ast::As<T>(n); t != nullptr && test_(t)) found.push_back(t);
    }
    return true;
  }
  void Post(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) --insideF_;
  }

 private:
  Test test_;
  int insideF_ = 0;  // arrows entered below the walk's root
};

bool literalMember(const intern::Value& v, bool intsAndStrings, bool bools) {
  return v.Is<intern::IntValue>() || v.Is<intern::StringValue>()
             ? intsAndStrings
             : bools && v.Is<intern::BoolValue>();
}

}  // namespace

// not built yet: no instance until instantiation is built
Out<transform::MonomorphInstance*> Analyzer::buildInstance(ast::ValueDecl*, ast::ArrowExpr*, Index,
                                                           const std::vector<Index>*,
                                                           const Bindings&,
                                                           std::span<const Index>) {
  return failedStep();
}
// not built yet: no instance until instantiation is built
Step Analyzer::solveInstance(ast::CallExpr*, EnvID) { return failedStep(); }

std::vector<std::string> Analyzer::referencedEnclosingKnownNames(ast::ArrowExpr* closure,
                                                                 ast::ArrowExpr* enclosing) {
  std::vector<std::string> out;
  if (closure == nullptr || enclosing == nullptr) return out;
  std::unordered_set<std::string_view> names;
  ast::EachNode(closure, [&](ast::Node* n) {
    if (auto* id = ast::As<ast::Ident>(n)) names.insert(id->Name);
  });
  for (const ast::Param& p : enclosing->RecvTypeParams) {
    if (names.contains(p.Name)) out.emplace_back(p.Name);
  }
  for (const ast::Param& p : enclosing->Params) {
    if (p.Known && names.contains(p.Name)) out.emplace_back(p.Name);
  }
  return out;
}

std::vector<ast::Expr> Analyzer::factoryReturnValues(ast::ArrowExpr* arrow) {
  std::vector<ast::Expr> out;
  if (arrow == nullptr || !arrow->Body) return out;
  if (arrow->Body.kind() != ast::NodeKind::Block) return {arrow->Body};
  OutsideArrows<ast::ReturnStmt> rets([](const ast::ReturnStmt*) { return true; });
  visitor::Walk(rets, arrow->Body.get());
  out.reserve(rets.found.size());
  for (ast::ReturnStmt* r : rets.found) out.push_back(r->Value);  // absent for a bare return
  return out;
}

std::vector<ast::CatchExpr*> Analyzer::collectPropagates(ast::Node* body) {
  if (body == nullptr) return {};
  OutsideArrows<ast::CatchExpr> qs(
      [](const ast::CatchExpr* c) { return c->Form == ast::CPropagate; });
  visitor::Walk(qs, body);
  return std::move(qs.found);
}

bool Analyzer::hasUnionRuntimeParam(const ast::ArrowExpr* arrow) {
  if (arrow == nullptr) return false;
  for (const ast::Param& p : arrow->Params) {
    if (p.Known) continue;
    if (auto* u = ast::As<ast::UnionType>(p.Type); u != nullptr && !ast::LiteralUnion(u))
      return true;
  }
  return false;
}

std::optional<std::vector<Index>> Analyzer::singletonMembers(Index t) {
  if (t == Index{}) return std::nullopt;
  const intern::Pool& pool = ctx->Pool;
  const intern::Value& v = pool.Get(t);
  if (const auto* u = v.As<intern::UnionType>()) {
    // A union without members has none to give.
    if (!intern::SingletonUnion(pool, *u)) return std::nullopt;
    const auto members = pool.SeqGet(u->Members);
    return std::vector<Index>(members.begin(), members.end());
  }
  if (literalMember(v, true, true)) return std::vector<Index>{t};
  return std::nullopt;
}

std::optional<std::vector<Index>> Analyzer::mixedSingletonMembers(Index t) {
  if (t == Index{}) return std::nullopt;
  const intern::Pool& pool = ctx->Pool;
  const auto* u = pool.Get(t).As<intern::UnionType>();
  if (u == nullptr || intern::SingletonUnion(pool, *u)) return std::nullopt;
  const auto members = pool.SeqGet(u->Members);
  for (const Index m : members) {
    if (m == Index{} || !literalMember(pool.Get(m), true, false)) return std::nullopt;
  }
  return std::vector<Index>(members.begin(), members.end());
}

}  // namespace osk::solver
