#pragma once
// Helpers for the parser tests: parse a snippet in a fixed context and render the part of the
// tree under test on one line, with diagnostics relative to the snippet.
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "ast/verify.h"
#include "parser/parser.h"

namespace osk::parser::testutil {

// parser::Parse, then the checks every parse gets in these suites: the tree is sound
// (ast::Verify), the file spans the whole text, and the tree is no taller than the height the
// parser tracked, nor than kMaxTreeHeight. The suites call this one.
Result Parse(std::string_view src);

using ast::Height;

// Adds a test failure, naming the source, for every problem ast::Verify finds in the tree.
void ExpectSound(const ast::Node* root, std::string_view src);

// ast::Dump without spans, folded onto one line: children in braces, siblings split by "; ".
std::string Compact(const ast::Node* n);

// "message @start..end" per diagnostic, offsets shifted by -base, joined by "\n".
std::string DiagText(const std::vector<Diagnostic>& diags, std::int64_t base = 0);

struct Snippet {
  std::string tree;
  std::string diags;
};

// A whole file: the compact dump of the File.
Snippet File(std::string_view src);
// `con x = <src>`: the initializer.
Snippet Expr(std::string_view src);
// `con x: <src> = 0`: the declared type.
Snippet Type(std::string_view src);
// A function body holding `<src>` on its own lines: the body block.
Snippet Stmts(std::string_view src);
// `switch x {` <src> `}` inside a function: the switch's arms.
Snippet Arms(std::string_view src);

// One row of a parse table: the source, the expected compact tree and diagnostics.
struct Case {
  const char* src;
  const char* tree;
  const char* diags = "";
};

// Parses c.src with `parse` and compares the tree and the diagnostics.
void Check(const Case& c, Snippet (*parse)(std::string_view));

}  // namespace osk::parser::testutil
