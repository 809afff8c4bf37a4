// Concrete closure types of factory functions: a function that returns closures returns values
// of concrete closure types (signature and captured environment) while its declared result
// names only a function type; lowering takes one recorded closure type per function body as
// its concrete return. A factory returning another factory's call takes that one's entry, so
// the recording sweeps over every function until a sweep adds nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// How many declarations one trace may follow inside another: chains of bindings initialised
// from each other are written by hand and short, and the host stack must not grow with input.
constexpr int kClosureTraceDepth = 64;

// The function literals with a body and their return values, in one walk over a file: a return
// belongs to the innermost function literal whose body holds it.
class FactoryReturnsCollector : public Analyzer::SyntaxWalker {
 public:
  explicit FactoryReturnsCollector(std::vector<Analyzer::FactoryReturns>& out) : out_(out) {}

  // A return belongs to the innermost arrow whose block body holds it.
  Kinds Wants() const override {
    return Kinds::Of({ast::NodeKind::ArrowExpr, ast::NodeKind::Block, ast::NodeKind::ReturnStmt},
                     {ast::NodeKind::ArrowExpr, ast::NodeKind::Block});
  }
  void Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) {
      auto* a = static_cast<ast::ArrowExpr*>(n);
      Open o{a, kNone, false};
      if (a->Body) {
        o.item = out_.size();
        out_.push_back({a, {}});
        // A body that is no block is the one value returned.
        if (a->Body.kind() != ast::NodeKind::Block) out_.back().returns.push_back(a->Body);
      }
      open_.push_back(o);
      return;
    }
    if (open_.empty()) return;
    Open& top = open_.back();
    if (n == top.arrow->Body.get() && n->kind == ast::NodeKind::Block) {
      top.inBody = true;
    } else if (top.inBody && n->kind == ast::NodeKind::ReturnStmt) {
      out_[top.item].returns.push_back(static_cast<ast::ReturnStmt*>(n)->Value);
    }
  }
  void Post(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) {
      open_.pop_back();
    } else if (!open_.empty() && n == open_.back().arrow->Body.get()) {
      open_.back().inBody = false;
    }
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  struct Open {
    ast::ArrowExpr* arrow;
    std::size_t item;  // its entry in out_; kNone without a body
    bool inBody;       // within its block body
  };
  std::vector<Analyzer::FactoryReturns>& out_;
  std::vector<Open> open_;
};

// The expressions stored into one binding within a scope, in walk order.
class ClosureStoreCollector : public visitor::Visitor {
 public:
  ClosureStoreCollector(Analyzer& a, const ast::ValueDecl* binding) : a_(a), binding_(binding) {}
  std::vector<ast::Expr> stores;

