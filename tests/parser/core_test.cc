// The parse entry, cursor diagnostics, braced comma lists, doc comments, nesting limits and
// resilience on malformed input.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ast/tree.h"
#include "base/error.h"
#include "base/format.h"
#include "lexer/lexer.h"
#include "parse_util.h"
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

using testutil::DiagText;
using testutil::Parse;

TEST(Core, EmptyAndTriviaOnly) {
  Result r = Parse("");
  EXPECT_EQ(r.File->Span, (token::Span{0, 0}));
  EXPECT_TRUE(r.File->Decls.empty());
  EXPECT_TRUE(r.Diagnostics.empty());

  r = Parse("// c\n\n/* b */\n/// d\n;;\n");
  EXPECT_EQ(r.File->Span, (token::Span{0, 23}));
  EXPECT_TRUE(r.File->Decls.empty());
  EXPECT_TRUE(r.Diagnostics.empty());
}

// Node spans hold 32-bit offsets: the last offset of the longest text fits, and longer text is
// refused whole before a byte of it is read (the text here is unreadable memory).
TEST(Core, TextOverTheOffsetLimitIsRefused) {
  const ast::Span32 last = token::Span{kMaxText - 1, kMaxText};
  EXPECT_EQ(token::Span(last), (token::Span{kMaxText - 1, kMaxText}));

  const std::size_t n = kMaxText + 1;
  void* mem = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const std::string_view text(static_cast<const char*>(mem), n);
  EXPECT_THROW(osk::parser::Parse(text), FatalError);
  Arena arena;
  std::vector<Diagnostic> diags;
  EXPECT_THROW(osk::parser::Parse(arena, text, diags), FatalError);
  EXPECT_EQ(arena.BytesUsed(), 0u);
  munmap(mem, n);
}

TEST(Core, LexicalDiagnosticsComeFirst) {
  Result r = Parse("con x = )\ncon s = \"abc\n");
  EXPECT_EQ(DiagText(r.Diagnostics),
            "unterminated string literal @18..22\nexpected expression, got RParen @8..9");
}

TEST(Core, ExpectAtEndOfText) {
  Result r = Parse("con x = f(a");
  EXPECT_EQ(DiagText(r.Diagnostics), "expected RParen, got EOF @11..11");
}

TEST(Core, CallerArenaOwnsEveryString) {
  Arena arena;
  std::vector<Diagnostic> diags{{{0, 0}, "earlier"}};
  std::string src = "/// doc\nfn f() { con s = \"a\\tb\"\nx.y = s }";
  ast::File* f = Parse(arena, src, diags);
  testutil::ExpectSound(f, src);
  const std::string before = testutil::Compact(f);
  std::fill(src.begin(), src.end(), '#');  // the tree must not view the caller's text
  EXPECT_EQ(testutil::Compact(f), before);
  EXPECT_NE(before.find(R"(Doc="doc")"), std::string::npos);
  EXPECT_NE(before.find(R"(Value="a\tb")"), std::string::npos);
  ASSERT_EQ(diags.size(), 1u);  // appended to, not replaced
  EXPECT_GT(arena.BytesUsed(), src.size());
}

// In place, the tree is the one a copy gives, its names view the caller's text, and the text is
// not copied into the arena; the empty text parses too.
TEST(Core, ParseInPlaceViewsTheCallersText) {
  for (const std::string src : {"/// doc\nfn f() { con s = \"a\\tb\"\nx.y = s }", "", "con = ("}) {
    SCOPED_TRACE(src);
    Arena copied, viewed;
    std::vector<Diagnostic> d1, d2;
    ast::File* a = Parse(copied, src, d1);
    ast::File* b = ParseInPlace(viewed, src, d2);
    testutil::ExpectSound(b, src);
    EXPECT_EQ(testutil::Compact(b), testutil::Compact(a));
    EXPECT_EQ(DiagText(d2), DiagText(d1));
    EXPECT_EQ(viewed.BytesUsed() + src.size(), copied.BytesUsed());
  }
  std::string src = "con x = y";
  Arena arena;
  std::vector<Diagnostic> diags;
  ast::File* f = ParseInPlace(arena, src, diags);
  src[8] = 'z';
  EXPECT_NE(testutil::Compact(f).find(R"(Name="z")"), std::string::npos);
}

