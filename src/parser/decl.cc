// Top-level declarations: dispatch, decorators, export, imports, compile-time if/for, type
// aliases and the C declarations.
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// Builds one declaration node at a time by recursive descent. parseDecl picks a parser by the
// token under the cursor, and the blocks of compile-time `if` and `for` come back to it through
// parseDeclBlock. Decorators, block members, export names and import bindings are gathered on
// stacks the parser shares: a list notes a mark, pushes its items and takes what lies above the
// mark, so an inner list must be taken before the outer one pushes again. Bad input is reported
// and parsing goes on with a BadDecl or a partly filled node.
constexpr std::string_view kDecoratorTarget =
    "a decorator must be followed by a `fn`, `type`, `struct`, `enum`, `con`, or `mut` declaration";

}  // namespace

ast::Decl Parser::parseDecl() {
  // Decorated declarations and nested blocks recurse through here, so the nesting limit is checked
  // before any token is read.
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadDecl>();
  if (at(Kind::ColonLt)) {
    ast::List<ast::CallExpr*> decs = parseDecorators();
    // parseDecorators has consumed the whole run of `:<`, so this call goes on to the `export`
    // test and the switch and does not come back to this branch.
    ast::Decl d = parseDecl();
    attachDecorators(decs, d.get());
    return d;
  }
  bool exported = false;
  // Holds a real offset only while exported is true; the parsers that receive both start their
  // span here instead of at their keyword.
  std::int64_t exportStart = 0;
  if (at(Kind::Export)) {
    exported = true;
    exportStart = advance().Span.Start;
    // Must come before the switch, where a `{` would be an unexpected token.
    if (at(Kind::LBrace)) return parseExportListDecl(exportStart);
  }
  // Must run while the keyword is still under the cursor, since the span ends where it starts:
  // `export if` at offset 0 is marked 0 to 7. It only reports; the declaration is then parsed as
  // if `export` were absent.
  auto cannotPrefix = [&](std::string_view what) {
    if (!exported) return;
    std::string m = "`export` cannot prefix `";
    m.append(what).append("`");
    diag(join(exportStart, peek().Span.Start), std::move(m));
  };
  switch (peekKind()) {
    case Kind::Eof:
      // The empty Decl means there was nothing to parse; parseDeclBlock tests for it before
      // pushing.
      return {};
    case Kind::Ident: {
      // Kept because parseExpr moves the cursor. `setup()` becomes a CallDecl, while `a + b` is
      // parsed whole but reported at `a` alone.
      const Token first = peek();
      ast::Expr e = parseExpr();
      if (auto* call = ast::As<ast::CallExpr>(e)) {
        auto* d = node<ast::CallDecl>(call->Span);
        d->Call = call;
        return d;
      }
      diag(first.Span, "expected declaration at top level");
      return node<ast::BadDecl>(first.Span);
    }
    case Kind::Con:
    case Kind::Mut:
      return parseVarDecl(exported, exportStart);
    case Kind::Fn:
      return parseFnDecl(exported, exportStart);
    case Kind::If:
      cannotPrefix("if");
      return parseIfDecl();
    case Kind::For:
      cannotPrefix("for");
      return parseForDecl();
    case Kind::Struct:
      return parseStructDecl(exported, exportStart);
    case Kind::Enum:
      return parseEnumDecl(exported, exportStart);
    case Kind::Interface:
      return parseInterfaceDecl(exported, exportStart);
    case Kind::Type:
      return parseTypeAliasDecl(exported, exportStart);
    case Kind::Import:
      cannotPrefix("import");
      return parseImportDecl();
    case Kind::Error:
      return parseErrorDecl(exported, exportStart);
    case Kind::CFn:
      return parseCFnDecl();
    case Kind::CStruct:
      return parseCStructDecl();
    case Kind::CEnum:
      return parseCEnumDecl();
    case Kind::CUnion:
      return parseCUnionDecl();
    case Kind::CInclude:
      return parseCIncludeDecl();
    default: {
      // The token is consumed even though it fits nothing, or parseDeclBlock would meet it again
      // without end.
      const Token t = advance();
      std::string m = "unexpected ";
      m.append(kindName(t.Kind)).append(" at top level");
      diag(t.Span, std::move(m));
      return node<ast::BadDecl>(t.Span);
    }
  }
}

