#include "lexer/lexer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"

namespace osk::lexer {
namespace {

using namespace std::string_literals;
using token::Kind;

// Kinds whose text varies; the others are rendered by their display name alone.
bool ShowsLexeme(Kind k) {
  return k == Kind::Illegal || (k >= Kind::Ident && k <= Kind::DocComment && k != Kind::Newline);
}

// Lexeme text with control characters, invalid bytes and non-letters outside ASCII escaped,
// so invisible characters show in the expectations.
std::string Escape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::Decode(s, i);
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (d.rune == utf8::kRuneError && d.size == 1) {
      out += fmt::format("\\x{:02x}", b);
    } else if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\x{:02x}", b);
    } else if (b < 0x80 ||
               utf8proc_category(static_cast<std::int32_t>(d.rune)) <= UTF8PROC_CATEGORY_LO) {
      out.append(s.substr(i, d.size));
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(d.rune));
    }
    i += d.size;
  }
  return out;
}

// "Ident(x) Whitespace( ) + Int(1) EOF".
std::string Render(const token::TokenList& toks) {
  std::string out;
  for (const token::Token& t : toks) {
    if (!out.empty()) out += ' ';
    const std::string_view text = token::Text(t.Kind);
    out += text.empty() ? token::String(t.Kind) : text;
    if (ShowsLexeme(t.Kind)) out += "(" + Escape(t.Lexeme) + ")";
  }
  return out;
}

// "0-4 unterminated string literal | ...".
std::string Render(const std::vector<Diagnostic>& diags) {
  std::string out;
  for (const Diagnostic& d : diags) {
    if (!out.empty()) out += " | ";
    out += fmt::format("{}-{} {}", d.Span.Start, d.Span.End, d.Message);
  }
  return out;
}

const std::set<std::string> kMessages = {
    "unexpected character",
    "unterminated string literal",
    "unterminated char literal",
    "char literal holds exactly one codepoint; strings use double quotes (\"\u2026\")",
    "unterminated `$\"\u2026\"` template literal",
    "unterminated block comment",
    "`#` must be followed by a label name",
};

// The tokens cover the text exactly, EOF last and empty; every diagnostic carries a known message
// over the span of one token, in text order.
void ExpectCovers(std::string_view src, const Result& r) {
  ASSERT_FALSE(r.Tokens.empty());
  std::int64_t pos = 0;
  std::size_t di = 0;  // diagnostics are matched against the tokens in one merged walk
  for (std::size_t i = 0; i < r.Tokens.size(); ++i) {
    const token::Token& t = r.Tokens[i];
    const bool last = i + 1 == r.Tokens.size();
    const bool ok = t.Span.Start == pos && (t.Kind == Kind::Eof) == last &&
                    (last ? t.Span.End == t.Span.Start : t.Span.End > t.Span.Start) &&
                    t.Lexeme.data() == src.data() + t.Span.Start &&
                    static_cast<std::int64_t>(t.Lexeme.size()) == t.Span.End - t.Span.Start;
    if (!ok) {
      FAIL() << "token " << i << " " << token::String(t.Kind) << " [" << t.Span.Start << ", "
             << t.Span.End << ") breaks the cover at offset " << pos;
    }
    for (; di < r.Diagnostics.size() && r.Diagnostics[di].Span == t.Span; ++di) {
      EXPECT_TRUE(kMessages.contains(r.Diagnostics[di].Message)) << r.Diagnostics[di].Message;
    }
    pos = t.Span.End;
  }
  EXPECT_EQ(pos, static_cast<std::int64_t>(src.size()));
  EXPECT_EQ(di, r.Diagnostics.size()) << "diagnostic not over a token, or out of order";
}

struct Case {
  std::string src;
  std::string tokens;
  std::string diags = "";
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.src));
    const Result r = Lex(c.src);
    ExpectCovers(c.src, r);
    EXPECT_EQ(Render(r.Tokens), c.tokens);
    EXPECT_EQ(Render(r.Diagnostics), c.diags);
  }
}

