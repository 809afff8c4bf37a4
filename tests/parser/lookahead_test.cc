// The parser answers its scanning lookaheads from tables built once per file. These tests check
// the tables against the scans written out directly, on random token soups, and that the
// lookahead work stays linear on inputs that would make a scan quadratic.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

using token::Kind;

// The two vectors run in parallel, so kinds[i] and nl[i] describe one token. An index into them is
// also the position handed to the parser's rewind.
struct Toks {
  std::vector<Kind> kinds;  // significant tokens, EOF last
  std::vector<bool> nl;     // a line feed or ';' precedes the token
};

// Separators are not stored. They raise a flag that the next significant token takes and clears,
// and trivia in between leaves the flag alone. For `x ; y` the kinds start x, y and the flags
// start false, true.
Toks significant(std::string_view src) {
  Toks t;
  bool pending = false;
  for (const auto& tok : lexer::Lex(src).Tokens) {
    if (tok.Kind == Kind::Newline || tok.Kind == Kind::Semicolon) {
      pending = true;
    } else if (!token::IsTrivia(tok.Kind)) {
      t.kinds.push_back(tok.Kind);
      t.nl.push_back(pending);
      pending = false;
    }
  }
  return t;
}

bool isClose(Kind k) { return k == Kind::RParen || k == Kind::RBracket || k == Kind::RBrace; }

// The index of the `}` matching the `{` at j, counting braces only, or -1.
int matchBrace(const Toks& t, int j) {
  // Parentheses and brackets are ignored, so `{ ( { } }` from index 0 gives 4 although the `(`
  // never closes. The caller must pass the index of a `{`, which takes d to 1 before any `}` can
  // lower it.
  int d = 0;
  for (int i = j; i < static_cast<int>(t.kinds.size()); ++i) {
    if (t.kinds[i] == Kind::LBrace) ++d;
    if (t.kinds[i] == Kind::RBrace && --d == 0) return i;
  }
  return -1;
}

// Reading past the end yields Eof, so callers can ask for the token after a match without a bounds
// check. A negative index is not handled, which is why callers test m >= 0 first.
Kind kindAt(const Toks& t, int j) {
  return j < static_cast<int>(t.kinds.size()) ? t.kinds[j] : Kind::Eof;
}

bool refShapeof(const Toks& t, int start) {
  int depth = 0;
  for (int j = start; j < static_cast<int>(t.kinds.size()); ++j) {
    // A separator before the start token belongs to what came earlier, hence j > start. Inside
    // brackets separators do not stop the scan.
    if (j > start && t.nl[j] && depth == 0) return false;
    const Kind k = t.kinds[j];
    if (depth == 0) {
      // These tokens stop the scan only outside brackets: `f(a, b) shapeof` gives true, while `a,
      // b shapeof` gives false at the comma.
      switch (k) {
        case Kind::Eof:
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
          return false;
        default:
          break;
      }
    }
    if (k == Kind::Shapeof) {
      if (depth == 0) return true;
    } else if (k == Kind::LParen || k == Kind::LBracket) {
      ++depth;
    } else if (isClose(k)) {
      // Closers are not matched by type, so a `]` closes a `(`. One closer too many ends the scan.
      if (--depth < 0) return false;
    } else if (k == Kind::LBrace) {
      if (depth > 0) {
        ++depth;
        continue;
      }
      // An outermost brace group settles the answer by itself: `{ a } shapeof` is true and `{ a }
      // x shapeof` is false. A separator between the `}` and shapeof is not looked at here.
      const int m = matchBrace(t, j);
      return m >= 0 && kindAt(t, m + 1) == Kind::Shapeof;
    }
  }
  return false;
}

// Unlike refShapeof, this scan ignores separators and lets surplus closers take depth below zero.
// In `) ( =` depth goes to -1 and back to 0, so the `=` counts, whereas in `) =` it does not.
bool refBinding(const Toks& t, int start) {
  int depth = 0;
  for (int j = start; j < static_cast<int>(t.kinds.size()); ++j) {
    const Kind k = t.kinds[j];
    if (k == Kind::Eof) return false;
    if (k == Kind::LParen || k == Kind::LBracket) ++depth;
    if (isClose(k)) --depth;
    if (k == Kind::Assign && depth == 0) return true;
    if (k == Kind::LBrace) {
      if (depth == 0) {
        const int m = matchBrace(t, j);
        return m >= 0 && kindAt(t, m + 1) == Kind::Assign;
      }
      ++depth;
    }
  }
  return false;
}

