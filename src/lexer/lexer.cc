#include "lexer/lexer.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace osk::lexer {
namespace {

using token::Kind;

constexpr std::string_view kMsgUnexpected = "unexpected character";
constexpr std::string_view kMsgString = "unterminated string literal";
constexpr std::string_view kMsgChar = "unterminated char literal";
constexpr std::string_view kMsgCharSingle =
    "char literal holds exactly one codepoint; strings use double quotes (\"\u2026\")";
constexpr std::string_view kMsgTemplate = "unterminated `$\"\u2026\"` template literal";
constexpr std::string_view kMsgBlockComment = "unterminated block comment";
constexpr std::string_view kMsgLabel = "`#` must be followed by a label name";

// Byte classes, so the ASCII paths are one table probe per byte.
enum : std::uint8_t {
  kIdentStart = 1,  // $ @ _ A-Z a-z
  kIdentCont = 2,   // the start bytes and 0-9
  kDigit = 4,       // 0-9
  kDecRun = 8,      // 0-9 _ (the body of a decimal literal)
  kBasedRun = 16,   // 0-9 a-f A-F _ (the body of a 0b/0o/0x literal)
  kHex = 32,        // 0-9 a-f A-F
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kIdentStart | kIdentCont;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kIdentStart | kIdentCont;
  for (int c : {'$', '@', '_'}) t[c] |= kIdentStart | kIdentCont;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kIdentCont | kDigit | kDecRun | kBasedRun | kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kBasedRun | kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kBasedRun | kHex;
  t['_'] |= kDecRun | kBasedRun;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = MakeClasses();

constexpr bool Has(unsigned char c, std::uint8_t cls) { return (kClass[c] & cls) != 0; }

bool IsLetterCategory(utf8proc_category_t cat) {
  switch (cat) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// For characters above 127 only; ASCII goes through kClass.
bool IsIdentStartRune(char32_t r) {
  return IsLetterCategory(utf8proc_category(static_cast<utf8proc_int32_t>(r)));
}

bool IsIdentContinueRune(char32_t r) {
  if (r == 0x200C || r == 0x200D) return true;  // zero-width non-joiner and joiner
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  switch (cat) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return IsLetterCategory(cat);
  }
}

// Whether the bytes between a char literal's quotes are exactly one character.
bool CharLiteralIsSingle(std::string_view s) {
  if (s.empty()) return false;
  if (s[0] != '\\') return utf8::Decode(s, 0).size == s.size();
  if (s.size() == 2) return true;  // any one-byte escape
  auto hex = [](char c) { return Has(static_cast<unsigned char>(c), kHex); };
  if (s.size() == 4 && s[1] == 'x') return hex(s[2]) && hex(s[3]);
  if (s.size() >= 5 && s.size() <= 10 && s[1] == 'u' && s[2] == '{' && s.back() == '}') {
    for (std::size_t i = 3; i + 1 < s.size(); ++i) {
      if (!hex(s[i])) return false;
    }
    return true;
  }
  return false;
}

// How the lexer starts a token at each byte.
enum class Start : std::uint8_t {
  Illegal,  // starts no token
  Punct,    // punctuation but `/`, `{` and `}`: see kPunct
  Space,    // space or tab
  Newline,
  Ident,  // @ _ A-Z a-z ($ is Dollar)
  Digit,
  Dollar,
  Quote,  // " or '
  Hash,
  Slash,
  LBrace,
  RBrace,
  NonASCII,
};

constexpr std::array<Start, 256> MakeStartTable() {
  std::array<Start, 256> t{};
  for (int c = 128; c < 256; ++c) t[c] = Start::NonASCII;
  for (int c = 0; c < 128; ++c) {
    if (Has(static_cast<unsigned char>(c), kIdentStart)) t[c] = Start::Ident;
    if (Has(static_cast<unsigned char>(c), kDigit)) t[c] = Start::Digit;
  }
  for (unsigned char c : std::string_view("()[],;?!&|.:<>=+-*%^")) t[c] = Start::Punct;
  t[' '] = t['\t'] = Start::Space;
  t['\n'] = Start::Newline;
  t['$'] = Start::Dollar;
  t['"'] = t['\''] = Start::Quote;
  t['#'] = Start::Hash;
  t['/'] = Start::Slash;
  t['{'] = Start::LBrace;
  t['}'] = Start::RBrace;
  return t;
}
constexpr std::array<Start, 256> kStart = MakeStartTable();

// Punctuation by its first byte c (Illegal: no such token). The longest match is: c followed by
// `=` (withEq); else c followed by pairByte (pair), and that followed by thirdByte (third); else
// c alone.
struct PunctTables {
  std::array<Kind, 256> alone{}, withEq{}, pair{}, third{};
  std::array<unsigned char, 256> pairByte{}, thirdByte{};
};

constexpr PunctTables MakePunctTables() {
  PunctTables t;
  auto set = [&](char c, Kind alone, Kind withEq) {
    t.alone[static_cast<unsigned char>(c)] = alone;
    t.withEq[static_cast<unsigned char>(c)] = withEq;
  };
  set('(', Kind::LParen, Kind::Illegal);
  set(')', Kind::RParen, Kind::Illegal);
  set('[', Kind::LBracket, Kind::Illegal);
  set(']', Kind::RBracket, Kind::Illegal);
  set(',', Kind::Comma, Kind::Illegal);
  set(';', Kind::Semicolon, Kind::Illegal);
  set('?', Kind::Question, Kind::Illegal);
  set('.', Kind::Dot, Kind::Illegal);
  set(':', Kind::Colon, Kind::Illegal);
  set('!', Kind::Bang, Kind::NotEq);
  set('=', Kind::Assign, Kind::Eq);
  set('<', Kind::Lt, Kind::LtEq);
  set('>', Kind::Gt, Kind::GtEq);
  set('&', Kind::Amp, Kind::AmpAssign);
  set('|', Kind::Pipe, Kind::PipeAssign);
  set('+', Kind::Plus, Kind::PlusAssign);
  set('-', Kind::Minus, Kind::MinusAssign);
  set('*', Kind::Star, Kind::StarAssign);
  set('%', Kind::Percent, Kind::PercentAssign);
  set('^', Kind::Caret, Kind::CaretAssign);
  auto pair = [&](char c, char second, Kind k, char third = 0, Kind k3 = Kind::Illegal) {
    const auto u = static_cast<unsigned char>(c);
    t.pairByte[u] = static_cast<unsigned char>(second);
    t.pair[u] = k;
    t.thirdByte[u] = static_cast<unsigned char>(third);
    t.third[u] = k3;
  };
  pair('.', '.', Kind::DotDot, '.', Kind::DotDotDot);
  pair(':', '<', Kind::ColonLt);
  pair('=', '>', Kind::FatArrow);
  pair('<', '<', Kind::Shl, '=', Kind::ShlAssign);
  pair('>', '>', Kind::Shr, '=', Kind::ShrAssign);
  pair('&', '&', Kind::AmpAmp);
  pair('|', '|', Kind::PipePipe);
  return t;
}
constexpr PunctTables kPunct = MakePunctTables();

// Where the run of ASCII identifier characters from i ends (at n at the latest). Sixteen bytes
// are classified at a time where the text holds them, which spares a hard-to-predict loop exit
// per identifier.
std::size_t identRunEnd(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    auto in = [](__m128i v, char lo, char hi) {
      return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                           _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    // Bytes of 128 and more are negative here, so they fall in no range.
    const __m128i letter = in(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('_')), _mm_cmpeq_epi8(x, _mm_set1_epi8('$'))),
        _mm_cmpeq_epi8(x, _mm_set1_epi8('@')));
    const __m128i ident = _mm_or_si128(_mm_or_si128(letter, in(x, '0', '9')), other);
    const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(ident)) & 0xffffu;
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
    i += 16;
  }
