// Blocks and statements.
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// Kinds that start an expression statement, a break value or a return value.
bool expressionStarter(Kind k) {
  // This one table decides whether parseExprStmt reports an error and whether `break` and `return`
  // take a value, so adding a kind affects all three. Both braces give false: a `break` just
  // before `}` has no value.
  switch (k) {
    case Kind::Ident:
    case Kind::Int:
    case Kind::Float:
    case Kind::String:
    case Kind::Fn:
    case Kind::If:
    case Kind::Switch:
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
    case Kind::Type:
    case Kind::Try:
    case Kind::Known:
    case Kind::True:
    case Kind::False:
    case Kind::Typeof:
    case Kind::Sizeof:
    case Kind::Alignof:
    case Kind::LParen:
    case Kind::LBracket:
    case Kind::Minus:
    case Kind::Star:
    case Kind::Question:
    case Kind::Bang:
    case Kind::Amp:
      return true;
    default:
      return false;
  }
}

// Drops the leading `#`, so `#outer` gives `outer`. The result is a view into the token's text,
// not a copy, and must not outlive it.
std::string_view labelName(const Token& t) { return t.Lexeme.substr(1); }

}  // namespace

ast::Block* Parser::parseBlock() {
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::Block>();
  const Token lb = expect(Kind::LBrace);
  const std::size_t mark = nodeMark();
  while (!at(Kind::RBrace) && !at(Kind::Eof)) {
    const std::int32_t saved = cur_;
    ast::Stmt s = parseStmt();
    // parseStmt returns null when it meets `}` or the end of input, which can still happen here
    // when a misplaced label was dropped just before the closing brace.
    if (s) pushNode(s.get());
    // Passing the cursor from the start of the round lets a statement that consumed nothing be
    // detected, so the loop cannot spin on one token.
    recoverIfStuck(saved);
  }
  const Token rb = expect(Kind::RBrace);
  auto* b = node<ast::Block>(join(lb.Span.Start, rb.Span.End));
  b->Stmts = takeNodes<ast::Stmt>(mark);
  return b;
}

// Chooses the statement form from the next token, looking further ahead for keywords that can also
// begin an expression. The result is null at `}` or the end of input, so callers that need a node
// must rule those out first.
ast::Stmt Parser::parseStmt() {
  Guard g(*this);
  if (!g.ok) {
    auto* st = tooDeepNode<ast::ExprStmt>();
    st->Expr = node<ast::BadExpr>(st->Span);
    return st;
  }
  // Only a dropped label goes round again; the other cases return.
  for (;;) {
    switch (peekKind()) {
      case Kind::Eof:
      case Kind::RBrace:
        return {};
      case Kind::Label: {
        const Token l = advance();
        if (at(Kind::LBrace)) {
          ast::Block* b = parseBlock();
          auto* bs = node<ast::BlockStmt>(join(l.Span.Start, b->Span.End));
          bs->Label = labelName(l);
          bs->Body = b;
          return bs;
        }
        if (!at(Kind::For)) {
          diag(l.Span, "a `#label` must be followed by a `for` loop or a `{ … }` block");
          continue;  // the label is dropped; parse what follows
        }
        ast::Stmt loop = parseForStmt();
        // parseForStmt yields one of two node types, so both are tried and the label lands on
        // whichever matches. The span is then moved back to include the label.
        if (auto* f = ast::As<ast::ForStmt>(loop)) f->Label = labelName(l);
        if (auto* f = ast::As<ast::ForInStmt>(loop)) f->Label = labelName(l);
        loop->Span.Start = l.Span.Start;
        return loop;
      }
      case Kind::Con:
      case Kind::Mut:
        return parseVarDecl(false, 0);
      case Kind::Fn:
        return parseFnDecl(false, 0);
      case Kind::Return:
        return parseReturnStmt();
      case Kind::If:
        return parseIfStmt();
      case Kind::For:
        return parseForStmt();
      case Kind::Break:
      case Kind::Continue: {
        const Token kw = advance();
        Span span = kw.Span;
        std::string_view label;
        // The label must be on the same line as the keyword. In `break`, newline, `#outer for …`,
        // the label belongs to the following loop.
        if (at(Kind::Label) && !newlineAhead()) {
          const Token l = advance();
          label = labelName(l);
          span.End = l.Span.End;
        }
        if (kw.Kind == Kind::Continue) {
          auto* c = node<ast::ContinueStmt>(span);
          c->Label = label;
          return c;
        }
        auto* b = node<ast::BreakStmt>(span);
        b->Label = label;
        // The same line rule applies to the value, measured after the label if there is one:
        // `break #out 5` has label `out` and value 5. `continue` has returned by now and takes no
        // value.
        if (!newlineAhead() && expressionStarter(peekKind())) {
          b->Value = parseExpr();
          b->Span.End = b->Value->Span.End;
        }
        return b;
      }
      case Kind::Switch:
        return parseSwitchStmt();
      case Kind::Struct:
        // A name after the keyword makes this a declaration; otherwise the keyword starts a type
        // used as an expression.
        if (peek2().Kind == Kind::Ident) return parseStructDecl(false, 0);
        return parseExprStmt();
      case Kind::Enum:
        if (peek2().Kind == Kind::Ident) return parseEnumDecl(false, 0);
        return parseExprStmt();
      case Kind::Type:
        // One token more is checked than for `struct`, since only `type Name =` is an alias
        // declaration.
        if (peek2().Kind == Kind::Ident && peek3Kind() == Kind::Assign) {
          return parseTypeAliasDecl(false, 0);
        }
        return parseExprStmt();
      case Kind::Error:
        if (peek2().Kind == Kind::Ident) return parseErrorDecl(false, 0);
        return parseExprStmt();
      case Kind::Defer:
        return parseDeferStmt();
      case Kind::Recover:
        return parseRecoverStmt();
      case Kind::Panic:
        return parsePanicStmt();
      case Kind::LBrace: {
        ast::Block* b = parseBlock();
        auto* bs = node<ast::BlockStmt>(b->Span);
        bs->Body = b;
        return bs;
      }
      case Kind::ColonLt: {
        ast::List<ast::CallExpr*> decs = parseDecorators();
        // The decorated statement is parsed recursively, so the Guard at the top also counts this
        // nesting.
        ast::Stmt s = parseStmt();
        attachDecorators(decs, s.get());
        return s;
      }
      default:
        return parseExprStmt();
    }
  }
}

