/*
 * Pins down the token layer on its own, without running a lexer or parser: the numbering and
 * naming of kinds, keyword lookup, integer literal conversion, the mapping from byte offsets to
 * lines, and the token list. The token list tests share one order of calls: Reset binds the list
 * to a text, tokens are pushed in source order with Eof last, and they are then read back by
 * index. A list keeps pointing into the text it was given, so that text has to outlive the reads.
 * Each test builds its own data and can run alone.
 */
#include "token/token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace osk::token {
namespace {

TEST(Kind, NamesAndGroups) {
  EXPECT_EQ(String(Kind::Illegal), "Illegal");
  EXPECT_EQ(String(Kind::Eof), "EOF");
  EXPECT_EQ(String(Kind::DocComment), "DocComment");
  EXPECT_EQ(String(Kind::Con), "Con");
  EXPECT_EQ(String(Kind::CFn), "CFn");
  EXPECT_EQ(String(Kind::Error), "Error");
  EXPECT_EQ(String(Kind::LParen), "LParen");
  EXPECT_EQ(String(Kind::ColonLt), "ColonLt");
  EXPECT_EQ(Text(Kind::LParen), "(");
  EXPECT_EQ(Text(Kind::ShlAssign), "<<=");
  EXPECT_EQ(Text(Kind::Ident), "");
  // ColonLt is 99, so 100 is the first number past the kinds. Numbers outside the range must give
  // a fixed answer rather than read beyond a table.
  EXPECT_EQ(Text(static_cast<Kind>(100)), "");
  EXPECT_EQ(String(static_cast<Kind>(100)), "Unknown");
  EXPECT_EQ(String(static_cast<Kind>(-1)), "Unknown");
  // The numeric values themselves are fixed here, so inserting or moving a kind ahead of one of
  // these fails the test. From 17 to 54 there are 38 kinds, as many as the keyword table must
  // have.
  EXPECT_EQ(static_cast<int>(Kind::Con), 17);
  EXPECT_EQ(static_cast<int>(Kind::Error), 54);
  EXPECT_EQ(static_cast<int>(Kind::ColonLt), 99);

  // The scan takes in one invalid number at each end. It proves how many kinds are trivia, not
  // which ones.
  int trivia = 0;
  for (int k = -1; k <= 100; ++k) trivia += IsTrivia(static_cast<Kind>(k));
  EXPECT_EQ(trivia, 5);
  EXPECT_FALSE(IsTrivia(Kind::Semicolon));
}

TEST(Keywords, TableMatchesKindsAndLookup) {
  const auto kws = Keywords();
  ASSERT_EQ(kws.size(), 38u);
  std::set<Kind> kinds;
  for (const auto& [text, kind] : kws) {
    EXPECT_EQ(Text(kind), text);  // every keyword's fixed text is its table text
    EXPECT_EQ(LookupKeyword(text), kind);
    kinds.insert(kind);
  }
  // The set drops duplicates, so a size of 38 means that no two keywords share a kind.
  EXPECT_EQ(kinds.size(), 38u);
  EXPECT_EQ(kws[9].first, "in");
  // Near misses: the empty text, another case ("Con"), a keyword with a letter added ("cons",
  // "iff") and plain unknown words.
  for (const char* notKw : {"", "x", "Con", "cons", "c_", "errors", "iff", "@add", "zzz"}) {
    EXPECT_FALSE(LookupKeyword(notKw).has_value()) << notKw;
  }
  // A keyword with any one byte changed is none: every byte is compared, whatever the length.
  for (const auto& [text, kind] : kws) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::string near(text);
      // Changes one position at a time, so "con" is tried as "Qon", "cQn" and "coQ".
      near[i] = 'Q';
      EXPECT_FALSE(LookupKeyword(near).has_value()) << near;
    }
  }
}

TEST(CompoundAssign, BaseOps) {
  EXPECT_EQ(CompoundAssignBaseOp(Kind::PlusAssign), Kind::Plus);
  EXPECT_EQ(CompoundAssignBaseOp(Kind::ShrAssign), Kind::Shr);
  EXPECT_EQ(CompoundAssignBaseOp(Kind::CaretAssign), Kind::Caret);
  EXPECT_FALSE(CompoundAssignBaseOp(Kind::Plus).has_value());
  EXPECT_FALSE(CompoundAssignBaseOp(Kind::Assign).has_value());
  int n = 0;
  // Going through all the kinds also catches a kind that wrongly reports a base operator, which
  // the samples above could miss.
  for (int k = 0; k < kNumKinds; ++k) n += CompoundAssignBaseOp(static_cast<Kind>(k)).has_value();
  EXPECT_EQ(n, 10);
}

