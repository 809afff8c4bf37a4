// Parser entry, token cursor, nesting guard, lookahead tables and doc-comment attachment.
#include <algorithm>

#include "base/utf8.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

bool isOpener(Kind k) { return k == Kind::LParen || k == Kind::LBracket || k == Kind::LBrace; }
bool isCloser(Kind k) { return k == Kind::RParen || k == Kind::RBracket || k == Kind::RBrace; }

// Tokens that end shapeofAhead's scan at depth 0 (besides EOF, line ends and ';').
bool endsShapeofScan(Kind k) {
  switch (k) {
    case Kind::Return: case Kind::If: case Kind::Else: case Kind::For: case Kind::Break:
    case Kind::Continue: case Kind::Switch: case Kind::Defer: case Kind::Catch:
    case Kind::Comma: case Kind::Assign: case Kind::Eq: case Kind::NotEq: case Kind::Pipe:
    case Kind::Amp: case Kind::Caret: case Kind::AmpAmp: case Kind::PipePipe: case Kind::Eof:
      return true;
    default:
      return false;
  }
}

// Unicode white space (the characters between a doc block and its declaration).
bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool onlySpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!isSpaceRune(c)) return false;
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(s, i);
    if (d.size == 1 && d.rune == utf8::kRuneError) return false;
    if (!isSpaceRune(d.rune)) return false;
    i += d.size;
  }
  return true;
}

}  // namespace

// The kinds' display names as syntax messages quote them ("expected RParen, got EOF").
std::string_view kindDisplayName(Kind k) {
  static constexpr std::string_view kNames[token::kNumKinds] = {
    "Illegal", "EOF", "Ident", "Int", "Float", "String", "Char", "Label", "TemplateFull",
    "TemplateHead", "TemplateMiddle", "TemplateTail", "Whitespace", "Newline", "LineComment",
    "BlockComment", "DocComment", "Con", "Mut", "Fn", "Return", "If", "Else", "For", "In", "Break",
    "Continue", "Switch", "Struct", "Enum", "Interface", "Type", "Import", "Export", "Pub", "From",
    "Defer", "Catch", "Try", "Recover", "Known", "True", "False", "CFn", "CStruct", "CEnum",
    "CUnion", "CInclude", "CPtr", "Panic", "Typeof", "Sizeof", "Alignof", "Shapeof", "Error",
    "LParen", "RParen", "LBrace", "RBrace", "LBracket", "RBracket", "Comma", "Dot", "Colon",
    "Semicolon", "Plus", "Minus", "Star", "Slash", "Percent", "Assign", "Eq", "NotEq", "Lt", "Gt",
    "LtEq", "GtEq", "Question", "Bang", "Pipe", "Amp", "Caret", "Shl", "Shr", "AmpAmp", "PipePipe",
    "FatArrow", "PlusAssign", "MinusAssign", "StarAssign", "SlashAssign", "PercentAssign",
    "AmpAssign", "PipeAssign", "CaretAssign", "ShlAssign", "ShrAssign", "DotDot", "DotDotDot",
    "ColonLt",
  };
  const auto i = static_cast<int>(k);
  return i >= 0 && i < token::kNumKinds ? kNames[i] : std::string_view("Unknown");
}

Parser::Parser(Arena& arena, std::string_view src, std::vector<Diagnostic>& diags)
    : a_(arena), src_(src), diags_(diags) {
  lexer::Result lx = lexer::Lex(src);
  toks_ = std::move(lx.Tokens);
  for (auto& d : lx.Diagnostics) diags_.push_back({d.Span, std::move(d.Message)});
  if (toks_.empty() || toks_.back().Kind != Kind::Eof) {
    const auto n = static_cast<std::int64_t>(src.size());
    toks_.push_back({Kind::Eof, {n, n}, {}});
  }
  sig_.reserve(toks_.size() / 2 + 1);
  nl_.reserve(toks_.size() / 2 + 1);
  std::uint8_t pending = 0;
  for (std::size_t i = 0; i < toks_.size(); ++i) {
    const Kind k = toks_[i].Kind;
    if (k == Kind::Newline || k == Kind::Semicolon) {
      pending = 1;
    } else if (!token::IsTrivia(k)) {
      sig_.push_back(static_cast<std::int32_t>(i));
      nl_.push_back(pending);
      pending = 0;
      if (k == Kind::Eof) break;
    }
  }
  last_ = static_cast<std::int32_t>(sig_.size()) - 1;
  buildBracketTables();
  buildShapeofTable();
}