TEST(Core, CommaListTrailingCommaRule) {
  const struct {
    const char* src;
    const char* diags;
  } cases[] = {
      {"P{x: 1, y: 2}", ""},
      {"P{x: 1, y: 2,}", "single-line struct literal must not have a trailing \",\" @13..14"},
      {"P{\n  x: 1,\n  y: 2\n}",
       "multi-line struct literal must end with a trailing \",\" @18..19"},
      {"P{\n  x: 1,\n  y: 2,\n}", ""},
      // Only what follows `{` decides.
      {"P{ x: 1,\n  y: 2 }", ""},
      {"P{;x: 1 }", "multi-line struct literal must end with a trailing \",\" @8..9"},
      {"P{}", ""},
      {"P{\n}", ""},
      {"P{ x: 1 y: 2 }", "expected \",\" between struct literal fields, got Ident @8..9"},
  };
  for (const auto& c : cases) {
    const testutil::Snippet got = testutil::Expr(c.src);
    EXPECT_EQ(got.diags, c.diags) << "source: " << c.src;
  }
  const testutil::Snippet both = testutil::Expr("P{ x: 1 y: 2 }");
  EXPECT_EQ(
      both.tree,
      R"(StructLit {Type: Ident Name="P"; Fields[0]: { Name="x" } {Value: IntLit Value="1"}; Fields[1]: { Name="y" } {Value: IntLit Value="2"}})");
}

TEST(Core, CommaListMissingBraceRunsToEnd) {
  Result r = Parse("con p = P{x: 1,\ny: 2");
  EXPECT_EQ(DiagText(r.Diagnostics), "expected RBrace, got EOF @20..20");
  auto* lit = ast::As<ast::StructLit>(ast::As<ast::ValueDecl>(r.File->Decls[0])->Value);
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->Span, (token::Span{8, 20}));
  EXPECT_EQ(lit->Fields.size(), 2u);
}

TEST(Core, CommaListRecoverySkipsStrayTokens) {
  // Recovery on: a token that no item can use is skipped once, reported by the item rule.
  const testutil::Snippet s = testutil::File("enum E { A, ), B }");
  EXPECT_EQ(
      s.tree,
      R"(File {Decls[0]: ValueDecl Kind=DeclType Name="E" {Value: EnumExpr {Variants[0]: Variant Name="A"; Variants[1]: Variant; Variants[2]: Variant; Variants[3]: Variant Name="B"}}})");
  EXPECT_EQ(
      s.diags,
      "expected Ident, got RParen @12..13\nexpected \",\" between enum variants, got Comma @13..14\n"
      "expected Ident, got Comma @13..14");
}

TEST(Core, DocComments) {
  const struct {
    const char* src;
    const char* doc;
  } cases[] = {
      {"/// a\n\n/// b\n\nfn f() {}", "a\nb"},
      {"/// a\n// c\nfn f() {}", ""},
      {"/// a\n:<d()\nfn f() {}", ""},
      {":<d()\n/// a\nfn f() {}", "a"},
      {"///x\nfn f() {}", "x"},
      {"///  x\nfn f() {}", " x"},
      {"///\nfn f() {}", ""},
      {"/// a\n///\n/// b\nfn f() {}", "a\n\nb"},
      {"/// a\nexport con x = 1", "a"},
      {"/// a\nstruct S {}", "a"},
      {"/// a\n\xC2\xA0\nerror E \"m\"", "a"},  // a stray no-break space is white space
      {"/// a\n/* b */ fn f() {}", ""},
  };
  for (const auto& c : cases) {
    Result r = Parse(c.src);
    ASSERT_FALSE(r.File->Decls.empty()) << c.src;
    ast::Node* last = r.File->Decls[r.File->Decls.size() - 1].get();
    std::string_view doc;
    if (auto* fd = ast::As<ast::FnDecl>(last)) doc = fd->Doc;
    if (auto* vd = ast::As<ast::ValueDecl>(last)) doc = vd->Doc;
    EXPECT_EQ(doc, c.doc) << "source: " << c.src;
  }
  // Nothing else gets a doc: C declarations, imports, nested declarations.
  Result r = Parse("/// a\nc_fn f()\n/// b\nimport \"x\"\nif c {\n/// c\nfn g() {}\n}");
  EXPECT_EQ(testutil::Compact(r.File).find("Doc="), std::string::npos);
}

