// The constructs whose lowering has not landed yet. Each records a reason, so that a program
// using one fails the pass with every such place listed instead of getting partial IR. Where a
// form is tried among others (the comparisons of binary), it claims every expression it might
// apply to: claiming too much costs a reason, claiming too little would leave a wrong BinOp.
#include "transform/lower/lower_impl.h"

namespace osk::lower {
namespace {

bool isEquality(token::Kind k) { return k == token::Kind::Eq || k == token::Kind::NotEq; }

}  // namespace

lowered producer::call(ast::CallExpr*, bool) {
  skip("call");
  return {};
}

lowered producer::arrowValue(ast::ArrowExpr*) {
  skip("closure value");
  return {};
}

lowered producer::forInStmt(ast::ForInStmt*) {
  skip("for-in loop");
  return {};
}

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

lowered producer::indexExpr(ast::IndexExpr*) {
  skip("index expression");
  return {};
}

lowered producer::unaryStar(ast::UnaryExpr*) {
  skip("dereference");
  return {};
}

lowered producer::addressOf(ast::UnaryExpr*) {
  skip("address-of");
  return {};
}

lowered producer::shortCircuit(ast::BinaryExpr*) {
  skip("short-circuit operator");
  return {};
}

lowered producer::fieldAssign(ast::FieldExpr*, ast::AssignStmt*) {
  skip("field assignment");
  return {};
}

lowered producer::derefAssign(ast::UnaryExpr*, ast::AssignStmt*) {
  skip("assignment through a pointer");
  return {};
}

lowered producer::indexAssign(ast::IndexExpr*, ast::AssignStmt*) {
  skip("index assignment");
  return {};
}

tried producer::pointerArith(ast::BinaryExpr* b) {
  if (b->Op != token::Kind::Plus && b->Op != token::Kind::Minus) return {};
  if (typeAs<intern::CPointerType>(typeOrUnresolved(b->LHS.get())) == nullptr &&
      typeAs<intern::CPointerType>(typeOrUnresolved(b->RHS.get())) == nullptr) {
    return {};
  }
  skip("pointer arithmetic");
  return {nullptr, false, true};
}

tried producer::typeValueEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  auto typeSide = [&](ast::Expr e) {
    if (ast::As<ast::TypeOfExpr>(e) != nullptr) return true;
    const auto it = ctx->KnownValues.find(e.get());
    return it != ctx->KnownValues.end() && isInternedType(pool(), it->second);
  };
  if (!typeSide(b->LHS) && !typeSide(b->RHS)) return {};
  skip("typeof equality");
  return {nullptr, false, true};
}

tried producer::stringSingletonEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  if (ast::As<ast::StringLit>(b->LHS) == nullptr && ast::As<ast::StringLit>(b->RHS) == nullptr) {
    return {};
  }
  skip("string equality");
  return {nullptr, false, true};
}

tried producer::byteViewEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  auto byteView = [&](ast::Expr e) {
    const auto* ap = typeAs<intern::ArrayPointerType>(typeOrUnresolved(e.get()));
    return ap != nullptr && isPrim(ap->Elem, intern::PrimU8);
  };
  if (!byteView(b->LHS) || !byteView(b->RHS)) return {};
  skip("byte-view equality");
  return {nullptr, false, true};
}

tried producer::enumDeepEq(ast::BinaryExpr* b) {
  if (!isEquality(b->Op)) return {};
  const auto* en = typeAs<intern::EnumType>(typeOrUnresolved(b->LHS.get()));
  if (en == nullptr) return {};
  bool payload = false;
  for (const intern::VariantEntry& v : en->Variants) payload = payload || !v.Payload.empty();
  if (!payload) return {};
  skip("enum equality");
  return {nullptr, false, true};
}

lowered producer::typeOfValue(ast::TypeOfExpr*) {
  skip("typeof");
  return {};
}

lowered producer::sizeOfExpr(ast::SizeOfExpr*) {
  skip("sizeof");
  return {};
}

lowered producer::alignExpr(ast::AlignExpr*) {
  skip("alignof");
  return {};
}

void producer::pendingReceiverThunks() { skip("interface value"); }

}  // namespace osk::lower
