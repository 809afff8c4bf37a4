#include "lsp/positions.h"

#include <gtest/gtest.h>

#include <string>

namespace osk::lsp {
namespace {

struct OffsetCase {
  std::string text;
  std::int64_t line, character, offset;
};

TEST(Positions, OffsetAt) {
  const std::string emoji =
      "a\xF0\x9F\x98\x80"
      "b";  // a, U+1F600 (4 bytes, 2 units), b
  const OffsetCase cases[] = {
      {"ab\ncd", 1, 1, 4},    {"ab\ncd", 5, 0, 5},  // past the last line: the end of the text
      {"ab\ncd", 0, 9, 2},                          // past the line's end: its '\n'
      {"ab\ncd", -1, -4, 0},  {"ab\ncd", 1, 9, 5}, {emoji, 0, 1, 1},
      {emoji, 0, 2, 5},  // inside the surrogate pair: past the whole code point
      {emoji, 0, 3, 5},       {emoji, 0, 4, 6},    {"x\r\ny", 1, 0, 3},
      {"x\r\ny", 0, 5, 2},     // '\r' is a character of its line
      {"\xC3\xA9x", 0, 1, 2},  // é: two bytes, one unit
      {"\xFFx", 0, 1, 1},      // an invalid byte: one unit, one byte
      {"", 3, 3, 0},          {"a\n", 1, 0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OffsetAt(c.text, c.line, c.character), c.offset)
        << ::testing::PrintToString(c.text) << " " << c.line << ":" << c.character;
  }
}

struct PositionCase {
  std::string text;
  std::int64_t offset;
  Position want;
};

TEST(Positions, LSPPosition) {
  const std::string emoji =
      "a\xF0\x9F\x98\x80"
      "b";
  const PositionCase cases[] = {
      {emoji, 5, {0, 3}},     {emoji, 6, {0, 4}},
      {"x\r\ny", 2, {0, 2}},                           // the '\n' itself: the whole line
      {"x\r\ny", 3, {1, 0}},  {"ab\ncd", 99, {1, 2}},  // past the end: the last line's length
      {"ab\ncd", -5, {0, 0}}, {"\xFF\xFEz", 2, {0, 2}},
      {"a\n", 2, {1, 0}},
  };
  for (const auto& c : cases) {
    token::LineMap lines(c.text);
    EXPECT_EQ(LSPPosition(lines, c.offset), c.want)
        << ::testing::PrintToString(c.text) << " @" << c.offset;
  }
}

TEST(Positions, LSPRangeAndUTF16Len) {
  token::LineMap lines("fn f() {\n  \xF0\x9F\x98\x80x\n}\n");
  EXPECT_EQ(LSPRange(lines, token::Span{11, 16}), (Range{{1, 2}, {1, 5}}));
  EXPECT_EQ(UTF16Len("\xF0\x9F\x98\x80\xC3\xA9\xFF"), 4);
  EXPECT_EQ(UTF16Len(""), 0);
}

}  // namespace
}  // namespace osk::lsp