ast::Stmt Parser::parseExprStmt() {
  if (!expressionStarter(peekKind())) {
    // Consuming the offending token guarantees progress, and the BadExpr statement keeps its place
    // in the tree.
    const Token t = advance();
    std::string m = "unexpected ";
    m.append(kindName(t.Kind)).append(" at statement start");
    diag(t.Span, std::move(m));
    auto* s = node<ast::ExprStmt>(t.Span);
    s->Expr = node<ast::BadExpr>(t.Span);
    return s;
  }
  ast::Expr lhs = parseExpr();
  // Illegal marks the absence of an assignment. For `x = 1` the operator becomes Assign itself,
  // while `x += 1` stores the base operator, so Op alone tells plain and compound assignments
  // apart.
  Kind op = Kind::Illegal;
  if (at(Kind::Assign)) {
    op = Kind::Assign;
  } else if (auto base = token::CompoundAssignBaseOp(peekKind())) {
    op = *base;
  }
  if (op == Kind::Illegal) {
    auto* s = node<ast::ExprStmt>(lhs->Span);
    s->Expr = lhs;
    return s;
  }
  advance();
  ast::Expr rhs = parseExpr();
  auto* a = node<ast::AssignStmt>(join(lhs->Span.Start, rhs->Span.End));
  a->LHS = lhs;
  a->RHS = rhs;
  a->Op = op;
  return a;
}

// Differs from `break` in that a newline alone does not cut off the value: `return`, newline, `x`
// returns x, while `return;`, newline, `x` is a bare return followed by another statement.
ast::Stmt Parser::parseReturnStmt() {
  const Token kw = expect(Kind::Return);
  auto* r = node<ast::ReturnStmt>(kw.Span);
  // The value may start on the next line, but a `;` ends the statement.
  if (expressionStarter(peekKind()) &&
      !(newlineAhead() && semicolonBetween(kw.Span.End, peek().Span.Start))) {
    r->Value = parseExpr();
    r->Span.End = r->Value->Span.End;
  }
  return r;
}

