/*
 * Turns source snippets into short strings that parser tests can compare. Each snippet helper
 * builds a complete source text, sends it through the checking Parse here, picks the wanted node
 * out of the first declaration and renders it with Compact. DiagText then subtracts the length of
 * the wrapper's prefix, so offsets count from the start of the snippet. Failed tree checks are
 * reported as test failures without stopping the helper, which still returns its strings.
 */
#include "parse_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "ast/fields.h"
#include "ast/tree.h"
#include "ast/verify.h"
#include "base/format.h"
#include "parser/parser_impl.h"

namespace osk::parser::testutil {

Result Parse(std::string_view src) {
  Result r = parser::Parse(src);
  EXPECT_EQ(r.File->Span, (token::Span{0, static_cast<std::int64_t>(src.size())}))
      << "source: " << src.substr(0, 80);
  ExpectSound(r.File, src);
  const int height = Height(r.File);
  EXPECT_LE(height, kMaxTreeHeight) << "source: " << src.substr(0, 80);
  Arena arena;
  std::vector<Diagnostic> diags;
  // The text is parsed a second time with the Parser class itself, to ask it for heightBound().
  // The tree and diagnostics of this run are dropped; the caller gets the first result.
  Parser tracked(arena, arena.Str(src), diags);
  tracked.parseFile();
  EXPECT_LE(height, tracked.heightBound()) << "source: " << src.substr(0, 80);
  return r;
}

void ExpectSound(const ast::Node* root, std::string_view src) {
  std::string problems;
  // All problems are gathered into one failure, each on a line of its own.
  for (const std::string& p : ast::Verify(root)) problems += "\n  " + p;
  EXPECT_TRUE(problems.empty()) << "source: " << src.substr(0, 80) << problems;
}

std::string Compact(const ast::Node* n) {
  const std::string dump = ast::Dump(n, {.spans = false});
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    // The dump indents by two spaces a level, so four leading spaces mean depth 2.
    lines.emplace_back(static_cast<int>(i / 2), line.substr(i));
  }
  std::string out;
  int depth = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto& [d, text] = lines[k];
    if (k > 0) {
      // One brace is opened however far the depth rises, while one is closed for each level left,
      // so the output balances only if the dump deepens one level at a time. Depths 0, 1, 2, 1 for
      // A, B, C, D give `A {B {C}; D}`.
      if (d > depth) {
        out += " {";
      } else {
        for (int j = d; j < depth; ++j) out += "}";
        out += "; ";
      }
    }
    out += text;
    depth = d;
  }
  for (int j = 0; j < depth; ++j) out += "}";
  return out;
}

std::string DiagText(const std::vector<Diagnostic>& diags, std::int64_t base) {
  std::string out;
  for (const auto& d : diags) {
    if (!out.empty()) out += "\n";
    // With the 8-byte prefix `con x = `, a diagnostic at 10..11 prints as @2..3.
    out += Sprintf("%s @%d..%d", {d.Message, d.Span.Start - base, d.Span.End - base});
  }
  return out;
}

namespace {

Result parseWrapped(std::string_view prefix, std::string_view src, std::string_view suffix) {
  std::string text(prefix);
  text += src;
  text += suffix;
  return Parse(text);
}

ast::Node* firstDecl(const Result& r) {
  return r.File->Decls.empty() ? nullptr : r.File->Decls[0].get();
}

}  // namespace

Snippet File(std::string_view src) {
  Result r = Parse(src);
  return {Compact(r.File), DiagText(r.Diagnostics)};
}

Snippet Expr(std::string_view src) {
  static constexpr std::string_view kPre = "con x = ";
  Result r = parseWrapped(kPre, src, "");
  auto* d = ast::As<ast::ValueDecl>(firstDecl(r));
  return {d != nullptr ? Compact(d->Value.get()) : "<no decl>",
          DiagText(r.Diagnostics, static_cast<std::int64_t>(kPre.size()))};
}

Snippet Type(std::string_view src) {
  static constexpr std::string_view kPre = "con x: ";
  Result r = parseWrapped(kPre, src, " = 0");
  auto* d = ast::As<ast::ValueDecl>(firstDecl(r));
  return {d != nullptr ? Compact(d->Type.get()) : "<no decl>",
          DiagText(r.Diagnostics, static_cast<std::int64_t>(kPre.size()))};
}

Snippet Stmts(std::string_view src) {
  static constexpr std::string_view kPre = "fn f() {\n";
  Result r = parseWrapped(kPre, src, "\n}");
  auto* d = ast::As<ast::FnDecl>(firstDecl(r));
  return {d != nullptr ? Compact(d->Body.get()) : "<no decl>",
          DiagText(r.Diagnostics, static_cast<std::int64_t>(kPre.size()))};
}

Snippet Arms(std::string_view src) {
  static constexpr std::string_view kPre = "fn f() { switch x {";
  Result r = parseWrapped(kPre, src, "} }");
  auto* d = ast::As<ast::FnDecl>(firstDecl(r));
  ast::Block* b = d != nullptr ? ast::As<ast::Block>(d->Body) : nullptr;
  // If the first statement is not a switch, s stays null and the tree is the empty string, not the
  // "<no decl>" of the other helpers.
  ast::SwitchStmt* s =
      b != nullptr && !b->Stmts.empty() ? ast::As<ast::SwitchStmt>(b->Stmts[0]) : nullptr;
  std::string tree;
  if (s != nullptr) {
    for (auto& arm : s->Arms) {
      if (!tree.empty()) tree += " || ";
      tree += Compact(&arm);
    }
  }
  return {tree, DiagText(r.Diagnostics, static_cast<std::int64_t>(kPre.size()))};
}

void Check(const Case& c, Snippet (*parse)(std::string_view)) {
  // Tree and diagnostics are compared separately, so a wrong tree does not hide wrong diagnostics.
  const Snippet got = parse(c.src);
  EXPECT_EQ(got.tree, c.tree) << "source: " << c.src;
  EXPECT_EQ(got.diags, c.diags) << "source: " << c.src;
}

}  // namespace osk::parser::testutil