#endif
  while (i < n && Has(static_cast<unsigned char>(s[i]), kIdentCont)) ++i;
  return i;
}

// Where the run of spaces and tabs from i ends, sixteen bytes at a time like identRunEnd.
std::size_t spaceRunEnd(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i space =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t')));
    const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xffffu;
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
    i += 16;
  }
#endif
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// One-byte tokens, lexed without the dispatch of Lexer::next: the byte c is a whole token of
// kind alone[c] unless the byte after it has one of the classes extendedBy[c] (for `+`: `=`, for
// a letter: an identifier character). Eof in alone: c needs the full rules; its extendedBy holds
// kNextAny, which every byte has, so that one test answers both.
enum : std::uint16_t {
  kNextEq = 1,
  kNextLt = 2,
  kNextGt = 4,
  kNextAmp = 8,
  kNextPipe = 16,
  kNextDot = 32,
  kNextSpace = 64,
  kNextIdent = 128,  // an ASCII identifier character, or any byte of 128 or more
  kNextAny = 256,
};

struct FastTables {
  std::array<Kind, 256> alone{};
  std::array<std::uint16_t, 256> extendedBy{};
  std::array<std::uint16_t, 256> nextClass{};
};

constexpr FastTables MakeFastTables() {
  FastTables t;
  for (Kind& k : t.alone) k = Kind::Eof;
  for (std::uint16_t& e : t.extendedBy) e = kNextAny;
  auto set = [&](char c, Kind k, std::uint16_t ext) {
    t.alone[static_cast<unsigned char>(c)] = k;
    t.extendedBy[static_cast<unsigned char>(c)] = ext;
  };
  for (int c = 0; c < 128; ++c) {
    if (Has(static_cast<unsigned char>(c), kIdentCont)) t.nextClass[c] = kNextIdent;
    // `$` may open a template literal.
    if (Has(static_cast<unsigned char>(c), kIdentStart) && c != '$') {
      set(static_cast<char>(c), Kind::Ident, kNextIdent);
    }
  }
  for (int c = 128; c < 256; ++c) t.nextClass[c] = kNextIdent;
  for (std::uint16_t& n : t.nextClass) n |= kNextAny;
  t.nextClass['='] |= kNextEq;
  t.nextClass['<'] |= kNextLt;
  t.nextClass['>'] |= kNextGt;
  t.nextClass['&'] |= kNextAmp;
  t.nextClass['|'] |= kNextPipe;
  t.nextClass['.'] |= kNextDot;
  t.nextClass[' '] |= kNextSpace;
  t.nextClass['\t'] |= kNextSpace;
  set('(', Kind::LParen, 0);
  set(')', Kind::RParen, 0);
  set('[', Kind::LBracket, 0);
  set(']', Kind::RBracket, 0);
  set(',', Kind::Comma, 0);
  set(';', Kind::Semicolon, 0);
  set('?', Kind::Question, 0);
  set('\n', Kind::Newline, 0);
  set(' ', Kind::Whitespace, kNextSpace);
  set('\t', Kind::Whitespace, kNextSpace);
  set('+', Kind::Plus, kNextEq);
  set('-', Kind::Minus, kNextEq);
  set('*', Kind::Star, kNextEq);
  set('%', Kind::Percent, kNextEq);
  set('^', Kind::Caret, kNextEq);
  set('!', Kind::Bang, kNextEq);
  set('=', Kind::Assign, kNextEq | kNextGt);
  set('<', Kind::Lt, kNextEq | kNextLt);
  set('>', Kind::Gt, kNextEq | kNextGt);
  set('&', Kind::Amp, kNextEq | kNextAmp);
  set('|', Kind::Pipe, kNextEq | kNextPipe);
  set('.', Kind::Dot, kNextDot);
  set(':', Kind::Colon, kNextLt);
  return t;
}
constexpr FastTables kFast = MakeFastTables();

