// Semantic tokens: what each name of a document is coloured as, and the relative encoding.
#include "lsp/tokens.h"

#include <gtest/gtest.h>

#include <string>

#include "nav_fixture.h"

namespace osk::lsp {
namespace {

// Indexed by the type number in the encoded data, so the order must match the Tok constants: in
// the Encoding test TokType encodes as 0, TokFunction as 1 and TokVariable as 3.
constexpr const char* kTypeNames[] = {"type",     "function", "parameter",
                                      "variable", "property", "enumMember"};

// The tokens of main.osk as "line:col+len type", decoded from the session's answer.
std::string tokens(std::string_view text) {
  lsptest::Opened o = lsptest::Open(text);
  const auto toks = o->SemanticTokens(o.uri, o.docs);
  if (!toks) return "null";
  std::string out;
  std::uint32_t line = 0, col = 0;
  // Five numbers make a token: line step, column, length, type and a last one that is not printed.
  // The bound skips an incomplete group at the end instead of reading past it.
  for (std::size_t i = 0; i + 4 < toks->Data.size(); i += 5) {
    const std::uint32_t* d = &toks->Data[i];
    // The column is a step only when the token stays on the line of the one before it; after a
    // line change it counts from the start of the line.
    col = d[0] == 0 ? col + d[1] : d[1];
    line += d[0];
    // Printed positions count from one. A type beyond the table prints as "?" rather than indexing
    // outside it.
    out += (out.empty() ? "" : " ") + std::to_string(line + 1) + ":" + std::to_string(col + 1) +
           "+" + std::to_string(d[2]) + " " + (d[3] < 6 ? kTypeNames[d[3]] : "?");
  }
  return out;
}

TEST(SemanticTokens, Encoding) {
  EXPECT_EQ(EncodeTokens({{1, 4, 3, TokVariable}, {1, 10, 5, TokFunction}, {4, 0, 2, TokType}}),
            (std::vector<std::uint32_t>{1, 4, 3, 3, 0, 0, 6, 5, 1, 0, 3, 0, 2, 0, 0}));
  EXPECT_TRUE(EncodeTokens({}).empty());
}

// Whole strings are compared, so an extra, missing or reordered token fails too. In the UTF-16
// case the emoji takes four bytes but two units, which puts the last n at column 35 and not 37.
TEST(SemanticTokens, Roles) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // Names are coloured where they are used; declared names are left to the editor's grammar.
  const Case cases[] = {
      {"parameters, bindings, fields and types",
       "struct P { pub x: i32 }\nfn f(p: P) i32 {\n  con k = p.x\n  return k\n}\n",
       "1:19+3 type 2:9+1 type 2:12+3 type 3:11+1 parameter 3:13+1 property 4:10+1 variable"},
      {"a function computing a type is a type; struct literal fields",
       "fn Box(known T: type) type { return struct { v: T } }\n"
       "con b: Box(i32) = Box(i32){ v: 1 }\n",
       "1:17+4 type 1:23+4 type 1:49+1 parameter 2:8+3 type 2:12+3 type 2:19+3 type 2:23+3 type "
       "2:29+1 property"},
      {"enum variants by member",
       "enum Color { red, green }\nfn f() Color {\n  con c = Color.red\n  return c\n}\n",
       "2:8+5 type 3:11+5 type 3:17+3 enumMember 4:10+1 variable"},
      {"a method call's member is a function",
       "struct V { pub n: i32 }\nfn (v: V) area() i32 { return v.n }\n"
       "fn f(v: V) i32 { return v.area() }\n",
       "1:19+3 type 2:8+1 type 2:18+3 type 2:31+1 parameter 2:33+1 property 3:9+1 type 3:12+3 type "
       "3:25+1 parameter 3:27+4 function"},
      {"columns count UTF-16 units",
       "fn g(s: [*con]u8, n: i32) i32 { return n }\n"
       "fn f(n: i32) i32 { return g(\"\xF0\x9F\x98\x80\", n) }\n",
       "1:15+2 type 1:22+3 type 1:27+3 type 1:40+1 parameter 2:9+3 type 2:14+3 type 2:27+1 function "
       "2:35+1 parameter"},
      {"the target of a compound assignment once",
       "fn f() i32 {\n  mut n = 1\n  n += 2\n  return n\n}\n",
       "1:8+3 type 3:3+1 variable 4:10+1 variable"},
      {"the calls a template literal expands into colour nothing of their own",
       "import { Writer } from \"@io\"\nimport { Template } from \"@fmt\"\n"
       "fn f(n: i32) Template {\n  con t = $\"a ${n} b\"\n  return t\n}\n",
       "3:9+3 type 3:14+8 type 4:17+1 parameter 5:10+1 variable"},
      {"an imported function, also under an alias",
       "import { two, two: deux } from \"./lib\"\ncon a = two() + deux()\n"
       "// --- lib.osk\nexport fn two() i32 { return 2 }\n",
       "2:9+3 function 2:17+4 function"},
  };
  for (const Case& tc : cases) EXPECT_EQ(tokens(tc.text), tc.want) << tc.name;
}

TEST(SemanticTokens, ADocumentOfNoProgramGetsNoTokens) {
  lsptest::Opened o = lsptest::Open("fn f() {}\n");
  const auto toks = o->SemanticTokens("file:///elsewhere/none.osk", o.docs);
  // A URI outside the program still gets an answer, only one without data; a null answer stops the
  // test here.
  ASSERT_TRUE(toks.has_value());
  EXPECT_TRUE(toks->Data.empty());
}

}  // namespace
}  // namespace osk::lsp