ast::List<ast::CallExpr*> Parser::parseDecorators() {
  const std::size_t mark = nodeMark();
  while (at(Kind::ColonLt)) {
    const Token cl = advance();
    ast::Expr e = parseExpr();
    if (auto* call = ast::As<ast::CallExpr>(e)) {
      // Only a report: the call is still pushed below and reaches its declaration.
      if (!newlineAhead() && !at(Kind::Eof)) {
        diag(call->Span, "a decorator is its own statement; end it with a newline or `;`");
      }
      pushNode(call);
    } else {
      // An expression that is no call is left out of the list, and the loop goes on to the next
      // `:<`.
      diag(join(cl.Span.Start, e->Span.End),
           "`:<` must be followed by a decorator call, e.g. `:<markInline()`");
    }
  }
  return takeNodes<ast::CallExpr*>(mark);
}

// Adds decs to the node's own list when it is an FnDecl or a ValueDecl, the latter covering type
// aliases. For other nodes the decorators are dropped with one report, placed on the last of them.
void Parser::attachDecorators(ast::List<ast::CallExpr*> decs, ast::Node* d) {
  if (decs.empty()) return;
  ast::DecoratorList* target = nullptr;
  if (auto* fd = ast::As<ast::FnDecl>(d)) target = &fd->Decorators;
  if (auto* vd = ast::As<ast::ValueDecl>(d)) target = &vd->Decorators;
  if (target == nullptr) {
    diag(decs[decs.size() - 1]->Span, std::string(kDecoratorTarget));
    return;
  }
  if (target->empty()) {
    *target = decs;
    return;
  }
  // Decorators already on the node stay in front: [a] joined with [b, c] gives [a, b, c].
  std::vector<ast::CallExpr*> all(target->begin(), target->end());
  all.insert(all.end(), decs.begin(), decs.end());
  *target = makeList<ast::CallExpr*>(all);
}

// `else if` chains are built in a loop; every link ends where the last one does.
ast::Decl Parser::parseIfDecl() {
  ast::IfDecl* head = nullptr;
  ast::IfDecl* prev = nullptr;
  std::int64_t end = 0;
  // The loop does not recurse, yet each `else if` puts its node one level deeper in the tree, so
  // the chain has to count those levels itself.
  Chain chain(*this);
  for (;;) {
    const Token kw = expect(Kind::If);
    auto* d = node<ast::IfDecl>({kw.Span.Start, kw.Span.End});
    // An `else if` is stored as an else list holding one IfDecl, the same shape as `else { if ...
    // }`.
    if (prev != nullptr) {
      ast::Decl one = d;
      prev->Else = makeList<ast::Decl>(std::span<const ast::Decl>(&one, 1));
    }
    if (head == nullptr) head = d;
    // parseCondExpr turns struct literals off, so the `{` in `if debug {` opens the block.
    d->Cond = parseCondExpr();
    d->Then = parseDeclBlock();
    // The block's `}` is already consumed, so for an empty block the end is the start of the token
    // after it; otherwise it is the end of the last declaration inside.
    end = d->Then.empty() ? peek().Span.Start : std::int64_t{d->Then[d->Then.size() - 1]->Span.End};
    if (at(Kind::Else)) {
      advance();
      if (at(Kind::If)) {
        if (!chain.nest()) break;  // the rest of the chain was skipped
        prev = d;
        continue;
      }
      d->Else = parseDeclBlock();
      // An empty else block leaves the end that the then block set.
      if (!d->Else.empty()) end = d->Else[d->Else.size() - 1]->Span.End;
    }
    break;
  }
  for (ast::IfDecl* d = head; d != nullptr;) {
    d->Span.End = end;
    // This also steps into a plain else block whose only member is an `if`. That does no harm: end
    // was taken from that very member, whose links already share it, so the same value is written
    // again.
    d = d->Else.size() == 1 ? ast::As<ast::IfDecl>(d->Else[0]) : nullptr;
  }
  return head;
}

ast::Decl Parser::parseForDecl() {
  const Token kw = expect(Kind::For);
  auto* d = node<ast::ForDecl>({});
  const Token id = expect(Kind::Ident);
  d->VarName = id.Lexeme;
  d->VarSpan = id.Span;
  expect(Kind::In);
  // As for an `if` condition, the `{` after the iterated expression has to open the body.
  d->Iter = parseCondExpr();
  d->Body = parseDeclBlock();
  const std::int64_t end =
      d->Body.empty() ? peek().Span.Start : std::int64_t{d->Body[d->Body.size() - 1]->Span.End};
  d->Span = join(kw.Span.Start, end);
  return d;
}

ast::List<ast::Decl> Parser::parseDeclBlock() {
  expect(Kind::LBrace);
  const std::size_t mark = nodeMark();
  // Stopping at end of input as well keeps an unclosed block from looping, since parseDecl
  // consumes nothing there.
  while (!at(Kind::RBrace) && !at(Kind::Eof)) {
    ast::Decl d = parseDecl();
    if (d) pushNode(d.get());
  }
  expect(Kind::RBrace);
  return takeNodes<ast::Decl>(mark);
}