// Doc blocks are found where `///` occurs in the text. Against the definition over the whole
// token list, on random texts: `///` in strings and block comments, `////`, comments after code,
// blank lines, other comments and decorators between a block and its declaration.
TEST(Core, DocCommentsAgreeWithTokenScan) {
  const std::vector<std::string> pieces = {
      "/// a",    "///",     "////b",   "// c",   "/* /// */", "con s = \"///\"",
      "\n",       "\n\n",    " ",       ";",      "fn f() {}", "con x = 1 /// t",
      "\xC2\xA0", "export ", ":<d()\n", "/// b\n"};
  // The definition: runs of DocComment tokens that only Whitespace and Newline tokens separate;
  // a declaration takes the first run ending before it with nothing but white space between.
  auto reference = [](std::string_view src, std::int64_t declStart) -> std::string {
    struct Run {
      std::int64_t end;
      std::string text;
    };
    std::vector<Run> runs;
    bool open = false;
    for (const token::Token& t : lexer::Lex(src).Tokens) {
      if (t.Kind == Kind::DocComment) {
        std::string_view line = t.Lexeme.substr(3);
        if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
        if (open) {
          runs.back().text.append("\n").append(line);
        } else {
          runs.push_back({0, std::string(line)});
        }
        runs.back().end = t.Span.End;
        open = true;
      } else if (t.Kind != Kind::Whitespace && t.Kind != Kind::Newline) {
        open = false;
      }
    }
    for (const Run& r : runs) {
      if (r.end > declStart) continue;
      const std::string_view between =
          src.substr(static_cast<std::size_t>(r.end), static_cast<std::size_t>(declStart - r.end));
      std::string rest(between);
      for (std::size_t at; (at = rest.find("\xC2\xA0")) != std::string::npos;)
        rest.replace(at, 2, " ");
      if (rest.find_first_not_of(" \t\n\r") == std::string::npos) return r.text;
    }
    return "";
  };
  std::uint64_t seed = 0x2545F4914F6CDD1Du;
  auto rnd = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string src;
    for (std::size_t n = rnd() % 14; n > 0; --n) src += pieces[rnd() % pieces.size()];
    Result r = Parse(src);
    for (ast::Decl d : r.File->Decls) {
      std::string_view doc;
      if (auto* fd = ast::As<ast::FnDecl>(d)) {
        doc = fd->Doc;
      } else if (auto* vd = ast::As<ast::ValueDecl>(d)) {
        doc = vd->Doc;
      } else {
        continue;
      }
      ASSERT_EQ(doc, reference(src, d->Span.Start)) << Quote(src);
    }
  }
}

