// Patterns of switch arms, destructuring binders, and call, tuple and struct patterns.
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// Decides whether a tuple type trial may stand: after `(A, B)` a `:` or `,` confirms a pattern,
// while an operator means the parentheses began an ordinary expression.
bool endsPattern(Kind k) {
  return k == Kind::RParen || k == Kind::RBrace || k == Kind::Comma || k == Kind::Colon;
}

}  // namespace

// Tries the forms from most to least specific and falls back to reading an expression and
// reinterpreting it. A lone name therefore ends up as a NamePattern here, whereas parseBinderArg
// turns the same name into a BindPattern.
ast::Pattern Parser::parsePattern() {
  Guard g(*this);
  if (!g.ok) return tooDeepPattern();
  if (at(Kind::Ident)) {
    const std::string_view text = peek().Lexeme;
    // A `:` after the wildcard is left unread, because in a switch arm it separates the pattern
    // from the body. parseWildcardPattern would take it as the start of a type.
    if (text == "_" || text == "any") {
      const Token t = advance();
      auto* w = node<ast::WildcardPattern>(t.Span);
      w->Any = text == "any";
      return w;
    }
    if (identLBraceAhead()) return parseStructPattern();
  }
  if (at(Kind::LBracket) || at(Kind::Star) || at(Kind::Question)) {
    ast::Type t = parseType();
    auto* p = node<ast::TypePattern>(t->Span);
    p->Type = t;
    return p;
  }
  if (callPatternAhead()) return parseCallPattern();
  if (at(Kind::LParen)) {
    // A null result means the cursor is back on the `(`, so the expression parse below starts from
    // the same token.
    if (ast::Pattern p = tryTupleTypePattern()) return p;
  }
  return classifyPattern(parseExpr());
}

// A parenthesised list of types followed by a pattern end is a tuple type pattern; anything else
// leaves no trace (cursor and diagnostics restored). Outcomes are remembered by position so that
// nested trials (a switch inside a `typeof` inside a trial) are each parsed a bounded number of
// times.
ast::Pattern Parser::tryTupleTypePattern() {
  // The low bit keeps outcomes under the two struct literal settings apart: cursor 7 gives key 14
  // or 15.
  const std::int64_t key = static_cast<std::int64_t>(cur_) * 2 + (structLitOK_ ? 1 : 0);
  if (auto it = s_.trials.find(key); it != s_.trials.end()) {
    const Trial trial = it->second;
    // A failed trial is stored with a null Type, so a known failure returns at once without moving
    // the cursor.
    if (!trial.Type) return {};
    // Built under other nesting, it may not fit here.
    if (above() + trial.Height > kMaxTreeHeight) return tooDeepPattern();
    // This moves the cursor forward, past the tuple parsed earlier. The stored type node is reused
    // and only its wrapper is new.
    rewind(trial.End);
    height_ = std::max(height_, trial.Height);
    auto* p = node<ast::TypePattern>(trial.Type->Span);
    p->Type = trial.Type;
    return p;
  }
  const std::int32_t saved = position();
  const std::size_t diagMark = diags_.size();
  const int savedHeight = height_;
  // Starting from zero measures this trial alone. That height is stored for later reuse, and the
  // maximum with the saved value keeps the enclosing tree's height right.
  height_ = 0;
  ast::Type t;
  {
    Level tuple(*this);  // under the type pattern
    t = parseTupleOrParenType();
  }
  const int height = height_;
  height_ = std::max(savedHeight, height);
  if (t.kind() == ast::NodeKind::TupleType && endsPattern(peekKind()) &&
      diags_.size() == diagMark) {
    s_.trials[key] = {t, position(), height};
    auto* p = node<ast::TypePattern>(t->Span);
    p->Type = t;
    return p;
  }
  rewind(saved);
  height_ = savedHeight;
  diags_.resize(diagMark);
  s_.trials[key] = {};
  return {};
}

// Converts an expression tree into a pattern, recursing through call arguments: `f(_, x, 3)`
// becomes a CallPattern holding a wildcard, a name and a literal. A call whose callee is not a
// plain identifier stays whole as a literal.
ast::Pattern Parser::classifyPattern(ast::Expr e) {
  if (auto* id = ast::As<ast::Ident>(e)) {
    if (id->Name == "_") return node<ast::WildcardPattern>(id->Span);
    auto* n = node<ast::NamePattern>(id->Span);
    n->Name = id->Name;
    return n;
  }
  if (auto* call = ast::As<ast::CallExpr>(e)) {
    if (auto* callee = ast::As<ast::Ident>(call->Callee)) {
      auto* c = node<ast::CallPattern>(call->Span);
      c->Name = callee->Name;
      // Nested calls share the node stack, so each takes only the entries above its own mark.
      const std::size_t mark = nodeMark();
      for (ast::Expr arg : call->Args) pushNode(classifyPattern(arg).get());
      c->Args = takeNodes<ast::Pattern>(mark);
      return c;
    }
  }
  auto* l = node<ast::LiteralPattern>(e->Span);
  l->Value = e;
  return l;
}

