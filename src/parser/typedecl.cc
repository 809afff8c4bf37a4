// Named struct, enum, error and interface declarations and the bodies they share with the
// anonymous forms.
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// The body has to be parsed before this call, because the declaration's span ends where the body's
// span ends. The start is whatever the caller chose, so an exported type's span also covers its
// export keyword.
ast::ValueDecl* typeDecl(ast::ValueDecl* d, bool exported, std::int64_t start, const DeclName& dn,
                         ast::Expr body) {
  d->Exported = exported;
  d->Kind = ast::DeclType;
  d->Name = dn.Name;
  d->NameSpan = dn.NameSpan;
  d->NameExpr = dn.NameExpr;
  d->Value = body;
  d->Span = {start, body->Span.End};
  return d;
}

}  // namespace

ast::ValueDecl* Parser::parseStructDecl(bool exported, std::int64_t exportStart) {
  Level level(*this);  // the type's body under the declaration
  const Token kw = expect(Kind::Struct);
  const DeclName dn = parseDeclName();
  // Type parameters are reported and then parsed and thrown away, so that parsing goes on at the
  // struct body instead of stumbling over the parenthesis. For a struct named Box the message
  // suggests `fn Box(known T: type) { return struct {...} }`.
  if (at(Kind::LParen)) {
    std::string m = "structs cannot take type parameters; use `fn ";
    m.append(dn.Name).append("(known T: type) { return struct {...} }` instead");
    diag(peek().Span, std::move(m));
    parseParamList();
  }
  ast::StructExpr* body = parseStructExprBody(kw.Span.Start);
  // exportStart is read only when exported is true; otherwise the span begins at the keyword just
  // consumed.
  return typeDecl(node<ast::ValueDecl>({}), exported, exported ? exportStart : kw.Span.Start, dn,
                  body);
}

ast::ValueDecl* Parser::parseEnumDecl(bool exported, std::int64_t exportStart) {
  Level level(*this);  // the type's body under the declaration
  const Token kw = expect(Kind::Enum);
  const DeclName dn = parseDeclName();
  ast::EnumExpr* body = parseEnumExprBody(kw.Span.Start);
  return typeDecl(node<ast::ValueDecl>({}), exported, exported ? exportStart : kw.Span.Start, dn,
                  body);
}

ast::ValueDecl* Parser::parseErrorDecl(bool exported, std::int64_t exportStart) {
  Level level(*this);  // the type's body under the declaration
  const Token kw = expect(Kind::Error);
  const DeclName dn = parseDeclName();
  // The name and its span go along because the short form without braces has no member name of its
  // own and reuses the declared one.
  ast::ErrorExpr* body = parseErrorExprBody(kw.Span.Start, dn.Name, dn.NameSpan);
  return typeDecl(node<ast::ValueDecl>({}), exported, exported ? exportStart : kw.Span.Start, dn,
                  body);
}

ast::ValueDecl* Parser::parseInterfaceDecl(bool exported, std::int64_t exportStart) {
  Level level(*this);  // the type's body under the declaration
  const Token kw = expect(Kind::Interface);
  const DeclName dn = parseDeclName();
  ast::InterfaceExpr* body = parseInterfaceExprBody(kw.Span.Start);
  return typeDecl(node<ast::ValueDecl>({}), exported, exported ? exportStart : kw.Span.Start, dn,
                  body);
}

// Expects the `struct` keyword to be consumed already; start is that keyword's offset, so the
// node's span includes it. commaList hands back the closing token, whose end completes the span.
// The enum and interface bodies follow the same pattern.
ast::StructExpr* Parser::parseStructExprBody(std::int64_t start) {
  static constexpr ListSpec kSpec{"struct fields", "struct", "\",\"", true};
  Token closing;
  ast::List<ast::Field> fields = commaList<ast::Field>(
      kSpec, [&] { return parseField(); }, closing);
  auto* s = node<ast::StructExpr>(join(start, closing.Span.End));
  s->Fields = fields;
  return s;
}

// Reads `pub name: T = value`, where `pub` and the default are optional. The result is a plain
// value that commaList gathers, not a node of its own.
ast::Field Parser::parseField() {
  Level level(*this);
  ast::Field f;
  const std::int64_t start = peek().Span.Start;
  if (at(Kind::Pub)) {
    advance();
    f.Public = true;
  }
  const DeclName dn = parseDeclName();
  f.Name = dn.Name;
  f.NameSpan = dn.NameSpan;
  f.NameExpr = dn.NameExpr;
  expect(Kind::Colon);
  f.Type = parseType();
  // The field ends with its type unless a default follows, in which case the end moves to the end
  // of the default expression.
  std::int64_t end = f.Type->Span.End;
  if (at(Kind::Assign)) {
    advance();
    f.Default = parseExpr();
    end = f.Default->Span.End;
  }
  f.Span = join(start, end);
  return f;
}

ast::EnumExpr* Parser::parseEnumExprBody(std::int64_t start) {
  static constexpr ListSpec kSpec{"enum variants", "enum", "\",\"", true};
  Token closing;
  ast::List<ast::Variant> vs = commaList<ast::Variant>(
      kSpec, [&] { return parseVariant(); }, closing);
  auto* e = node<ast::EnumExpr>(join(start, closing.Span.End));
  e->Variants = vs;
  return e;
}