TEST(Lex, TriviaAndIllegalCharacters) {
  RunCases({
      {"", "EOF"},
      {" \t x\n\n", "Whitespace( \\t ) Ident(x) Newline Newline EOF"},
      // Only the line feed ends a line; a carriage return is illegal outside comments.
      {"x\r\n", "Ident(x) Illegal(\\r) Newline EOF", "1-2 unexpected character"},
      {"//c\r\n", "LineComment(//c\\r) Newline EOF"},
      {"\xEF\xBB\xBFx", "Illegal(\\u{feff}) Ident(x) EOF", "0-3 unexpected character"},
      {"\xFF", "Illegal(\\xff) EOF", "0-1 unexpected character"},
      {"a\xC2\xA0"
       "b",
       "Ident(a) Illegal(\\u{a0}) Ident(b) EOF", "1-3 unexpected character"},
      // A truncated sequence is one illegal byte at a time.
      {"\xE2\x82", "Illegal(\\xe2) Illegal(\\x82) EOF",
       "0-1 unexpected character | 1-2 unexpected character"},
      {"\xEF\xBF\xBD", "Illegal(\\u{fffd}) EOF", "0-3 unexpected character"},
      {"\0~`\\\f\v"s,
       "Illegal(\\x00) Illegal(~) Illegal(`) Illegal(\\) Illegal(\\x0c) Illegal(\\x0b) EOF",
       "0-1 unexpected character | 1-2 unexpected character | 2-3 unexpected character | "
       "3-4 unexpected character | 4-5 unexpected character | 5-6 unexpected character"},
  });
}

TEST(Lex, Comments) {
  RunCases({
      {"//", "LineComment(//) EOF"},
      {"// a\nb", "LineComment(// a) Newline Ident(b) EOF"},
      {"/// doc\n", "DocComment(/// doc) Newline EOF"},
      {"////x", "DocComment(////x) EOF"},
      {"/**/x", "BlockComment(/**/) Ident(x) EOF"},
      {"/*/ x */", "BlockComment(/*/ x */) EOF"},
      {"/* a\n/* b */ c */",
       "BlockComment(/* a\\n/* b */) Whitespace( ) Ident(c) Whitespace( ) * / EOF"},
      {"/*/", "BlockComment(/*/) EOF", "0-3 unterminated block comment"},
      {"x /* a\nb", "Ident(x) Whitespace( ) BlockComment(/* a\\nb) EOF",
       "2-8 unterminated block comment"},
      {"a/b/=c", "Ident(a) / Ident(b) /= Ident(c) EOF"},
  });
}

TEST(Lex, IdentifiersAndKeywords) {
  RunCases({
      {"$x @add $ _",
       "Ident($x) Whitespace( ) Ident(@add) Whitespace( ) Ident($) Whitespace( ) "
       "Ident(_) EOF"},
      // `$` continues an identifier, so a string right after it is a separate token.
      {"a$\"s\"", "Ident(a$) String(\"s\") EOF"},
      {"fn c_fn error fnx Fn in",
       "fn Whitespace( ) c_fn Whitespace( ) error Whitespace( ) "
       "Ident(fnx) Whitespace( ) Ident(Fn) Whitespace( ) in EOF"},
      {"h\xC3\xA9llo", "Ident(h\xC3\xA9llo) EOF"},
      // A letter number starts an identifier; decimal digits, marks, connector punctuation
      // and the zero-width joiners continue one.
      {"\xE2\x85\xAB", "Ident(\\u{216b}) EOF"},
      {"x\xD9\xA1\xCC\x81\xE2\x80\xBF\xE2\x80\x8C\xE2\x80\x8Dy",
       "Ident(x\\u{661}\\u{301}\\u{203f}\\u{200c}\\u{200d}y) EOF"},
      {"\xCC\x81x", "Illegal(\\u{301}) Ident(x) EOF", "0-2 unexpected character"},
      {"\xD9\xA1", "Illegal(\\u{661}) EOF", "0-2 unexpected character"},
      // An invalid byte ends an identifier.
      {"ab\xFF"
       "c",
       "Ident(ab) Illegal(\\xff) Ident(c) EOF", "2-3 unexpected character"},
  });
}