ast::ValueDecl* Parser::parseTypeAliasDecl(bool exported, std::int64_t exportStart) {
  const Token kw = expect(Kind::Type);
  const Token id = expect(Kind::Ident);
  expect(Kind::Assign);
  ast::Type t = parseType();
  // Made after the type is parsed, because the span needs its end; `export type A = B` runs from
  // `export` to `B`.
  auto* d = node<ast::ValueDecl>(join(exported ? exportStart : kw.Span.Start, t->Span.End));
  d->Exported = exported;
  // Aliases share ValueDecl with other declarations; this kind marks Value as holding a type.
  d->Kind = ast::DeclType;
  d->Name = id.Lexeme;
  d->NameSpan = id.Span;
  d->Value = t;
  return d;
}

// Called with `export` consumed and the `{` under the cursor.
ast::Decl Parser::parseExportListDecl(std::int64_t exportStart) {
  expect(Kind::LBrace);
  auto& names = stack<ast::ExportName>();
  const std::size_t mark = names.size();
  while (!at(Kind::RBrace) && !at(Kind::Eof)) {
    if (at(Kind::Ident)) {
      const Token t = advance();
      stack<ast::ExportName>().push_back({t.Span, ast::Str(t.Lexeme)});
      // After a comma the loop tests for `}` again, so `{a, b,}` is accepted. In `{a b}` the loop
      // stops at `b` and the missing brace is met below.
      if (!at(Kind::Comma)) break;
      advance();
    } else {
      // Consuming the wrong token guarantees progress. `{1, a}` passes here twice, for `1` and for
      // the comma, and then still records `a`.
      const Token t = advance();
      reportExpected("identifier in export list", t);
    }
  }
  const Token rb = expect(Kind::RBrace);
  auto* d = node<ast::ExportListDecl>(join(exportStart, rb.Span.End));
  d->Names = take<ast::ExportName>(mark);
  return d;
}

ast::Decl Parser::parseImportDecl() {
  const Token kw = expect(Kind::Import);
  auto* d = node<ast::ImportDecl>({});
  // The form without braces, `import "path"`, returns with no bindings.
  if (at(Kind::String)) {
    const Token s = advance();
    d->Path = unquoteStringIn(s.Lexeme);
    d->PathSpan = s.Span;
    d->Span = join(kw.Span.Start, s.Span.End);
    return d;
  }
  expect(Kind::LBrace);
  const std::size_t mark = stack<ast::ImportBinding>().size();
  while (!at(Kind::RBrace) && !at(Kind::Eof)) {
    if (!at(Kind::Ident)) {
      const Token t = advance();
      reportExpected("identifier in import bindings", t);
      continue;
    }
    const Token n = advance();
    // Local stays empty unless a name follows a `:`. For `a: b` Name is `a`, Local is `b` and the
    // span covers both.
    ast::ImportBinding b{n.Span, ast::Str(n.Lexeme), {}};
    if (at(Kind::Colon)) {
      advance();
      if (at(Kind::Ident)) {
        const Token l = advance();
        b.Local = l.Lexeme;
        b.Span.End = l.Span.End;
      } else {
        // The token is left in place, as it may be the comma or brace the list needs: `{a:, b}`
        // reports at the comma, keeps `a` and goes on to `b`.
        reportExpected("local name after ':' in import binding", peek());
      }
    }
    // Pushed before the dot is checked, so a dotted binding is still recorded under its first
    // name.
    stack<ast::ImportBinding>().push_back(b);
    if (at(Kind::Dot)) {
      std::string m = "import binding cannot be dotted; import ";
      m.append(n.Lexeme).append(" and use ").append(n.Lexeme).append(".member");
      diag(peek().Span, std::move(m));
      advance();
      // Skips one member name so that the list can resume: in `{a.b, c}` the `.b` is passed over
      // and `c` is read as usual.
      if (at(Kind::Ident)) advance();
    }
    if (!at(Kind::Comma)) break;
    advance();
  }
  d->Bindings = take<ast::ImportBinding>(mark);
  expect(Kind::RBrace);
  expect(Kind::From);
  const Token path = expect(Kind::String);
  d->Path = unquoteStringIn(path.Lexeme);
  d->PathSpan = path.Span;
  d->Span = join(kw.Span.Start, path.Span.End);
  return d;
}

ast::Decl Parser::parseCIncludeDecl() {
  const Token kw = expect(Kind::CInclude);
  auto* d = node<ast::CIncludeDecl>(kw.Span);
  if (at(Kind::String)) {
    const Token s = advance();
    d->Header = unquoteStringIn(s.Lexeme);
    d->Span.End = s.Span.End;
    return d;
  }
  // Nothing is consumed here, so the token can begin the next declaration; the span stays that of
  // the keyword.
  reportExpected("string literal after `c_include`", peek());
  return d;
}

