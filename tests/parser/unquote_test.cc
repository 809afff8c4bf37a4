// Literal unquoting.
#include <gtest/gtest.h>

#include "parser/parser.h"

namespace osk::parser {
namespace {

// Checks how literal text turns into values: whole strings, string interiors, characters, and the
// two escape readers. An escape that cannot be decoded is no error; a string keeps it as written,
// and a character takes the letter after the backslash.
TEST(Unquote, Strings) {
  // `want` is a std::string because one result holds a NUL byte, which needs the explicit length
  // 2.
  const struct {
    std::string_view lexeme;
    std::string want;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\n\r\t")", "a\"b\\c\n\r\t"},
      {R"("\0" )", "\"\\0\" "},  // not closed by a quote: unchanged
      {R"("\01")", std::string("\0"
                               "1",
                               2)},
      {R"("\$x")", "\\$x"},  // only templates unescape \$
      {R"("\u{1F600}")", "\xF0\x9F\x98\x80"},
      {R"("\u{263A}!")", "\xE2\x98\xBA!"},
      {R"("\u{110000}")", "\\u{110000}"},
      {R"("\u{D800}")", "\\u{D800}"},
      {R"("\u{}")", "\\u{}"},
      {R"("\u{1234567}")", "\\u{1234567}"},
      {R"("\u{12")", "\\u{12"},
      {R"("\xff")", "\xff"},
      {R"("\x4")", "\\x4"},
      {R"("\xg1")", "\\xg1"},
      {R"("\q\'\{")", "\\q\\'\\{"},
      {"\"abc", "\"abc"},  // unterminated: returned with its quote
      {"\"a\\", "\"a\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnquoteString(c.lexeme), c.want) << c.lexeme;
  // A trailing backslash inside the delimiters is an ordinary byte.
  EXPECT_EQ(UnquoteInner("a\\", false), "a\\");
  // The flag turns on template rules, where `\$` loses its backslash.
  EXPECT_EQ(UnquoteInner("\\$", true), "$");
  EXPECT_EQ(UnquoteInner("\\${", true), "${");
}

// An escape must fill the whole literal: `'\x41A'` has a byte left over and gives `'x'`, yet
// `'ab'` simply gives its first character.
TEST(Unquote, Chars) {
  const struct {
    std::string_view lexeme;
    std::int32_t want;
  } cases[] = {
      {"'a'", 97},         {"'\xC3\xA9'", 233},
      {R"('\n')", 10},     {R"('\'')", 39},
      {R"('\\')", 92},     {R"('\0')", 0},
      {R"('\x41')", 65},   {R"('\u{263A}')", 9786},
      {R"('\x4')", 'x'},   {R"('\u{}')", 'u'},
      {"''", 0},           {R"('\q')", 'q'},
      {R"('\"')", '"'},    {"'", 0},
      {"'\xFF'", 0xFFFD},  {"'ab'", 'a'},
      {R"('\x41A')", 'x'},
  };
  for (const auto& c : cases) EXPECT_EQ(UnquoteChar(c.lexeme), c.want) << c.lexeme;
}

TEST(Unquote, EscapeReaders) {
  EXPECT_EQ(HexEscape("\\x41").Value, 0x41u);
  EXPECT_EQ(HexEscape("\\x41").Length, 4u);
  EXPECT_EQ(HexEscape("\\x4").Length, 0u);
  EXPECT_EQ(HexEscape("\\y41").Length, 0u);
  EXPECT_EQ(UnicodeEscape("\\u{10FFFF}z").Value, 0x10FFFFu);
  // Length counts the backslash, `u` and braces, so the `z` stays outside; 0 means no valid
  // escape.
  EXPECT_EQ(UnicodeEscape("\\u{10FFFF}z").Length, 10u);
  EXPECT_EQ(UnicodeEscape("\\u{DFFF}").Length, 0u);
  // Seven digits are too many, even though the value would be 1.
  EXPECT_EQ(UnicodeEscape("\\u{0000001}").Length, 0u);
  EXPECT_EQ(UnicodeEscape("\\u{41").Length, 0u);
  EXPECT_EQ(UnicodeEscape("\\u{4x}").Length, 0u);
}

}  // namespace
}  // namespace osk::parser