// The open template interpolations, innermost last: for each, the `{` opened and not yet closed
// inside it. Held inline for the usual few levels, so that lexing allocates nothing for them.
class TemplateStack {
 public:
  bool empty() const { return n_ == 0; }
  std::int64_t& top() { return n_ <= kInline ? inline_[n_ - 1] : more_.back(); }
  void push() {
    if (n_ < kInline) {
      inline_[n_] = 0;
    } else {
      more_.push_back(0);
    }
    ++n_;
  }
  void pop() {
    if (n_ > kInline) more_.pop_back();
    --n_;
  }

 private:
  static constexpr std::size_t kInline = 8;
  std::array<std::int64_t, kInline> inline_{};
  std::vector<std::int64_t> more_;
  std::size_t n_ = 0;
};

// The tokens that LexSignificant leaves out of the list.
constexpr std::array<bool, token::kNumKinds> MakeDropped() {
  std::array<bool, token::kNumKinds> t{};
  for (int k = 0; k < token::kNumKinds; ++k) {
    t[static_cast<std::size_t>(k)] =
        token::IsTrivia(static_cast<Kind>(k)) || static_cast<Kind>(k) == Kind::Semicolon;
  }
  return t;
}
constexpr std::array<bool, token::kNumKinds> kDropped = MakeDropped();

