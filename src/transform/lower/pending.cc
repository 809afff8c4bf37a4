// The constructs whose lowering has not landed yet: switches, binding conditions,
// destructuring and shapeof. Each records a reason, so
// that a program using one fails the pass with every such place listed instead of getting
// partial IR.
#include "transform/lower/lower_impl.h"

namespace osk::lower {
lowered producer::switchStmt(ast::SwitchStmt*) {
  skip("switch");
  return {};
}

lowered producer::switchValue(ast::SwitchStmt*) {
  skip("switch value");
  return {};
}

lowered producer::ifBindingStmt(ast::IfStmt*) {
  skip("if binding");
  return {};
}

lowered producer::ifBindingExpr(ast::IfStmt*, Index) {
  skip("if-binding value");
  return {};
}

lowered producer::destructureDecl(ast::ValueDecl*) {
  skip("destructuring declaration");
  return {};
}

std::optional<std::vector<patBind>> producer::destructureBinds(const getMaker&, Index, ast::Pattern,
                                                               const ast::Node*) {
  skip("destructuring parameter");
  return std::nullopt;
}

lowered producer::shapeOfExpr(ast::ShapeOfExpr*) {
  skip("shapeof");
  return {};
}

}  // namespace osk::lower