// Every keyword lexes to its kind; near misses stay identifiers.
TEST(Lex, EveryKeyword) {
  for (const auto& [text, kind] : token::Keywords()) {
    SCOPED_TRACE(text);
    for (const std::string& src :
         {std::string(text), std::string(text) + "_", std::string(text.substr(0, text.size() - 1)),
          "_" + std::string(text)}) {
      const Result r = Lex(src);
      ASSERT_EQ(r.Tokens.size(), 2u) << src;
      EXPECT_EQ(r.Tokens[0].Kind, src == text ? kind : Kind::Ident) << src;
    }
  }
}

TEST(Lex, Numbers) {
  RunCases({
      {"0x 1_000 0X1f", "Int(0x) Whitespace( ) Int(1_000) Whitespace( ) Int(0X1f) EOF"},
      {"0b102 0o9 0xfg", "Int(0b102) Whitespace( ) Int(0o9) Whitespace( ) Int(0xf) Ident(g) EOF"},
      {"1.5.2", "Float(1.5) . Int(2) EOF"},
      {"1..5", "Int(1) .. Int(5) EOF"},
      {"1.", "Int(1) . EOF"},
      {"1.5e3", "Float(1.5) Ident(e3) EOF"},
      {"1._5", "Int(1) . Ident(_5) EOF"},
      {"t.0.1", "Ident(t) . Float(0.1) EOF"},
      {"12x", "Int(12) Ident(x) EOF"},
  });
}

TEST(Lex, StringsAndChars) {
  RunCases({
      {"\"abc\n", "String(\"abc) Newline EOF", "0-4 unterminated string literal"},
      {"\"abc", "String(\"abc) EOF", "0-4 unterminated string literal"},
      {"\"a\\\"b\" x", "String(\"a\\\"b\") Whitespace( ) Ident(x) EOF"},
      // An escaped line feed continues the literal.
      {"\"a\\\nb\"", "String(\"a\\\\nb\") EOF"},
      // A backslash as the very last byte escapes nothing.
      {"\"a\\", "String(\"a\\) EOF", "0-3 unterminated string literal"},
      {"'a' '\xC3\xA9' '\\n' '\\'' '\\x41' '\\u{1F600}'",
       "Char('a') Whitespace( ) Char('\xC3\xA9') Whitespace( ) Char('\\n') Whitespace( ) "
       "Char('\\'') Whitespace( ) Char('\\x41') Whitespace( ) Char('\\u{1F600}') EOF"},
      {"'ab'", "Char('ab') EOF",
       "0-4 char literal holds exactly one codepoint; strings use double quotes (\"\u2026\")"},
      {"''", "Char('') EOF",
       "0-2 char literal holds exactly one codepoint; strings use double quotes (\"\u2026\")"},
      {"'\\u{}' '\\x4' '\\u{1234567}'",
       "Char('\\u{}') Whitespace( ) Char('\\x4') Whitespace( ) Char('\\u{1234567}') EOF",
       "0-6 char literal holds exactly one codepoint; strings use double quotes (\"\u2026\") | "
       "7-12 char literal holds exactly one codepoint; strings use double quotes (\"\u2026\") | "
       "13-26 char literal holds exactly one codepoint; strings use double quotes (\"\u2026\")"},
      // Each invalid byte counts as one character.
      {"'\xFF'", "Char('\\xff') EOF"},
      {"'a\n'", "Char('a) Newline Char(') EOF",
       "0-2 unterminated char literal | 3-4 unterminated char literal"},
  });
}

TEST(Lex, Labels) {
  RunCases({
      {"#outer #2 #@x", "Label(#outer) Whitespace( ) Label(#2) Whitespace( ) Label(#@x) EOF"},
      {"# x", "Label(#) Whitespace( ) Ident(x) EOF", "0-1 `#` must be followed by a label name"},
      {"#", "Label(#) EOF", "0-1 `#` must be followed by a label name"},
  });
}

