// Narrowing: union-typed names narrow in the branches of type and literal tests and after
// diverging branches. Name resolution gives every narrowed region its own copy of the name's
// symbol with the facts of the test; the narrowed type is computed here when an identifier
// resolved to such a copy is typed. Narrowing never reports: a test that does not narrow
// leaves the name with the type it had at the test.
#include <vector>

#include "token/token.h"
#include "transform/context.h"
#include "transform/intern/layout.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

bool stmtDiverges(ast::Stmt s);

// An if diverges when it has an else and both branches do; an else-if chain is followed in a
// loop.
bool ifDiverges(const ast::IfStmt* s) {
  for (;;) {
    if (!s->Else || s->Then == nullptr || !Analyzer::stmtsDiverge(s->Then->Stmts.span()))
      return false;
    if (auto* next = ast::As<ast::IfStmt>(s->Else)) {
      s = next;
      continue;
    }
    auto* b = ast::As<ast::Block>(s->Else);
    return b != nullptr && Analyzer::stmtsDiverge(b->Stmts.span());
  }
}

// The recursion follows the nesting of blocks, which the parser bounds.
bool stmtDiverges(ast::Stmt s) {
  if (!s) return false;
  switch (s.kind()) {
    case ast::NodeKind::ReturnStmt:
    case ast::NodeKind::PanicStmt:
      return true;
    case ast::NodeKind::Block:
      return Analyzer::stmtsDiverge(static_cast<ast::Block*>(s.get())->Stmts.span());
    case ast::NodeKind::BlockStmt: {
      // A plain `{ … }` statement; a labelled block may be left by a break.
      auto* b = static_cast<ast::BlockStmt*>(s.get());
      return b->Label.empty() && b->Body != nullptr &&
             Analyzer::stmtsDiverge(b->Body->Stmts.span());
    }
    case ast::NodeKind::IfStmt:
      return ifDiverges(static_cast<ast::IfStmt*>(s.get()));
    default:
      return false;  // breaks, continues, loops, switches and calls do not
  }
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  const auto v = token::ParseIntLitBits(text, false);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

bool Analyzer::stmtsDiverge(std::span<const ast::Stmt> stmts) {
  for (const ast::Stmt s : stmts) {
    if (stmtDiverges(s)) return true;
  }
  return false;
}

bool Analyzer::literalMatchesMember(const intern::Pool& pool, ast::Expr lit, Index member) {
  if (!lit || member == Index{}) return false;
  const intern::Value& m = pool.Get(member);
  switch (lit.kind()) {
    case ast::NodeKind::IntLit: {
      const auto* iv = m.As<intern::IntValue>();
      if (iv == nullptr) return false;
      const auto a = parseInt(static_cast<ast::IntLit*>(lit.get())->Value);
      const auto b = parseInt(iv->Lit);
      return a && b && *a == *b;
    }
    case ast::NodeKind::StringLit: {
      const auto* sv = m.As<intern::StringValue>();
      return sv != nullptr && sv->V == static_cast<ast::StringLit*>(lit.get())->Value;
    }
    case ast::NodeKind::CharLit: {
      const auto* iv = m.As<intern::IntValue>();
      if (iv == nullptr) return false;
      const auto b = parseInt(iv->Lit);
      return b && *b == static_cast<ast::CharLit*>(lit.get())->Value;
    }
    case ast::NodeKind::BoolLit: {
      const auto* bv = m.As<intern::BoolValue>();
      return bv != nullptr && bv->V == static_cast<ast::BoolLit*>(lit.get())->Value;
    }
    default:
      return false;
  }
}

std::pair<ast::Expr, bool> Analyzer::tailNarrowLiteral(ast::IfStmt* s) {
  const auto isLit = [](ast::Expr e) {
    return e && (e.kind() == ast::NodeKind::IntLit || e.kind() == ast::NodeKind::StringLit);
  };
  if (s->Pattern) {
    auto* b = ast::As<ast::BindPattern>(s->Pattern);
    if (b != nullptr && isLit(b->Type)) return {b->Type, true};
    return {};
  }
  auto* cond = ast::As<ast::BinaryExpr>(s->Cond);
  if (cond == nullptr) return {};
  const ast::Expr other = ast::As<ast::Ident>(cond->LHS) != nullptr ? cond->RHS : cond->LHS;
  if (!isLit(other)) return {};
  return {other, cond->Op == token::Kind::Eq};
}

Out<TailNarrowing> Analyzer::tailNarrowType(ast::IfStmt* s, EnvID env) {
  if (s->Pattern) {
    ast::Type t;
    if (auto* w = ast::As<ast::WildcardPattern>(s->Pattern)) t = w->Type;
    if (auto* b = ast::As<ast::BindPattern>(s->Pattern)) t = b->Type;
    if (!t) return TailNarrowing{};
    // A binding's type that does not resolve leaves the tail undecided: the name fails with it.
    OSK_TAKE(const Index tested, needResolveType(t, env));
    return TailNarrowing{tested, true};
  }
  auto* cond = ast::As<ast::BinaryExpr>(s->Cond);
  if (cond == nullptr || (cond->Op != token::Kind::Eq && cond->Op != token::Kind::NotEq))
    return TailNarrowing{};
  ast::Expr other;
  if (cond->LHS && cond->LHS.kind() == ast::NodeKind::TypeOfExpr) {
    other = cond->RHS;
  } else if (cond->RHS && cond->RHS.kind() == ast::NodeKind::TypeOfExpr) {
    other = cond->LHS;
  }
  if (!other) return TailNarrowing{};
  Out<Index> v = needSpeculative(other, env);
  if (!v.Ok()) {
    if (v.Step().Status == sched::StatusBlocked) return v.Up();
    return TailNarrowing{};  // a failed or propagated value names no type
  }
  if (!isTypeValue(v.Value())) return TailNarrowing{};
  return TailNarrowing{v.Value(), cond->Op == token::Kind::Eq};
}

Out<std::vector<Index>> Analyzer::switchNarrowRemaining(ast::SwitchStmt* s,
                                                        std::span<const Index> from, EnvID env) {
  std::vector<bool> handled(from.size(), false);
  const auto mark = [&](auto matches) {
    for (std::size_t i = 0; i < from.size(); ++i) handled[i] = handled[i] || matches(from[i]);
  };
  for (const ast::Arm& arm : s->Arms) {
    // Code after the switch did not run an arm that leaves the enclosing block, whether its
    // body is a block or a bare `return`.
    auto* body = ast::As<ast::Block>(arm.Body);
    const bool leaves = body != nullptr ? stmtsDiverge(body->Stmts.span())
                                        : arm.Body && stmtsDiverge({&arm.Body, 1});
    if (!leaves) continue;
    for (const ast::Pattern p : ast::Patterns(&arm)) {
      if (auto* n = ast::As<ast::NamePattern>(p)) {
        mark([&](Index m) { return intern::Format(ctx->Pool, m) == n->Name; });
      } else if (auto* t = ast::As<ast::TypePattern>(p); t != nullptr && t->Type) {
        Out<Index> r = needResolveType(t->Type, env);
        if (!r.Ok()) {
          if (r.Step().Status == sched::StatusBlocked) return r.Up();
          continue;  // a type that does not resolve marks nothing
        }
        mark([&](Index m) { return m == r.Value(); });
      } else if (auto* l = ast::As<ast::LiteralPattern>(p)) {
        mark([&](Index m) { return literalMatchesMember(ctx->Pool, l->Value, m); });
      }
    }
  }
  std::vector<Index> remaining;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (!handled[i]) remaining.push_back(from[i]);
  }
  return remaining;
}

