// Atoms, template literals and the postfix chain.
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// The token after `[e]` begins an array element type.
bool startsExprTypeCast(Kind k) {
  // Asked once the `]` is behind the cursor. `(`, `{` and `.` are not listed, so in `[e](x)` the
  // bracket part is a computed name and the rest is left to the postfix chain; `[` is listed, so
  // `[a][b]T` reads `[b]T` as the element type.
  switch (k) {
    case Kind::Ident:
    case Kind::Fn:
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
    case Kind::LBracket:
    case Kind::Star:
    case Kind::Question:
      return true;
    default:
      return false;
  }
}

// True for an empty text as well, so a caller that needs at least one digit must check the length
// itself, as parseFieldExpr does for both halves.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Reads one operand without its postfix chain, which is the caller's to apply. The guard bounds
// the recursion: past the limit a BadExpr stands for the operand.
ast::Expr Parser::parseAtom() {
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadExpr>();
  const Token& t = peek();
  switch (t.Kind) {
    case Kind::Ident: {
      // `_` opens an array literal without a written type only when `[` is the next token; the
      // null type records that. Any other `_` is an ordinary name.
      if (t.Lexeme == "_" && peek2().Kind == Kind::LBracket) {
        const Token u = advance();
        return parseArrayLitBody(u.Span.Start, nullptr);
      }
      advance();
      auto* id = node<ast::Ident>(t.Span);
      id->Name = t.Lexeme;
      return id;
    }
    case Kind::Int: {
      advance();
      auto* l = node<ast::IntLit>(t.Span);
      // Number literals keep their source spelling: nothing is converted or range-checked here,
      // while string and char literals are stored unquoted.
      l->Value = t.Lexeme;
      return l;
    }
    case Kind::Float: {
      advance();
      auto* l = node<ast::FloatLit>(t.Span);
      l->Value = t.Lexeme;
      return l;
    }
    case Kind::String: {
      advance();
      auto* l = node<ast::StringLit>(t.Span);
      l->Value = unquoteStringIn(t.Lexeme);
      return l;
    }
    case Kind::Char: {
      advance();
      auto* l = node<ast::CharLit>(t.Span);
      l->Value = UnquoteChar(t.Lexeme);
      return l;
    }
    case Kind::Label: {
      const Token l = advance();
      if (at(Kind::LBrace)) {
        ast::Block* b = parseBlock();
        b->ValueBlock = true;
        // Value takes the label without its first character. The span is moved back to the label,
        // since parseBlock began its own at the `{`.
        b->Label = l.Lexeme.substr(1);
        b->Span.Start = l.Span.Start;
        return b;
      }
      // The label is already consumed, so the parser has moved on even in this failing case, and
      // the BadExpr covers the label alone.
      diag(l.Span, "a label in expression position must be followed by a `{ … }` block");
      return node<ast::BadExpr>(l.Span);
    }
    case Kind::TemplateFull:
    case Kind::TemplateHead:
      return parseTemplateLit();
    case Kind::Fn:
      return parseFnExpr();
    case Kind::If:
      return parseIfStmt();
    case Kind::Switch:
      return parseSwitchStmt();
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
      return parseTypeBodyExpr();
    case Kind::Type:
    case Kind::Error: {
      // These two keywords become plain identifiers in expression position, so they can head a
      // postfix chain as a name does.
      advance();
      auto* id = node<ast::Ident>(t.Span);
      id->Name = t.Lexeme;
      return id;
    }
    case Kind::True:
    case Kind::False: {
      advance();
      auto* b = node<ast::BoolLit>(t.Span);
      b->Value = t.Kind == Kind::True;
      return b;
    }
    case Kind::Known:
    case Kind::Typeof:
    case Kind::Sizeof:
    case Kind::Alignof: {
      const Token k = advance();
      // The operand is an atom with its postfix chain and no binary operator: `sizeof a.b + 1`
      // measures `a.b` and leaves `+ 1` to the caller. Stacked operators such as `known known x`
      // recurse through parseAtom and so through its guard.
      ast::Expr operand = parsePostfix(parseAtom());
      const Span s = join(k.Span.Start, operand->Span.End);
      switch (k.Kind) {
        case Kind::Known: {
          auto* n = node<ast::KnownExpr>(s);
          n->Operand = operand;
          return n;
        }
        case Kind::Typeof: {
          auto* n = node<ast::TypeOfExpr>(s);
          n->Operand = operand;
          return n;
        }
        case Kind::Sizeof: {
          auto* n = node<ast::SizeOfExpr>(s);
          n->Operand = operand;
          return n;
        }
        default: {
          auto* n = node<ast::AlignExpr>(s);
          n->Operand = operand;
          return n;
        }
      }
    }
    case Kind::LParen:
      // The choice is made by lookahead alone, before anything is consumed, because both forms
      // begin with the same `(`.
      return looksLikeArrowParams() ? parseArrowExpr() : parseParenOrTupleExpr();
    case Kind::LBrace: {
      ast::Block* b = parseBlock();
      // A `{` in operand position is a block used for its value; a struct literal's `{` is met
      // only in parsePostfix, after its type.
      b->ValueBlock = true;
      return b;
    }
    case Kind::LBracket:
      // Decided on two tokens, before parseBracketExpr would try to read the `*` as the start of
      // an expression.
      if (peek2().Kind == Kind::Star) return parseBracketTypeWithOpts(false);
      return parseBracketExpr();
    default:
      return unexpected<ast::BadExpr>("expression", t);
  }
}

