// Parser entry, token cursor, nesting guard, lookahead tables and doc-comment attachment.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "base/check.h"
#include "base/utf8.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

constexpr bool isOpener(Kind k) {
  return k == Kind::LParen || k == Kind::LBracket || k == Kind::LBrace;
}
constexpr bool isCloser(Kind k) {
  return k == Kind::RParen || k == Kind::RBracket || k == Kind::RBrace;
}

// Tokens that end shapeofAhead's scan at depth 0 (besides EOF, line ends and ';').
constexpr bool endsShapeofScan(Kind k) {
  switch (k) {
    case Kind::Return:
    case Kind::If:
    case Kind::Else:
    case Kind::For:
    case Kind::Break:
    case Kind::Continue:
    case Kind::Switch:
    case Kind::Defer:
    case Kind::Catch:
    case Kind::Comma:
    case Kind::Assign:
    case Kind::Eq:
    case Kind::NotEq:
    case Kind::Pipe:
    case Kind::Amp:
    case Kind::Caret:
    case Kind::AmpAmp:
    case Kind::PipePipe:
    case Kind::Eof:
      return true;
    default:
      return false;
  }
}

// The tokens that may stand in the return type of an empty-parameter arrow.
constexpr bool typeTokenContinues(Kind k) {
  switch (k) {
    case Kind::Ident:
    case Kind::Fn:
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
    case Kind::Type:
    case Kind::Known:
    case Kind::CPtr:
    case Kind::Typeof:
    case Kind::Dot:
    case Kind::Star:
    case Kind::Question:
    case Kind::Bang:
      return true;
    default:
      return false;
  }
}

// Per-kind classes for the lookahead tables.
enum : std::uint8_t {
  kClsSpecial = 2,  // brackets, shapeof, =, =>, EOF: the slow path of the table builder
  kClsEndsShapeof = 4,
  kClsTypeToken = 8,
};