// Serves both enum variants and the members of a braced error declaration, so a change to this
// syntax affects both.
ast::Variant Parser::parseVariant() {
  Level level(*this);
  ast::Variant v;
  const DeclName dn = parseDeclName();
  v.Name = dn.Name;
  v.NameSpan = dn.NameSpan;
  v.NameExpr = dn.NameExpr;
  // The name alone is the span of a variant without payload; for `A(T)` the end is moved to the
  // closing parenthesis below.
  v.Span = dn.NameSpan;
  if (at(Kind::LParen)) {
    advance();
    // Payload types are collected on the shared node stack. The mark records its height first, so
    // that takeNodes removes only what this variant pushed and leaves the entries of an enclosing
    // list alone.
    const std::size_t mark = nodeMark();
    // Testing for `)` at the top of each turn admits both `A()` and a trailing comma as in
    // `A(T,)`. The Eof test ends the loop on an unclosed list, and expect then deals with the
    // absent parenthesis.
    while (!at(Kind::RParen) && !at(Kind::Eof)) {
      ast::Type t = parseType();
      pushNode(t.get());
      if (!at(Kind::Comma)) break;
      advance();
    }
    v.Span.End = expect(Kind::RParen).Span.End;
    v.Payload = takeNodes<ast::Type>(mark);
  }
  return v;
}

// Handles two forms: a braced list of members, each followed by its message expression, and a lone
// message. Both end up as Members and Messages of equal length, where entry i of one belongs to
// entry i of the other.
ast::ErrorExpr* Parser::parseErrorExprBody(std::int64_t start, std::string_view name,
                                           Span nameSpan) {
  auto* e = node<ast::ErrorExpr>({});
  if (at(Kind::LBrace)) {
    expect(Kind::LBrace);
    // Members and messages grow on two different stacks, so each needs its own mark. One push to
    // each per turn keeps the two lists in step.
    const std::size_t memberMark = stack<ast::Variant>().size();
    const std::size_t msgMark = nodeMark();
    while (!at(Kind::RBrace) && !at(Kind::Eof)) {
      ast::Variant m = parseVariant();
      stack<ast::Variant>().push_back(m);
      ast::Expr msg = parseExpr();
      pushNode(msg.get());
      // The comma is optional here, since the message expression already ends the member.
      if (at(Kind::Comma)) advance();
    }
    const Token rb = expect(Kind::RBrace);
    e->Members = take<ast::Variant>(memberMark);
    e->Messages = takeNodes<ast::Expr>(msgMark);
    e->Span = join(start, rb.Span.End);
    return e;
  }
  ast::Expr msg = parseExpr();
  // The short form is turned into a list of one: the declaration's own name becomes the member, so
  // later code can walk Members without a special case.
  ast::Variant member;
  member.Name = name;
  member.Span = nameSpan;
  member.NameSpan = nameSpan;
  e->Members = makeList<ast::Variant>(std::span<const ast::Variant>(&member, 1));
  e->Messages = makeList<ast::Expr>(std::span<const ast::Expr>(&msg, 1));
  // Tells this form apart from a braced declaration that happens to have one member.
  e->Single = true;
  e->Span = join(start, msg->Span.End);
  return e;
}

ast::InterfaceExpr* Parser::parseInterfaceExprBody(std::int64_t start) {
  static constexpr ListSpec kSpec{"interface methods", "interface", "','", false};
  Token closing;
  ast::List<ast::InterfaceMethod> ms = commaList<ast::InterfaceMethod>(
      kSpec, [&] { return parseInterfaceMethod(); }, closing);
  auto* i = node<ast::InterfaceExpr>(join(start, closing.Span.End));
  i->Methods = ms;
  return i;
}

// The name must be a plain identifier, unlike fields and variants, which go through parseDeclName.
ast::InterfaceMethod Parser::parseInterfaceMethod() {
  Level level(*this);
  ast::InterfaceMethod m;
  const Token fn = expect(Kind::Fn);
  const Token id = expect(Kind::Ident);
  m.Name = id.Lexeme;
  m.NameSpan = id.Span;
  Token closing;
  m.Params = parseParamList(closing);
  std::int64_t end = closing.Span.End;
  // A method without a return type is recognised by what follows it: a comma or the closing brace.
  // Anything else is read as a type, so in `fn a() fn b()` the second `fn` would start the return
  // type of `a`.
  if (!at(Kind::Comma) && !at(Kind::RBrace)) {
    m.Return = parseType();
    end = m.Return->Span.End;
  }
  m.Span = join(fn.Span.Start, end);
  return m;
}

// Call this only with `struct`, `enum` or `interface` as the next token: the token is consumed
// unchecked, and whatever is not one of the first two is handled as an interface.
ast::Type Parser::parseTypeBodyExpr() {
  const Token k = advance();
  switch (k.Kind) {
    case Kind::Struct:
      return parseStructExprBody(k.Span.Start);
    case Kind::Enum:
      return parseEnumExprBody(k.Span.Start);
    default:
      return parseInterfaceExprBody(k.Span.Start);
  }
}

}  // namespace osk::parser
