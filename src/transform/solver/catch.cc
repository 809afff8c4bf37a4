// The catch rewrite: every `catch` and `try` expression of a processed frame becomes a two-arm
// switch over its subject (the success variant's payload, or what the form does on failure),
// stored as the catch's substitute and typed in the frame's environment. The source tree is not
// changed: the switch shares the catch's subject and default, and its own nodes live in the
// synthesis arena with identities from the catch's file.
#include <string>
#include <vector>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"

namespace osk::solver {

namespace {

// A variant of the subject's enum as the rewrite uses it.
struct VariantPick {
  std::string_view name;  // empty: none found
  std::size_t payload = 0;
};

// An instance whose substitutions stand for every use of its declaration: no receiver
// bindings and no arguments.
bool bindingFree(const transform::Context& ctx, const transform::MonomorphInstance* inst) {
  return inst->RecvBindings.empty() && ctx.Pool.SeqGet(inst->Args).empty();
}

// Builds the rewrite's nodes, all with the catch's span, in the synthesis arena.
class Builder {
 public:
  Builder(transform::Context& ctx, token::Span span) : arena_(ctx.SynthArena()), span_(span) {}

  template <class T>
  T* node() {
    return ast::NewNode<T>(arena_, span_);
  }
  std::string_view str(std::string_view s) { return arena_.Str(s); }
  ast::Ident* ident(std::string_view name) {
    auto* id = node<ast::Ident>();
    id->Name = name;
    return id;
  }
  ast::ExprStmt* exprStmt(ast::Expr e) {
    auto* s = node<ast::ExprStmt>();
    s->Expr = e;
    return s;
  }
  ast::CallExpr* call(ast::Expr callee, std::vector<ast::Expr> args) {
    auto* c = node<ast::CallExpr>();
    c->Callee = callee;
    c->Args = ast::MakeList(arena_, args);
    return c;
  }
  ast::CallPattern* callPattern(std::string_view name, ast::Pattern arg) {
    auto* p = node<ast::CallPattern>();
    p->Name = name;
    p->Args = ast::MakeList(arena_, std::vector<ast::Pattern>{arg});
    return p;
  }
  ast::BindPattern* bind(std::string_view name) {
    auto* p = node<ast::BindPattern>();
    p->Name = name;
    return p;
  }
  // A statement block (not a value block, no label) of one statement.
  ast::Block* block(ast::Stmt s) {
    auto* bl = node<ast::Block>();
    bl->Stmts = ast::MakeList(arena_, std::vector<ast::Stmt>{s});
    return bl;
  }
  ast::Arm arm(ast::Pattern pattern, ast::Stmt body) {
    ast::Arm a;
    a.Span = span_;
    a.Pattern = pattern;
    a.Body = body;
    return a;
  }
  ast::List<ast::Arm> arms(ast::Arm success, ast::Arm failure) {
    return ast::MakeList(arena_, std::vector<ast::Arm>{success, failure});
  }