constexpr std::array<std::uint8_t, token::kNumKinds> kindClasses() {
  std::array<std::uint8_t, token::kNumKinds> t{};
  for (int i = 0; i < token::kNumKinds; ++i) {
    const auto k = static_cast<Kind>(i);
    std::uint8_t c = 0;
    if (isOpener(k) || isCloser(k)) c |= kClsSpecial;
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
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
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

// Scratch beyond this many bytes is freed after the parse: enough for re-parsing documents of
// some 16 MB of token-dense text, while one giant parse does not pin its buffers for the life of
// the process.
constexpr std::size_t kMaxKeptScratch = std::size_t{128} << 20;

std::size_t Scratch::Bytes() const {
  auto cap = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  constexpr std::size_t kTokenBytes = 6;  // a stored token: start, kind and length
  std::size_t n = lexed.Tokens.capacity() * kTokenBytes + cap(lexed.Diagnostics) + cap(flags) +
                  cap(docLines) + cap(docBlocks) + cap(closers) + cap(braces) + cap(pbClosers) +
                  cap(parens) + cap(openers) + cap(nodes) + str.capacity() +
                  trials.size() * (sizeof(Trial) + 32);
  std::apply([&](const auto&... v) { ((n += cap(v)), ...); }, stacks);
  return n;
}

void Scratch::Clear() {
  lexed.Diagnostics.clear();
  flags.clear();
  docLines.clear();
  docBlocks.clear();
  closers.clear();
  braces.clear();
  pbClosers.clear();
  parens.clear();
  openers.clear();
  trials.clear();
  nodes.clear();
  std::apply([](auto&... v) { (v.clear(), ...); }, stacks);
  str.clear();
}

namespace {

// Scratches given back, for the next parse on any thread. Not kept by each thread: a compile
// runs on a thread of its own (the analysis stack), and buffers that died with it would be
// faulted in anew by the next compile's parses.
struct Spares {
  std::mutex mu;
  std::vector<std::unique_ptr<Scratch>> list;
};

// Never destroyed, so that a parse during static destruction still finds it.
Spares& spares() {
  static Spares* const s = new Spares;
  return *s;
}

}  // namespace

ScratchLease::ScratchLease() {
  Spares& sp = spares();
  {
    std::lock_guard lock(sp.mu);
    if (!sp.list.empty()) {
      s_ = std::move(sp.list.back());
      sp.list.pop_back();
    }
  }
  if (s_ == nullptr) s_ = std::make_unique<Scratch>();
}

ScratchLease::~ScratchLease() {
  if (s_->Bytes() > kMaxKeptScratch) return;
  s_->Clear();
  Spares& sp = spares();
  std::lock_guard lock(sp.mu);
  if (sp.list.size() < kMaxSpares) sp.list.push_back(std::move(s_));
}

Parser::Parser(Arena& arena, std::string_view src, std::vector<Diagnostic>& diags)
    : a_(arena), src_(src), s_(lease_.get()), toks_(s_.lexed.Tokens), diags_(diags) {
  s_.Clear();
  lexer::LexSignificant(src, s_.lexed, s_.docLines);
  for (auto& d : s_.lexed.Diagnostics) diags_.push_back({d.Span, std::move(d.Message)});
  scanTokens();
  buildLookaheadTables();
}

// The runs of doc-comment lines (blank lines do not split a run; any other token ends it).
void Parser::scanTokens() {
  token::TokenList& toks = s_.lexed.Tokens;
  if (toks.empty() || toks.KindAt(toks.size() - 1) != Kind::Eof) {
    const auto n = src_.size();
    toks.Push(Kind::Eof, n, n);
  }
  for (std::size_t i = 0; i < s_.docLines.size(); ++i) {
    const lexer::DocLine& l = s_.docLines[i];
    const auto line = static_cast<std::int32_t>(i);
    if (!l.Continues) s_.docBlocks.push_back({0, line, line});
    s_.docBlocks.back().End = l.Span.End;
    s_.docBlocks.back().Last = line;
  }
  last_ = static_cast<std::int32_t>(toks.size()) - 1;
  narrow_ = toks.Narrow();
}

void Parser::refill(std::size_t size, std::int32_t cur) {
  const auto left = static_cast<std::size_t>(std::max(last_ - cur, 0)) + 1;
  std::size_t n = std::clamp(left * kChunkBytesPerToken, kChunkMin, kChunkMax);
  n = std::max(n, size);
  auto* const p = static_cast<std::byte*>(a_.Allocate(n, kAlign));
  // The arena hands out its blocks in order: most chunks continue the last one, whose rest is
  // then not lost.
  if (p != bumpEnd_) bump_ = p;
  bumpEnd_ = p + n;
}

bool Parser::semicolonBetween(std::int64_t from, std::int64_t to) const {
  const std::string_view gap =
      src_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  for (std::size_t i = 0; i < gap.size(); ++i) {
    if (gap[i] == ';') return true;
    // Any `/` here starts a comment, which may hold a `;` of its own.
    if (gap[i] != '/' || i + 1 >= gap.size()) continue;
    const bool line = gap[i + 1] == '/';
    const std::size_t end = gap.find(line ? "\n" : "*/", i + 2);
    if (end == std::string_view::npos) return false;
    i = line ? end : end + 1;
  }
  return false;
}

Token Parser::expectFailed(Kind k) {
  const Token t = peek();
  reportExpected(kindName(k), t);
  return Token{Kind::Illegal, t.Span, {}};
}

void Parser::tooDeep() {
  // Around a construct too tall for the tree, each enclosing chain is too tall as well and stops
  // at its next link: one report covers them while only closing brackets lie in between.
  bool again = tooDeepMark_ != 0 && diags_.size() == tooDeepMark_;
  for (std::int32_t j = tooDeepEnd_; again && j < cur_; ++j) {
    again = isCloser(toks_.KindAt(static_cast<std::size_t>(j)));
  }
  if (!again) {
    diag(peek().Span, std::string(kTooDeep));
    tooDeepMark_ = diags_.size();
  }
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
  tooDeepEnd_ = cur_;
}

// ---- lookahead tables ----

// The lookaheads are defined as scans over the tokens; here each scan's answer is computed for
// every start position at once, in one pass from right to left, so that every lookahead is O(1)
// and no input makes parsing quadratic. A bracket pairing read from the right is the same as
// read from the left: an opener and a closer pair when the tokens between them balance.
//
// shapeofAhead from a start at depth 0: brackets are stepped over whole (a group that never
// closes answers no), line ends and the listed tokens answer no, `{` asks whether `shapeof`
// follows its matching `}`, `shapeof` answers yes.
// ifBindingAhead: `=` at depth 0 answers yes, a `{` at depth 0 asks whether `=` follows its
// matching `}`, EOF answers no; any other bracket is stepped over until the depth comes back.
// emptyParenArrowAhead: `=>` at depth 0 answers yes; ( and [ are stepped over counting ( [ ) ];
// other tokens at depth 0 must be type tokens.
void Parser::buildLookaheadTables() {
  // Brackets whose pairs all match in kind (as in every text that parses) pair alike whichever
  // kinds are counted, so one stack serves every relation. A mismatched pair sends the build
  // to the general pass, which keeps a stack per relation.
  s_.flags.resize(toks_.size());
  if (!buildLookaheadFlags<true>()) {
    s_.closers.clear();
    s_.openers.clear();
    buildLookaheadFlags<false>();
  }
  flags_ = s_.flags.data();
}

template <bool kUniform>
bool Parser::buildLookaheadFlags() {
  const std::int32_t n = last_ + 1;
  // Stores through it touch nothing else, so the token list stays in registers.
  std::uint8_t* __restrict const flags = s_.flags.data();
  const token::TokenList::NarrowView words = narrow_;
  const auto kind = [&](std::int32_t j) { return words.KindAt(static_cast<std::size_t>(j)); };
  // Closers to the right not yet paired, per relation (in the uniform pass `closers` serves
  // all); openers to the right not yet paired with a closer to their left.
  auto& closers = s_.closers;
  auto& braces = s_.braces;
  auto& pbClosers = s_.pbClosers;
  auto& parens = s_.parens;
  auto& openers = s_.openers;
  auto pop = [](std::vector<std::int32_t>& st) {
    if (st.empty()) return -1;
    const std::int32_t j = st.back();
    st.pop_back();
    return j;
  };
  // What the scans answer when they go on at x: shapeofAhead stops at a line end.
  auto shapeofAfter = [&](std::int32_t x) -> std::uint8_t {
    if (x >= n || (flags[x] & kNewline) != 0) return 0;
    return flags[x] & kShapeof;
  };
  static constexpr auto kClasses = kindClasses();
  // Per kind, the flags that the scans carry from the next token over this one when no line
  // ends between them (only shapeofAhead stops at a line end), or kPassSpecial for the tokens
  // of the slow path.
  static constexpr std::uint8_t kPassSpecial = 0x80;
  static constexpr auto kPass = [] {
    std::array<std::uint8_t, token::kNumKinds> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const std::uint8_t cls = kClasses[i];
      if ((cls & kClsSpecial) != 0) {
        t[i] = kPassSpecial;
        continue;
      }
      t[i] = kBind;
      if ((cls & kClsEndsShapeof) == 0) t[i] |= kShapeof;
      if ((cls & kClsTypeToken) != 0) t[i] |= kArrow;
    }
    return t;
  }();
  static_assert(kShapeof == kNewline << 1 && (kPassSpecial & (kBind | kShapeof | kArrow)) == 0);
  // The same by a stored token's low byte (the kind, and the mark in bit 7), and what a token
  // passes on to the one before it: its flags without kShapeof when a line ends before it (only
  // shapeofAhead stops at a line end).
  static constexpr auto kPassByByte = [] {
    std::array<std::uint8_t, 256> t{};
    // No token has a kind past kNumKinds.
    for (std::size_t b = 0; b < t.size(); ++b) {
      t[b] = (b & 0x7f) < kPass.size() ? kPass[b & 0x7f] : kPassSpecial;
    }
    return t;
  }();
  static constexpr auto kPassOnByByte = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b) {
      t[b] = static_cast<std::uint8_t>(kPassByByte[b] & (b >= 0x80 ? ~kShapeof : 0xff));
    }
    return t;
  }();
  // What flags[j + 1] passes on to j, as last stored: kept in a register, the common path does
  // not wait for the store; its chain from one token to the one before it is an and and an or.
  std::uint8_t on = 0;
  // The closer paired with the last opener met (to the right): for an opener right before
  // another, the inner one's.
  std::int32_t innerMatch = -1;
  for (std::int32_t j = n - 1; j >= 0; --j) {
    const unsigned b = words.Word(static_cast<std::size_t>(j)) & 0xffu;
    // The lexer marks the tokens that a line end or ';' precedes.
    const auto mark = static_cast<std::uint8_t>(b >> 7);
    static_assert(kNewline == 1);
    if ((kPassByByte[b] & kPassSpecial) == 0) {
      // Not a bracket, shapeof, =, => or EOF (so j + 1 < n): each scan moves on.
      flags[j] = static_cast<std::uint8_t>(mark | (on & kPassByByte[b]));
      on = static_cast<std::uint8_t>(mark | (on & kPassOnByByte[b]));
      continue;
    }
    const Kind k = kind(j);
    // Pairings: braceMatch counts braces only, pbMatch ( [ against ) ], parenMatch parentheses;
    // nextReturn counts every bracket alike: for an opener the closer after which the depth is
    // back where it was, for a closer the opener after which it is back.
    std::uint8_t a = 0;
    if (isCloser(k)) {
      if constexpr (!kUniform) {
        if (k == Kind::RBrace) {
          braces.push_back(j);
        } else {
          pbClosers.push_back(j);
          if (k == Kind::RParen) parens.push_back(j);
        }
      }
      closers.push_back(j);
      // Below depth 0 the binding scan goes on to where the depth comes back.
      const std::int32_t nextReturn = pop(openers);
      if (nextReturn >= 0) a = flags[nextReturn + 1] & kBind;
    } else if (isOpener(k)) {
      const std::int32_t nextReturn = pop(closers);
      openers.push_back(j);
      std::int32_t braceMatch = nextReturn, pbMatch = nextReturn, parenMatch = nextReturn;
      if constexpr (kUniform) {
        if (nextReturn >= 0) {
          const Kind closer = kind(nextReturn);
          const bool same = k == Kind::LParen   ? closer == Kind::RParen
                            : k == Kind::LBrace ? closer == Kind::RBrace
                                                : closer == Kind::RBracket;
          if (!same) return false;
          // `(x)`, or `(` before such a group that its `)` closes: a leaf in parentheses.
          if (k == Kind::LParen && (flags[j + 1] & kShapeof) == 0) {
            const Kind in = kind(j + 1);
            unsigned levels = 0;
            if (in == Kind::Ident || in == Kind::Int) {
              levels = nextReturn == j + 2 ? 1 : 0;
            } else if (in == Kind::LParen && innerMatch == nextReturn - 1) {
              const unsigned inner = flags[j + 1] / kLeafLevels;
              levels = inner == 0 || (inner + 1) * kLeafLevels > 0xff ? 0 : inner + 1;
            }
            a |= static_cast<std::uint8_t>(levels * kLeafLevels);
          }
        }
        innerMatch = nextReturn;
      } else if (k == Kind::LBrace) {
        braceMatch = pop(braces);
      } else {
        pbMatch = pop(pbClosers);
        if (k == Kind::LParen) parenMatch = pop(parens);
      }
      if (k == Kind::LBrace) {
        // At depth 0 a `{` asks what follows its matching `}`, counting braces only.
        if (braceMatch >= 0) {
          const Kind after = kind(braceMatch + 1);
          if (after == Kind::Shapeof) a |= kShapeof;
          if (after == Kind::Assign) a |= kBind;
        }
      } else {
        if (nextReturn >= 0) a |= shapeofAfter(nextReturn + 1) | (flags[nextReturn + 1] & kBind);
        if (pbMatch >= 0) a |= flags[pbMatch + 1] & kArrow;
        if (k == Kind::LParen && parenMatch >= 0) {
          const Kind after = kind(parenMatch + 1);
          if (after == Kind::RParen || after == Kind::RBrace || after == Kind::Comma ||
              after == Kind::Colon) {
            a |= kParenArgs;
          }
        }
      }
    } else {
      const std::uint8_t next = j + 1 < n ? flags[j + 1] : 0;
      switch (k) {
        case Kind::Shapeof:
          a = kShapeof | (next & kBind);
          break;
        case Kind::Assign:
          a = kBind;
          break;
        case Kind::FatArrow:
          a = shapeofAfter(j + 1) | (next & kBind) | kArrow;
          break;
        default:  // EOF
          break;
      }
    }
    flags[j] = mark | a;
    on = static_cast<std::uint8_t>((mark | a) & ~(mark << 1));
  }
  return true;
}