  bool Pre(ast::Node* n) override {
    if (auto* s = ast::As<ast::AssignStmt>(n)) {
      ast::Expr target = s->LHS;
      if (auto* x = ast::As<ast::IndexExpr>(target)) target = x->Subject;
      if (targets(target) && s->RHS) stores.push_back(s->RHS);
    } else if (auto* c = ast::As<ast::CallExpr>(n)) {
      // A method call on the binding (adding an element, say) stores its arguments.
      auto* f = ast::As<ast::FieldExpr>(c->Callee);
      if (f != nullptr && targets(f->Subject)) {
        for (const ast::Expr arg : c->Args) {
          if (arg) stores.push_back(arg);
        }
      }
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  bool targets(ast::Expr e) const {
    auto* id = ast::As<ast::Ident>(e);
    if (id == nullptr) return false;
    auto s = a_.ctx->Symbols.Of.find(id);
    return s != a_.ctx->Symbols.Of.end() && a_.declForSym(s->second) == binding_;
  }

  Analyzer& a_;
  const ast::ValueDecl* binding_;
};

// The declaration an identifier's symbol resolves to, or nullptr.
ast::ValueDecl* identDecl(Analyzer& a, ast::Expr e) {
  auto* id = ast::As<ast::Ident>(e);
  if (id == nullptr) return nullptr;
  auto s = a.ctx->Symbols.Of.find(id);
  return s == a.ctx->Symbols.Of.end() ? nullptr : a.declForSym(s->second);
}

bool isBinding(const ast::ValueDecl* d) {
  return d != nullptr && (d->Kind == ast::DeclCon || d->Kind == ast::DeclMut);
}

// Marks a declaration open for the length of one step of a trace.
class Following {
 public:
  Following(ClosureTrace& trace, const ast::ValueDecl* d) : trace_(trace), d_(d) {
    entered_ = trace_.depth < kClosureTraceDepth && trace_.open.insert(d_).second;
    if (entered_) ++trace_.depth;
  }
  ~Following() {
    if (!entered_) return;
    trace_.open.erase(d_);
    --trace_.depth;
  }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;
  // False when the declaration is already being followed (a cycle) or the trace is too deep.
  bool Entered() const { return entered_; }

 private:
  ClosureTrace& trace_;
  const ast::ValueDecl* d_;
  bool entered_ = false;
};

}  // namespace

void Analyzer::recordFnConcreteReturns() { recordFnConcreteReturnsOf(collectFactoryReturns()); }

void Analyzer::recordFnConcreteReturnsOf(std::span<const FactoryReturns> arrows) {
  std::vector<const FactoryReturns*> all;
  all.reserve(arrows.size());
  for (const FactoryReturns& a : arrows) all.push_back(&a);
  recordFnConcreteReturnsOf(all);
}

void Analyzer::recordFnConcreteReturnsOf(std::span<const FactoryReturns* const> arrows) {
  // An arrow whose first returned value is of no function or closure type records nothing,
  // whatever the sweep: only the others are swept.
  std::vector<const FactoryReturns*> swept;
  for (const FactoryReturns* ap : arrows) {
    const FactoryReturns& a = *ap;
    const auto first = std::ranges::find_if(a.returns, [](ast::Expr v) { return bool(v); });
    if (first == a.returns.end()) continue;
    const std::optional<Index> t = TypeOf(*first);
    if (!t || *t == Index{}) continue;
    const intern::Value& v = ctx->Pool.Get(*t);
    if (v.Is<intern::ClosureType>() || v.Is<intern::FnType>()) swept.push_back(ap);
  }
  // A sweep that adds no entry ends it: there are at most as many sweeps as arrows plus one.
  for (;;) {
    const std::size_t before = ctx->FnConcreteReturn.size();
    for (const FactoryReturns* a : swept) recordFnConcreteReturn(a->arrow, a->returns);
    if (ctx->FnConcreteReturn.size() == before) return;
  }
}

std::vector<const Analyzer::FactoryReturns*> Analyzer::factoryCandidates(
    std::span<const FactoryReturns> arrows) {
  std::vector<const FactoryReturns*> out;
  for (const FactoryReturns& a : arrows) {
    const auto first = std::ranges::find_if(a.returns, [](ast::Expr v) { return bool(v); });
    if (first == a.returns.end()) continue;
    // One not typed yet may be later.
    if (const std::optional<Index> t = TypeOf(*first); t && *t != Index{}) {
      const intern::Value& v = ctx->Pool.Get(*t);
      if (!v.Is<intern::ClosureType>() && !v.Is<intern::FnType>()) continue;
    }
    out.push_back(&a);
  }
  return out;
}

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::factoryReturnsWalker(
    std::vector<FactoryReturns>& out) {
  return std::make_unique<FactoryReturnsCollector>(out);
}

std::vector<Analyzer::FactoryReturns> Analyzer::collectFactoryReturns() {
  std::vector<FactoryReturns> out;
  walkSyntax(ctx->Files, *factoryReturnsWalker(out));
  return out;
}

void Analyzer::recordFnConcreteReturn(ast::ArrowExpr* arrow, std::span<const ast::Expr> returns) {
  ast::Node* scope = arrow->Body.get();
  Index chosen{};
  Index sig{};
  std::uint32_t chosenSize = 0;
  for (const ast::Expr v : returns) {
    if (!v) continue;  // a bare return
    ClosureTrace trace;
    const std::optional<Index> t = concreteClosureType(v, scope, trace);
    if (!t) return;
    const auto* ct = ctx->Pool.Get(*t).As<intern::ClosureType>();
    if (ct == nullptr) return;
    if (chosen == Index{}) {
      sig = ct->Sig;
    } else if (ct->Sig != sig) {
      return;
    }
    // The widest environment; the earlier of equal ones.
    const std::optional<std::uint32_t> size = closureEnvSize(*ct);
    if (!size) return;
    if (chosen == Index{} || *size > chosenSize) {
      chosen = *t;
      chosenSize = *size;
    }
  }
  if (chosen != Index{}) ctx->FnConcreteReturn[arrow] = chosen;
}

std::optional<Index> Analyzer::concreteClosureType(ast::Expr e, ast::Node* scope,
                                                   ClosureTrace& trace) {
  const std::optional<Index> t = TypeOf(e);
  if (!t || *t == Index{}) return std::nullopt;
  const intern::Value& v = ctx->Pool.Get(*t);
  if (v.Is<intern::ClosureType>()) return *t;
  if (!v.Is<intern::FnType>()) return std::nullopt;

  // A function type: the closure is traced through the expression's shape.
  switch (e.kind()) {
    case ast::NodeKind::IndexExpr: {
      ast::ValueDecl* d = identDecl(*this, static_cast<ast::IndexExpr*>(e.get())->Subject);
      if (d == nullptr) return std::nullopt;
      return widestClosureInto(d, scope, trace);
    }
    case ast::NodeKind::FieldExpr: {
      auto* f = static_cast<ast::FieldExpr*>(e.get());
      ast::ValueDecl* d = identDecl(*this, f->Subject);
      auto* lit = isBinding(d) ? ast::As<ast::StructLit>(d->Value) : nullptr;
      if (lit == nullptr) return std::nullopt;
      for (const ast::StructLitField& field : lit->Fields) {
        if (field.Name != f->Name) continue;
        if (!field.Value) return std::nullopt;
        const Following step(trace, d);
        if (!step.Entered()) return std::nullopt;
        return concreteClosureType(field.Value, scope, trace);
      }
      return std::nullopt;
    }
    case ast::NodeKind::Ident: {
      ast::ValueDecl* d = identDecl(*this, e);
      if (!isBinding(d) || !d->Value || ast::As<ast::ArrowExpr>(d->Value) != nullptr)
        return std::nullopt;
      if (d->Kind == ast::DeclMut) return widestClosureInto(d, scope, trace);
      const Following step(trace, d);
      if (!step.Entered()) return std::nullopt;
      return concreteClosureType(d->Value, scope, trace);
    }
    case ast::NodeKind::CallExpr: {
      ast::ValueDecl* d = identDecl(*this, static_cast<ast::CallExpr*>(e.get())->Callee);
      auto* callee = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
      if (callee == nullptr) return std::nullopt;
      auto it = ctx->FnConcreteReturn.find(callee);
      if (it == ctx->FnConcreteReturn.end()) return std::nullopt;
      return it->second;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> Analyzer::closureEnvSize(const intern::ClosureType& ct) const {
  if (ct.Env == Index{}) return 0;
  const std::expected<std::uint32_t, Error> n = transform::CheckedValueSize(ctx, ct.Env);
  if (!n) return std::nullopt;
  return *n;
}

std::optional<Index> Analyzer::widestClosureInto(ast::ValueDecl* decl, ast::Node* scope,
                                                 ClosureTrace& trace) {
  const Following step(trace, decl);
  if (!step.Entered()) return std::nullopt;
  std::vector<ast::Expr> candidates;
  if (decl->Value) candidates.push_back(decl->Value);
  if (scope != nullptr) {
    ClosureStoreCollector c(*this, decl);
    visitor::Walk(c, scope);
    candidates.insert(candidates.end(), c.stores.begin(), c.stores.end());
  }
  Index chosen{};
  std::uint32_t chosenSize = 0;
  for (const ast::Expr cand : candidates) {
    const std::optional<Index> t = concreteClosureType(cand, scope, trace);
    if (!t) continue;
    const auto* ct = ctx->Pool.Get(*t).As<intern::ClosureType>();
    if (ct == nullptr) continue;
    const std::optional<std::uint32_t> size = closureEnvSize(*ct);
    if (!size) return std::nullopt;
    if (chosen == Index{} || *size > chosenSize) {
      chosen = *t;
      chosenSize = *size;
    }
  }
  if (chosen == Index{}) return std::nullopt;
  return chosen;
}

}  // namespace osk::solver