// `[e]` followed by an element type is an array type (possibly with a literal body after it);
// otherwise it is a computed name. The caller applies the postfix chain.
ast::Expr Parser::parseBracketExpr() {
  const Token lb = advance();
  ast::Expr e = parseExpr();
  const Token rb = expect(Kind::RBracket);
  if (!startsExprTypeCast(peekKind())) {
    auto* c = node<ast::ComputedName>(join(lb.Span.Start, rb.Span.End));
    c->Operand = e;
    return c;
  }
  ast::Type el = parsePrefixType();
  {
    // Collects a dotted element type: `[2]a.b.c` nests to (a.b).c. Each member puts the previous
    // node one level lower without any recursion, so the chain limits the height instead of a
    // Guard; when a link is refused, the type built so far is kept.
    Chain chain(*this);
    while (at(Kind::Dot) && chain.link()) {
      advance();
      const Token name = expect(Kind::Ident);
      auto* f = node<ast::FieldExpr>(join(el->Span.Start, name.Span.End));
      f->Subject = el;
      f->Name = name.Lexeme;
      f->NameSpan = name.Span;
      el = f;
    }
  }
  auto* arr = node<ast::ArrayType>(join(lb.Span.Start, el->Span.End));
  arr->Length = e;
  arr->Element = el;
  // A `[` on the same line opens the literal's body, as in `[3]T[x, y, z]`. On a later line it is
  // not part of this expression, and the bare array type is the result.
  if (newlineAhead() || !at(Kind::LBracket)) return arr;
  Chain over(*this);  // the literal stands over its type
  if (!over.link()) return arr;
  return parseArrayLitBody(lb.Span.Start, arr);
}

// Strips the delimiters that belong to the token's kind, then resolves the escapes.
// `$"a${x}b${y}c"` arrives as the pieces `$"a${`, `}b${` and `}c"`, which give `a`, `b` and `c`.
std::string_view Parser::templateChunk(const Token& t) {
  std::string_view s = t.Lexeme;
  std::string_view prefix, suffix;
  switch (t.Kind) {
    case Kind::TemplateFull:
      prefix = "$\"";
      suffix = "\"";
      break;
    case Kind::TemplateHead:
      prefix = "$\"";
      suffix = "${";
      break;
    case Kind::TemplateMiddle:
      prefix = "}";
      suffix = "${";
      break;
    default:
      prefix = "}";
      suffix = "\"";
      break;
  }
  // Each delimiter is tested before it is cut, so a lexeme that lacks one keeps all its text at
  // that end.
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return unquoteInnerIn(s, true);
}