bool Parser::ifBindingAhead() { return (flags_[cur_] & kBind) != 0; }

bool Parser::emptyParenArrowAhead(std::int32_t j) { return (flags_[clamp(j)] & kArrow) != 0; }

bool Parser::callPatternAhead() {
  return at(Kind::Ident) && kindAt(cur_ + 1) == Kind::LParen &&
         (flags_[clamp(cur_ + 1)] & kParenArgs) != 0;
}

// ---- file ----

ast::File* Parser::parseFile() {
  ast::File* f = nullptr;
  {
    Level file(*this);
    const std::size_t mark = nodeMark();
    while (!at(Kind::Eof)) {
      ast::Decl d = parseDecl();
      if (d) pushNode(d.get());
    }
    f = node<ast::File>({0, static_cast<std::int64_t>(src_.size())});
    f->Decls = takeNodes<ast::Decl>(mark);
  }
  attachDocComments(f);
  return f;
}

void Parser::attachDocComments(ast::File* file) {
  const std::vector<DocBlock>& blocks = s_.docBlocks;
  if (blocks.empty()) return;
  auto line = [&](std::int32_t i) {
    const Span sp = s_.docLines[static_cast<std::size_t>(i)].Span;
    std::string_view l = src_.substr(static_cast<std::size_t>(sp.Start) + 3,
                                     static_cast<std::size_t>(sp.End - sp.Start) - 3);
    if (!l.empty() && l[0] == ' ') l.remove_prefix(1);
    return l;
  };
  auto text = [&](const DocBlock& b) -> std::string_view {
    if (b.First == b.Last) return line(b.First);  // a view of the (arena-owned) text
    std::string& s = s_.str;
    s.clear();
    for (std::int32_t i = b.First; i <= b.Last; ++i) {
      if (i != b.First) s.push_back('\n');
      s.append(line(i));
    }
    return str(s);
  };
  for (ast::Decl d : file->Decls) {
    ast::Str* doc = nullptr;
    if (auto* fd = ast::As<ast::FnDecl>(d)) doc = &fd->Doc;
    if (auto* vd = ast::As<ast::ValueDecl>(d)) doc = &vd->Doc;
    if (doc == nullptr) continue;
    const std::int64_t start = d->Span.Start;
    // The last block ending at or before the start; only it can be separated by white space.
    auto it = std::upper_bound(blocks.begin(), blocks.end(), start,
                               [](std::int64_t s, const DocBlock& b) { return s < b.End; });
    if (it == blocks.begin()) continue;
    const DocBlock& b = *(it - 1);
    if (!onlySpace(src_.substr(static_cast<std::size_t>(b.End),
                               static_cast<std::size_t>(start - b.End)))) {
      continue;
    }
    *doc = text(b);
  }
}

// ---- entry ----

ast::File* ParseInPlace(osk::Arena& arena, std::string_view src, std::vector<Diagnostic>& diags) {
  // Node spans hold 32-bit offsets; checked before the text is touched.
  Check(src.size() <= kMaxText, "parser: text of 2 GiB or more");
  Parser p(arena, src.empty() ? std::string_view("", 0) : src, diags);
  return p.parseFile();
}

ast::File* Parse(osk::Arena& arena, std::string_view src, std::vector<Diagnostic>& diags) {
  Check(src.size() <= kMaxText, "parser: text of 2 GiB or more");
  return ParseInPlace(arena, arena.Str(src), diags);
}

Result Parse(std::string_view src) {
  Result r;
  r.Arena = std::make_unique<osk::Arena>();
  r.File = Parse(*r.Arena, src, r.Diagnostics);
  return r;
}

}  // namespace osk::parser