// Reads a pattern in a position where a plain name introduces a binding, optionally typed as in
// `x: T`. Expressions that reach the end become literals without going through classifyPattern.
ast::Pattern Parser::parseBinderArg() {
  Guard g(*this);
  if (!g.ok) return tooDeepPattern();
  if (at(Kind::Ident)) {
    if (peek().Lexeme == "_") return parseWildcardPattern();
    if (identLBraceAhead()) return parseStructPattern();
    if (callPatternAhead()) return parseCallPattern();
    const Token id = advance();
    auto* b = node<ast::BindPattern>(id.Span);
    b->Name = id.Lexeme;
    if (at(Kind::Colon)) {
      advance();
      b->Type = parseType();
      b->Span.End = b->Type->Span.End;
    }
    return b;
  }
  if (at(Kind::LBracket) || at(Kind::Star) || at(Kind::Question)) {
    ast::Type t = parseType();
    auto* p = node<ast::TypePattern>(t->Span);
    p->Type = t;
    return p;
  }
  ast::Expr e = parseExpr();
  auto* l = node<ast::LiteralPattern>(e->Span);
  l->Value = e;
  return l;
}

// Arguments go through parseBinderArg, so names inside the parentheses bind. The Eof test lets an
// unclosed list end at the expect below.
ast::CallPattern* Parser::parseCallPattern() {
  const Token id = expect(Kind::Ident);
  expect(Kind::LParen);
  const std::size_t mark = nodeMark();
  while (!at(Kind::RParen) && !at(Kind::Eof)) {
    ast::Pattern p = parseBinderArg();
    pushNode(p.get());
    if (at(Kind::Comma)) advance();
  }
  const Token rp = expect(Kind::RParen);
  auto* c = node<ast::CallPattern>(join(id.Span.Start, rp.Span.End));
  c->Name = id.Lexeme;
  c->Args = takeNodes<ast::Pattern>(mark);
  return c;
}

ast::TuplePattern* Parser::parseTuplePattern() {
  const Token lp = expect(Kind::LParen);
  const std::size_t mark = nodeMark();
  while (!at(Kind::RParen) && !at(Kind::Eof)) {
    ast::Pattern p = parseBinderArg();
    pushNode(p.get());
    if (at(Kind::Comma)) advance();
  }
  const Token rp = expect(Kind::RParen);
  auto* t = node<ast::TuplePattern>(join(lp.Span.Start, rp.Span.End));
  t->Elems = takeNodes<ast::Pattern>(mark);
  return t;
}

ast::StructPattern* Parser::parseStructPattern() {
  const Token id = expect(Kind::Ident);
  expect(Kind::LBrace);
  auto& fields = stack<ast::StructPatternField>();
  const std::size_t mark = fields.size();
  while (!at(Kind::RBrace) && !at(Kind::Eof)) {
    const std::int32_t saved = cur_;
    const Token f = expect(Kind::Ident);
    ast::StructPatternField field;
    field.Field = f.Lexeme;
    field.FieldSpan = f.Span;
    if (at(Kind::Colon)) {
      advance();
      field.Binder = parseBinderArg();
    } else {
      // The shorthand `{x}` is stored as if written `{x: x}`, so a field has a Binder in both
      // forms.
      auto* b = node<ast::BindPattern>(f.Span);
      b->Name = f.Lexeme;
      field.Binder = b;
    }
    stack<ast::StructPatternField>().push_back(field);
    if (at(Kind::Comma)) advance();
    recoverIfStuck(saved);
  }
  const Token rb = expect(Kind::RBrace);
  auto* s = node<ast::StructPattern>(join(id.Span.Start, rb.Span.End));
  s->Name = id.Lexeme;
  s->Fields = take<ast::StructPatternField>(mark);
  return s;
}

// Callers have already seen the `_`, so it is consumed unchecked. With `_: T` the span grows to
// the end of the type.
ast::Pattern Parser::parseWildcardPattern() {
  const Token u = advance();
  auto* w = node<ast::WildcardPattern>(u.Span);
  if (at(Kind::Colon)) {
    advance();
    w->Type = parseType();
    w->Span.End = w->Type->Span.End;
  }
  return w;
}

// The Value is filled with a BadExpr so that callers get a complete node and can read its span, as
// parseArm does.
ast::LiteralPattern* Parser::tooDeepPattern() {
  auto* l = tooDeepNode<ast::LiteralPattern>();
  l->Value = node<ast::BadExpr>(l->Span);
  return l;
}

}  // namespace osk::parser
