#pragma once
// Token kinds, spans and line maps: the vocabulary shared about source text.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace osk::token {

// A half-open range of byte offsets into one file's text. {0, 0} doubles as "no span".
struct Span {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The token kinds. Values are fixed: 0-1 special, 2-11 literals, 12-16 trivia,
// 17-54 keywords, 55-99 punctuation. (EOF is spelled Eof: EOF is a C macro.)
enum class Kind : std::int16_t {
  Illegal,
  Eof,
  Ident,
  Int,
  Float,
  String,
  Char,
  Label,
  TemplateFull,
  TemplateHead,
  TemplateMiddle,
  TemplateTail,
  Whitespace,
  Newline,
  LineComment,
  BlockComment,
  DocComment,
  Con,
  Mut,
  Fn,
  Return,
  If,
  Else,
  For,
  In,
  Break,
  Continue,
  Switch,
  Struct,
  Enum,
  Interface,
  Type,
  Import,
  Export,
  Pub,
  From,
  Defer,
  Catch,
  Try,
  Recover,
  Known,
  True,
  False,
  CFn,
  CStruct,
  CEnum,
  CUnion,
  CInclude,
  CPtr,
  Panic,
  Typeof,
  Sizeof,
  Alignof,
  Shapeof,
  Error,
  LParen,
  RParen,
  LBrace,
  RBrace,
  LBracket,
  RBracket,
  Comma,
  Dot,
  Colon,
  Semicolon,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Assign,
  Eq,
  NotEq,
  Lt,
  Gt,
  LtEq,
  GtEq,
  Question,
  Bang,
  Pipe,
  Amp,
  Caret,
  Shl,
  Shr,
  AmpAmp,
  PipePipe,
  FatArrow,
  PlusAssign,
  MinusAssign,
  StarAssign,
  SlashAssign,
  PercentAssign,
  AmpAssign,
  PipeAssign,
  CaretAssign,
  ShlAssign,
  ShrAssign,
  DotDot,
  DotDotDot,
  ColonLt,
};

inline constexpr int kNumKinds = 100;

// The display name of a kind, as messages quote it ("LParen", "Con"; "Unknown" outside 0..99).
std::string_view String(Kind k);
// The fixed source text of a keyword or punctuation kind ("(", "con"); empty for the others.
std::string_view Text(Kind k);

// Whitespace, Newline and the three comment kinds.
constexpr bool IsTrivia(Kind k) { return k >= Kind::Whitespace && k <= Kind::DocComment; }

// The base operator of a compound assignment (PlusAssign -> Plus), or nullopt.
std::optional<Kind> CompoundAssignBaseOp(Kind k);

// The six comparison operators: == != < > <= >=.
bool IsComparison(Kind k);

// One lexical token. Lexeme views the lexed text, which must outlive the token.
struct Token {
  token::Kind Kind = token::Kind::Illegal;
  token::Span Span;
  std::string_view Lexeme;
};

// The tokens of one text, six bytes each: where the token starts, its length and its kind. The
// lexemes are read back from the text, which must outlive the list. Indexing yields whole Token
// values.
class TokenList {
 public:
  class Iterator;

  TokenList() = default;
  TokenList(TokenList&&) noexcept = default;
  TokenList& operator=(TokenList&&) noexcept = default;

  // Empties the list and makes it a list over `src`; the capacity stays.
  void Reset(std::string_view src);
  // Room for `n` tokens in all without growing.
  void Reserve(std::size_t n);
  // Appends the token [start, end) of the text; tokens come in text order. `mark` is one bit
  // kept with the token for whoever fills the list (Marked).
  void Push(Kind k, std::uint64_t start, std::uint64_t end, bool mark = false) {
    if (size_ == cap_) grow(start);
    if (start >= nextWrap_) noteWrap(start);
    const std::uint64_t len = end - start;
    if (len >= kLongLength) noteLong(len);
    starts_[size_] = static_cast<std::uint32_t>(start);
    const auto stored = len < kLongLength ? len : kLongLength;
    kindLengths_[size_] =
        static_cast<std::uint16_t>(static_cast<unsigned>(k) | (mark ? kMarkBit : 0u) | stored << 8);
    ++size_;
  }
  // Pushes tokens shorter than kLongLength with the list's fields in registers, for a producer's
  // hot loop; the list is brought up to date when the writer is destroyed, and must not be used
  // otherwise while the writer lives.
  class ShortWriter;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return cap_; }

