// Switch arm types and the values of top-level symbols: facts for lowering and the editor that
// no expression's node type carries.
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ast/ast.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"

namespace osk::solver {

namespace {

// The symbol a name finds from a node's scope outward, or nullptr when the node opens none.
transform::Symbol* lookupFrom(const transform::Context& ctx, ast::Node* scopeNode,
                              std::string_view name) {
  const auto it = ctx.Symbols.Scopes.find(scopeNode);
  if (it == ctx.Symbols.Scopes.end() || it->second == nullptr) return nullptr;
  return it->second->Lookup(name);
}

// The value of a symbol: its own, or while the symbol values are not yet copied in (they are,
// after every file's walk), the finished value of its declaration's value, which is what the
// copy gives it. An imported name has no value of its own: the declaration it reaches has one.
Index symbolValueNow(Analyzer& a, const transform::Symbol* sym) {
  if (sym->Value != Index{}) return sym->Value;
  const ast::ValueDecl* d = a.declForSym(sym);
  if (d == nullptr || !d->Value) return Index{};
  return a.Value(d->Value).value_or(Index{});
}

// Every switch, dead code included, in walk order.
class SwitchCollector : public Analyzer::SyntaxWalker {
 public:
  explicit SwitchCollector(std::vector<ast::SwitchStmt*>& out) : out_(out) {}
  Kinds Wants() const override { return Kinds::Of({ast::NodeKind::SwitchStmt}, {}); }
  void Pre(ast::Node* n) override {
    if (auto* s = ast::As<ast::SwitchStmt>(n)) out_.push_back(s);
  }
  void Post(ast::Node*) override {}

 private:
  std::vector<ast::SwitchStmt*>& out_;
};

}  // namespace

void Analyzer::recordTypeArmValues(ast::SwitchStmt* s) {
  const std::optional<Index> subject = s->Subject ? TypeOf(s->Subject) : std::nullopt;
  if (!subject || *subject != prim(intern::PrimType)) return;
  for (ast::Arm& arm : s->Arms) {
    for (const ast::Pattern p : ast::Patterns(&arm)) {
      auto* np = ast::As<ast::NamePattern>(p);
      if (np == nullptr) continue;
      if (const auto k = primKindByName(np->Name)) {
        ctx->TypeArmValues.insert_or_assign(np->NodeID(), prim(*k));
        continue;
      }
      const transform::Symbol* sym = lookupFrom(*ctx, &arm, np->Name);
      // Name resolution binds the arm's own name pattern in the arm's scope; that binder names
      // no type, so the name is looked up past it.
      if (sym != nullptr && sym->Decl == np) {
        const transform::Scope* armScope = ctx->Symbols.Scopes.find(&arm)->second;
        sym = armScope->Parent != nullptr ? armScope->Parent->Lookup(np->Name) : nullptr;
      }
      if (sym == nullptr) continue;
      if (const Index v = symbolValueNow(*this, sym); v != Index{}) {
        ctx->TypeArmValues.insert_or_assign(np->NodeID(), v);
      }
    }
  }
}

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::switchWalker(std::vector<ast::SwitchStmt*>& out) {
  return std::make_unique<SwitchCollector>(out);
}

void Analyzer::recordSwitchArmTypes() {
  std::vector<ast::SwitchStmt*> switches;
  walkSyntax(programFiles(), *switchWalker(switches));
  recordSwitchArmTypesOf(switches);
}

// Gives the type syntax of every type pattern its type.
void Analyzer::recordSwitchArmTypesOf(std::span<ast::SwitchStmt* const> switches) {
  const auto stamp = [&](const ast::Pattern p) {
    auto* tp = ast::As<ast::TypePattern>(p);
    if (tp == nullptr || !tp->Type) return;
    if (const auto t = finishedResolvedType(tp->Type)) {
      ctx->NodeType.insert_or_assign(tp->Type->NodeID(), *t);
    }
  };
  for (ast::SwitchStmt* s : switches) {
    // An arm's pattern, then its alternatives: no list made per arm.
    for (const ast::Arm& arm : s->Arms) {
      stamp(arm.Pattern);
      for (const ast::Pattern p : arm.Alts) stamp(p);
    }
  }
}

void Analyzer::recordSymbolValues() {
  for (ast::File* f : programFiles()) {
    // A file the update did not reach has its symbols' values and its known values as they
    // were when this last ran over it.
    if (confinedOut(f) || !ctx->Symbols.Scopes.contains(f)) continue;
    for (const ast::Decl d : f->Decls) {
      auto* vd = ast::As<ast::ValueDecl>(d);
      if (vd == nullptr || !vd->Value) continue;
      // Among overloads of one name, the first whose value is known gives the symbol its value.
      transform::Symbol* sym = lookupFrom(*ctx, f, vd->Name);
      if (sym == nullptr || sym->Value != Index{}) continue;
      const auto known = ctx->KnownValues.find(vd->Value.get());
      if (known != ctx->KnownValues.end()) sym->Value = known->second;
    }
  }
}

}  // namespace osk::solver