// The parser keeps its buffers from parse to parse, for parses on any thread. Texts of different
// sizes and shapes parsed one after another, on several threads at once, and one while another
// parser is open, give exactly what each gives with buffers of its own.
TEST(Core, ReusedBuffersChangeNothing) {
  std::string big;
  for (int i = 0; i < 300; ++i) {
    big += "/// doc " + std::to_string(i) + "\nfn f" + std::to_string(i) +
           "(a: i32) i32 {\n  if v = g(a) { return $\"x${v}y\" }\n  switch a { (i32, u8): 1, "
           "A(b): x shapeof y, }\n  con q = ((a + b) * c\n}\n";
  }
  const std::vector<std::string> texts = {
      big,
      "",
      "fn f() {\n  switch x {\n    (i32, u8) => 1,\n  }\n}\n",
      "fn f() {\n  switch x {\n    (x + 1, 2) => 1,\n  }\n}\n",
      ")))) ]] }} con = = = \"open",
      "/// a\n\n/// b\nfn f() {}\n/// c\n// x\nfn g() {}\n",
      big.substr(0, big.size() / 3),
  };
  auto render = [](std::string_view src) {
    Result r = Parse(src);
    return ast::Dump(r.File) + DiagText(r.Diagnostics);
  };
  std::vector<std::string> fresh(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // While as many leases are held as scratches are kept, the parse gets a new one.
    std::vector<std::unique_ptr<ScratchLease>> held;
    for (std::size_t j = 0; j < ScratchLease::kMaxSpares; ++j) {
      held.push_back(std::make_unique<ScratchLease>());
    }
    fresh[i] = render(texts[i]);
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(render(texts[i]), fresh[i]) << "text " << i << ", round " << round;
    }
  }
  std::vector<std::vector<std::string>> byThread(4, std::vector<std::string>(texts.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < byThread.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::size_t i = (k + t) % texts.size();
        byThread[t][i] = render(texts[i]);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::vector<std::string>& got : byThread) EXPECT_EQ(got, fresh);
  Arena arena;
  std::vector<Diagnostic> diags;
  Parser outer(arena, arena.Str(texts[0]), diags);
  EXPECT_EQ(render(texts[3]), fresh[3]);
  const std::string outerTree = ast::Dump(outer.parseFile());
  EXPECT_EQ(outerTree + DiagText(diags), fresh[0]);
  EXPECT_EQ(render(texts[2]), fresh[2]);
}

// The parser carves the tree from chunks of the arena, one after another: a tree spanning many
// of them, or sharing its arena with other trees and allocations, is the tree each line gives
// alone.
TEST(Core, TreesAcrossChunksMatchTreesBuiltAlone) {
  const std::string lines[] = {
      "con x = a+b*c-d/e%f&g|h^a*b-c+d\n",
      "con x = ((a))*(b+(c))-f(g, h)[1].y ^ -i | j & k << 2 >= \"s\\tt\" == m\n",
      "fn f(a: i32) i32 {\n  if v = g(a) { x = $\"x${v + 1}y\" }\n  return _[a, b, 1]\n}\n",
  };
  auto alone = [](std::string_view line) {
    Result r = Parse(line);
    EXPECT_EQ(DiagText(r.Diagnostics), "");
    return testutil::Compact(r.File->Decls[0].get());
  };
  Arena shared;
  std::vector<Diagnostic> diags;
  struct Tree {
    std::string src;
    ast::File* file;
    std::string want;
  };
  std::vector<Tree> trees;
  for (const std::string& line : lines) {
    const std::string want = alone(line);
    std::string src;
    for (int i = 0; i < 3000; ++i) src += line;
    Result r = Parse(src);
    ASSERT_EQ(r.File->Decls.size(), 3000u);
    for (ast::Decl d : r.File->Decls) ASSERT_EQ(testutil::Compact(d.get()), want);
    shared.Allocate(24, 8);  // other memory of the arena between the trees
    const std::string three = line + line + line;
    trees.push_back({three, osk::parser::Parse(shared, three, diags), want});
  }
  EXPECT_TRUE(diags.empty());
  for (const Tree& t : trees) {
    testutil::ExpectSound(t.file, t.src);
    ASSERT_EQ(t.file->Decls.size(), 3u);
    for (ast::Decl d : t.file->Decls) EXPECT_EQ(testutil::Compact(d.get()), t.want);
  }
}

