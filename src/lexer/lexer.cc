#include "lexer/lexer.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

inline bool Has(unsigned char c, std::uint8_t cls) { return (kClass[c] & cls) != 0; }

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

class Lexer {
 public:
  Lexer(std::string_view src, Result& out)
      : src_(src),
        n_(src.size()),
        toks_(out.Tokens),
        diags_(out.Diagnostics) {}

  void Run() {
    while (pos_ < n_) next();
    emit(Kind::Eof, n_);
  }

 private:
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(src_[i]); }
  // Lookahead: 0 past the end. No rule extends a token over a NUL, so this is safe.
  unsigned char peekAt(std::size_t i) const { return i < n_ ? at(i) : 0; }

  void emit(Kind k, std::size_t start) {
    toks_.push_back(token::Token{
        k, token::Span{static_cast<std::int64_t>(start), static_cast<std::int64_t>(pos_)},
        std::string_view(src_.data() + start, pos_ - start)});
  }
  // Records `msg` over the token that the last emit appended.
  void diag(std::string_view msg) {
    diags_.push_back(Diagnostic{toks_.back().Span, std::string(msg)});
  }

  void illegal(std::size_t start) {
    emit(Kind::Illegal, start);
    diag(kMsgUnexpected);
  }

  void next() {
    const std::size_t start = pos_;
    const unsigned char c = at(pos_);
    if (!templateStack_.empty() && (c == '{' || c == '}')) {
      std::int64_t& open = templateStack_.back();
      ++pos_;
      if (c == '{') {
        ++open;
        emit(Kind::LBrace, start);
      } else if (open > 0) {
        --open;
        emit(Kind::RBrace, start);
      } else {
        templateBody(start, Kind::TemplateTail, Kind::TemplateMiddle);
      }
      return;
    }
    if (c >= 128) {
      nonASCII(start);
      return;
    }
    switch (c) {
      case ' ':
      case '\t':
        do ++pos_;
        while (pos_ < n_ && (at(pos_) == ' ' || at(pos_) == '\t'));
        emit(Kind::Whitespace, start);
        return;
      case '\n':
        ++pos_;
        emit(Kind::Newline, start);
        return;
      case '$':
        if (peekAt(pos_ + 1) == '"') {
          pos_ += 2;
          templateBody(start, Kind::TemplateFull, Kind::TemplateHead);
        } else {
          ++pos_;
          ident(start);
        }
        return;
      case '"':
        quoted(start, '"');
        return;
      case '\'':
        quoted(start, '\'');
        return;
      case '#':
        ++pos_;
        pos_ = skipIdentContinue(pos_);
        emit(Kind::Label, start);
        if (pos_ == start + 1) diag(kMsgLabel);
        return;
      case '/':
        slash(start);
        return;
      default:
        break;
    }
    if (Has(c, kIdentStart)) {
      ++pos_;
      ident(start);
    } else if (Has(c, kDigit)) {
      number(start);
    } else {
      punct(start, c);
    }
  }

  // Identifier-continue characters from i; returns where they stop.
  std::size_t skipIdentContinue(std::size_t i) const {
    for (;;) {
      while (i < n_ && Has(at(i), kIdentCont)) ++i;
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
    emit(token::LookupKeyword(std::string_view(src_.data() + start, pos_ - start)).value_or(Kind::Ident), start);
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
      diag(isChar ? kMsgChar : kMsgString);
    } else if (isChar &&
               !CharLiteralIsSingle(src_.substr(start + 1, pos_ - start - 2))) {
      diag(kMsgCharSingle);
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
        if (endKind == Kind::TemplateTail && !templateStack_.empty()) templateStack_.pop_back();
        emit(endKind, start);
        return;
      } else if (c == '$' && peekAt(pos_ + 1) == '{') {
        pos_ += 2;
        if (interpKind == Kind::TemplateHead) templateStack_.push_back(0);
        emit(interpKind, start);
        return;
      } else if (c == '\n') {
        break;
      } else {
        ++pos_;
      }
    }
    if (endKind == Kind::TemplateTail && !templateStack_.empty()) templateStack_.pop_back();
    emit(endKind, start);
    diag(kMsgTemplate);
  }

  void slash(std::size_t start) {
    const unsigned char c1 = peekAt(pos_ + 1);
    if (c1 == '*') {
      // The search starts after the `/*`, so `/*/` does not close.
      const std::size_t end = src_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? n_ : end + 2;
      emit(Kind::BlockComment, start);
      if (end == std::string_view::npos) diag(kMsgBlockComment);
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

  // Longest match among the operators; anything else is one illegal byte.
  void punct(std::size_t start, unsigned char c) {
    const unsigned char c1 = peekAt(pos_ + 1);
    Kind k;
    std::size_t len = 1;
    // `x` followed by `=` is `withAssign` (two bytes), else `alone`.
    auto orAssign = [&](Kind withAssign, Kind alone) {
      if (c1 == '=') {
        len = 2;
        return withAssign;
      }
      return alone;
    };
    switch (c) {
      case '!': k = orAssign(Kind::NotEq, Kind::Bang); break;
      case '+': k = orAssign(Kind::PlusAssign, Kind::Plus); break;
      case '-': k = orAssign(Kind::MinusAssign, Kind::Minus); break;
      case '*': k = orAssign(Kind::StarAssign, Kind::Star); break;
      case '%': k = orAssign(Kind::PercentAssign, Kind::Percent); break;
      case '^': k = orAssign(Kind::CaretAssign, Kind::Caret); break;
      case '&':
        if (c1 == '&') {
          k = Kind::AmpAmp, len = 2;
        } else {
          k = orAssign(Kind::AmpAssign, Kind::Amp);
        }
        break;
      case '|':
        if (c1 == '|') {
          k = Kind::PipePipe, len = 2;
        } else {
          k = orAssign(Kind::PipeAssign, Kind::Pipe);
        }
        break;
      case '.':
        if (c1 != '.') {
          k = Kind::Dot;
        } else if (peekAt(pos_ + 2) == '.') {
          k = Kind::DotDotDot, len = 3;
        } else {
          k = Kind::DotDot, len = 2;
        }
        break;
      case ':':
        if (c1 == '<') {
          k = Kind::ColonLt, len = 2;
        } else {
          k = Kind::Colon;
        }
        break;
      case '<':
      case '>': {
        const bool lt = c == '<';
        if (c1 == '=') {
          k = lt ? Kind::LtEq : Kind::GtEq, len = 2;
        } else if (c1 == c && peekAt(pos_ + 2) == '=') {
          k = lt ? Kind::ShlAssign : Kind::ShrAssign, len = 3;
        } else if (c1 == c) {
          k = lt ? Kind::Shl : Kind::Shr, len = 2;
        } else {
          k = lt ? Kind::Lt : Kind::Gt;
        }
        break;
      }
      case '=':
        if (c1 == '=') {
          k = Kind::Eq, len = 2;
        } else if (c1 == '>') {
          k = Kind::FatArrow, len = 2;
        } else {
          k = Kind::Assign;
        }
        break;
      case '(': k = Kind::LParen; break;
      case ')': k = Kind::RParen; break;
      case '[': k = Kind::LBracket; break;
      case ']': k = Kind::RBracket; break;
      case '{': k = Kind::LBrace; break;
      case '}': k = Kind::RBrace; break;
      case ',': k = Kind::Comma; break;
      case ';': k = Kind::Semicolon; break;
      case '?': k = Kind::Question; break;
      default:
        ++pos_;
        illegal(start);
        return;
    }
    pos_ += len;
    emit(k, start);
  }

  std::string_view src_;
  std::size_t n_;
  std::size_t pos_ = 0;
  // One counter per template whose interpolation is open, innermost last: the `{`
  // opened and not yet closed inside that interpolation.
  std::vector<std::int64_t> templateStack_;
  std::vector<token::Token>& toks_;
  std::vector<Diagnostic>& diags_;
};

}  // namespace

Result Lex(std::string_view src) {
  Result r;
  // Typical source runs at three to four bytes per token, trivia included.
  r.Tokens.reserve(src.size() / 3 + 16);
  Lexer(src, r).Run();
  return r;
}

}  // namespace osk::lexer