ast::Expr Parser::parseTemplateLit() {
  const Token first = advance();
  auto* lit = node<ast::TemplateLit>(first.Span);
  auto& chunks = stack<std::string_view>();
  // Both stacks are shared with whatever the holes contain. Taking only what lies above these
  // marks keeps a template nested in a hole from mixing its pieces with this one's.
  const std::size_t chunkMark = chunks.size();
  const std::size_t holeMark = nodeMark();
  chunks.push_back(templateChunk(first));
  // Chunks and holes alternate, beginning with a chunk. A finished literal has one chunk more than
  // holes; one broken off after a hole has equally many, so a reader of the tree must not count on
  // a last chunk.
  if (first.Kind == Kind::TemplateHead) {
    for (;;) {
      ast::Expr hole = parseExpr();
      pushNode(hole.get());
      if (!at(Kind::TemplateMiddle) && !at(Kind::TemplateTail)) {
        diag(peek().Span,
             "unterminated `$\"…\"` template literal: expected `}` to close the interpolation");
        lit->Span.End = hole->Span.End;
        break;
      }
      const Token piece = advance();
      stack<std::string_view>().push_back(templateChunk(piece));
      lit->Span.End = piece.Span.End;
      if (piece.Kind == Kind::TemplateTail) break;
    }
  }
  lit->Chunks = take<std::string_view>(chunkMark);
  lit->Holes = takeNodes<ast::Expr>(holeMark);
  return lit;
}

// Wraps the subject once per step, so the leftmost part ends up deepest: `a.b(c)[d]` becomes an
// index of a call of a member. The loop does not recurse, yet the tree grows with each turn, which
// is why every step must first get a link from the chain.
ast::Expr Parser::parsePostfix(ast::Expr subject) {
  Chain chain(*this);
  for (;;) {
    // A line end closes the chain, so a `(`, `[` or `{` that begins the next line is not taken as
    // a call, an index or a literal.
    if (newlineAhead()) return subject;
    switch (peekKind()) {
      case Kind::LBrace:
        // Only a bare name or a call can take a struct literal. While structLitOK_ is off, the `{`
        // stays unread for the caller, which may need it as the start of a block.
        if (!structLitOK_ || !(subject.kind() == ast::NodeKind::Ident ||
                               subject.kind() == ast::NodeKind::CallExpr)) {
          return subject;
        }
        break;
      case Kind::Catch:
      case Kind::LParen:
      case Kind::LBracket:
      case Kind::Dot:
        break;
      default:
        return subject;
    }
    if (!chain.link()) return subject;
    switch (peekKind()) {
      case Kind::Catch:
        subject = parseCatchExpr(subject);
        break;
      case Kind::LParen:
        subject = parseCallExpr(subject);
        break;
      case Kind::LBracket:
        subject = parseIndexExpr(subject);
        break;
      case Kind::Dot:
        // `t.0.1` is two members in one step.
        if (peek2().Kind == Kind::Float && !chain.link()) return subject;
        subject = parseFieldExpr(subject);
        break;
      default:  // `{`
        subject = parseStructLit(ast::Type::Of(subject.get()));
        break;
    }
  }
}

ast::Expr Parser::parseCallExpr(ast::Expr callee) {
  expect(Kind::LParen);
  const std::size_t mark = nodeMark();
  // The condition is tested again after each comma, so `f(a, b,)` is accepted. A missing comma
  // leaves the loop and is reported by the expect below; the test for Eof stops an unclosed list.
  while (!at(Kind::RParen) && !at(Kind::Eof)) {
    ast::Expr arg = parseExpr();
    pushNode(arg.get());
    if (!at(Kind::Comma)) break;
    advance();
  }
  const Token close = expect(Kind::RParen);
  auto* c = node<ast::CallExpr>(join(callee->Span.Start, close.Span.End));
  c->Callee = callee;
  c->Args = takeNodes<ast::Expr>(mark);
  return c;
}

ast::Expr Parser::parseIndexExpr(ast::Expr subject) {
  expect(Kind::LBracket);
  ast::Expr index = parseExpr();
  const Token close = expect(Kind::RBracket);
  auto* ix = node<ast::IndexExpr>(join(subject->Span.Start, close.Span.End));
  ix->Subject = subject;
  ix->Index = index;
  return ix;
}

