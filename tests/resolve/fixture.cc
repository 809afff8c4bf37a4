/*
 * Compiles a fixture once through the given passes, then renders what name resolution recorded as
 * text or finds nodes of the tree for tests to inspect. The constructor keeps the outcome and the
 * other methods read it afresh on each call, so a test that edits the context or runs the resolver
 * again sees the new state. The rendering and the lookups share one tree walk, so an index given
 * to a lookup counts nodes in the order in which Refs prints them.
 */
#include "resolve/fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ast/tree.h"

namespace osk::resolve::testing {

namespace {

// A null file gives an empty list, so a lookup under an unknown key ends in nullptr or no lines
// after file() has recorded the failure.
std::vector<ast::Node*> nodesOf(ast::File* f, ast::NodeKind kind) {
  std::vector<ast::Node*> out;
  if (f == nullptr) return out;
  ast::EachNode(f, [&](ast::Node* n) {
    if (n->kind == kind) out.push_back(n);
  });
  return out;
}

// The file of a declaration; a function declaration has no identity before the solver stamps
// it, so it is looked for among the top-level declarations.
const ast::File* fileOf(const transform::Context& ctx, const ast::Node* decl) {
  // The fallback compares addresses among top-level declarations only, so a nested function
  // without an identity yet gives nullptr.
  if (const ast::File* f = ctx.FileOfNode(decl)) return f;
  for (ast::File* f : ctx.Files) {
    for (const ast::Decl d : f->Decls) {
      if (d.get() == decl) return f;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view KindName(transform::SymbolKind k) {
  switch (k) {
    case transform::SymDecl:
      return "decl";
    case transform::SymGlobal:
      return "global";
    case transform::SymLocal:
      return "local";
    case transform::SymParam:
      return "param";
    case transform::SymImport:
      return "import";
    case transform::SymForVar:
      return "forvar";
    case transform::SymPrimType:
      return "prim";
    case transform::SymCNamespace:
      return "cns";
    case transform::SymCFn:
      return "cfn";
    case transform::SymCFnBody:
      return "cfnbody";
    case transform::SymCType:
      return "ctype";
    case transform::SymTarget:
      return "target";
    case transform::SymIntrinsic:
      return "intrinsic";
    case transform::SymRecoverReason:
      return "reason";
    default:
      return "?";
  }
}

Resolved::Resolved(std::string_view fixture, std::string_view passes)
    : out_(testsupport::Compile(fixture, passes)) {
  // ctx() dereferences the pointer unchecked, so an outcome without a context must stop here.
  if (out_.ctx == nullptr) throw std::runtime_error("fixture did not compile");
}

ast::File* Resolved::file(std::string_view key) const {
  ast::File* f = testsupport::FileByKey(ctx(), key);
  EXPECT_NE(f, nullptr) << "no file " << key;
  return f;
}

std::string Resolved::Diags() const {
  std::string out;
  for (const std::string& line : testsupport::DiagLines(out_)) out += line + "\n";
  return out;
}

std::string Resolved::pos(const ast::File* f, std::int64_t offset) const {
  auto it = ctx().Sources.find(const_cast<ast::File*>(f));
  // A file with no recorded source is read as empty text, which puts each of its positions at 1:1.
  const std::string_view text =
      it == ctx().Sources.end() ? std::string_view{} : std::string_view(it->second);
  int line = 1;
  std::int64_t col = 1;
  // Columns count bytes from 1. In "a\nb", offset 2 passes the newline and gives 2:1; an offset
  // past the end stops at the end of the text.
  for (std::int64_t i = 0; i < offset && i < static_cast<std::int64_t>(text.size()); ++i) {
    if (text[static_cast<std::size_t>(i)] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return fmt::format("{}:{}", line, col);
}

std::string Resolved::Refs(std::string_view key) const {
  ast::File* f = file(key);
  std::string out;
  for (ast::Node* n : nodesOf(f, ast::NodeKind::Ident)) {
    auto* id = static_cast<ast::Ident*>(n);
    out += fmt::format("{}@{} -> ", id->Name, pos(f, id->Span.Start));
    auto it = ctx().Symbols.Of.find(id);
    if (it == ctx().Symbols.Of.end()) {
      out += "-\n";
      continue;
    }
    const transform::Symbol* s = it->second;
    out += KindName(s->Kind);
    // A set Subject is what marks a narrowed copy. The first branch of an if at 2:3 on a parameter
    // declared at 1:6 prints "param~after@2:3+@1:6".
    if (const transform::Narrowing& n = s->Narrow(); n.Subject) {
      out += "~";
      if (n.Pattern) out += "arm@" + pos(f, n.Pattern->Span.Start);
      if (n.After) out += "after@" + pos(f, n.After->Span.Start);
      if (n.Positive) out += "+";
      if (n.Else) out += "-";
    }
    if (s->Decl != nullptr) {
      token::Span at = s->Decl->Span;
      if (auto* v = ast::As<ast::ValueDecl>(s->Decl)) at = v->NameSpan;
      if (auto* p = ast::As<ast::Param>(s->Decl)) at = p->NameSpan;
      if (auto* b = ast::As<ast::Binding>(s->Decl)) at = b->NameSpan;
      const ast::File* df = fileOf(ctx(), s->Decl);
      // With no file found, the position is worked out against the file being rendered and gets no
      // path prefix.
      if (df == nullptr) df = f;
      const std::string where = df == f ? "" : ctx().FilePaths.at(const_cast<ast::File*>(df)) + ":";
      out += "@" + where + pos(df, at.Start);
    }
    out += "\n";
  }
  return out;
}

ast::Node* Resolved::nth(ast::NodeKind kind, int n, std::string_view key) const {
  const std::vector<ast::Node*> all = nodesOf(file(key), kind);
  return n < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(n)] : nullptr;
}

ast::Ident* Resolved::Ident(std::string_view name, int n, std::string_view key) const {
  const std::vector<ast::Ident*> all = Idents(name, key);
  return n < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(n)] : nullptr;
}

std::vector<ast::Ident*> Resolved::Idents(std::string_view name, std::string_view key) const {
  std::vector<ast::Ident*> out;
  for (ast::Node* n : nodesOf(file(key), ast::NodeKind::Ident)) {
    if (static_cast<ast::Ident*>(n)->Name == name) out.push_back(static_cast<ast::Ident*>(n));
  }
  return out;
}

}  // namespace osk::resolve::testing