Token Parser::expect(Kind k) {
  if (at(k)) return advance();
  const Token& t = peek();
  std::string m = "expected ";
  m.append(kindName(k)).append(", got ").append(kindName(t.Kind));
  diag(t.Span, std::move(m));
  return Token{Kind::Illegal, t.Span, {}};
}

void Parser::tooDeep() {
  diag(peek().Span, std::string(kTooDeep));
  int depth = 0;
  bool first = true;
  while (!at(Kind::Eof)) {
    if (!first && depth == 0 && newlineAhead()) break;
    const Kind k = peekKind();
    if (isCloser(k)) {
      if (depth == 0) {
        if (first) advance();
        break;
      }
      --depth;
    } else if (isOpener(k)) {
      ++depth;
    }
    advance();
    first = false;
  }
}

// ---- lookahead tables ----

void Parser::buildBracketTables() {
  const std::int32_t n = last_ + 1;
  braceMatch_.assign(static_cast<std::size_t>(n), -1);
  nextReturn_.assign(static_cast<std::size_t>(n), -1);
  std::vector<std::int32_t> open;
  // Depth after each token counting every bracket kind alike; a bracket's "return" is the first
  // later token after which the depth is back to what it was before the bracket.
  std::vector<std::int32_t> depthAfter(static_cast<std::size_t>(n));
  std::int32_t d = 0;
  for (std::int32_t j = 0; j < n; ++j) {
    const Kind k = kindAt(j);
    if (k == Kind::LBrace) {
      open.push_back(j);
    } else if (k == Kind::RBrace && !open.empty()) {
      braceMatch_[static_cast<std::size_t>(open.back())] = j;
      open.pop_back();
    }
    if (isOpener(k)) ++d;
    if (isCloser(k)) --d;
    depthAfter[static_cast<std::size_t>(j)] = d;
  }
  // lastSeen[v + n]: the smallest later index whose depth-after is v.
  std::vector<std::int32_t> lastSeen(static_cast<std::size_t>(2 * n + 3), -1);
  for (std::int32_t j = n - 1; j >= 0; --j) {
    const Kind k = kindAt(j);
    if (isOpener(k) || isCloser(k)) {
      const std::int32_t before = j > 0 ? depthAfter[static_cast<std::size_t>(j - 1)] : 0;
      nextReturn_[static_cast<std::size_t>(j)] = lastSeen[static_cast<std::size_t>(before + n + 1)];
    }
    lastSeen[static_cast<std::size_t>(depthAfter[static_cast<std::size_t>(j)] + n + 1)] = j;
  }
}

// shapeofAhead scans from a start at depth 0: brackets are stepped over whole (a group that never
// closes gives false), line ends and the listed tokens end the scan, `{` checks the token after
// its matching `}`. g[j] is the scan's answer on reaching j at depth 0 after the start.
void Parser::buildShapeofTable() {
  const std::int32_t n = last_ + 1;
  shapeof_.assign(static_cast<std::size_t>(n), 0);
  std::vector<std::uint8_t> g(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t j = n - 1; j >= 0; --j) {
    const Kind k = kindAt(j);
    std::uint8_t h = 0;
    if (k == Kind::Shapeof) {
      h = 1;
    } else if (endsShapeofScan(k) || k == Kind::RParen || k == Kind::RBracket ||
               k == Kind::RBrace) {
      h = 0;
    } else if (k == Kind::LBrace) {
      const std::int32_t m = braceMatch_[static_cast<std::size_t>(j)];
      h = m >= 0 && kindAt(m + 1) == Kind::Shapeof;
    } else if (k == Kind::LParen || k == Kind::LBracket) {
      const std::int32_t r = nextReturn_[static_cast<std::size_t>(j)];
      h = r >= 0 ? g[static_cast<std::size_t>(r + 1)] : 0;
    } else {
      h = g[static_cast<std::size_t>(j + 1)];
    }
    shapeof_[static_cast<std::size_t>(j)] = h;
    g[static_cast<std::size_t>(j)] = nl_[static_cast<std::size_t>(j)] ? 0 : h;
  }
}