ast::Decl Parser::parseCStructDecl() {
  static constexpr ListSpec kSpec{"c_struct fields", "c_struct", "\",\"", true};
  const Token kw = expect(Kind::CStruct);
  const Token id = expect(Kind::Ident);
  auto* d = node<ast::CStructDecl>(join(kw.Span.Start, id.Span.End));
  d->Name = id.Lexeme;
  d->NameSpan = id.Span;
  // Without a field list the struct is opaque and its span ends at the name. The brace is only
  // tested here and left for commaList.
  if (!at(Kind::LBrace)) {
    d->Opaque = true;
    return d;
  }
  Token closing;
  d->Fields = commaList<ast::Field>(
      kSpec, [&] { return parseField(); }, closing);
  d->Span.End = closing.Span.End;
  return d;
}

ast::Decl Parser::parseCEnumDecl() {
  static constexpr ListSpec kSpec{"c_enum enumerators", "c_enum", "\",\"", true};
  const Token kw = expect(Kind::CEnum);
  const Token id = expect(Kind::Ident);
  auto* d = node<ast::CEnumDecl>({});
  d->Name = id.Lexeme;
  d->NameSpan = id.Span;
  Token closing;
  d->Variants = commaList<ast::CEnumVariant>(
      kSpec,
      [&] {
        Level level(*this);
        ast::CEnumVariant v;
        const Token n = expect(Kind::Ident);
        v.Name = n.Lexeme;
        v.NameSpan = n.Span;
        v.Span = n.Span;
        if (at(Kind::Assign)) {
          advance();
          // A unary expression and not a full one: `A = -1` is taken whole, but in `A = 1 + 2` the
          // value stops at `1` and the `+` is left to the list.
          v.Value = parseUnary();
          v.Span.End = v.Value->Span.End;
        }
        return v;
      },
      closing);
  d->Span = join(kw.Span.Start, closing.Span.End);
  return d;
}

// Unlike parseCStructDecl it has no opaque form: the field list is read in every case.
ast::Decl Parser::parseCUnionDecl() {
  static constexpr ListSpec kSpec{"c_union fields", "c_union", "\",\"", true};
  const Token kw = expect(Kind::CUnion);
  const Token id = expect(Kind::Ident);
  auto* d = node<ast::CUnionDecl>({});
  d->Name = id.Lexeme;
  d->NameSpan = id.Span;
  Token closing;
  d->Fields = commaList<ast::Field>(
      kSpec, [&] { return parseField(); }, closing);
  d->Span = join(kw.Span.Start, closing.Span.End);
  return d;
}

// Tells parseCFnDecl that no return type follows the parameters. The line break matters: `struct`
// on the same line is handed to parseType, while on a new line it starts the next declaration. A
// name on a new line is not in the list, so it is still read as the return type.
bool Parser::atTopLevelEnd() const {
  // A `}` closes the compile-time block around the declaration, on its line or the next: no
  // type begins with it.
  if (at(Kind::Eof) || at(Kind::RBrace)) return true;
  if (!newlineAhead()) return false;
  switch (peekKind()) {
    case Kind::Con:
    case Kind::Mut:
    case Kind::Fn:
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
    case Kind::Type:
    case Kind::Import:
    case Kind::Export:
    case Kind::CFn:
    case Kind::CStruct:
    case Kind::CEnum:
    case Kind::CUnion:
    case Kind::CInclude:
    // These begin no type: a decorated declaration and the compile-time `if` and `for`.
    case Kind::ColonLt:
    case Kind::If:
    case Kind::For:
      return true;
    default:
      return false;
  }
}

ast::Decl Parser::parseCFnDecl() {
  const Token kw = expect(Kind::CFn);
  const Token id = expect(Kind::Ident);
  auto* d = node<ast::CFnDecl>({});
  d->Name = id.Lexeme;
  d->NameSpan = id.Span;
  d->Params = parseParamList();
  std::int64_t end = id.Span.End;
  // A `{` here is the body of a function without a return type, so it must not reach parseType.
  if (!at(Kind::LBrace) && !atTopLevelEnd()) {
    d->Return = parseType();
    end = d->Return->Span.End;
  }
  // Tested again on its own because a body may also follow a return type; the end then moves from
  // the type to the body.
  if (at(Kind::LBrace)) {
    d->Body = parseBlock();
    end = d->Body->Span.End;
  }
  d->Span = join(kw.Span.Start, end);
  return d;
}

}  // namespace osk::parser