Step Analyzer::finishNarrow(const transform::Symbol* copy, Index unionType,
                            std::span<const Index> from, std::span<const Index> kept,
                            bool literal) {
  if (kept.empty() || kept.size() == from.size()) return done(unionType);
  if (kept.size() == 1) return done(kept.front());
  if (literal) return done(ctx->Pool.Intern(intern::UnionType{ctx->Pool.SeqIntern(kept)}));
  // The key is the symbol alone: the list written last stands.
  ctx->NarrowedLive[const_cast<transform::Symbol*>(copy)] =
      std::vector<Index>(kept.begin(), kept.end());
  return done(unionType);
}

Step Analyzer::typeOfTailNarrow(const transform::Symbol* copy, EnvID env) {
  const transform::Narrowing& narrow = copy->Narrow();
  if (!narrow.Subject) return failedStep();
  OSK_TAKE(const Index n, needType(narrow.Subject, env));
  const auto* u = ctx->Pool.Get(n).As<intern::UnionType>();
  if (u == nullptr) return done(n);
  const bool literal = intern::SingletonUnion(ctx->Pool, *u);

  // Narrowing starts from the members still live at the test.
  const std::span<const Index> members = ctx->Pool.SeqGet(u->Members);
  std::vector<Index> from(members.begin(), members.end());
  if (auto s = ctx->Symbols.Of.find(narrow.Subject.get()); s != ctx->Symbols.Of.end()) {
    if (auto live = ctx->NarrowedLive.find(s->second);
        live != ctx->NarrowedLive.end() && !live->second.empty())
      from = live->second;
  }

  if (auto* sw = ast::As<ast::SwitchStmt>(narrow.After)) {
    OSK_TAKE(const std::vector<Index> kept, switchNarrowRemaining(sw, from, env));
    return finishNarrow(copy, n, from, kept, literal);
  }
  auto* test = ast::As<ast::IfStmt>(narrow.After);
  if (test == nullptr) return done(n);
  // The tail after an if is narrowed only when its then-block leaves the enclosing block.
  const bool tail = !narrow.Positive && !narrow.Else;
  if (tail && (test->Then == nullptr || !stmtsDiverge(test->Then->Stmts.span()))) return done(n);

  std::vector<Index> kept;
  if (literal) {
    const auto [lit, equality] = tailNarrowLiteral(test);
    if (!lit) return done(n);
    for (const Index m : from) {
      if (literalMatchesMember(ctx->Pool, lit, m) == (equality == narrow.Positive))
        kept.push_back(m);
    }
    return finishNarrow(copy, n, from, kept, true);
  }
  OSK_TAKE(const TailNarrowing tested, tailNarrowType(test, env));
  if (tested.type == Index{}) return done(n);
  const bool keepTested = tested.equality == narrow.Positive;
  for (const Index m : from) {
    if ((m == tested.type) == keepTested) kept.push_back(m);
  }
  return finishNarrow(copy, n, from, kept, false);
}

}  // namespace osk::solver