ast::Expr Parser::parseFieldExpr(ast::Expr subject) {
  expect(Kind::Dot);
  const std::int64_t start = subject->Span.Start;
  if (at(Kind::LBracket)) {
    const Token lb = advance();
    ast::Expr e = parseExpr();
    const Token rb = expect(Kind::RBracket);
    auto* f = node<ast::FieldExpr>(join(start, rb.Span.End));
    // For a computed member the name is in NameExpr and Name stays unset; NameSpan includes both
    // brackets.
    f->Subject = subject;
    f->NameSpan = join(lb.Span.Start, rb.Span.End);
    f->NameExpr = e;
    return f;
  }
  if (at(Kind::Int)) {
    const Token t = advance();
    auto* f = node<ast::FieldExpr>(join(start, t.Span.End));
    f->Subject = subject;
    f->Name = t.Lexeme;
    f->NameSpan = t.Span;
    return f;
  }
  if (at(Kind::Float)) {
    // `t.0.1` arrives as `t`, `.`, `0.1`: two nested members.
    const std::string_view text = peek().Lexeme;
    const std::size_t i = text.find('.');
    // Both halves must be non-empty and all digits. Something like `1e5` or `1.5e3` is no pair of
    // members and falls through to the expect below, which reports it.
    if (i != std::string_view::npos && i > 0 && i + 1 < text.size() &&
        allDigits(text.substr(0, i)) && allDigits(text.substr(i + 1))) {
      const Token t = advance();
      // With `t` at offset 0 in `t.0.1`, the float token spans 2 to 5 and i is 1, so dot is 3. The
      // inner member `0` covers 0 to 3 with its name at 2 to 3; the outer member `1` covers 0 to 5
      // with its name at 4 to 5.
      const std::int64_t dot = t.Span.Start + static_cast<std::int64_t>(i);
      auto* inner = node<ast::FieldExpr>(join(start, dot));
      inner->Subject = subject;
      inner->Name = text.substr(0, i);
      inner->NameSpan = join(t.Span.Start, dot);
      auto* outer = node<ast::FieldExpr>(join(start, t.Span.End));
      outer->Subject = inner;
      outer->Name = text.substr(i + 1);
      outer->NameSpan = join(dot + 1, t.Span.End);
      return outer;
    }
  }
  const Token name = expect(Kind::Ident);
  auto* f = node<ast::FieldExpr>(join(start, name.Span.End));
  f->Subject = subject;
  f->Name = name.Lexeme;
  f->NameSpan = name.Span;
  return f;
}

ast::Expr Parser::parseCatchExpr(ast::Expr subject) {
  expect(Kind::Catch);
  // Starts with the subject's span; the end is moved once the default has been parsed. A `{` right
  // after `catch` is read as a block, and anything else as a full expression.
  auto* c = node<ast::CatchExpr>(subject->Span);
  c->Subject = subject;
  c->Form = ast::CDefault;
  if (at(Kind::LBrace)) {
    c->Default = parseBlock();
    c->Form = ast::CBlock;
  } else {
    c->Default = parseExpr();
  }
  c->Span.End = c->Default->Span.End;
  return c;
}

ast::Expr Parser::parseStructLit(ast::Type type) {
  static constexpr ListSpec kSpec{"struct literal fields", "struct literal", "\",\"", true};
  Token closing;
  ast::List<ast::StructLitField> fields = commaList<ast::StructLitField>(
      kSpec,
      [&] {
        const DeclName dn = parseDeclName();
        expect(Kind::Colon);
        ast::Expr v = parseExpr();
        ast::StructLitField f;
        // A field has no node of its own: it is a value in the list, its span running from the
        // name to the end of its value.
        f.Span = join(dn.NameSpan.Start, v->Span.End);
        f.Name = dn.Name;
        f.NameSpan = dn.NameSpan;
        f.NameExpr = dn.NameExpr;
        f.Value = v;
        return f;
      },
      closing);
  auto* s = node<ast::StructLit>(join(type->Span.Start, closing.Span.End));
  s->Type = type;
  s->Fields = fields;
  return s;
}

ast::Expr Parser::parseParenOrTupleExpr() {
  return parseParenOrTuple<ast::TupleExpr>(&Parser::parseExpr);
}

// Moves no cursor. `(a:` and `(known a:` settle it at once, while `(a)` is a group. For `()` a
// return type may stand before the `=>`, so the answer comes from the lookahead table.
bool Parser::looksLikeArrowParams() {
  if (!at(Kind::LParen)) return false;
  std::int32_t j = cur_ + 1;
  if (kindAt(j) == Kind::RParen) return emptyParenArrowAhead(j + 1);
  if (kindAt(j) == Kind::Known) ++j;
  return kindAt(j) == Kind::Ident && kindAt(j + 1) == Kind::Colon;
}