// ifBindingAhead: `=` at depth 0 answers yes, a `{` at depth 0 asks whether `=` follows its
// matching `}`, EOF answers no; every other bracket is stepped over until the depth comes back.
void Parser::buildBindTable() {
  bindBuilt_ = true;
  const std::int32_t n = last_ + 1;
  bind_.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t j = n - 1; j >= 0; --j) {
    const Kind k = kindAt(j);
    std::uint8_t b = 0;
    if (k == Kind::Eof) {
      b = 0;
    } else if (k == Kind::Assign) {
      b = 1;
    } else if (k == Kind::LBrace) {
      const std::int32_t m = braceMatch_[static_cast<std::size_t>(j)];
      b = m >= 0 && kindAt(m + 1) == Kind::Assign;
    } else if (isOpener(k) || isCloser(k)) {
      const std::int32_t r = nextReturn_[static_cast<std::size_t>(j)];
      b = r >= 0 ? bind_[static_cast<std::size_t>(r + 1)] : 0;
    } else {
      b = bind_[static_cast<std::size_t>(j + 1)];
    }
    bind_[static_cast<std::size_t>(j)] = b;
  }
}

static bool typeTokenContinues(Kind k) {
  switch (k) {
    case Kind::Ident: case Kind::Fn: case Kind::Struct: case Kind::Enum: case Kind::Interface:
    case Kind::Type: case Kind::Known: case Kind::CPtr: case Kind::Typeof: case Kind::Dot:
    case Kind::Star: case Kind::Question: case Kind::Bang:
      return true;
    default:
      return false;
  }
}

// Matches counting parentheses only (call patterns) and parentheses with brackets (arrow
// lookahead), and emptyParenArrowAhead's answers.
void Parser::buildParenTables() {
  parenBuilt_ = true;
  const std::int32_t n = last_ + 1;
  parenMatch_.assign(static_cast<std::size_t>(n), -1);
  pbMatch_.assign(static_cast<std::size_t>(n), -1);
  std::vector<std::int32_t> parens, pb;
  for (std::int32_t j = 0; j < n; ++j) {
    switch (kindAt(j)) {
      case Kind::LParen:
        parens.push_back(j);
        pb.push_back(j);
        break;
      case Kind::LBracket:
        pb.push_back(j);
        break;
      case Kind::RParen:
        if (!parens.empty()) {
          parenMatch_[static_cast<std::size_t>(parens.back())] = j;
          parens.pop_back();
        }
        [[fallthrough]];
      case Kind::RBracket:
        if (!pb.empty()) {
          pbMatch_[static_cast<std::size_t>(pb.back())] = j;
          pb.pop_back();
        }
        break;
      default:
        break;
    }
  }
  arrow_.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t j = n - 1; j >= 0; --j) {
    const Kind k = kindAt(j);
    std::uint8_t a = 0;
    if (k == Kind::FatArrow) {
      a = 1;
    } else if (k == Kind::LParen || k == Kind::LBracket) {
      const std::int32_t m = pbMatch_[static_cast<std::size_t>(j)];
      a = m >= 0 ? arrow_[static_cast<std::size_t>(m + 1)] : 0;
    } else if (typeTokenContinues(k)) {
      a = arrow_[static_cast<std::size_t>(j + 1)];
    }
    arrow_[static_cast<std::size_t>(j)] = a;
  }
}

bool Parser::shapeofAhead() { return shapeof_[static_cast<std::size_t>(cur_)] != 0; }