// `else if` chains are built in a loop; every link ends where the last one does.
ast::IfStmt* Parser::parseIfStmt() {
  ast::IfStmt* head = nullptr;
  ast::IfStmt* prev = nullptr;
  std::int64_t end = 0;
  // The loop adds tree depth without recursing, so the depth has to be counted here, once for each
  // further link through nest().
  Chain chain(*this);
  for (;;) {
    const Token kw = expect(Kind::If);
    // The end set here is provisional; the walk after the loop replaces it.
    auto* s = node<ast::IfStmt>({kw.Span.Start, kw.Span.End});
    if (prev != nullptr) prev->Else = s;
    if (head == nullptr) head = s;
    // The binding form is `if pattern = subject {`, with an optional extra condition between
    // subject and block. Cond stays unset when the block follows directly.
    if (ifBindingAhead()) {
      s->Pattern = parseIfPattern();
      expect(Kind::Assign);
      s->Subject = parseCondExpr();
      if (!at(Kind::LBrace)) s->Cond = parseCondExpr();
    } else {
      s->Cond = parseCondExpr();
    }
    s->Then = parseBlock();
    end = s->Then->Span.End;
    if (at(Kind::Else)) {
      advance();
      if (at(Kind::If)) {
        // The chain stops at the current link, whose Else stays unset, and `end` still holds the
        // end of its block.
        if (!chain.nest()) break;  // the rest of the chain was skipped
        prev = s;
        continue;
      }
      ast::Block* e = parseBlock();
      s->Else = e;
      end = e->Span.End;
    }
    break;
  }
  // In `if a {} else if b {} else {}` both IfStmt nodes end at the last brace. The walk stops at a
  // final `else` block because that is not an IfStmt.
  for (ast::IfStmt* s = head; s != nullptr; s = ast::As<ast::IfStmt>(s->Else)) s->Span.End = end;
  return head;
}

// A lone name gives a NamePattern and only `x: T` gives a BindPattern, unlike parseBinderArg,
// where both bind. The `=` after the pattern is left for parseIfStmt.
ast::Pattern Parser::parseIfPattern() {
  Level pattern(*this);  // under the `if` or the shapeof test
  switch (peekKind()) {
    case Kind::LBracket:
    case Kind::Star:
    case Kind::Question: {
      ast::Type t = parseType();
      auto* p = node<ast::TypePattern>(t->Span);
      p->Type = t;
      return p;
    }
    case Kind::Ident: {
      if (peek().Lexeme == "_") return parseWildcardPattern();
      if (identLBraceAhead()) return parseStructPattern();
      if (identLParenAhead()) return parseCallPattern();
      const Token id = advance();
      if (at(Kind::Colon)) {
        advance();
        auto* b = node<ast::BindPattern>(id.Span);
        b->Name = id.Lexeme;
        b->Type = parseType();
        b->Span.End = b->Type->Span.End;
        return b;
      }
      auto* n = node<ast::NamePattern>(id.Span);
      n->Name = id.Lexeme;
      return n;
    }
    default: {
      ast::Expr e = parseComparison();
      auto* l = node<ast::LiteralPattern>(e->Span);
      l->Value = e;
      return l;
    }
  }
}

// Tells three forms apart: `for {` has no condition, `for x in xs {` iterates, and anything else
// is a condition. Headers use parseCondExpr because the `{` after them has to open the body.
ast::Stmt Parser::parseForStmt() {
  const Token kw = expect(Kind::For);
  if (at(Kind::LBrace)) {
    ast::Block* b = parseBlock();
    auto* f = node<ast::ForStmt>(join(kw.Span.Start, b->Span.End));
    f->Body = b;
    return f;
  }
  // The second token is needed, since `for x {` also starts with a name but is a condition loop.
  if (at(Kind::Ident) && peek2().Kind == Kind::In) {
    const Token id = advance();
    expect(Kind::In);
    ast::Expr iter = parseCondExpr();
    ast::Block* b = parseBlock();
    auto* f = node<ast::ForInStmt>(join(kw.Span.Start, b->Span.End));
    // The loop variable has no type annotation, so the whole binding and its name cover the same
    // span.
    f->Binding.Span = id.Span;
    f->Binding.Name = id.Lexeme;
    f->Binding.NameSpan = id.Span;
    f->Iter = iter;
    f->Body = b;
    return f;
  }
  ast::Expr cond = parseCondExpr();
  ast::Block* b = parseBlock();
  auto* f = node<ast::ForStmt>(join(kw.Span.Start, b->Span.End));
  f->Cond = cond;
  f->Body = b;
  return f;
}

