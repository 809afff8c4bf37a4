/*
 * Answers small questions about syntax tree nodes without changing them. Kind names come from a
 * table expanded from nodes.def, the list that also generates NodeKind, so a kind's value is its
 * index. Most other queries return views, handles or pointers into the tree, valid only while its
 * arena and text live.
 */
#include "ast/ast.h"

#include <array>

namespace osk::ast {
namespace {

constexpr std::array<std::string_view, kNumNodeKinds> kKindNames = {
#define NODE(Name, Fam) #Name,
#include "ast/nodes.def"
};

}  // namespace

std::string_view KindName(NodeKind k) {
  const auto i = static_cast<std::size_t>(k);
  return i < kKindNames.size() ? kKindNames[i] : "Node?";
}

std::string_view String(DeclKind k) {
  switch (k) {
    case DeclType:
      return "DeclType";
    case DeclCon:
      return "DeclCon";
    case DeclMut:
      return "DeclMut";
  }
  return "DeclKind?";
}

std::string_view String(CatchForm f) {
  switch (f) {
    case CPropagate:
      return "CPropagate";
    case CDefault:
      return "CDefault";
    case CBlock:
      return "CBlock";
  }
  return "CatchForm?";
}

std::string_view DeclName(const ValueDecl* d) {
  return d == nullptr ? std::string_view() : d->Name;
}

// A zero Op counts as no operator, so it is plain assignment just like Assign.
bool Compound(const AssignStmt* s) {
  return s->Op != static_cast<token::Kind>(0) && s->Op != token::Kind::Assign;
}

std::vector<ast::Pattern> Patterns(const Arm* arm) {
  std::vector<ast::Pattern> out;
  out.reserve(arm->Alts.size() + 1);
  out.push_back(arm->Pattern);
  for (const ast::Pattern p : arm->Alts) out.push_back(p);
  return out;
}

std::pair<std::string_view, bool> TypeName(const StructLit* lit) {
  if (const auto* id = As<Ident>(lit->Type)) return {id->Name, true};
  return {"", false};
}

// The null test must precede kind(), which dereferences the node. A union without members yields
// true.
bool LiteralUnion(const UnionType* u) {
  for (const ast::Type m : u->Members) {
    if (!m || (m.kind() != NodeKind::IntLit && m.kind() != NodeKind::StringLit)) return false;
  }
  return true;
}

std::string_view LocalName(const ImportBinding& b) { return b.Local.empty() ? b.Name : b.Local; }

std::pair<ast::Expr, bool> TypeSwitchOperand(ast::Expr subject) {
  if (const auto* t = As<TypeOfExpr>(subject); t != nullptr && t->Operand)
    return {t->Operand, true};
  return {nullptr, false};
}

// Returns the first match in list order. Only a callee that is a bare identifier can match, and
// null entries are skipped.
CallExpr* DecoratorNamed(const DecoratorList& decorators, std::string_view name) {
  for (CallExpr* c : decorators) {
    if (c == nullptr) continue;
    if (const auto* id = As<Ident>(c->Callee); id != nullptr && id->Name == name) return c;
  }
  return nullptr;
}

}  // namespace osk::ast