// Equals parsePostfix(parseAtom()) for a cursor at `(`. The shortcut runs first and checks the
// depth itself; when it declines, it has changed nothing, and the two guards below count as on the
// ordinary path.
ast::Expr Parser::parseParenUnary() {
  if (ast::Expr e = simpleInParens()) return e;
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadExpr>();
  ast::Expr atom;
  {
    Guard inner(*this);  // parseAtom's
    if (!inner.ok) {
      atom = tooDeepNode<ast::BadExpr>();
    } else {
      atom = looksLikeArrowParams() ? parseArrowExpr() : parseParenOrTupleExpr();
    }
  }
  // parsePostfix would stop at once on anything else.
  if (newlineAhead()) return atom;
  switch (peekKind()) {
    case Kind::LBrace:
    case Kind::Catch:
    case Kind::LParen:
    case Kind::LBracket:
    case Kind::Dot:
      return parsePostfix(atom);
    default:
      return atom;
  }
}

ast::Expr Parser::simpleInParens() {
  // Not EOF (the cursor is at `(`), so every token up to the first that is not `(` exists.
  const auto at = [&](std::int32_t j) { return toks_.KindAt(static_cast<std::size_t>(j)); };
  // The lookahead tables count the parentheses of the usual group; the scan below finds the
  // others.
  const std::uint8_t first = flags_[cur_];
  // The count sits in the upper bits of the flags: for `((x))` the outer `(` holds 2, so the leaf
  // is at cur_ + 2. Zero also covers groups too deep for the byte, hence the scan.
  std::int32_t levels = first / kLeafLevels;
  std::int32_t j = cur_ + levels;
  if (levels == 0) {
    while (at(j) == Kind::LParen) ++j;
    levels = j - cur_;
    const Kind k = at(j);
    if (k != Kind::Ident && k != Kind::Int) return {};
    for (std::int32_t i = 1; i <= levels; ++i) {
      if (at(j + i) != Kind::RParen) return {};
    }
    // A counted group needs no such loop: the table builder counts a level only if no shapeof is
    // ahead just inside its `(`. That leaves the first `(` itself, tested next for both cases.
    for (std::int32_t i = cur_ + 1; i <= j; ++i) {
      if ((flags_[i] & kShapeof) != 0) return {};
    }
  }
  if ((first & kShapeof) != 0) return {};
  // After the last `)` (not EOF): parsePostfix would go on with these.
  const std::int32_t after = j + levels + 1;
  // For `((x))` at token 10, the leaf is 12, the closers are 13 and 14, and this looks at 15. A
  // line end before that token ends the chain in parsePostfix too, so then its kind does not
  // matter.
  if ((flags_[after] & kNewline) == 0) {
    switch (at(after)) {
      case Kind::LBrace:
      case Kind::Catch:
      case Kind::LParen:
      case Kind::LBracket:
      case Kind::Dot:
        return {};
      default:
        break;
    }
  }
  // Each level nests three guards (parseParenUnary's two and parseExpr's), and under them
  // parseBinary may take a shapeof test at every `(` and at the operand.
  const int guards = 3 * levels;
  // Two levels make 6 guards, plus 2 for the operand. The shortcut must not accept a depth that
  // the recursive path would refuse, so near a limit it steps aside and lets that path report.
  // Nothing has been modified up to here.
  if (depth_ + guards + 2 > kMaxDepth || above() + guards + 2 + kRoom > kMaxTreeHeight) return {};
  lookahead_ += after - cur_;
  // The cursor jumps past the whole group, and the leaf is built from its index. The parentheses
  // leave no node in the tree.
  cur_ = after;
  const ast::Expr e = nameOrIntLeaf(j);
  // The leaf under simpleOperand's two guards and each level's three.
  height_ = std::max(height_, 3 + guards);
  return e;
}

ast::Expr Parser::parseArrowExpr() {
  const std::int64_t start = peek().Span.Start;
  ast::List<ast::Param> params = parseParamList();
  ast::Type ret;
  // The return type is optional: with `=>` directly after the parameters, ret stays null.
  if (!at(Kind::FatArrow)) ret = parseType();
  expect(Kind::FatArrow);
  ast::Expr body = parseExpr();
  auto* a = node<ast::ArrowExpr>(join(start, body->Span.End));
  a->Params = params;
  a->Return = ret;
  a->Body = body;
  return a;
}

}  // namespace osk::parser