// kSignificant: the list gets the significant tokens only, and the line ends and doc lines
// between them are recorded on the side (LexSignificant).
template <bool kSignificant>
class Lexer {
 public:
  Lexer(std::string_view src, Result& out, std::vector<DocLine>* docLines = nullptr)
      : src_(src),
        n_(src.size()),
        toks_(out.Tokens),
        diags_(out.Diagnostics),
        docLines_(docLines) {}

  void Run() {
    const char* text = src_.data();
    while (pos_ < n_) {
      // One-byte tokens in a tight loop over locals; the rest through the full rules.
      std::size_t pos = pos_;
      bool lineEnd = lineEnd_, docRun = docRun_;  // push's state, in registers here
      {
        token::TokenList::ShortWriter out(toks_);  // flushed before the full rules push again
        // Up to the last byte (which the full rules take), so that the byte after is there, and
        // no further than the list has room without growing.
        const std::size_t end = std::min<std::uint64_t>(n_ - 1, pos + out.RoomFrom(pos));
        // The length in a register: as a constant it lets the compiler set the stored length by
        // writing one byte register alone, which the store of the whole then waits on.
        unsigned one = 1;
        asm("" : "+r"(one));
        for (; pos < end; ++pos) {
          const auto c = static_cast<unsigned char>(text[pos]);
          const Kind k = kFast.alone[c];
          const auto d = static_cast<unsigned char>(text[pos + 1]);
          if ((kFast.extendedBy[c] & kFast.nextClass[d]) != 0) break;
          if constexpr (kSignificant) {
            // push for the one-byte kinds: of the dropped ones, a space, a line feed or ';'.
            if (kDropped[static_cast<std::size_t>(k)]) {
              lineEnd |= k != Kind::Whitespace;
              docRun &= k != Kind::Semicolon;
              continue;
            }
            out.PushInRoom(k, pos, one, lineEnd);
            lineEnd = docRun = false;
          } else {
            out.PushInRoom(k, pos, one);
          }
        }
      }
      lineEnd_ = lineEnd;
      docRun_ = docRun;
      pos_ = pos;
      if (pos_ >= n_) break;
      const Kind k = kFast.alone[at(pos_)];
      if (k == Kind::Whitespace) {
        spaces(pos_);
      } else if (k == Kind::Ident) {
        // A longer identifier; ident() takes over where a character outside ASCII follows.
        const std::size_t start = pos_;
        pos_ = identRunEnd(text, pos_ + 1, n_);
        if (pos_ < n_ && at(pos_) >= 128) {
          ident(start);
        } else {
          // push in line: a word is the commonest token after the one-byte ones.
          push(token::KeywordOrIdent(std::string_view(text + start, pos_ - start)), start, pos_);
        }
      } else {
        next();
      }
    }
    emit(Kind::Eof, n_);
  }

