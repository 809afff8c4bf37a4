// Generic type constructor application: one instance per constructor, argument handles and
// site, its contents deferred, so that a recursive generic type resolves to one handle.
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/exec_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// Counts the return statements of a body, not those of nested functions.
class ReturnCounter : public visitor::Visitor {
 public:
  int n = 0;
  bool Pre(ast::Node* node) override {
    if (node->kind == ast::NodeKind::ReturnStmt) ++n;
    return node->kind != ast::NodeKind::ArrowExpr;
  }
  void Post(ast::Node*) override {}
};

int countReturns(ast::Node* body) {
  ReturnCounter c;
  visitor::Walk(c, body);
  return c.n;
}

bool isTypeLiteral(ast::Expr e) {
  return ast::As<ast::StructExpr>(e) != nullptr || ast::As<ast::EnumExpr>(e) != nullptr ||
         ast::As<ast::InterfaceExpr>(e) != nullptr;
}

intern::OriginKey instanceOrigin(intern::Pool& pool, ast::ValueDecl* ctor,
                                 std::span<const Index> args, std::uint32_t site) {
  intern::OriginKey o;
  o.Mode = intern::OriginInstance;
  o.Callee = ctor;
  o.Args = pool.SeqIntern(args);
  o.Site = site;
  return o;
}

}  // namespace

Step Analyzer::resolveGenericTypeCall(ast::CallExpr* call, EnvID env) {
  auto* callee = ast::As<ast::Ident>(call->Callee);
  if (callee == nullptr) return failedStep();
  ast::ValueDecl* ctor = declOf(callee);
  auto* arrow = ctor == nullptr ? nullptr : ast::As<ast::ArrowExpr>(ctor->Value);
  if (arrow == nullptr || !arrow->Body || arrow->Params.size() != call->Args.size()) {
    return failedStep();
  }
  Bindings binds;
  std::vector<Index> args;
  args.reserve(call->Args.size());
  for (std::size_t i = 0; i < arrow->Params.size(); ++i) {
    const ast::Param& p = arrow->Params[i];
    const ast::Expr arg = call->Args[i];
    if (!p.Known) return failedStep();  // every parameter of a type constructor is compile-time
    Index v{};
    if (isTypeParam(p)) {
      if (const ast::Type t = ast::Type::Of(arg.get())) {
        OSK_TAKE(v, needResolveType(t, env));
      } else {
        OSK_TAKE(v, needPresent(*this, arg, env));
        if (!isTypeValue(v)) return failedStep();  // singleton values are rejected here too
      }
    } else {
      OSK_TAKE(v, needPresent(*this, arg, env));
    }
    binds.insert_or_assign(std::string(p.Name), v);
    args.push_back(v);
  }
  const EnvID inner = internEnv(std::move(binds));

  if (const ast::Expr lit = typeBodyOf(arrow->Body)) {
    const auto h = internGenericTypeBody(ctor, args, lit, inner);
    if (!h) return failedStep();
    return done(*h);
  }
  OSK_TAKE(const Index computed, needPresent(*this, arrow->Body, inner));
  if (computed == Index{} || !isTypeValue(computed)) return failedStep();
  const Index h = rekeyGenericResult(
      ctor, args, static_cast<std::uint32_t>(arrow->Body->NodeSpan().Start), computed);
  OSK_TAKE(std::monostate ignored, recordFieldDefaultOwner(h));
  (void)ignored;
  return done(h);
}

std::optional<Index> Analyzer::internGenericTypeBody(ast::ValueDecl* ctor,
                                                     std::span<const Index> args, ast::Expr lit,
                                                     EnvID env) {
  intern::Pool& pool = ctx->Pool;
  const auto site = static_cast<std::uint32_t>(lit->NodeSpan().Start);
  // Interned with no contents: the identity is the constructor, the arguments and the site.
  if (auto* s = ast::As<ast::StructExpr>(lit)) {
    const Index h = pool.Intern(intern::StructType{instanceOrigin(pool, ctor, args, site), {}});
    deferStructContent(h, s->Fields.span(), env);
    return h;
  }
  if (auto* e = ast::As<ast::EnumExpr>(lit)) {
    const Index h = pool.Intern(intern::EnumType{instanceOrigin(pool, ctor, args, site), {}});
    deferEnumContent(h, e->Variants.span(), env);
    return h;
  }
  if (auto* i = ast::As<ast::InterfaceExpr>(lit)) {
    const Index h = pool.Intern(intern::InterfaceType{instanceOrigin(pool, ctor, args, site), {}});
    deferInterfaceContent(h, i->Methods.span(), env);
    return h;
  }
  return std::nullopt;
}

Index Analyzer::rekeyGenericResult(ast::ValueDecl* ctor, std::span<const Index> args,
                                   std::uint32_t site, Index result) {
  intern::Pool& pool = ctx->Pool;
  const intern::Value& v = pool.Get(result);
  if (const auto* s = v.As<intern::StructType>();
      s != nullptr && s->Origin.Mode == intern::OriginStructural) {
    const Index h =
        pool.Intern(intern::StructType{instanceOrigin(pool, ctor, args, site), s->Fields});
    auto& defaults = ctx->FieldDefaults;
    if (auto it = defaults.find(result);
        it != defaults.end() && !it->second.empty() && !defaults.contains(h)) {
      auto copy = it->second;  // the table holds maps by value: the instance gets an equal one
      defaults.emplace(h, std::move(copy));
    }
    return h;
  }
  if (const auto* e = v.As<intern::EnumType>();
      e != nullptr && e->Origin.Mode == intern::OriginStructural) {
    return pool.Intern(intern::EnumType{instanceOrigin(pool, ctor, args, site), e->Variants});
  }
  if (const auto* i = v.As<intern::InterfaceType>();
      i != nullptr && i->Origin.Mode == intern::OriginStructural) {
    return pool.Intern(intern::InterfaceType{instanceOrigin(pool, ctor, args, site), i->Methods});
  }
  return result;  // a declared type, an instance already, or no struct, enum or interface
}

ast::Expr Analyzer::typeBodyOf(ast::Expr body) {
  const ast::NodeID id = body->NodeID();
  if (id == 0) return peekTypeBody(body);  // a node made by the compiler has no identity
  if (auto it = typeBodyOf_.find(id); it != typeBodyOf_.end()) return it->second;
  return typeBodyOf_.try_emplace(id, peekTypeBody(body)).first->second;
}

ast::Expr Analyzer::peekTypeBody(ast::Expr body) {
  if (isTypeLiteral(body)) return body;
  auto* block = ast::As<ast::Block>(body);
  if (block == nullptr) return {};
  // The first return with a value among the statements decides; only a type literal there
  // needs the count of every return in the body, which walks it whole.
  for (ast::Stmt st : block->Stmts) {
    auto* ret = ast::As<ast::ReturnStmt>(st);
    if (ret == nullptr || !ret->Value) continue;
    if (!isTypeLiteral(ret->Value)) return {};
    return countReturns(block) == 1 ? ret->Value : ast::Expr{};
  }
  return {};
}

}  // namespace osk::solver
