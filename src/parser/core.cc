// Parser entry, token cursor, nesting guard, lookahead tables and doc-comment attachment.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

constexpr bool isOpener(Kind k) { return k == Kind::LParen || k == Kind::LBracket || k == Kind::LBrace; }
constexpr bool isCloser(Kind k) { return k == Kind::RParen || k == Kind::RBracket || k == Kind::RBrace; }

// Tokens that end shapeofAhead's scan at depth 0 (besides EOF, line ends and ';').
constexpr bool endsShapeofScan(Kind k) {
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

// The tokens that may stand in the return type of an empty-parameter arrow.
constexpr bool typeTokenContinues(Kind k) {
  switch (k) {
    case Kind::Ident: case Kind::Fn: case Kind::Struct: case Kind::Enum: case Kind::Interface:
    case Kind::Type: case Kind::Known: case Kind::CPtr: case Kind::Typeof: case Kind::Dot:
    case Kind::Star: case Kind::Question: case Kind::Bang:
      return true;
    default:
      return false;
  }
}

// Per-kind classes for the lookahead tables.
enum : std::uint8_t {
  kClsBracket = 1,     // any of ( ) [ ] { }
  kClsSpecial = 2,     // brackets, shapeof, =, =>, EOF: the slow path of the table builder
  kClsEndsShapeof = 4,
  kClsTypeToken = 8,
};

constexpr std::array<std::uint8_t, token::kNumKinds> kindClasses() {
  std::array<std::uint8_t, token::kNumKinds> t{};
  for (int i = 0; i < token::kNumKinds; ++i) {
    const auto k = static_cast<Kind>(i);
    std::uint8_t c = 0;
    if (isOpener(k) || isCloser(k)) c |= kClsBracket | kClsSpecial;
    if (k == Kind::Shapeof || k == Kind::Assign || k == Kind::FatArrow || k == Kind::Eof) {
      c |= kClsSpecial;
    }
    if (endsShapeofScan(k)) c |= kClsEndsShapeof;
    if (typeTokenContinues(k)) c |= kClsTypeToken;
    t[static_cast<std::size_t>(i)] = c;
  }
  return t;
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

Parser::Parser(Arena& arena, std::string_view src, std::vector<Diagnostic>& diags)
    : a_(arena), src_(src), diags_(diags) {
  lexer::Result lx = lexer::Lex(src);
  toks_ = std::move(lx.Tokens);
  for (auto& d : lx.Diagnostics) diags_.push_back({d.Span, std::move(d.Message)});
  if (toks_.empty() || toks_.back().Kind != Kind::Eof) {
    const auto n = static_cast<std::int64_t>(src.size());
    toks_.push_back({Kind::Eof, {n, n}, {}});
  }
  // One pass: the significant tokens with their kinds and preceding line ends, and the runs of
  // doc-comment lines (blank lines do not split a run; any other token ends it).
  const std::size_t reserve = toks_.size() / 2 + 1;
  sig_.reserve(reserve);
  kinds_.reserve(reserve);
  nl_.reserve(reserve);
  std::uint8_t pending = 0;
  bool docOpen = false;
  for (std::size_t i = 0; i < toks_.size(); ++i) {
    const Kind k = toks_[i].Kind;
    switch (k) {
      case Kind::Whitespace:
        break;
      case Kind::Newline:
        pending = 1;
        break;
      case Kind::Semicolon:
        pending = 1;
        docOpen = false;
        break;
      case Kind::LineComment:
      case Kind::BlockComment:
        docOpen = false;
        break;
      case Kind::DocComment:
        if (!docOpen) {
          docBlocks_.push_back({0, static_cast<std::int32_t>(i), 0});
          docOpen = true;
        }
        docBlocks_.back().End = toks_[i].Span.End;
        docBlocks_.back().Last = static_cast<std::int32_t>(i);
        break;
      default:
        docOpen = false;
        sig_.push_back(static_cast<std::int32_t>(i));
        kinds_.push_back(k);
        nl_.push_back(pending);
        pending = 0;
        break;
    }
    if (k == Kind::Eof) break;
  }
  last_ = static_cast<std::int32_t>(sig_.size()) - 1;
  buildLookaheadTables();
}

Token Parser::expect(Kind k) {
  if (at(k)) return advance();
  const Token& t = peek();
  reportExpected(kindName(k), t);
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

// The lookaheads are defined as scans over the tokens; here each scan's answer is computed for
// every start position at once, so that every lookahead is O(1) and no input makes parsing
// quadratic.
//
// Bracket relations: braceMatch_ pairs braces only; pbMatch_ pairs ( [ with ) ]; parenMatch_
// pairs parentheses. nextReturn_ counts every bracket kind alike: for an opener, the closer
// after which the depth is back where it was; for a closer (the depth falls below it), the
// opener after which it is back.
//
// shapeofAhead from a start at depth 0: brackets are stepped over whole (a group that never
// closes answers no), line ends and the listed tokens answer no, `{` asks whether `shapeof`
// follows its matching `}`, `shapeof` answers yes.
// ifBindingAhead: `=` at depth 0 answers yes, a `{` at depth 0 asks whether `=` follows its
// matching `}`, EOF answers no; any other bracket is stepped over until the depth comes back.
// emptyParenArrowAhead: `=>` at depth 0 answers yes; ( and [ are stepped over counting ( [ ) ];
// other tokens at depth 0 must be type tokens.
void Parser::buildLookaheadTables() {
  const std::int32_t n = last_ + 1;
  const auto sz = static_cast<std::size_t>(n);
  braceMatch_.assign(sz, -1);
  nextReturn_.assign(sz, -1);
  parenMatch_.assign(sz, -1);
  pbMatch_.assign(sz, -1);
  std::vector<std::int32_t> braces, all, parens, pb;
  auto pop = [](std::vector<std::int32_t>& st, std::vector<std::int32_t>& table, std::int32_t j) {
    if (st.empty()) return;
    table[static_cast<std::size_t>(st.back())] = j;
    st.pop_back();
  };
  static constexpr auto kClasses = kindClasses();
  for (std::int32_t j = 0; j < n; ++j) {
    const Kind fk = kinds_[static_cast<std::size_t>(j)];
    if ((kClasses[static_cast<std::size_t>(fk)] & kClsBracket) == 0) continue;
    switch (fk) {
      case Kind::LBrace:
        braces.push_back(j);
        all.push_back(j);
        break;
      case Kind::LParen:
        parens.push_back(j);
        pb.push_back(j);
        all.push_back(j);
        break;
      case Kind::LBracket:
        pb.push_back(j);
        all.push_back(j);
        break;
      case Kind::RBrace:
        pop(braces, braceMatch_, j);
        pop(all, nextReturn_, j);
        break;
      case Kind::RParen:
        pop(parens, parenMatch_, j);
        pop(pb, pbMatch_, j);
        pop(all, nextReturn_, j);
        break;
      case Kind::RBracket:
        pop(pb, pbMatch_, j);
        pop(all, nextReturn_, j);
        break;
      default:
        break;
    }
  }

  answers_.assign(sz + 1, 0);
  // shapeofAhead's answer on reaching x at depth 0 after the start: a line end there answers no.
  auto shapeofAfter = [&](std::int32_t x) -> std::uint8_t {
    if (x >= n || nl_[static_cast<std::size_t>(x)]) return 0;
    return answers_[static_cast<std::size_t>(x)] & kShapeof;
  };
  std::vector<std::int32_t>& openers = all;  // reused: openers to the right not yet paired
  openers.clear();
  for (std::int32_t j = n - 1; j >= 0; --j) {
    const auto u = static_cast<std::size_t>(j);
    const Kind k = kinds_[u];
    const std::uint8_t cls = kClasses[static_cast<std::size_t>(k)];
    const std::uint8_t next = answers_[u + 1];
    if ((cls & kClsSpecial) == 0) {
      // Not a bracket, shapeof, =, => or EOF (so j + 1 < n): each scan moves on.
      std::uint8_t a = next & kBind;
      if ((cls & kClsEndsShapeof) == 0 && nl_[u + 1] == 0) a |= next & kShapeof;
      if ((cls & kClsTypeToken) != 0) a |= next & kArrow;
      answers_[u] = a;
      continue;
    }
    if (isCloser(k)) {
      if (!openers.empty()) {
        nextReturn_[u] = openers.back();
        openers.pop_back();
      }
    } else if (isOpener(k)) {
      openers.push_back(j);
    }
    std::uint8_t a = 0;
    // shapeofAhead
    if (k == Kind::Shapeof) {
      a |= kShapeof;
    } else if (k == Kind::LBrace) {
      const std::int32_t m = braceMatch_[u];
      if (m >= 0 && kinds_[static_cast<std::size_t>(m) + 1] == Kind::Shapeof) a |= kShapeof;
    } else if (k == Kind::LParen || k == Kind::LBracket) {
      const std::int32_t r = nextReturn_[u];
      if (r >= 0) a |= shapeofAfter(r + 1);
    } else if (!endsShapeofScan(k) && !isCloser(k)) {
      a |= shapeofAfter(j + 1);
    }
    // ifBindingAhead
    if (k == Kind::Assign) {
      a |= kBind;
    } else if (k == Kind::LBrace) {
      const std::int32_t m = braceMatch_[u];
      if (m >= 0 && kinds_[static_cast<std::size_t>(m) + 1] == Kind::Assign) a |= kBind;
    } else if (isOpener(k) || isCloser(k)) {
      const std::int32_t r = nextReturn_[u];
      if (r >= 0) a |= answers_[static_cast<std::size_t>(r) + 1] & kBind;
    } else if (k != Kind::Eof) {
      a |= next & kBind;
    }
    // emptyParenArrowAhead
    if (k == Kind::FatArrow) {
      a |= kArrow;
    } else if (k == Kind::LParen || k == Kind::LBracket) {
      const std::int32_t m = pbMatch_[u];
      if (m >= 0) a |= answers_[static_cast<std::size_t>(m) + 1] & kArrow;
    } else if (typeTokenContinues(k)) {
      a |= next & kArrow;
    }
    answers_[u] = a;
  }
}

bool Parser::shapeofAhead() { return (answers_[static_cast<std::size_t>(cur_)] & kShapeof) != 0; }

bool Parser::ifBindingAhead() { return (answers_[static_cast<std::size_t>(cur_)] & kBind) != 0; }

bool Parser::emptyParenArrowAhead(std::int32_t j) {
  return (answers_[static_cast<std::size_t>(clamp(j))] & kArrow) != 0;
}

bool Parser::callPatternAhead() {
  if (!at(Kind::Ident) || kindAt(cur_ + 1) != Kind::LParen) return false;
  const std::int32_t m = parenMatch_[static_cast<std::size_t>(clamp(cur_ + 1))];
  if (m < 0) return false;
  switch (kindAt(m + 1)) {
    case Kind::RParen: case Kind::RBrace: case Kind::Comma: case Kind::Colon:
      return true;
    default:
      return false;
  }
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
  if (docBlocks_.empty()) return;
  auto line = [&](std::int32_t i) {
    std::string_view l = toks_[static_cast<std::size_t>(i)].Lexeme.substr(3);
    if (!l.empty() && l[0] == ' ') l.remove_prefix(1);
    return l;
  };
  auto text = [&](const DocBlock& b) -> std::string_view {
    if (b.First == b.Last) return line(b.First);  // a view of the (arena-owned) text
    std::string s;
    for (std::int32_t i = b.First; i <= b.Last; ++i) {
      if (toks_[static_cast<std::size_t>(i)].Kind != Kind::DocComment) continue;
      if (i != b.First) s.push_back('\n');
      s.append(line(i));
    }
    return a_.Str(s);
  };
  for (ast::Decl d : file->Decls) {
    std::string_view* doc = nullptr;
    if (auto* fd = ast::As<ast::FnDecl>(d)) doc = &fd->Doc;
    if (auto* vd = ast::As<ast::ValueDecl>(d)) doc = &vd->Doc;
    if (doc == nullptr) continue;
    const std::int64_t start = d->Span.Start;
    // The last block ending at or before the start; only it can be separated by white space.
    auto it = std::upper_bound(docBlocks_.begin(), docBlocks_.end(), start,
                               [](std::int64_t s, const DocBlock& b) { return s < b.End; });
    if (it == docBlocks_.begin()) continue;
    const DocBlock& b = *(it - 1);
    if (!onlySpace(src_.substr(static_cast<std::size_t>(b.End),
                               static_cast<std::size_t>(start - b.End)))) {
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