TEST(Core, NestingTooDeep) {
  const int n = 20000;
  const std::string deepCases[] = {
      "con x = " + std::string(n, '(') + "1" + std::string(n, ')'),
      "con x = " + std::string(n, '[') + "1" + std::string(n, ']'),
      "fn f() " + std::string(n, '{') + std::string(n, '}'),
      "con x = " + std::string(n, '-') + "1",
      "con x = " + std::string(n, '!') + "1",
      "type T = " + std::string(n, '?') + "i32",
      "type T = " + std::string(n, '!') + "i32",
      "con x = " +
          [] {
            std::string s;
            for (int i = 0; i < n; ++i) s += "known ";
            return s + "x";
          }(),
      "fn f() { switch x { " +
          [] {
            std::string s;
            for (int i = 0; i < n; ++i) s += "A(";
            return s + std::string(n, ')') + ": 0 } }";
          }(),
      [] {
        std::string s;
        for (int i = 0; i < n; ++i) s += "if c {\n";
        return s;
      }(),
      "con x = " + std::string(n, '(') + "1\ncon y = 2\n",
  };
  for (const std::string& src : deepCases) {
    Result r = Parse(src);
    int tooDeep = 0;
    for (const auto& d : r.Diagnostics) tooDeep += d.Message == "nesting too deep";
    EXPECT_EQ(tooDeep, 1) << src.substr(0, 40);
  }
  // After the skipped region parsing goes on normally.
  Result r = Parse("con x = " + std::string(n, '(') + "1" + std::string(n, ')') + "\ncon y = 2");
  ASSERT_EQ(r.File->Decls.size(), 2u);
  EXPECT_EQ(ast::As<ast::ValueDecl>(r.File->Decls[1])->Name, "y");
  // Moderate nesting is fine.
  r = Parse("con x = " + std::string(100, '(') + "1" + std::string(100, ')'));
  EXPECT_TRUE(r.Diagnostics.empty());
  // An operand in parentheses is taken up to exactly the nesting that the guards of each level
  // allow, under a declaration and on the right of operators.
  const struct {
    std::string head, tail;
    int most;  // levels parsed without a report
    std::int64_t at;
  } limits[] = {{"con x = ", "", 198, 207},
                {"fn f() {\nv = a + ", "\n}", 198, 216},
                {"fn f() {\nv = a * -", "\n}", 197, 216},
                // A group of the few levels that the lookahead tables count, at the limit.
                {"con x = " + std::string(196, '(') + "a + ", std::string(196, ')'), 2, 211}};
  for (const auto& l : limits) {
    for (int n : {l.most, l.most + 1}) {
      r = Parse(l.head + std::string(n, '(') + "a" + std::string(n, ')') + l.tail);
      if (n == l.most) {
        EXPECT_TRUE(r.Diagnostics.empty()) << l.head << n << ": " << DiagText(r.Diagnostics);
      } else {
        ASSERT_FALSE(r.Diagnostics.empty()) << l.head << n;
        EXPECT_EQ(r.Diagnostics[0].Message, kTooDeep);
        EXPECT_EQ(r.Diagnostics[0].Span.Start, l.at) << l.head << n;
      }
    }
  }
}

TEST(Core, ChainsNestTheTreeToo) {
  // Chains are parsed in loops but give left-deep trees, which later passes walk recursively:
  // their length is bounded as well, far above what code is written with.
  auto chain = [](std::string_view head, std::string_view link, int n, std::string_view tail) {
    std::string s(head);
    for (int i = 0; i < n; ++i) s += link;
    return s + std::string(tail);
  };
  const struct {
    std::string ok, tooLong;
  } cases[] = {
      {chain("fn f() { if a { }", " else if a { }", 1500, " }"),
       chain("fn f() { if a { }", " else if a { }", 3000, " }")},
      {chain("if a { }", " else if a { }", 1500, ""),
       chain("if a { }", " else if a { }", 3000, "")},
      {chain("con x = a", " + a", 1500, ""), chain("con x = a", " + a", 3000, "\ncon y = 1")},
      {chain("con x = a", ".b", 1500, ""), chain("con x = a", "(b)", 3000, "")},
      {chain("con x = E", "!E", 1500, ""), chain("con x = E", "!E", 3000, "")},
      {chain("type T = ", "*", 1500, "con i32"), chain("type T = ", "*", 3000, "con i32")},
      {chain("type T = a", ".b", 1500, ""), chain("type T = E", "!E", 3000, "")},
  };
  for (const auto& c : cases) {
    Result ok = Parse(c.ok);
    EXPECT_TRUE(ok.Diagnostics.empty()) << c.ok.substr(0, 30) << ": " << DiagText(ok.Diagnostics);
    Result bad = Parse(c.tooLong);
    int tooDeep = 0;
    for (const auto& d : bad.Diagnostics) tooDeep += d.Message == "nesting too deep";
    EXPECT_EQ(tooDeep, 1) << c.tooLong.substr(0, 30);
  }
}

