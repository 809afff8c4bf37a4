// The bytes loaded ahead of a declaration hold every node of it, as the parser lays a file out
// and as fn-desugar leaves it.
#include "visitor/load_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ast/tree.h"
#include "parser/parser.h"
#include "transform/elaborate/fn_desugar.h"

namespace osk::visitor {
namespace {

// The text mixes an import, types, plain bindings, functions and an arrow binding, eight
// declarations in all. Adding or moving one changes the count in expectFileCovered and the index 5
// at which the desugar test looks for `sum`.
constexpr const char* kSource = R"(import { Optional } from "@core"

export struct Point {
    pub x: i32,
    pub y: i32,
}

enum Kind {
    Small,
    Large(i32),
}

con base: i32 = 3 + 4 * 5

export fn make(x: i32, y: i32) Point {
    return Point{x: x, y: y}
}

fn (self: *con Point) sum() i32 {
    return self.x + self.y
}

fn f(a: i32, k: Kind) i32 {
    con v = (a + base) * make(a, 1).x
    mut w: i32 = v
    for it in 0..a {
        if (it < v) != (w == 2) {
            w = w + it
        } else {
            w = w - 1
        }
    }
    switch k {
        Small: 0,
        Large(n): n + 1,
    }
    con c = (x: i32) i32 => x + a
    return c(w)
}

con g = (x: i32) i32 => x * 2
)";

// Every node below `d` that the parser built lies in `bytes`; a function's declaration and arrow
// made by fn-desugar lie elsewhere.
void expectWithin(ast::Decl d, DeclBytes bytes, std::size_t index) {
  // The early returns leave out one node each, not its subtree: the callback cannot stop the walk,
  // so the parameters and body under a desugared arrow still have to lie in the range.
  ast::EachNode(d.get(), [&](ast::Node* n) {
    if (const auto* a = ast::As<ast::ArrowExpr>(n); a != nullptr && a->FnSyntax) return;
    if (n == d.get() && ast::As<ast::ValueDecl>(n) != nullptr) {
      const auto* a = ast::As<ast::ArrowExpr>(static_cast<ast::ValueDecl*>(n)->Value);
      if (a != nullptr && a->FnSyntax) return;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(n);
    // The range is half-open, so a node starting exactly at Hi counts as outside. Only a node's
    // start address is checked, not its end.
    EXPECT_TRUE(at >= bytes.Lo && at < bytes.Hi)
        << "declaration " << index << ": " << ast::KindName(n->kind) << " outside the bytes";
  });
}

void expectFileCovered(ast::File* file) {
  const auto decls = file->Decls.span();
  ASSERT_EQ(decls.size(), 8u);
  for (std::size_t i = 0; i < decls.size(); ++i) {
    // The range depends on the preceding declaration too; the first one has none and passes an
    // empty Decl.
    const DeclBytes bytes = BytesOfDecl(i == 0 ? ast::Decl() : decls[i - 1], decls[i]);
    EXPECT_EQ(bytes.Lo % 64, 0u);
    EXPECT_EQ(bytes.Hi % 64, 0u);
    expectWithin(decls[i], bytes, i);
  }
}

TEST(LoadAhead, BytesHoldEachDeclarationAsParsed) {
  parser::Result r = parser::Parse(kSource);
  ASSERT_TRUE(r.Diagnostics.empty());
  expectFileCovered(r.File);
}

TEST(LoadAhead, BytesHoldEachDeclarationAfterFnDesugar) {
  parser::Result r = parser::Parse(kSource);
  ASSERT_TRUE(r.Diagnostics.empty());
  // Desugaring takes its own arena, apart from the parse result, and the file refers to its nodes
  // afterwards, so `synth` has to live until the check is done.
  Arena synth;
  elaborate::DesugarFnDecls(synth, r.File);
  ASSERT_EQ(ast::DeclName(ast::As<ast::ValueDecl>(r.File->Decls[5])), "sum");
  expectFileCovered(r.File);
}

TEST(LoadAhead, NoDeclarationNoBytes) {
  const DeclBytes none = BytesOfDecl(ast::Decl(), ast::Decl());
  EXPECT_EQ(none.Lo, none.Hi);
  // Nothing is expected of this call beyond returning when there is no declaration at all.
  LoadDeclAhead(ast::Decl(), ast::Decl());
}

}  // namespace
}  // namespace osk::visitor
