// Functions, function types, parameters, declaration names, bindings and array literal bodies.
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// Turns declaration and function syntax into arena nodes by recursive descent over the shared
// token cursor. Rules call one another for names, parameters, types and bodies, and set a node's
// span once its last part is known. Missing tokens go through expect, which records the problem
// while the rule still returns its node. Lists collect on scratch stacks above a saved mark, so a
// nested list can use the same stack. Level scopes count the nodes placed over types and patterns
// without a depth check.
constexpr std::string_view kFnValueMsg =
    "function values use arrow syntax `() T => …`, not `fn … { }`";

}  // namespace

ast::FnDecl* Parser::parseFnDecl(bool exported, std::int64_t exportStart) {
  const Token fn = expect(Kind::Fn);
  auto* d = node<ast::FnDecl>({});
  d->Exported = exported;
  // No name can begin with `(`, since parseDeclName takes an identifier or `[`, so a parenthesis
  // here must open a receiver.
  if (at(Kind::LParen)) d->Receiver = parseReceiver();
  const DeclName dn = parseDeclName();
  d->Name = dn.Name;
  d->NameSpan = dn.NameSpan;
  d->NameExpr = dn.NameExpr;
  d->Params = parseParamList();
  if (!at(Kind::LBrace)) d->Return = parseType();
  ast::Block* body = parseBlock();
  d->Body = body;
  d->Span = join(exported ? exportStart : fn.Span.Start, body->Span.End);
  return d;
}

ast::Param* Parser::parseReceiver() {
  Level level(*this);
  const Token lp = expect(Kind::LParen);
  auto* p = node<ast::Param>({});
  // The colon decides: `(x: T)` is a full parameter, while `(T)` holds only a type.
  if (at(Kind::Ident) && peek2().Kind == Kind::Colon) {
    *p = parseParam();
  } else {
    p->Type = parseType();
    p->IsType = true;
  }
  const Token rp = expect(Kind::RParen);
  // Overwrites the span parseParam set, so that the parentheses are included.
  p->Span = join(lp.Span.Start, rp.Span.End);
  return p;
}

ast::List<ast::Param> Parser::parseParamList() {
  Token closing;
  return parseParamList(closing);
}

ast::List<ast::Param> Parser::parseParamList(Token& closing) {
  expect(Kind::LParen);
  const std::size_t mark = stack<ast::Param>().size();
  while (!at(Kind::RParen) && !at(Kind::Eof)) {
    // Parsed into a local before the push: a nested parameter list may grow this same stack, and
    // must have taken its own items back first.
    ast::Param p = parseParam();
    stack<ast::Param>().push_back(p);
    if (!at(Kind::Comma)) break;
    // The loop condition is tested again after a comma, so a trailing one, as in `(a: T,)`, is
    // accepted.
    advance();
  }
  closing = expect(Kind::RParen);
  return take<ast::Param>(mark);
}

ast::Param Parser::parseParam() {
  Level level(*this);
  ast::Param p;
  const std::int64_t start = peek().Span.Start;
  std::int64_t end = start;
  bool named = true;
  if (at(Kind::Known)) {
    advance();
    // `named` stays true, so a Known parameter must have a plain name and a type, never a pattern.
    p.Known = true;
  } else if (at(Kind::Ident) && (peek2().Kind == Kind::LParen || peek2().Kind == Kind::LBrace)) {
    named = false;
    Level pattern(*this);
    if (peek2().Kind == Kind::LBrace) {
      p.Pattern = parseStructPattern();
    } else {
      p.Pattern = parseCallPattern();
    }
    end = p.Pattern->Span.End;
    // The type is optional after a pattern but required after a name.
    if (at(Kind::Colon)) {
      advance();
      p.Type = parseType();
      end = p.Type->Span.End;
    }
  }
  if (named) {
    const Token id = expect(Kind::Ident);
    p.Name = id.Lexeme;
    p.NameSpan = id.Span;
    expect(Kind::Colon);
    p.Type = parseType();
    end = p.Type->Span.End;
  }
  if (at(Kind::Assign)) {
    advance();
    p.Default = parseExpr();
    end = p.Default->Span.End;
  }
  p.Span = join(start, end);
  return p;
}

ast::FnTypeExpr* Parser::parseFnType() {
  const Token fn = expect(Kind::Fn);
  std::int64_t closeEnd = 0;
  ast::List<ast::Param> params = parseFnTypeParamList(closeEnd);
  auto* t = node<ast::FnTypeExpr>(join(fn.Span.Start, closeEnd));
  t->Params = params;
  // The return type is optional, so it is read only when the next token can begin one; otherwise
  // the span keeps ending at `)`.
  if (startsType(peekKind()) || at(Kind::Bang)) {
    t->Return = parseType();
    t->Span.End = t->Return->Span.End;
  }
  return t;
}