  token::Kind KindAt(std::size_t i) const {
    return static_cast<token::Kind>(kindLengths_[i] & (kMarkBit - 1));
  }
  bool Marked(std::size_t i) const { return (kindLengths_[i] & kMarkBit) != 0; }
  std::int64_t Start(std::size_t i) const {
    const auto lo = static_cast<std::int64_t>(starts_[i]);
    return wraps_.empty() ? lo : lo + high(i);
  }
  std::int64_t End(std::size_t i) const {
    const unsigned n = kindLengths_[i] >> 8;
    return Start(i) + (n < kLongLength ? n : longLength(i));
  }
  token::Span SpanAt(std::size_t i) const {
    const std::int64_t s = Start(i);
    const unsigned n = kindLengths_[i] >> 8;
    return {s, s + (n < kLongLength ? n : longLength(i))};
  }
  Token operator[](std::size_t i) const {
    const token::Span sp = SpanAt(i);
    return {KindAt(i), sp,
            std::string_view(src_.data() + sp.Start, static_cast<std::size_t>(sp.End - sp.Start))};
  }
  Token back() const { return (*this)[size_ - 1]; }
  // The kinds and marks alone, for a reader's hot loop: a copy of the view keeps its pointer in
  // a register where the list's own would be read again after every store the loop makes.
  // Valid until the list changes.
  class KindView {
   public:
    token::Kind KindAt(std::size_t i) const {
      return static_cast<token::Kind>(kindLengths_[i] & (kMarkBit - 1));
    }
    bool Marked(std::size_t i) const { return (kindLengths_[i] & kMarkBit) != 0; }

   private:
    friend class TokenList;
    explicit KindView(const std::uint16_t* kindLengths) : kindLengths_(kindLengths) {}
    const std::uint16_t* kindLengths_;
  };
  KindView Kinds() const { return KindView(kindLengths_); }
  // The spans of short tokens, for a reader's hot loop (as KindView). Short(i) answers whether
  // token i's span can be read from the view: a token shorter than kLongLength bytes in a text
  // under 4 GiB, whose span is then Span(i). Valid until the list changes.
  class SpanView {
   public:
    bool Short(std::size_t i) const { return !wide_ && (kindLengths_[i] >> 8) < kLongLength; }
    token::Span Span(std::size_t i) const {
      const auto s = static_cast<std::int64_t>(starts_[i]);
      return {s, s + (kindLengths_[i] >> 8)};
    }

   private:
    friend class TokenList;
    SpanView(const std::uint32_t* starts, const std::uint16_t* kindLengths, bool wide)
        : starts_(starts), kindLengths_(kindLengths), wide_(wide) {}
    const std::uint32_t* starts_;
    const std::uint16_t* kindLengths_;
    bool wide_;  // the text reaches past 4 GiB
  };
  SpanView Spans() const { return SpanView(starts_, kindLengths_, !wraps_.empty()); }
  // Kinds, marks and spans at once, for a reader's hot loop over a list of a text under 4 GiB
  // (Narrow checks it once, so the reads check nothing): Word(i) holds the kind and the mark in
  // its low byte (as they are stored: kind | mark << 7) and the length in its high byte, where
  // kLong stands for a token whose length only SpanAt knows. Valid until the list changes.
  class NarrowView {
   public:
    static constexpr unsigned kLong = 0xff;
    NarrowView() = default;
    std::uint16_t Word(std::size_t i) const { return kindLengths_[i]; }
    token::Kind KindAt(std::size_t i) const {
      return static_cast<token::Kind>(kindLengths_[i] & (kMarkBit - 1));
    }
    std::int64_t Start(std::size_t i) const { return starts_[i]; }

   private:
    friend class TokenList;
    NarrowView(const std::uint32_t* starts, const std::uint16_t* kindLengths)
        : starts_(starts), kindLengths_(kindLengths) {}
    const std::uint32_t* starts_ = nullptr;
    const std::uint16_t* kindLengths_ = nullptr;
  };
  NarrowView Narrow() const;
  Iterator begin() const;
  Iterator end() const;

 private:
  static constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  // Lengths from this one up are kept in longs_.
  static constexpr unsigned kLongLength = 255;
  // In the kind's byte, above every kind.
  static constexpr unsigned kMarkBit = 0x80;
  static_assert(kNumKinds <= kMarkBit);
  static_assert(kMarkBit == 0x80 && kLongLength == NarrowView::kLong);

  void grow(std::uint64_t start);
  void noteWrap(std::uint64_t start);
  void noteLong(std::uint64_t len);
  // Pure, so that a token whose span goes unused costs nothing.
  [[gnu::pure]] std::int64_t high(std::size_t i) const;
  [[gnu::pure]] std::int64_t longLength(std::size_t i) const;

  std::string_view src_;
  std::unique_ptr<std::byte[]> buf_;  // the starts, then kindLengths_
  std::uint32_t* starts_ = nullptr;   // the low 32 bits of each start
  // The kind and the mark in the low byte, the length (kLongLength: see longs_) in the high byte;
  // not a character type, so that stores to the list do not make the compiler reload everything
  // else.
  std::uint16_t* kindLengths_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  // The tokens of kLongLength bytes or more: (index, length), by index.
  std::vector<std::pair<std::size_t, std::uint64_t>> longs_;
  // Texts over 4 GiB: the index of the first token of each further 4 GiB, in order (a token
  // longer than 4 GiB appears once per 4 GiB it spans).
  std::vector<std::size_t> wraps_;
  std::uint64_t nextWrap_ = k4GiB;  // the first start offset that needs another entry in wraps_
};