TEST(ParseIntLit, Conversions) {
  struct Case {
    const char* text;
    bool isUnsigned;
    bool ok;
    std::int64_t want;
  };
  // The result is a 64-bit pattern held in a signed integer, so the largest unsigned value reads
  // back as -1. The flag picks the limit: the same text fails as signed. A leading zero does not
  // mean octal: 017 is 17, and only 0o17 is 15. For the wrapping row, negating 2^63 + 1 modulo
  // 2^64 gives 2^63 - 1, which is INT64_MAX. A prefix, sign or underscore without digits fails.
  const Case cases[] = {
      {"1_000", false, true, 1000},
      {"0X1f", false, true, 31},
      {"0b", false, false, 0},
      {"0x", false, false, 0},
      {"0b102", false, false, 0},
      {"017", false, true, 17},
      {"0o17", false, true, 15},
      {"0b1010", false, true, 10},
      {"18446744073709551615", true, true, -1},
      {"18446744073709551615", false, false, 0},
      {"18446744073709551616", true, false, 0},
      {"9223372036854775807", false, true, INT64_MAX},
      {"9223372036854775808", false, false, 0},
      {"-1", false, true, -1},
      {"-9223372036854775808", false, true, INT64_MIN},
      {"-0x8000000000000000", false, true, INT64_MIN},
      {"-0x8000000000000001", false, true, INT64_MAX},  // wraps modulo 2^64
      {"-", false, false, 0},
      {"", false, false, 0},
      {"_", false, false, 0},
      {"12a", false, false, 0},
  };
  for (const auto& c : cases) {
    const auto got = ParseIntLitBits(c.text, c.isUnsigned);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // A wrong success or failure is already recorded above; the value is read only where one was
    // expected and is present.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  EXPECT_EQ(ParseIntLit("42"), 42);
}

TEST(LineMap, PositionsAndLines) {
  const LineMap m = NewLineMap("ab\ncd\n");
  // The final newline opens a third, empty line at offset 6. The extra parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(m.Lines(), (std::vector<std::int64_t>{0, 3, 6}));
  struct Case {
    std::int64_t off, line, col;
  };
  for (const Case c : {Case{0, 1, 1}, Case{2, 1, 3}, Case{3, 2, 1}, Case{6, 3, 1}, Case{100, 3, 1},
                       Case{-5, 1, 1}}) {
    EXPECT_EQ(m.Position(c.off), (LineCol{c.line, c.col})) << c.off;
  }
  // The argument is a byte offset, not a line number: 1 and 2 both lie in the first line.
  EXPECT_EQ(m.LineText(1), "ab");
  EXPECT_EQ(m.LineText(2), "ab");
  EXPECT_EQ(m.LineText(4), "cd");
  EXPECT_EQ(m.LineText(6), "");
  EXPECT_EQ(m.Range({1, 4}), (LineRange{{1, 2}, {2, 2}}));

  // Only the line feed splits lines, so the carriage return stays at the end of the line's text.
  const LineMap crlf = NewLineMap("a\r\nb");
  EXPECT_EQ(crlf.LineText(0), "a\r");
  EXPECT_EQ(crlf.Position(3), (LineCol{2, 1}));
  EXPECT_EQ(crlf.LineText(3), "b");

  const LineMap empty = NewLineMap("");
  EXPECT_EQ(empty.Position(0), (LineCol{1, 1}));
  EXPECT_EQ(empty.LineText(0), "");
}

// Spans read back as pushed, through reuse: lengths of 255 bytes and more are stored apart, and
// offsets past 4 GiB carry their high half apart.
TEST(TokenList, SpansSurviveLongTokensAndReuse) {
  const std::string text(1000, 'x');
  struct Pushed {
    Kind kind;
    std::uint64_t start, end;
  };
  // The lengths are 254, 255, 255, 1, 235 and 0, which puts tokens on both sides of the 255-byte
  // limit and short ones after long ones.
  const std::vector<Pushed> first = {{Kind::Ident, 0, 254},    {Kind::Whitespace, 254, 509},
                                     {Kind::String, 509, 764}, {Kind::Newline, 764, 765},
                                     {Kind::Ident, 765, 1000}, {Kind::Eof, 1000, 1000}};
  TokenList list;
  list.Reset(text);
  for (const Pushed& p : first) list.Push(p.kind, p.start, p.end);
  ASSERT_EQ(list.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    const Token t = list[i];
    EXPECT_EQ(t.Kind, first[i].kind) << i;
    EXPECT_EQ(t.Span, (Span{static_cast<std::int64_t>(first[i].start),
                            static_cast<std::int64_t>(first[i].end)}))
        << i;
    // Comparing addresses shows that the lexeme is a view into the text and not a copy.
    EXPECT_EQ(t.Lexeme.data(), text.data() + first[i].start) << i;
  }
  // A reused list forgets the long tokens of its last text.
  list.Reset(std::string_view(text).substr(0, 3));
  // Index 1 held a 255-byte token before the reset and now gets an empty Eof, so a length left
  // over from the first text would show up in its span.
  list.Push(Kind::Ident, 0, 3);
  list.Push(Kind::Eof, 3, 3, true);  // the mark bit leaves kind and span alone
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list.Marked(0));
  EXPECT_TRUE(list.Marked(1));
  EXPECT_EQ(list.KindAt(1), Kind::Eof);
  EXPECT_EQ(list.back().Span, (Span{3, 3}));
  EXPECT_EQ(list[0].Lexeme, "xxx");

  // Offsets past 4 GiB (only spans are read: the text is not really that long).
  constexpr std::uint64_t G = std::uint64_t{1} << 30;
  // The second long comment passes 8 and 12 GiB, so between its start and the next token's start
  // the high half goes from 1 to 3 in a single step.
  const std::vector<Pushed> huge = {{Kind::Ident, 0, 1},
                                    {Kind::BlockComment, 1, 4 * G + 2},  // crosses 4 GiB
                                    {Kind::Ident, 4 * G + 2, 4 * G + 3},
                                    {Kind::BlockComment, 4 * G + 3, 13 * G},  // crosses two more
                                    {Kind::Int, 13 * G, 13 * G + 7},
                                    {Kind::Eof, 13 * G + 7, 13 * G + 7}};
  list.Reset(std::string_view(text.data(), 13 * G + 7));
  for (const Pushed& p : huge) list.Push(p.kind, p.start, p.end);
  for (std::size_t i = 0; i < huge.size(); ++i) {
    EXPECT_EQ(list.SpanAt(i), (Span{static_cast<std::int64_t>(huge[i].start),
                                    static_cast<std::int64_t>(huge[i].end)}))
        << i;
  }
}

