// Type syntax. Unlike the expression operators, `|`, `!`, `(` and `.` join across line breaks.
#include "parser/parser_impl.h"

namespace osk::parser {

// Decides after `!` and after `]` whether a type follows or the construct ends there. Literals and
// `error` are not in the list although parsePrefixType accepts them, so `E!` in front of one of
// these ends at the `!`.
bool startsType(Kind k) {
  switch (k) {
    case Kind::Ident:
    case Kind::Fn:
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
    case Kind::Type:
    case Kind::Known:
    case Kind::CStruct:
    case Kind::CEnum:
    case Kind::CUnion:
    case Kind::Typeof:
    case Kind::LParen:
    case Kind::LBracket:
    case Kind::Star:
    case Kind::Question:
      return true;
    default:
      return false;
  }
}

// `|` binds loosest of the type operators, so `A!B | C` is a union of `A!B` and `C`. A single
// member is returned as it is, without a union node around it.
ast::Type Parser::parseType() {
  ast::Type first = parseErrorUnionType();
  if (!at(Kind::Pipe)) return first;
  Chain over(*this);  // the union stands over its first member
  // When the chain refuses another link, the first member is returned and the `|` stays unread.
  if (!over.link()) return first;
  // The mark is taken before the first member is pushed, so that takeNodes includes that member in
  // the list.
  const std::size_t mark = nodeMark();
  pushNode(first.get());
  ast::Type lastMember = first;
  while (at(Kind::Pipe)) {
    advance();
    lastMember = parseErrorUnionType();
    pushNode(lastMember.get());
  }
  auto* u = node<ast::UnionType>(join(first->Span.Start, lastMember->Span.End));
  u->Members = takeNodes<ast::Type>(mark);
  return u;
}

// Covers `!T`, a bare `!`, `E!T` and `E!`. What is not written stays unset in the node: ErrorSet
// for the two prefix forms, Success for the two without a type.
ast::Type Parser::parseErrorUnionType() {
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadType>();
  if (at(Kind::Bang)) {
    const Token bang = advance();
    if (startsType(peekKind()) || at(Kind::Bang)) {
      // A second `!` recurses, so `!!T` nests to the right, an error union whose success type is
      // another one. The guard above bounds this recursion.
      ast::Type s = at(Kind::Bang) ? parseErrorUnionType() : parsePostfixType(parsePrefixType());
      auto* eu = node<ast::ErrorUnionType>(join(bang.Span.Start, s->Span.End));
      eu->Success = s;
      return eu;
    }
    return node<ast::ErrorUnionType>(bang.Span);
  }
  ast::Type t = parsePostfixType(parsePrefixType());
  Chain chain(*this);
  // Each turn wraps what has been read so far, so `A!B!C` nests to the left as `(A!B)!C`. The link
  // is taken only once a `!` has been seen.
  while (at(Kind::Bang) && chain.link()) {
    advance();
    if (startsType(peekKind())) {
      ast::Type s = parsePostfixType(parsePrefixType());
      auto* eu = node<ast::ErrorUnionType>(join(t->Span.Start, s->Span.End));
      eu->ErrorSet = t;
      eu->Success = s;
      t = eu;
    } else {
      auto* eu = node<ast::ErrorUnionType>(t->Span);
      eu->ErrorSet = t;
      t = eu;
    }
  }
  return t;
}

// Wraps base once for each suffix, from left to right: `a.b(c)` becomes a call whose callee is the
// field access `a.b`. Without a suffix base comes back unchanged.
ast::Type Parser::parsePostfixType(ast::Type base) {
  Chain chain(*this);
  for (;;) {
    // The chain is asked only when a suffix is really there. If it refuses, the type built so far
    // is returned and the suffix stays unread.
    if ((at(Kind::LParen) || at(Kind::Dot)) && !chain.link()) return base;
    if (at(Kind::LParen)) {
      advance();
      const std::size_t mark = nodeMark();
      while (!at(Kind::RParen) && !at(Kind::Eof)) {
        // Arguments are parsed as expressions and not as types, so a call such as `Vec(T, 4)` can
        // mix types and values.
        ast::Expr arg = parseExpr();
        pushNode(arg.get());
        if (!at(Kind::Comma)) break;
        advance();
      }
      const Token close = expect(Kind::RParen);
      auto* c = node<ast::CallExpr>(join(base->Span.Start, close.Span.End));
      c->Callee = base;
      c->Args = takeNodes<ast::Expr>(mark);
      base = c;
    } else if (at(Kind::Dot)) {
      advance();
      const Token name = expect(Kind::Ident);
      auto* f = node<ast::FieldExpr>(join(base->Span.Start, name.Span.End));
      f->Subject = base;
      f->Name = name.Lexeme;
      f->NameSpan = name.Span;
      base = f;
    } else {
      return base;
    }
  }
}

// Reads one type without its suffixes; callers wrap the result in parsePostfixType where `.` and
// `(` may follow. Literals are accepted too, which lets a union list values such as `1 | 2`.
ast::Type Parser::parsePrefixType() {
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadType>();
  // Several cases still read t after advance(), so they depend on the peeked token staying in
  // place when the parser moves on.
  const Token& t = peek();
  switch (t.Kind) {
    case Kind::Ident:
    case Kind::Type:
    // The keywords `type` and `error` become ordinary identifier nodes that carry the keyword's
    // text as their name.
    case Kind::Error: {
      advance();
      auto* id = node<ast::Ident>(t.Span);
      id->Name = t.Lexeme;
      return id;
    }
    // A number alone is a literal type, and with dots it is a range whose upper bound must also be
    // an integer literal. `0..9` leaves Inclusive false, while `0...9` sets it.
    case Kind::Int: {
      advance();
      auto* lo = node<ast::IntLit>(t.Span);
      lo->Value = t.Lexeme;
      if (!at(Kind::DotDot) && !at(Kind::DotDotDot)) return lo;
      const Token op = advance();
      const Token hiTok = expect(Kind::Int);
      auto* hi = node<ast::IntLit>(hiTok.Span);
      hi->Value = hiTok.Lexeme;
      auto* r = node<ast::RangeExpr>(join(t.Span.Start, hiTok.Span.End));
      r->LHS = lo;
      r->RHS = hi;
      r->Inclusive = op.Kind == Kind::DotDotDot;
      return r;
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
    case Kind::True:
    case Kind::False: {
      advance();
      auto* b = node<ast::BoolLit>(t.Span);
      b->Value = t.Kind == Kind::True;
      return b;
    }
    case Kind::Fn:
      return parseFnType();
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
      return parseTypeBodyExpr();
    case Kind::Known:
    case Kind::Typeof: {
      const Token k = advance();
      // The operand is an atom with its suffixes, so `typeof a.b` takes in the whole `a.b`, while
      // a binary operator after it is not part of the operand.
      ast::Expr operand = parsePostfix(parseAtom());
      const Span s = join(k.Span.Start, operand->Span.End);
      if (k.Kind == Kind::Known) {
        auto* n = node<ast::KnownExpr>(s);
        n->Operand = operand;
        return n;
      }
      auto* n = node<ast::TypeOfExpr>(s);
      n->Operand = operand;
      return n;
    }
    case Kind::CStruct:
    case Kind::CEnum:
    case Kind::CUnion: {
      const Token k = advance();
      // Without a parenthesis the keyword was probably meant as a declaration. The diagnostic
      // names the form allowed here, and only the keyword is consumed.
      if (!at(Kind::LParen)) {
        std::string m = "`";
        m.append(k.Lexeme).append("` is a declaration keyword; in type position write `");
        m.append(k.Lexeme).append("(T)` to derive a C twin");
        diag(k.Span, std::move(m));
        return node<ast::BadType>(k.Span);
      }
      advance();
      ast::Type operand = parseType();
      const Token close = expect(Kind::RParen);
      auto* c = node<ast::CTwinType>(join(k.Span.Start, close.Span.End));
      c->Which = k.Kind;
      c->Operand = operand;
      return c;
    }
    case Kind::LParen:
      return parseTupleOrParenType();
    case Kind::LBracket:
      return parseBracketTypeWithOpts(true);
    case Kind::Star:
      return parsePointerType();
    case Kind::Question: {
      const Token q = advance();
      // The operand excludes `!` and `|`, so `?A!B` is an error union whose error set is `?A`; an
      // optional error union needs parentheses.
      ast::Type el = parsePostfixType(parsePrefixType());
      auto* o = node<ast::OptionalType>(join(q.Span.Start, el->Span.End));
      o->Element = el;
      return o;
    }
    default:
      return unexpected<ast::BadType>("type", t);
  }
}

// One qualifier covers every consecutive `*`: `**con T` is read-only at both levels.
ast::Type Parser::parsePointerType() {
  const Token first = advance();
  Token lastStar = first;
  int levels = 1;
  Chain chain(*this);
  while (at(Kind::Star)) {
    // Each star after the first counts against the nesting limit, since each adds a level to the
    // tree. On refusal the bad node covers only the stars read so far.
    if (!chain.nest()) return node<ast::BadType>(join(first.Span.Start, lastStar.Span.End));
    lastStar = advance();
    ++levels;
  }
  // `c_ptr` stands where the qualifier would, so this form takes neither `con` nor `mut`.
  if (at(Kind::CPtr)) {
    advance();
    ast::Type el = parsePostfixType(parsePrefixType());
    const Span s = join(first.Span.Start, el->Span.End);
    for (int i = 0; i < levels; ++i) {
      auto* p = node<ast::CPointerType>(s);
      p->Element = el;
      el = p;
    }
    return el;
  }
  const bool isConst = parseMutability(join(first.Span.Start, lastStar.Span.End),
                                       "pointer type needs a mutability qualifier: write `*mut T` "
                                       "(writable) or `*con T` (read-only)");
  ast::Type el = parsePostfixType(parsePrefixType());
  const Span s = join(first.Span.Start, el->Span.End);
  // Builds from the inside out: with two stars the first turn wraps T and the second wraps that
  // pointer. All levels share one span and one constness.
  for (int i = 0; i < levels; ++i) {
    auto* p = node<ast::PointerType>(s);
    p->Element = el;
    p->Const = isConst;
    el = p;
  }
  return el;
}

// The members are full types, so parentheses let a union stand where an operand would otherwise
// stop at the `|`, as in `?(A | B)`.
ast::Type Parser::parseTupleOrParenType() {
  return parseParenOrTuple<ast::TupleType>(&Parser::parseType);
}

// Tells apart `[*con]T`, `[N]T`, `[_]T` and a computed name `[expr]`. With allowPostfix false, no
// `(` or `.` is taken here after the element's prefix form.
ast::Type Parser::parseBracketTypeWithOpts(bool allowPostfix) {
  auto element = [&]() -> ast::Type {
    ast::Type t = parsePrefixType();
    return allowPostfix ? parsePostfixType(t) : t;
  };
  const Token lb = expect(Kind::LBracket);
  if (at(Kind::Star)) {
    const Token star = advance();
    const bool isConst = parseMutability(join(lb.Span.Start, star.Span.End),
                                         "array pointer type needs a mutability qualifier: write "
                                         "`[*mut]T` (writable) or `[*con]T` (read-only)");
    expect(Kind::RBracket);
    ast::Type el = element();
    auto* p = node<ast::ArrayPointerType>(join(lb.Span.Start, el->Span.End));
    p->Element = el;
    p->Const = isConst;
    return p;
  }
  // Stays null for `[_]T`, and that null is how the array node records a length left open.
  ast::Expr length;
  if (at(Kind::Ident) && peek().Lexeme == "_") {
    advance();
  } else {
    length = parseExpr();
  }
  const Token rb = expect(Kind::RBracket);
  // Without a type after the bracket, `[expr]` is a computed name and not an array. `[_]` has no
  // expression to serve as a name, so it goes on to require an element type.
  if (length && !startsType(peekKind())) {
    auto* c = node<ast::ComputedName>(join(lb.Span.Start, rb.Span.End));
    c->Operand = length;
    return c;
  }
  ast::Type el = element();
  auto* arr = node<ast::ArrayType>(join(lb.Span.Start, el->Span.End));
  arr->Length = length;
  arr->Element = el;
  return arr;
}

// Returns true for `con`. With no qualifier it reports the given message, consumes nothing and
// answers writable, so the caller can carry on with the element type.
bool Parser::parseMutability(Span where, std::string_view missing) {
  if (at(Kind::Con)) {
    advance();
    return true;
  }
  if (at(Kind::Mut)) {
    advance();
  } else {
    diag(where, std::string(missing));
  }
  return false;
}

}  // namespace osk::parser