ast::List<ast::Param> Parser::parseFnTypeParamList(std::int64_t& closeEnd) {
  expect(Kind::LParen);
  const std::size_t mark = stack<ast::Param>().size();
  while (!at(Kind::RParen) && !at(Kind::Eof)) {
    ast::Param p = parseFnTypeParam();
    stack<ast::Param>().push_back(p);
    if (!at(Kind::Comma)) break;
    advance();
  }
  closeEnd = expect(Kind::RParen).Span.End;
  return take<ast::Param>(mark);
}

ast::Param Parser::parseFnTypeParam() {
  Level level(*this);
  ast::Param p;
  const std::int64_t start = peek().Span.Start;
  if (at(Kind::Known)) {
    advance();
    p.Known = true;
  }
  // A lone identifier is a type here, whereas parseParam would take it as a name and expect a
  // colon.
  if (at(Kind::Ident) && peek2().Kind == Kind::Colon) {
    const Token id = advance();
    p.Name = id.Lexeme;
    p.NameSpan = id.Span;
    advance();
  }
  p.Type = parseType();
  p.Span = join(start, p.Type->Span.End);
  return p;
}

ast::Expr Parser::parseFnExpr() {
  if (peek2().Kind == Kind::Ident) {
    // A declaration where a value belongs: one diagnostic, whatever its own text holds.
    diag(peek().Span, std::string(kFnValueMsg));
    // Counted after the message is recorded, so the later resize keeps it. With two earlier
    // diagnostics, keep is 3, and whatever parseFnDecl adds is dropped.
    const std::size_t keep = diags_.size();
    ast::FnDecl* d = parseFnDecl(false, 0);
    diags_.resize(keep);
    return node<ast::BadExpr>(d->Span);
  }
  ast::FnTypeExpr* t = parseFnType();
  if (!at(Kind::LBrace)) return t;
  // Parsing the block consumes the body, so the caller resumes after it; diagnostics from inside
  // this body are kept.
  diag(t->Span, std::string(kFnValueMsg));
  ast::Block* b = parseBlock();
  return node<ast::BadExpr>(join(t->Span.Start, b->Span.End));
}

DeclName Parser::parseDeclName() {
  if (at(Kind::LBracket)) {
    const Token lb = advance();
    ast::Expr e = parseExpr();
    const Token rb = expect(Kind::RBracket);
    // A computed name leaves Name empty and sets NameExpr; a plain one does the reverse.
    return {{}, join(lb.Span.Start, rb.Span.End), e};
  }
  const Token id = expect(Kind::Ident);
  return {id.Lexeme, id.Span, {}};
}

ast::ValueDecl* Parser::parseVarDecl(bool exported, std::int64_t exportStart) {
  // Taken without a check, so the caller must be at the keyword; any kind but Mut yields DeclCon.
  const Token kw = advance();
  auto* d = node<ast::ValueDecl>({});
  d->Exported = exported;
  d->Kind = kw.Kind == Kind::Mut ? ast::DeclMut : ast::DeclCon;
  if (at(Kind::LParen)) {
    Level pattern(*this);
    d->Pattern = parseTuplePattern();
  } else if (at(Kind::Ident) && (peek2().Kind == Kind::LParen || peek2().Kind == Kind::LBrace)) {
    Level pattern(*this);
    if (peek2().Kind == Kind::LBrace) {
      d->Pattern = parseStructPattern();
    } else {
      d->Pattern = parseCallPattern();
    }
  } else {
    const DeclName dn = parseDeclName();
    d->Name = dn.Name;
    d->NameSpan = dn.NameSpan;
    d->NameExpr = dn.NameExpr;
  }
  if (at(Kind::Colon)) {
    advance();
    d->Type = parseType();
  }
  expect(Kind::Assign);
  d->Value = parseExpr();
  d->Span = join(exported ? exportStart : kw.Span.Start, d->Value->Span.End);
  return d;
}

// The caller supplies `start`, so the literal's span can begin before the `[`.
ast::ArrayLit* Parser::parseArrayLitBody(std::int64_t start, ast::Type type) {
  expect(Kind::LBracket);
  const std::size_t mark = nodeMark();
  while (!at(Kind::RBracket) && !at(Kind::Eof)) {
    ast::Expr e = parseExpr();
    pushNode(e.get());
    if (!at(Kind::Comma)) break;
    advance();
  }
  const Token rb = expect(Kind::RBracket);
  auto* l = node<ast::ArrayLit>(join(start, rb.Span.End));
  l->ElemType = type;
  l->Elems = takeNodes<ast::Expr>(mark);
  return l;
}

}  // namespace osk::parser