// `times` copies of s.
std::string rep(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// Each level of these holds a closed chain as the first operand of the next one, so the chains'
// heights add up although only one chain is open at a time. `open` starts a level, `close` ends
// it after the chain of `links` copies of `link`; the last chain stands over all of them.
std::string stacked(std::string_view head, std::string_view open, std::string_view atom,
                    std::string_view link, std::string_view close, int levels, int links,
                    std::string_view tail = "") {
  std::string s(head);
  s += rep(open, levels);
  s += atom;
  s += rep(rep(link, links) + std::string(close), levels);
  s += rep(link, links);
  return s + std::string(tail);
}

TEST(Core, StackedChainsStayUnderTheHeightLimit) {
  const struct {
    std::string name, src;
  } cases[] = {
      // About 382,000 levels from 1.5 MB of text before the height was tracked.
      {"binary", stacked("con x = ", "(", "a", " + a", ")", 190, 2000)},
      {"postfix in calls", stacked("con x = ", "f(", "a", ".b", ")", 12, 300)},
      {"index in binary", stacked("con x = ", "a[", "b", " + b", "]", 12, 300)},
      {"calls in statements", stacked("fn f() {\n", "g(", "a", "(b)", ")", 12, 300, "\n}")},
      {"error unions", stacked("con x = ", "(", "E", "!E", ")", 12, 300)},
      {"ranges of chains", stacked("con x = ", "(", "a", " + a", " .. b)", 12, 300)},
      {"types", stacked("type T = ", "(", "E", "!E", ")", 12, 300)},
      {"type members", stacked("type T = ", "f(", "a", ".b", ")", 12, 300)},
      {"struct literals", stacked("con x = ", "S{a: ", "a", " + a", "}", 12, 300)},
      {"if expressions",
       stacked("con x = ", "(if c { ", "a", " + a", " } else if c { a })", 12, 300)},
      {"patterns", stacked("fn f() {\nswitch x {\n", "(", "a", " + a", ")", 12, 300, ": 0,\n}\n}")},
      {"shapeof subjects", stacked("con x = A shapeof ", "(", "a", " + a", ")", 12, 300)},
      {"array literals", stacked("con x = ", "[1]T[", "a", " + a", "]", 12, 300)},
      // Here the inner chains are open while the outer ones are: the link limit answers.
      {"else if in blocks", "fn f() {\n" +
                                rep("if c { }" + rep(" else if c { }", 8) + " else if c {\n", 250) +
                                rep("}\n", 250) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Parse(c.src);  // checks the height against the limit
    ASSERT_FALSE(r.Diagnostics.empty());
    EXPECT_EQ(r.Diagnostics[0].Message, kTooDeep) << DiagText(r.Diagnostics).substr(0, 300);
    EXPECT_GT(testutil::Height(r.File), 1000);
  }
  // Each enclosing chain stops too, over the same tall operand, and is covered by one report.
  Result r = Parse(cases[0].src + "\ncon y = a + b");
  EXPECT_EQ(DiagText(r.Diagnostics), "nesting too deep @8457..8458");
  ASSERT_EQ(r.File->Decls.size(), 2u);
  EXPECT_EQ(testutil::Compact(ast::As<ast::ValueDecl>(r.File->Decls[1])->Value.get()),
            "BinaryExpr Op=+ {LHS: Ident Name=\"a\"; RHS: Ident Name=\"b\"}");
}

TEST(Core, TallestLegalShapesStayLegal) {
  const struct {
    std::string name, src;
  } cases[] = {
      // Both limits at once: a chain of nearly kMaxLinks links under nearly kMaxDepth guards.
      {"chain under parentheses",
       "con x = " + rep("(", 195) + "a" + rep(" + a", 1990) + rep(")", 195)},
      {"stacked chains", stacked("con x = ", "(", "a", " + a", ")", 4, 450)},
      {"postfix stacked in calls", stacked("con x = ", "f(", "a", ".b", ")", 4, 450)},
      // Every guard here builds a node, so the tracked height is the tree's: a level left
      // uncounted (method, parameter, field) would show.
      {"parameters", "type T = " + rep("!interface { fn m(a: ", 150) + "T" + rep(") }", 150)},
      {"fields", "type T = " + rep("!struct { a: ", 250) + "T" + rep(" }", 250)},
      {"arms", "fn f() {\n" + rep("switch x { A: {\n", 250) + rep("} }\n", 250) + "}"},
      // Siblings add no height.
      {"array literal", "con x = _[" + rep("a + b, ", 10000) + "]"},
      {"declarations", rep("con x = a + b\n", 10000)},
      {"statements", "fn f() {\n" + rep("x = a + b\n", 10000) + "}"},
      {"arguments", "con x = f(" + rep("a.b.c, ", 10000) + ")"},
      {"switch arms", "fn f() {\nswitch x {\n" + rep("A(b): c + d,\n", 10000) + "}\n}"},
      {"struct fields", "struct S {\n" + rep("a: [4]*con T,\n", 10000) + "}"},
      {"union members", "type T = A" + rep(" | *con B.c", 10000)},
      {"else if chains one after another",
       "fn f() {\n" + rep("if c { } else if c { } else if c { }\n", 3000) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Parse(c.src);
    EXPECT_EQ(DiagText(r.Diagnostics), "");
  }
}

TEST(Core, LevelsWithoutGuardsFitUnderTheLimit) {
  // Each level nests an interface's method parameter (two levels without a guard) under pointer
  // stars (open links), so the levels above reach the height limit before either other limit;
  // the innermost one ends in a parameter pattern. Whichever check fails first, the tree stays
  // under the limit.
  auto src = [](int levels, int stars) {
    const std::string level = "!" + rep("*", stars) + "con fn(a: ";
    return "type T = " + rep(level, levels) + "interface { fn m(A{b: B{c}}, d: C(e)) }" +
           rep(")", levels);
  };
  for (int stars : {11, 12}) {
    int levels = 0;
    while (parser::Parse(src(levels + 1, stars)).Diagnostics.empty()) ++levels;
    for (int n = std::max(0, levels - 3); n <= levels + 3; ++n) {
      SCOPED_TRACE(stars * 1000 + n);
      Parse(src(n, stars));
    }
  }
}

TEST(Core, RandomStackingStaysUnderTheHeightLimit) {
  // Levels of random wrappers (brackets, calls, literals and the rules that build levels without
  // a guard of their own: patterns, parameters, fields, arms), each holding the level before it
  // under a run of links of one random kind, with a random innermost construct. Parse checks every
  // tree against the height the parser tracked and against the limit.
  struct Pair {
    std::string_view open, close;
  };
  struct Context {
    std::string_view head, tail;
    std::vector<Pair> wrappers;
    std::vector<std::string_view> links, atoms;
  };
  const Context contexts[] = {
      {"con x = ",
       "",
       {{"(", ")"},
        {"f(", ")"},
        {"a[", "]"},
        {"S{a: ", "}"},
        {"[1]T[", "]"},
        {"- ", ""},
        {"try ", ""},
        {"(if c { y = ", " } else if d { a })"},
        {"(switch x { A(b): ", " })"},
        {"(switch x { _: { y = ", " } })"},
        {"(struct { a: T = ", " })"},
        {"(interface { fn m(A{b: c}, d: T) ?T }).x(", ")"},
        {"((a: A, b: B) T => ", ")"},
        {"(A{b: c} shapeof ", ")"},
        {"([2]T{a} shapeof ", ")"},
        {"(a .. ", ")"},
        {"(.. ", ")"},
        {"$\"a${", "}b\""},
        {"(fn(a: A, b: *con B) T).c(", ")"},
        {"x catch { y = ", " }"}},
       {" + a", ".b", "(b)", "[b]", " * a", " < a", ".0.1", " catch b"},
       {"a", "(interface { fn m(A{b: c}) T })", "[1]T[a, b]", "(a, b)", "A{b: c}", "1 .. 2",
        "(A{b: _: T} shapeof x)", "(if A(b, c) = x { a })"}},
      {"type T = ",
       "",
       {{"(", ")"},
        {"?", ""},
        {"*con ", ""},
        {"**mut ", ""},
        {"[4]", ""},
        {"[*con]", ""},
        {"fn(a: ", ") T"},
        {"struct { a: ", " }"},
        {"interface { fn m(a: ", ") }"},
        {"A(", ")"}},
       {"!E", ".b", "(b)", " | A"},
       {"E", "(A, B)", "struct { a: A }", "enum { A(B), C }", "1 .. 2"}},
      {"fn f() {\nx = ",
       "\n}",
       {{"{\ny = ", "\n}"},
        {"#l {\nbreak #l ", "\n}"},
        {"(if c {\ny = ", "\n} else if d {\n})"},
        {"(switch x {\nA(b): {\ny = ", "\n},\n})"},
        {"(switch x {\nA(b): ", ",\n})"},
        {"(if A{b: c} = x {\nfor i in a {\ndefer {\ny = ", "\n}\n}\n})"}},
       {" + a", ".b", "(b)"},
       {"a", "{ a }", "(if c { a } else { b })"}},
  };
  std::uint64_t seed = 12345;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  for (int round = 0; round < 100; ++round) {
    const Context& c = contexts[next(std::size(contexts))];
    const int levels = 2 + static_cast<int>(next(80));
    std::vector<std::size_t> picks;
    std::string src(c.head);
    for (int i = 0; i < levels; ++i) {
      picks.push_back(next(c.wrappers.size()));
      src += c.wrappers[picks.back()].open;
    }
    src += c.atoms[next(c.atoms.size())];
    // About kMaxTreeHeight links in all, half the time more.
    const std::size_t links =
        1 + 2 * static_cast<std::size_t>(kMaxTreeHeight) / static_cast<std::size_t>(levels);
    for (int i = levels - 1; i >= 0; --i) {
      src += rep(c.links[next(c.links.size())], static_cast<int>(next(links)));
      src += c.wrappers[picks[static_cast<std::size_t>(i)]].close;
    }
    src += c.tail;
    SCOPED_TRACE(src.substr(0, 200));
    Parse(src);
    if (HasFailure()) return;
  }
}

TEST(Core, EveryPrefixParses) {
  // Truncation at any byte gives a tree and diagnostics, never a crash or a stall.
  const std::string src =
      "import { a: b } from \"p\"\n/// d\n:<inline()\nexport fn (s: *mut S) f[k](known T: type, "
      "x: ?T = 1) !T {\n  mut t = $\"a${x + 1}b\"\n  if Some(v) = x; v > 0 { return v } else { "
      "panic \"no\" }\n  switch x { (A, B), C: break, P{a, b: _}: { t += 1 }, _: continue }\n"
      "  #l for i in 0..n { defer f() catch { } }\n  recover(e) { }\n}\nc_enum E { A = 1 }\n"
      "error X { A \"a\" }\ninterface I { fn m() i32, }\ntype U = A | *con [4]u8 | fn(i32) E!T\n";
  for (std::size_t i = 0; i <= src.size(); ++i) {
    Result r = Parse(src.substr(0, i));
    ASSERT_NE(r.File, nullptr);
    EXPECT_EQ(r.File->Span.End, static_cast<std::int64_t>(i));
  }
}

}  // namespace
}  // namespace osk::parser
