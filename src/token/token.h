#pragma once
// Token kinds, spans and line maps: the vocabulary shared about source text.
#include <cstdint>
#include <expected>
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
  Illegal, Eof, Ident, Int, Float, String, Char, Label,
  TemplateFull, TemplateHead, TemplateMiddle, TemplateTail,
  Whitespace, Newline, LineComment, BlockComment, DocComment,
  Con, Mut, Fn, Return, If, Else, For, In, Break, Continue, Switch, Struct, Enum, Interface,
  Type, Import, Export, Pub, From, Defer, Catch, Try, Recover, Known, True, False,
  CFn, CStruct, CEnum, CUnion, CInclude, CPtr, Panic, Typeof, Sizeof, Alignof, Shapeof, Error,
  LParen, RParen, LBrace, RBrace, LBracket, RBracket, Comma, Dot, Colon, Semicolon,
  Plus, Minus, Star, Slash, Percent, Assign, Eq, NotEq, Lt, Gt, LtEq, GtEq, Question, Bang,
  Pipe, Amp, Caret, Shl, Shr, AmpAmp, PipePipe, FatArrow,
  PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, AmpAssign, PipeAssign,
  CaretAssign, ShlAssign, ShrAssign, DotDot, DotDotDot, ColonLt,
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

// One lexical token. Lexeme views the lexed text, which must outlive the token.
struct Token {
  token::Kind Kind = token::Kind::Illegal;
  token::Span Span;
  std::string_view Lexeme;
};

// The keyword table in its defined order (text, kind), 38 entries.
std::span<const std::pair<std::string_view, Kind>> Keywords();
// The keyword kind of `text`, or nullopt when it is no keyword.
std::optional<Kind> LookupKeyword(std::string_view text);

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