TEST(Lex, Punctuation) {
  RunCases({
      {"->", "- > EOF"},
      {"&&=", "&& = EOF"},
      {"===", "== = EOF"},
      {"::", ": : EOF"},
      {"....", "... . EOF"},
      {"<<= >>= << >> <= >= < >",
       "<<= Whitespace( ) >>= Whitespace( ) << Whitespace( ) >> Whitespace( ) <= Whitespace( ) "
       ">= Whitespace( ) < Whitespace( ) > EOF"},
      {"!=!&=&|=||| :<=>", "!= ! &= & |= || | Whitespace( ) :< => EOF"},
      {"+=+-=-*=*%=%^=^", "+= + -= - *= * %= % ^= ^ EOF"},
      {"()[]{},;?", "( ) [ ] { } , ; ? EOF"},
  });
}

TEST(Lex, TemplateLiterals) {
  RunCases({
      {"$\"plain\"", "TemplateFull($\"plain\") EOF"},
      {"$\"a ${x} b ${y} c\"",
       "TemplateHead($\"a ${) Ident(x) TemplateMiddle(} b ${) Ident(y) TemplateTail(} c\") EOF"},
      // Braces inside an interpolation are counted; only the matching `}` resumes.
      {"$\"a ${ {b: 1} } c\"",
       "TemplateHead($\"a ${) Whitespace( ) { Ident(b) : Whitespace( ) Int(1) } Whitespace( ) "
       "TemplateTail(} c\") EOF"},
      {"$\"x ${ $\"y ${z}\" } w\"",
       "TemplateHead($\"x ${) Whitespace( ) TemplateHead($\"y ${) Ident(z) TemplateTail(}\") "
       "Whitespace( ) TemplateTail(} w\") EOF"},
      // Escapes keep `$` and `"` inside the piece; an escaped line feed continues it.
      {"$\"a\\${b}\\\"\"", "TemplateFull($\"a\\${b}\\\"\") EOF"},
      {"$\"a\\\nb\"", "TemplateFull($\"a\\\\nb\") EOF"},
      {"$\"abc\nx", "TemplateFull($\"abc) Newline Ident(x) EOF",
       "0-5 unterminated `$\"\u2026\"` template literal"},
      {"$\"", "TemplateFull($\") EOF", "0-2 unterminated `$\"\u2026\"` template literal"},
      // Line feeds may stand inside an interpolation.
      {"$\"a ${\nx} b\"", "TemplateHead($\"a ${) Newline Ident(x) TemplateTail(} b\") EOF"},
      // An unterminated tail closes its template: the braces after it are plain again.
      {"$\"${x} b\n}", "TemplateHead($\"${) Ident(x) TemplateTail(} b) Newline } EOF",
       "5-8 unterminated `$\"\u2026\"` template literal"},
      // An interpolation left open is the parser's to report.
      {"$\"a ${x", "TemplateHead($\"a ${) Ident(x) EOF"},
      {"$\"${ \"}\" }\"",
       "TemplateHead($\"${) Whitespace( ) String(\"}\") Whitespace( ) "
       "TemplateTail(}\") EOF"},
      {"}{", "} { EOF"},
  });
}

// Hostile inputs: each must lex to a covering token list without crashing.
std::vector<std::string> HostileInputs() {
  auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    return s;
  };
  constexpr std::size_t kMB = 1 << 20;
  std::vector<std::string> in = {
      "\0\0\0"s,
      "\r\r\n\r",
      "\xEF\xBB\xBF",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF0\x9F\x98",
      "x\xE2\x80",
      "\"\\",
      "'\\",
      "$\"\\",
      "$\"${\\",
      "/*",
      "/",
      "$",
      "#",
      "0x",
      "0",
      "1.",
      "'",
      "\"",
      "$\"${",
      "$\"${}",
      "}",
      ":",
      "<<",
      "..",
      "\\\\\\",
  };
  // A megabyte of the openers that grow the lexer's state; the rest in smaller runs.
  for (std::string_view piece : {"{", "${", "$\"${"}) in.push_back(repeat(piece, kMB));
  for (std::string_view piece :
       {"}", "$\"", "/*", "\"", "'", "\\", "\xFF", "#", "\r\n", "\xE2\x80", "$\"${{", "${}\""}) {
    in.push_back(repeat(piece, kMB / 16));
  }
  return in;
}