bool Parser::ifBindingAhead() {
  if (!bindBuilt_) buildBindTable();
  return bind_[static_cast<std::size_t>(cur_)] != 0;
}

bool Parser::callPatternAhead() {
  if (!at(Kind::Ident) || kindAt(cur_ + 1) != Kind::LParen) return false;
  if (!parenBuilt_) buildParenTables();
  const std::int32_t m = parenMatch_[static_cast<std::size_t>(clamp(cur_ + 1))];
  if (m < 0) return false;
  switch (kindAt(m + 1)) {
    case Kind::RParen: case Kind::RBrace: case Kind::Comma: case Kind::Colon:
      return true;
    default:
      return false;
  }
}

bool Parser::emptyParenArrowAhead(std::int32_t j) {
  if (!parenBuilt_) buildParenTables();
  return arrow_[static_cast<std::size_t>(clamp(j))] != 0;
}

// ---- file ----

ast::File* Parser::parseFile() {
  const std::size_t mark = nodeMark();
  while (!at(Kind::Eof)) {
    ast::Decl d = parseDecl();
    if (d) pushNode(d.get());
  }
  auto* f = node<ast::File>({0, static_cast<std::int64_t>(src_.size())});
  f->Decls = takeNodes<ast::Decl>(mark);
  attachDocComments(f);
  return f;
}

void Parser::attachDocComments(ast::File* file) {
  struct Block {
    std::int64_t end;
    std::size_t first, last;  // raw token indices of the first and last doc line
  };
  std::vector<Block> blocks;
  bool open = false;
  Block cur{};
  for (std::size_t i = 0; i < toks_.size(); ++i) {
    const Kind k = toks_[i].Kind;
    if (k == Kind::DocComment) {
      if (!open) {
        open = true;
        cur.first = i;
      }
      cur.last = i;
      cur.end = toks_[i].Span.End;
    } else if (k != Kind::Whitespace && k != Kind::Newline) {
      if (open) blocks.push_back(cur);
      open = false;
    }
  }
  if (open) blocks.push_back(cur);
  if (blocks.empty()) return;

  auto text = [&](const Block& b) -> std::string_view {
    std::string s;
    bool firstLine = true;
    for (std::size_t i = b.first; i <= b.last; ++i) {
      if (toks_[i].Kind != Kind::DocComment) continue;
      std::string_view line = toks_[i].Lexeme.substr(3);
      if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      if (b.first == b.last) return line;  // one line: a view of the (arena-owned) text
      if (!firstLine) s.push_back('\n');
      s.append(line);
      firstLine = false;
    }
    return a_.Str(s);
  };

  for (ast::Decl d : file->Decls) {
    std::string_view* doc = nullptr;
    if (auto* fd = ast::As<ast::FnDecl>(d)) doc = &fd->Doc;
    if (auto* vd = ast::As<ast::ValueDecl>(d)) doc = &vd->Doc;
    if (doc == nullptr) continue;
    const std::int64_t start = d->Span.Start;
    // The last block ending at or before the start; only it can be separated by white space alone.
    auto it = std::upper_bound(blocks.begin(), blocks.end(), start,
                               [](std::int64_t s, const Block& b) { return s < b.end; });
    if (it == blocks.begin()) continue;
    const Block& b = *(it - 1);
    if (b.end > start) continue;
    if (!onlySpace(src_.substr(static_cast<std::size_t>(b.end),
                               static_cast<std::size_t>(start - b.end)))) {
      continue;
    }
    *doc = text(b);
  }
}

// ---- entry ----

ast::File* Parse(osk::Arena& arena, std::string_view src, std::vector<Diagnostic>& diags) {
  const std::string_view text = src.empty() ? std::string_view("", 0) : arena.Str(src);
  Parser p(arena, text, diags);
  return p.parseFile();
}

Result Parse(std::string_view src) {
  Result r;
  r.Arena = std::make_unique<osk::Arena>();
  r.File = Parse(*r.Arena, src, r.Diagnostics);
  return r;
}

}  // namespace osk::parser