// A writer's tokens read back like pushed ones, across the growth of the list and mixed with
// plain pushes once it is gone.
TEST(TokenList, ShortWriterAppendsAsPushDoes) {
  const std::string text(3000, 'x');
  TokenList list;
  list.Reset(text);
  {
    TokenList::ShortWriter w(list);
    for (std::uint64_t i = 0; i < 1000; ++i) {
      // The writer takes a length where the list's Push takes an end. Tokens run [0,1), [2,4),
      // [4,5), [6,8), so there is a one-byte gap after each even one, and a start cannot be
      // inferred from the previous end. The last token ends at 2000, where Eof follows.
      w.Push(i % 2 ? Kind::Plus : Kind::Ident, 2 * i, 1 + i % 2, i % 3 == 0);
    }
  }
  list.Push(Kind::Eof, 2000, 2000, true);
  ASSERT_EQ(list.size(), 1001u);
  // ASSERT stops at the first wrong token instead of reporting up to a thousand.
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(list.KindAt(i), i % 2 ? Kind::Plus : Kind::Ident) << i;
    ASSERT_EQ(list.SpanAt(i), (Span{static_cast<std::int64_t>(2 * i),
                                    static_cast<std::int64_t>(2 * i + 1 + i % 2)}))
        << i;
    ASSERT_EQ(list.Marked(i), i % 3 == 0) << i;
  }
  EXPECT_EQ(list.back().Kind, Kind::Eof);
  EXPECT_TRUE(list.Marked(1000));
}

// Growing by its guess of the final count, a list never takes room for more tokens than its text
// has bytes (plus EOF), whether the text is uniformly dense or changes density midway; what was
// pushed reads back.
TEST(TokenList, GrowthStaysWithinTheTextsBound) {
  constexpr std::uint64_t n = 200000;
  const std::string text(n, 'x');
  // Token lengths by position: one byte throughout; sparse, then dense; dense, then sparse.
  const std::vector<std::function<std::uint64_t(std::uint64_t)>> shapes = {
      [](std::uint64_t) { return 1; },
      [](std::uint64_t at) { return at < n / 2 ? 9 : 1; },
      [](std::uint64_t at) { return at < n / 4 ? 1 : 7; },
  };
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    TokenList list;
    list.Reset(text);
    // The guess of 40000 tokens is too low for all three shapes, which push 200000, 111104 and
    // 71429 tokens before Eof, so the list has to grow each time.
    list.Reserve(n / 5);
    std::vector<std::uint64_t> starts;
    for (std::uint64_t at = 0; at < n;) {
      // The last token is cut at the end of the text: in the third shape only 4 of its 7 bytes are
      // left.
      const std::uint64_t end = std::min(n, at + shapes[s](at));
      list.Push(Kind::Ident, at, end);
      starts.push_back(at);
      at = end;
    }
    list.Push(Kind::Eof, n, n);
    // One-byte tokens are the densest case, n of them plus Eof; the check allows one slot more
    // than that.
    EXPECT_LE(list.capacity(), n + 2) << s;
    ASSERT_EQ(list.size(), starts.size() + 1) << s;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      ASSERT_EQ(list.Start(i), static_cast<std::int64_t>(starts[i])) << s << " " << i;
    }
    EXPECT_EQ(list.back().Span, (Span{static_cast<std::int64_t>(n), static_cast<std::int64_t>(n)}))
        << s;
  }
}

}  // namespace
}  // namespace osk::token