class TokenList::ShortWriter {
 public:
  explicit ShortWriter(TokenList& list)
      : list_(list),
        starts_(list.starts_),
        kindLengths_(list.kindLengths_),
        size_(list.size_),
        cap_(list.cap_),
        nextWrap_(list.nextWrap_) {}
  ~ShortWriter() { list_.size_ = size_; }
  ShortWriter(const ShortWriter&) = delete;
  ShortWriter& operator=(const ShortWriter&) = delete;

  // The token [start, start + len), 0 < len < kLongLength.
  void Push(Kind k, std::uint64_t start, unsigned len, bool mark = false) {
    if (size_ == cap_ || start >= nextWrap_) [[unlikely]] {
      // Through the list, written out here: a call taking the writer would keep its fields in
      // memory for the whole loop.
      list_.size_ = size_;
      list_.Push(k, start, start + len, mark);
      starts_ = list_.starts_;
      kindLengths_ = list_.kindLengths_;
      size_ = list_.size_;
      cap_ = list_.cap_;
      nextWrap_ = list_.nextWrap_;
      return;
    }
    PushInRoom(k, start, len, mark);
  }
  // How many tokens from `start` on PushInRoom takes: while the list has room and the starts
  // stay below the next 4 GiB of the text (one token per byte at most).
  std::uint64_t RoomFrom(std::uint64_t start) const {
    return start >= nextWrap_ ? 0 : std::min<std::uint64_t>(cap_ - size_, nextWrap_ - start);
  }
  // Push for a token counted in RoomFrom: no check.
  void PushInRoom(Kind k, std::uint64_t start, unsigned len, bool mark = false) {
    starts_[size_] = static_cast<std::uint32_t>(start);
    kindLengths_[size_] =
        static_cast<std::uint16_t>(static_cast<unsigned>(k) | (mark ? kMarkBit : 0u) | len << 8);
    ++size_;
  }

 private:
  TokenList& list_;
  std::uint32_t* starts_;
  std::uint16_t* kindLengths_;
  std::size_t size_;
  std::size_t cap_;
  std::uint64_t nextWrap_;
};

class TokenList::Iterator {
 public:
  using value_type = Token;
  using difference_type = std::ptrdiff_t;
  using reference = Token;
  using iterator_category = std::input_iterator_tag;

  Iterator() = default;
  Iterator(const TokenList* list, std::size_t i) : list_(list), i_(i) {}
  Token operator*() const { return (*list_)[i_]; }
  Iterator& operator++() {
    ++i_;
    return *this;
  }
  Iterator operator++(int) {
    Iterator old = *this;
    ++i_;
    return old;
  }
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

 private:
  const TokenList* list_ = nullptr;
  std::size_t i_ = 0;
};

inline TokenList::Iterator TokenList::begin() const { return {this, 0}; }
inline TokenList::Iterator TokenList::end() const { return {this, size_}; }

// The keyword table in its defined order (text, kind), 38 entries.
std::span<const std::pair<std::string_view, Kind>> Keywords();
// The keyword kind of `text`, or nullopt when it is no keyword.
std::optional<Kind> LookupKeyword(std::string_view text);
// The same for an identifier's text: its keyword kind, or Ident (the lexer's hot path).
Kind KeywordOrIdent(std::string_view text);

// Converts an integer literal's text (optionally with one leading '-') to 64 bits.
// `isUnsigned` accepts values up to 2^64-1, returned as the same bits.
std::expected<std::int64_t, Error> ParseIntLitBits(std::string_view text, bool isUnsigned);
inline std::expected<std::int64_t, Error> ParseIntLit(std::string_view text) {
  return ParseIntLitBits(text, false);
}

struct LineCol {
  std::int64_t Line = 0;    // 1-based
  std::int64_t Column = 0;  // 1-based, in bytes
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

struct LineRange {
  LineCol Start;
  LineCol End;
  friend bool operator==(const LineRange&, const LineRange&) = default;
};

// The line table of one text; only '\n' ends a line. Offsets are clamped, never rejected.
class LineMap {
 public:
  explicit LineMap(std::string src);

  LineCol Position(std::int64_t offset) const;
  LineRange Range(Span span) const;
  // The text of the line holding `offset`, without its line feed.
  std::string_view LineText(std::int64_t offset) const;

  const std::vector<std::int64_t>& Lines() const { return lines_; }
  const std::string& Source() const { return src_; }

 private:
  std::size_t lineIndex(std::int64_t clamped) const;
  std::string src_;
  std::vector<std::int64_t> lines_;
};

inline LineMap NewLineMap(std::string src) { return LineMap(std::move(src)); }

}  // namespace osk::token