bool refArrow(const Toks& t, int start) {
  int depth = 0;
  for (int j = start; j < static_cast<int>(t.kinds.size()); ++j) {
    const Kind k = t.kinds[j];
    if (k == Kind::Eof) return false;
    // This test has to come before the switch below, whose default would reject the arrow.
    if (k == Kind::FatArrow && depth == 0) return true;
    if (k == Kind::LParen || k == Kind::LBracket) {
      ++depth;
    } else if (k == Kind::RParen || k == Kind::RBracket) {
      if (depth == 0) return false;
      --depth;
    } else if (depth == 0) {
      // Outside brackets only these tokens may precede the arrow; inside, anything but Eof is
      // skipped. So `* x [ 1 ] =>` is true and `1 =>` is false.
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
          break;
        default:
          return false;
      }
    }
  }
  return false;
}

// Only parentheses are counted, and the token after the matching `)` decides: `x(1):` is true,
// `x(1) +` is false.
bool refCallPattern(const Toks& t, int start) {
  if (kindAt(t, start) != Kind::Ident || kindAt(t, start + 1) != Kind::LParen) return false;
  int depth = 0;
  for (int j = start + 1; j < static_cast<int>(t.kinds.size()); ++j) {
    if (t.kinds[j] == Kind::LParen) ++depth;
    if (t.kinds[j] == Kind::RParen && --depth == 0) {
      const Kind n = kindAt(t, j + 1);
      return n == Kind::RParen || n == Kind::RBrace || n == Kind::Comma || n == Kind::Colon;
    }
  }
  return false;
}

TEST(Lookahead, TablesAgreeWithScans) {
  static const char* const kPieces[] = {
      "(", ")", "[", "]", "{",  "}",   "=", "==", "=>", "shapeof", "x",  "i32",   ",", ":",
      "*", "?", "!", "1", "if", "mut", ".", "\n", ";",  "catch",   "&&", "known", "+",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, std::size(kPieces) - 1);
  for (int round = 0; round < 400; ++round) {
    std::string src;
    // Lengths run from 1 to 40, with ten rounds of each.
    const int len = 1 + round % 40;
    for (int i = 0; i < len; ++i) {
      src += kPieces[pick(rng)];
      // The space keeps neighbouring pieces apart, so `=` followed by `=` stays two tokens and
      // does not become `==`.
      src += ' ';
    }
    const Toks t = significant(src);
    Arena arena;
    std::vector<Diagnostic> diags;
    Parser p(arena, arena.Str(src), diags);
    // The indices below name the same token on both sides only if the counts agree, so a mismatch
    // ends the test here.
    ASSERT_EQ(p.significantCount(), static_cast<int>(t.kinds.size()));
    for (int j = 0; j < static_cast<int>(t.kinds.size()); ++j) {
      // Rewinding before the checks sets the position the argument-free lookaheads answer for; the
      // arrow lookahead takes its index directly. The last j is the EOF token.
      p.rewind(j);
      EXPECT_EQ(p.shapeofAhead(), refShapeof(t, j)) << "shapeof at " << j << " in: " << src;
      EXPECT_EQ(p.ifBindingAhead(), refBinding(t, j)) << "binding at " << j << " in: " << src;
      EXPECT_EQ(p.emptyParenArrowAhead(j), refArrow(t, j)) << "arrow at " << j << " in: " << src;
      EXPECT_EQ(p.callPatternAhead(), refCallPattern(t, j)) << "call at " << j << " in: " << src;
    }
  }
}

// Each shape makes a lookahead that scans run to the end of the text from every statement: from
// n to 2n copies its work would grow fourfold, while linear work only doubles.
TEST(Lookahead, WorkStaysLinear) {
  auto repeat = [](std::string_view piece, int n) {
    std::string s = "fn f() {\n";
    for (int i = 0; i < n; ++i) s += piece;
    return s + "}";
  };
  const struct {
    const char* name;
    std::function<std::string(int)> source;
  } shapes[] = {
      {"unclosed if heads", [&](int n) { return repeat("if (x {}\n", n); }},
      {"names", [&](int n) { return repeat("x ", n); }},
      {"calls", [&](int n) { return repeat("x(a) ", n); }},
      {"empty parens", [&](int n) { return repeat("! () ", n); }},
      {"call-pattern arms",
       [&](int n) { return "fn f() { switch x {" + repeat("A(: x, ", n) + "} }"; }},
  };
  // A new parser for each source keeps the count to one parse. Most shapes are malformed, so only
  // the presence of a tree is checked and the diagnostics are ignored.
  auto work = [](const std::string& src) {
    Arena arena;
    std::vector<Diagnostic> diags;
    Parser p(arena, arena.Str(src), diags);
    EXPECT_NE(p.parseFile(), nullptr);
    return p.lookaheadWork();
  };
  const int n = 2000;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::int64_t once = work(shape.source(n));
    const std::int64_t twice = work(shape.source(2 * n));
    // The limit is 2.1 times the first count, leaving a little slack over exact doubling: 10000
    // allows 21000, while fourfold growth would reach 40000. Multiplying before dividing matters,
    // since 21 / 10 alone would truncate to 2.
    EXPECT_LE(twice, once * 21 / 10) << once << " then " << twice;
  }
}

}  // namespace
}  // namespace osk::parser