TEST(Lex, HostileInputsAreCovered) {
  for (const std::string& src : HostileInputs()) {
    SCOPED_TRACE(Quote(src.substr(0, 16)) + fmt::format(" ({} bytes)", src.size()));
    ExpectCovers(src, Lex(src));
  }
}

TEST(Lex, DeepTemplateNestingCloses) {
  std::string src;
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) src += "$\"${";
  for (int i = 0; i < kDepth; ++i) src += "}\"";
  src += "{}";
  const Result r = Lex(src);
  ExpectCovers(src, r);
  EXPECT_TRUE(r.Diagnostics.empty());
  ASSERT_EQ(r.Tokens.size(), 2u * kDepth + 3);
  EXPECT_EQ(r.Tokens[kDepth - 1].Kind, Kind::TemplateHead);
  EXPECT_EQ(r.Tokens[2 * kDepth - 1].Kind, Kind::TemplateTail);
  // Every template closed, so the last braces are plain.
  EXPECT_EQ(r.Tokens[2 * kDepth].Kind, Kind::LBrace);
  EXPECT_EQ(r.Tokens[2 * kDepth + 1].Kind, Kind::RBrace);
}

// Every one- and two-byte text, and deterministic soups of tricky fragments: this exercises
// every lookahead at the end of the text.
TEST(Lex, ShortAndRandomTextsAreCovered) {
  std::string s(2, '\0');
  for (int a = 0; a < 256; ++a) {
    s[0] = static_cast<char>(a);
    const std::string_view one = std::string_view(s).substr(0, 1);
    ExpectCovers(one, Lex(one));
    for (int b = 0; b < 256; ++b) {
      s[1] = static_cast<char>(b);
      const Result r = Lex(s);
      ExpectCovers(s, r);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  const std::vector<std::string> pieces = {
      "$\"", "${", "}",   "{",   "\"",  "'",  "\\", "\n",       "\r",   "/*",
      "*/",  "//", "///", "#",   "0x",  "1.", ".",  "\xC3\xA9", "\xFF", "\xE2\x80",
      "\0"s, "a",  " ",   "<<=", "...", "$",  "@",  "_"};
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  auto rnd = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string src;
    const std::size_t n = rnd() % 24;
    for (std::size_t j = 0; j < n; ++j) src += pieces[rnd() % pieces.size()];
    ExpectCovers(src, Lex(src));
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Punctuation is the longest match among the fixed texts. Against that definition, written out
// as a greedy scan: every text of up to three bytes over the punctuation bytes (but `/`, which
// may open a comment), a letter and a space, and of four over the bytes that run on.
TEST(Lex, PunctuationIsTheLongestMatch) {
  std::vector<std::pair<std::string_view, Kind>> texts;
  for (int k = static_cast<int>(Kind::LParen); k <= static_cast<int>(Kind::ColonLt); ++k) {
    texts.emplace_back(token::Text(static_cast<Kind>(k)), static_cast<Kind>(k));
  }
  auto reference = [&](std::string_view src) {
    std::string out;
    for (std::size_t i = 0; i < src.size();) {
      if (!out.empty()) out += ' ';
      if (src[i] == 'a' || src[i] == ' ') {
        const std::size_t j = src.find_first_not_of(src[i], i);
        out += src[i] == 'a' ? "Ident" : "Whitespace";
        i = j == std::string_view::npos ? src.size() : j;
        continue;
      }
      std::pair<std::string_view, Kind> best{"", Kind::Illegal};
      for (const auto& t : texts) {
        if (t.first.size() > best.first.size() && src.substr(i).starts_with(t.first)) best = t;
      }
      out += token::String(best.second);
      i += best.first.size();
    }
    return out.empty() ? "EOF" : out + " EOF";
  };
  auto kinds = [](const Result& r) {
    std::string out;
    for (const token::Token& t : r.Tokens) {
      if (!out.empty()) out += ' ';
      out += token::String(t.Kind);
    }
    return out;
  };
  std::string src;
  for (std::size_t len = 1; len <= 4; ++len) {
    const std::string_view alphabet = len < 4 ? "()[]{},;?!&|.:<>=+-*%^a " : "<>=.&|:a";
    std::vector<std::size_t> digits(len, 0);
    for (;;) {
      src.clear();
      for (std::size_t d : digits) src += alphabet[d];
      ASSERT_EQ(kinds(Lex(src)), reference(src)) << Quote(src);
      std::size_t i = 0;
      while (i < len && ++digits[i] == alphabet.size()) digits[i++] = 0;
      if (i == len) break;
    }
  }
}

// Runs of identifier characters and of spaces end exactly at the first byte that does not
// belong, wherever it stands in a long run and whatever byte it is.
TEST(Lex, LongRunsEndAtTheirFirstForeignByte) {
  const std::string_view identBytes =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$@";
  auto isIdent = [&](unsigned char b) {
    return identBytes.find(static_cast<char>(b)) != std::string_view::npos;
  };
  for (std::size_t len = 1; len <= 40; ++len) {
    for (int b = 0; b < 256; ++b) {
      const auto stop = static_cast<unsigned char>(b);
      std::string ident = "q";
      for (std::size_t i = 1; i < len; ++i) ident += identBytes[(i * 7) % identBytes.size()];
      // An identifier character or a byte outside ASCII (which may continue a letter) goes on.
      if (!isIdent(stop) && stop < 128) {
        const std::string src = ident + static_cast<char>(stop) + "                ";
        const Result r = Lex(src);
        ASSERT_EQ(r.Tokens[0].Kind, Kind::Ident) << Quote(src);
        ASSERT_EQ(r.Tokens[0].Span.End, static_cast<std::int64_t>(len)) << Quote(src);
      }
      if (stop != ' ' && stop != '\t') {
        const std::string src = "x" + std::string(len, len % 3 == 0 ? '\t' : ' ') +
                                static_cast<char>(stop) + "                 ";
        const Result r = Lex(src);
        ASSERT_EQ(r.Tokens[1].Kind, Kind::Whitespace) << Quote(src);
        ASSERT_EQ(r.Tokens[1].Span.End, static_cast<std::int64_t>(len + 1)) << Quote(src);
      }
    }
  }
  // Outside ASCII: a letter continues an identifier, a no-break space and an invalid byte end it.
  const std::string longName(20, 'n');
  EXPECT_EQ(Lex(longName + "\xC3\xA9" + std::string(16, ' ')).Tokens[0].Span.End, 22);
  EXPECT_EQ(Lex(longName + "\xC2\xA0" + std::string(16, ' ')).Tokens[0].Span.End, 20);
  EXPECT_EQ(Lex(longName + "\xFF" + std::string(16, ' ')).Tokens[0].Span.End, 20);
}

// LexSignificant against its definition over Lex's full list: the tokens that are neither trivia
// nor ';', each marked when a line feed or ';' lies between it and the one before; the doc
// lines, each continuing its run when only white space and line feeds lie since the last one.
void ExpectSignificantAgrees(std::string_view src, Result& out, std::vector<DocLine>& docs) {
  const Result full = Lex(src);
  std::vector<token::Token> want;
  std::vector<bool> wantLines;
  std::vector<DocLine> wantDocs;
  bool lineEnd = false;
  bool run = false;
  for (const token::Token& t : full.Tokens) {
    if (t.Kind == Kind::DocComment) {
      wantDocs.push_back({t.Span, run});
      run = true;
      continue;
    }
    if (t.Kind != Kind::Whitespace && t.Kind != Kind::Newline) run = false;
    if (t.Kind == Kind::Newline || t.Kind == Kind::Semicolon) lineEnd = true;
    if (token::IsTrivia(t.Kind) || t.Kind == Kind::Semicolon) continue;
    want.push_back(t);
    wantLines.push_back(lineEnd);
    lineEnd = false;
  }
  LexSignificant(src, out, docs);
  ASSERT_EQ(out.Tokens.size(), want.size()) << Quote(src);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const token::Token t = out.Tokens[i];
    ASSERT_TRUE(t.Kind == want[i].Kind && t.Span == want[i].Span &&
                t.Lexeme.data() == want[i].Lexeme.data() && t.Lexeme == want[i].Lexeme &&
                out.Tokens.Marked(i) == wantLines[i])
        << Quote(src) << " token " << i;
  }
  ASSERT_EQ(docs.size(), wantDocs.size()) << Quote(src);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    EXPECT_TRUE(docs[i].Span == wantDocs[i].Span && docs[i].Continues == wantDocs[i].Continues)
        << Quote(src) << " doc line " << i;
  }
  EXPECT_EQ(Render(out.Diagnostics), Render(full.Diagnostics)) << Quote(src);
}

// The one-byte token loop stops where the list runs out of room and the full rules take the
// token there. A fresh list grows many times over token-dense text; a list lexed into again has
// room for all: both lexers must give the same tokens either way, with the growth falling on
// every kind of byte.
TEST(Lex, GrowingListAgreesWithRoomToSpare) {
  const std::string unit = "\tv=a+b*(c-d)%e;f<<=g>h&&i|j^k!=l.m[n],o...p\n";
  for (std::size_t shift = 0; shift < unit.size(); ++shift) {
    std::string src = unit.substr(shift);
    while (src.size() < 4000) src += unit;
    SCOPED_TRACE(shift);
    Result roomy;
    Lex(src, roomy);
    Lex(src, roomy);
    const Result fresh = Lex(src);
    ExpectCovers(src, fresh);
    EXPECT_EQ(Render(fresh.Tokens), Render(roomy.Tokens));
    Result sigFresh, sigRoomy;
    std::vector<DocLine> docs;
    LexSignificant(src, sigFresh, docs);
    LexSignificant(src, sigRoomy, docs);
    LexSignificant(src, sigRoomy, docs);
    EXPECT_EQ(Render(sigFresh.Tokens), Render(sigRoomy.Tokens));
    ASSERT_EQ(sigFresh.Tokens.size(), sigRoomy.Tokens.size());
    for (std::size_t i = 0; i < sigFresh.Tokens.size(); ++i) {
      ASSERT_EQ(sigFresh.Tokens.Marked(i), sigRoomy.Tokens.Marked(i)) << i;
    }
  }
}

// One set of buffers is reused throughout, as the parser reuses its own.
TEST(Lex, SignificantTokensAgreeWithTheFullList) {
  Result out;
  std::vector<DocLine> docs;
  const std::string longName(300, 'n');  // longer than a length the list stores inline
  const std::vector<std::string> cases = {
      "",
      "a",
      "/// one\n/// two\n\n///three\nfn f() {}\n",
      "/// a\n// plain\n/// b\n/* c */ /// d\n;/// e\n x /// f",
      "a;b\n;\nc ; d\n\n" + longName + "\n\"" + longName + "\"/* \n */x",
      "$\"${a;\nb}\" ${ ; }",
  };
  for (const std::string& src : cases) {
    ExpectSignificantAgrees(src, out, docs);
  }
  for (const std::string& src : HostileInputs()) {
    if (src.size() > 100000) continue;  // the long runs add nothing here but time
    ExpectSignificantAgrees(src, out, docs);
    if (testing::Test::HasFatalFailure()) return;
  }
  const std::vector<std::string> pieces = {"///",   "// c", "/* c */", "\n", " ", "\t", ";",
                                           "a",     "bb",   "1",       "(",  ")", "{",  "}",
                                           "$\"${", "\"",   "fn",      "/*", "."};
  std::uint64_t seed = 0x2545F4914F6CDD1Du;
  auto rnd = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 5000; ++i) {
    std::string src;
    const std::size_t n = rnd() % 30;
    for (std::size_t j = 0; j < n; ++j) src += pieces[rnd() % pieces.size()];
    ExpectSignificantAgrees(src, out, docs);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace osk::lexer