 private:
  Arena& arena_;
  token::Span span_;
};

}  // namespace

std::vector<ast::Expr> Analyzer::synthCatchEdges(EdgeScanner& scan, EnvID env,
                                                 transform::MonomorphInstance* inst,
                                                 ast::ArrowExpr* arrow) {
  std::vector<ast::Expr> extra;
  for (ast::CatchExpr* c : scan.catches) {
    auto enclosing = catchArrow.find(c);
    ast::ArrowExpr* around = enclosing != catchArrow.end() ? enclosing->second : arrow;
    const std::optional<CatchRewrite> rw = desugarCatch(c, env, around);
    if (!rw) continue;
    ast::SwitchStmt* sw = rw->sw;

    if (inst != nullptr) inst->CatchSubst[c] = sw;
    if (inst == nullptr || bindingFree(*ctx, inst)) ctx->CatchSubst[c] = sw;

    std::vector<ast::Expr> exprs = collectExprs(sw->Arms[0].Body.get(), nullptr);
    const std::vector<ast::Expr> failure = collectExprs(sw->Arms[1].Body.get(), nullptr);
    exprs.insert(exprs.end(), failure.begin(), failure.end());

    (void)needType(sw, env);
    for (const ast::Expr e : exprs) (void)needType(e, env);
    drainSolver();

    exprs.push_back(sw);
    transform::Overlays& into = inst != nullptr ? static_cast<transform::Overlays&>(*inst) : *ctx;
    for (const ast::Expr e : exprs) {
      if (const std::optional<Index> t = overlayType(e, env)) into.NodeType[e->NodeID()] = *t;
    }
    if (rw->extra) extra.push_back(rw->extra);
  }
  return extra;
}

std::optional<CatchRewrite> Analyzer::desugarCatch(ast::CatchExpr* c, EnvID env,
                                                   ast::ArrowExpr* enclosing) {
  if (!c->Subject) return std::nullopt;
  const Out<Index> st = needType(c->Subject, env);
  if (!st.Ok() || st.Value() == Index{}) return std::nullopt;
  const Index t = st.Value();
  if (!ctx->Pool.Get(t).Is<intern::EnumType>()) return std::nullopt;
  if (!needContent(t).Ok()) drainSolver();
  const auto* e = ctx->Pool.Get(t).As<intern::EnumType>();
  if (e == nullptr) return std::nullopt;

  // The last qualifying variant of each kind; only the well-known enums have a success variant.
  const bool wellKnown =
      isWellKnownCallee(t, ctx->WellKnown.Optional) || isWellKnownCallee(t, ctx->WellKnown.Result);
  VariantPick success;
  VariantPick failure;
  for (const intern::VariantEntry& v : e->Variants) {
    VariantPick& pick = wellKnown && transform::IsSuccessVariant(v.Name) ? success : failure;
    pick = VariantPick{v.Name, v.Payload.size()};
  }
  if (success.name.empty() || failure.name.empty() || success.payload != 1) return std::nullopt;

  Builder b(*ctx, c->Span);
  const std::string_view vName = b.str("$q" + std::to_string(c->NodeID()) + "v");
  const std::string_view eName = b.str("$q" + std::to_string(c->NodeID()) + "e");
  // The variant names live in the pool, which may move its entries as it grows.
  const std::string_view sName = b.str(success.name);
  const std::string_view fName = b.str(failure.name);
  const std::size_t p = failure.payload;

  // Success arm: S(V) yields V.
  ast::BindPattern* vBind = b.bind(vName);
  ast::Ident* vUse = b.ident(vName);
  const ast::Arm successArm = b.arm(b.callPattern(sName, vBind), b.exprStmt(vUse));

  // Failure arm, by form.
  bool errorBinder = false;
  ast::Stmt failBody;
  ast::Ident* eUse = nullptr;  // the use of E in the failure body, if any
  ast::Expr ret;               // R of a propagation
  switch (c->Form) {
    case ast::CPropagate: {
      errorBinder = p == 1;
      if (p == 1) {
        eUse = b.ident(eName);
        ret = b.call(b.ident(fName), {eUse});
      } else {
        ret = b.ident(fName);
      }
      auto* r = b.node<ast::ReturnStmt>();
      r->Value = ret;
      failBody = b.block(r);
      break;
    }
    case ast::CDefault:
      if (catchDefaultIsHandler(c->Default, env)) {
        errorBinder = p >= 1;
        std::vector<ast::Expr> args;
        if (p >= 1) {
          eUse = b.ident(eName);
          args.push_back(eUse);
        }
        ast::CallExpr* h = b.call(c->Default, std::move(args));
        ctx->AssignIDsAnchored(h, c);
        failBody = b.exprStmt(h);
      } else {
        failBody = b.exprStmt(c->Default);
      }
      break;
    case ast::CBlock: {
      auto* block = ast::As<ast::Block>(c->Default);
      if (block == nullptr) return std::nullopt;
      failBody = block;
      break;
    }
    default:
      return std::nullopt;
  }
  ast::BindPattern* eBind = nullptr;
  ast::Pattern failPattern;
  if (p == 0) {
    auto* n = b.node<ast::NamePattern>();
    n->Name = fName;
    failPattern = n;
  } else {
    ast::Pattern arg;
    if (errorBinder) {
      eBind = b.bind(eName);
      arg = eBind;
    } else {
      arg = b.node<ast::WildcardPattern>();
    }
    failPattern = b.callPattern(fName, arg);
  }

  auto* sw = b.node<ast::SwitchStmt>();
  sw->Subject = c->Subject;
  sw->Arms = b.arms(successArm, b.arm(failPattern, failBody));
  ctx->AssignIDsAnchored(sw, c);

  ast::Ident* const vUses[] = {vUse};
  synthBinder(vBind, vUses, c->Subject, sName);
  if (eBind != nullptr) {
    std::vector<ast::Ident*> uses;
    if (eUse != nullptr) uses.push_back(eUse);
    synthBinder(eBind, uses, c->Subject, fName);
  }

  if (const ParentLink* link = parentOf(c->NodeID())) {
    const ParentLink copy = *link;  // the table may rehash on insertion
    parent[sw->NodeID()] = copy;
  }
  if (c->Form == ast::CPropagate && enclosing != nullptr) {
    parent[ret->NodeID()] = ParentLink{roleReturnValue, enclosing};
    if (p == 1) parent[eUse->NodeID()] = ParentLink{roleCallArg, ret.get()};
  }

  CatchRewrite out{sw, {}};
  if (c->Form == ast::CPropagate && p == 1) out.extra = eUse;
  return out;
}

void Analyzer::synthBinder(ast::BindPattern* binder, std::span<ast::Ident* const> uses,
                           ast::Expr subject, std::string_view variant) {
  matchBind[binder->NodeID()] =
      MatchBindInfo{subject, {}, {}, {PatStep{variant, {}, {}, 0, false}}};
  synthBinds_.push_back(binder->NodeID());
  transform::Symbol* sym = ctx->NewSymbol(
      transform::Symbol{.Name = binder->Name, .Kind = transform::SymLocal, .Decl = binder});
  ctx->Symbols.Of[binder] = sym;
  for (ast::Ident* use : uses) ctx->Symbols.Of[use] = sym;
}

bool Analyzer::catchDefaultIsHandler(ast::Expr def, EnvID env) {
  if (!def) return false;
  const Out<Index> t = needType(def, env);
  return t.Ok() && t.Value() != Index{} && fnSigOf(t.Value()) != nullptr;
}

}  // namespace osk::solver