 private:
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(src_[i]); }
  // Lookahead: 0 past the end. No rule extends a token over a NUL, so this is safe.
  unsigned char peekAt(std::size_t i) const { return i < n_ ? at(i) : 0; }

  // Appends the token from `start` to pos_.
  void emit(Kind k, std::size_t start) { push(k, start, pos_); }
  [[gnu::always_inline]] void push(Kind k, std::size_t start, std::size_t end) {
    if constexpr (kSignificant) {
      if (kDropped[static_cast<std::size_t>(k)]) {
        dropped(k, start, end);
        return;
      }
      toks_.Push(k, start, end, lineEnd_);
      lineEnd_ = false;
      docRun_ = false;
    } else {
      toks_.Push(k, start, end);
    }
  }
  [[gnu::always_inline]] void dropped(Kind k, std::size_t start, std::size_t end) {
    if (k == Kind::Whitespace) return;
    if (k == Kind::Newline) {
      lineEnd_ = 1;
      return;
    }
    otherDropped(k, start, end);
  }
  void otherDropped(Kind k, std::size_t start, std::size_t end) {
    switch (k) {
      case Kind::Semicolon:
        lineEnd_ = true;
        docRun_ = false;
        return;
      case Kind::DocComment:
        docLines_->push_back(
            {{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)}, docRun_});
        docRun_ = true;
        return;
      default:  // the other comments
        docRun_ = false;
        return;
    }
  }
  // Records `msg` over the token from `start` to pos_.
  void diag(std::size_t start, std::string_view msg) {
    diags_.push_back(
        Diagnostic{token::Span{static_cast<std::int64_t>(start), static_cast<std::int64_t>(pos_)},
                   std::string(msg)});
  }

  void illegal(std::size_t start) {
    emit(Kind::Illegal, start);
    diag(start, kMsgUnexpected);
  }

  void next() {
    const std::size_t start = pos_;
    const unsigned char c = at(pos_);
    switch (kStart[c]) {
      case Start::Punct:
        punct(start, c);
        return;
      case Start::Ident: {
        ++pos_;
        const unsigned char d = peekAt(pos_);
        if (d < 128 && !Has(d, kIdentCont)) {
          emit(Kind::Ident, start);  // one character: no keyword
        } else {
          ident(start);
        }
        return;
      }
      case Start::Space:
        spaces(start);
        return;
      case Start::Newline:
        ++pos_;
        emit(Kind::Newline, start);
        return;
      case Start::Digit:
        number(start);
        return;
      case Start::Dollar:
        if (peekAt(pos_ + 1) == '"') {
          pos_ += 2;
          templateBody(start, Kind::TemplateFull, Kind::TemplateHead);
        } else {
          ++pos_;
          ident(start);
        }
        return;
      case Start::Quote:
        quoted(start, static_cast<char>(c));
        return;
      case Start::Hash:
        ++pos_;
        pos_ = skipIdentContinue(pos_);
        emit(Kind::Label, start);
        if (pos_ == start + 1) diag(start, kMsgLabel);
        return;
      case Start::Slash:
        slash(start);
        return;
      case Start::LBrace:
        ++pos_;
        if (!templates_.empty()) ++templates_.top();
        emit(Kind::LBrace, start);
        return;
      case Start::RBrace:
        ++pos_;
        if (!templates_.empty()) {
          std::int64_t& open = templates_.top();
          if (open == 0) {
            // The interpolation ends: the template resumes after the `}`.
            templateBody(start, Kind::TemplateTail, Kind::TemplateMiddle);
            return;
          }
          --open;
        }
        emit(Kind::RBrace, start);
        return;
      case Start::NonASCII:
        nonASCII(start);
        return;
      case Start::Illegal:
        ++pos_;
        illegal(start);
        return;
    }
  }

  // A run of spaces and tabs; pos_ stands at its first byte.
  void spaces(std::size_t start) {
    pos_ = spaceRunEnd(src_.data(), pos_ + 1, n_);
    emit(Kind::Whitespace, start);
  }

  // Identifier-continue characters from i; returns where they stop.
  std::size_t skipIdentContinue(std::size_t i) const {
    for (;;) {
      i = identRunEnd(src_.data(), i, n_);
      if (i >= n_ || at(i) < 128) return i;
      const utf8::Decoded d = utf8::Decode(src_, i);
      // An invalid encoding decodes to U+FFFD, which is no continue character.
      if (!IsIdentContinueRune(d.rune)) return i;
      i += d.size;
    }
  }

  // pos_ stands after the identifier's first character.
  void ident(std::size_t start) {
    pos_ = skipIdentContinue(pos_);
    emit(token::KeywordOrIdent(std::string_view(src_.data() + start, pos_ - start)), start);
  }

  void nonASCII(std::size_t start) {
    const utf8::Decoded d = utf8::Decode(src_, pos_);
    pos_ += d.size;
    if (d.rune != utf8::kRuneError && IsIdentStartRune(d.rune)) {
      ident(start);
    } else {
      illegal(start);
    }
  }

  void number(std::size_t start) {
    const unsigned char c1 = peekAt(pos_ + 1);
    if (at(pos_) == '0' &&
        (c1 == 'b' || c1 == 'B' || c1 == 'o' || c1 == 'O' || c1 == 'x' || c1 == 'X')) {
      pos_ += 2;
      while (pos_ < n_ && Has(at(pos_), kBasedRun)) ++pos_;
      emit(Kind::Int, start);
      return;
    }
    while (pos_ < n_ && Has(at(pos_), kDecRun)) ++pos_;
    if (peekAt(pos_) == '.' && Has(peekAt(pos_ + 1), kDigit)) {
      ++pos_;
      while (pos_ < n_ && Has(at(pos_), kDecRun)) ++pos_;
      emit(Kind::Float, start);
      return;
    }
    emit(Kind::Int, start);
  }

  // A string or char literal; pos_ stands at the opening quote.
  void quoted(std::size_t start, char quote) {
    ++pos_;
    bool closed = false;
    while (pos_ < n_) {
      const unsigned char c = at(pos_);
      if (c == '\\' && pos_ + 1 < n_) {
        pos_ += 2;
      } else if (c == static_cast<unsigned char>(quote)) {
        ++pos_;
        closed = true;
        break;
      } else if (c == '\n') {
        break;
      } else {
        ++pos_;
      }
    }
    const bool isChar = quote == '\'';
    emit(isChar ? Kind::Char : Kind::String, start);
    if (!closed) {
      diag(start, isChar ? kMsgChar : kMsgString);
    } else if (isChar && !CharLiteralIsSingle(src_.substr(start + 1, pos_ - start - 2))) {
      diag(start, kMsgCharSingle);
    }
  }

  // A template piece; pos_ stands after its opener (`$"` or the closing `}`).
  void templateBody(std::size_t start, Kind endKind, Kind interpKind) {
    while (pos_ < n_) {
      const unsigned char c = at(pos_);
      if (c == '\\' && pos_ + 1 < n_) {
        pos_ += 2;
      } else if (c == '"') {
        ++pos_;
        if (endKind == Kind::TemplateTail && !templates_.empty()) templates_.pop();
        emit(endKind, start);
        return;
      } else if (c == '$' && peekAt(pos_ + 1) == '{') {
        pos_ += 2;
        if (interpKind == Kind::TemplateHead) templates_.push();
        emit(interpKind, start);
        return;
      } else if (c == '\n') {
        break;
      } else {
        ++pos_;
      }
    }
    if (endKind == Kind::TemplateTail && !templates_.empty()) templates_.pop();
    emit(endKind, start);
    diag(start, kMsgTemplate);
  }

  void slash(std::size_t start) {
    const unsigned char c1 = peekAt(pos_ + 1);
    if (c1 == '*') {
      // The search starts after the `/*`, so `/*/` does not close.
      const std::size_t end = src_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? n_ : end + 2;
      emit(Kind::BlockComment, start);
      if (end == std::string_view::npos) diag(start, kMsgBlockComment);
    } else if (c1 == '/') {
      const Kind k = peekAt(pos_ + 2) == '/' ? Kind::DocComment : Kind::LineComment;
      const void* nl = std::memchr(src_.data() + pos_, '\n', n_ - pos_);
      pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - src_.data()) : n_;
      emit(k, start);
    } else if (c1 == '=') {
      pos_ += 2;
      emit(Kind::SlashAssign, start);
    } else {
      ++pos_;
      emit(Kind::Slash, start);
    }
  }

  // Punctuation: the longest match, read from kPunct without a branch per operator.
  void punct(std::size_t start, unsigned char c) {
    const unsigned char c1 = peekAt(pos_ + 1);
    Kind k = kPunct.alone[c];
    std::size_t len = 1;
    if (c1 == '=' && kPunct.withEq[c] != Kind::Illegal) {
      k = kPunct.withEq[c];
      len = 2;
    } else if (c1 == kPunct.pairByte[c] && kPunct.pair[c] != Kind::Illegal) {
      k = kPunct.pair[c];
      len = 2;
      if (peekAt(pos_ + 2) == kPunct.thirdByte[c] && kPunct.third[c] != Kind::Illegal) {
        k = kPunct.third[c];
        len = 3;
      }
    }
    pos_ += len;
    emit(k, start);
  }

  std::string_view src_;
  std::size_t n_;
  std::size_t pos_ = 0;
  TemplateStack templates_;
  token::TokenList& toks_;
  std::vector<Diagnostic>& diags_;
  // Used when kSignificant only. Not of a character type, so that stores to them do not make
  // the compiler reload everything else.
  std::vector<DocLine>* docLines_;
  bool lineEnd_ = false;  // a line feed or ';' since the last significant token
  bool docRun_ = false;   // a doc line, then only white space and line feeds since
};

}  // namespace

void Lex(std::string_view src, Result& out) {
  out.Tokens.Reset(src);
  out.Diagnostics.clear();
  // Typical source runs at three to four bytes per token, trivia included.
  out.Tokens.Reserve(src.size() / 3 + 16);
  Lexer<false>(src, out).Run();
}

void LexSignificant(std::string_view src, Result& out, std::vector<DocLine>& docLines) {
  out.Tokens.Reset(src);
  out.Diagnostics.clear();
  docLines.clear();
  // Typical source runs at five to six bytes per significant token.
  out.Tokens.Reserve(src.size() / 5 + 16);
  Lexer<true>(src, out, &docLines).Run();
}

Result Lex(std::string_view src) {
  Result r;
  Lex(src, r);
  return r;
}

}  // namespace osk::lexer