ast::SwitchStmt* Parser::parseSwitchStmt() {
  static constexpr ListSpec kSpec{"switch arms", "switch", "\",\"", true};
  const Token kw = advance();
  ast::Expr subject = parseCondExpr();
  // commaList fills this in with the token that ended the list, so the switch span can only be
  // built after the call.
  Token closing;
  ast::List<ast::Arm> arms = commaList<ast::Arm>(
      kSpec, [&] { return parseArm(); }, closing);
  auto* s = node<ast::SwitchStmt>(join(kw.Span.Start, closing.Span.End));
  s->Subject = subject;
  s->Arms = arms;
  return s;
}

// The first pattern is kept apart from the rest: `1, 2, 3: f()` stores 1 in Pattern and 2, 3 in
// Alts. With a single pattern Alts is empty.
ast::Arm Parser::parseArm() {
  Level level(*this);
  ast::Arm arm;
  arm.Pattern = parsePattern();
  const std::size_t mark = nodeMark();
  // Before the colon a comma adds an alternative; after the body it separates arms and is left to
  // commaList.
  while (at(Kind::Comma)) {
    advance();
    ast::Pattern alt = parsePattern();
    pushNode(alt.get());
  }
  arm.Alts = takeNodes<ast::Pattern>(mark);
  expect(Kind::Colon);
  switch (peekKind()) {
    case Kind::LBrace:
      arm.Body = parseBlock();
      break;
    case Kind::Break:
    case Kind::Continue:
    case Kind::Return:
      // parseStmt cannot return null for these three keywords, so reading the body's span below is
      // sound.
      arm.Body = parseStmt();
      break;
    default: {
      // Accounts for the ExprStmt wrapped around the expression, which puts it one level deeper in
      // the tree.
      Level stmt(*this);
      ast::Expr e = parseExpr();
      auto* s = node<ast::ExprStmt>(e->Span);
      s->Expr = e;
      arm.Body = s;
      break;
    }
  }
  arm.Span = join(arm.Pattern->Span.Start, arm.Body->Span.End);
  return arm;
}

ast::Stmt Parser::parseDeferStmt() {
  const Token kw = expect(Kind::Defer);
  ast::Stmt body = parseDeferOrRecoverBody();
  auto* d = node<ast::DeferStmt>(join(kw.Span.Start, body->Span.End));
  d->Body = body;
  return d;
}

// Shared by `defer` and `recover`. A block is returned directly and anything else is read as one
// expression, so callers receive a node whose span they can use.
ast::Stmt Parser::parseDeferOrRecoverBody() {
  if (at(Kind::LBrace)) return parseBlock();
  Level stmt(*this);
  ast::Expr e = parseExpr();
  auto* s = node<ast::ExprStmt>(e->Span);
  s->Expr = e;
  return s;
}

// The message is required, so parseExpr runs without the expressionStarter test that `return`
// makes.
ast::Stmt Parser::parsePanicStmt() {
  const Token kw = expect(Kind::Panic);
  ast::Expr msg = parseExpr();
  auto* p = node<ast::PanicStmt>(join(kw.Span.Start, msg->Span.End));
  p->Message = msg;
  return p;
}

ast::Stmt Parser::parseRecoverStmt() {
  const Token kw = expect(Kind::Recover);
  auto* r = node<ast::RecoverStmt>(kw.Span);
  // All three tokens are checked before any is consumed. On a mismatch the cursor stays just after
  // `recover`, so `recover { … }` is reported but its block is still parsed.
  if (at(Kind::LParen) && peek2().Kind == Kind::Ident && peek3Kind() == Kind::RParen) {
    advance();
    const Token id = advance();
    advance();
    r->Binding = id.Lexeme;
    r->BindSpan = id.Span;
  } else {
    diag(kw.Span, "recover requires a `(reason)` binder: `recover(reason) { … }`");
  }
  // The body is parsed even after this report, which gives Body a value for the span below. A
  // statement such as `recover f()` gets both diagnostics.
  if (!at(Kind::LBrace)) diag(kw.Span, "recover requires a `{ … }` block body");
  r->Body = parseDeferOrRecoverBody();
  r->Span.End = r->Body->Span.End;
  return r;
}

}  // namespace osk::parser
