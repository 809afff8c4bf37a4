/*
 * Builds syntax nodes directly, without running the parser, so a test sets just the fields it
 * needs. Each helper allocates its node through node(), passes its text through str() and turns
 * lists into arena lists, so a whole tree hangs off the one arena held by the builder. Expressions
 * are made first, then wrapped by decl() or method(), and the resulting declarations go into
 * file() or setDecls(). The span is empty unless the caller gives one.
 */
#pragma once
// Small syntax trees built by hand for the context tests.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "base/error.h"
#include "common/fatal.h"
#include "transform/context.h"

namespace osk::transform::testing {

using osk::testing::FatalMessage;

class TreeBuilder {
 public:
  // Nodes, strings and lists are allocated from here, so the builder must outlive every tree it
  // has made.
  Arena arena;

  template <class T>
  T* node(token::Span span = {}) {
    return ast::NewNode<T>(arena, span);
  }

  std::string_view str(std::string_view s) { return arena.Str(s); }

  ast::File* file(std::initializer_list<ast::Decl> decls = {}) {
    auto* f = node<ast::File>();
    f->Decls = ast::MakeList<ast::Decl>(arena, std::vector<ast::Decl>(decls));
    return f;
  }
  // Replaces the whole list instead of appending, which lets a test create the file first and fill
  // it later.
  void setDecls(ast::File* f, std::initializer_list<ast::Decl> decls) {
    f->Decls = ast::MakeList<ast::Decl>(arena, std::vector<ast::Decl>(decls));
  }

  ast::Ident* ident(std::string_view name) {
    auto* i = node<ast::Ident>();
    i->Name = str(name);
    return i;
  }
  // The text is stored as written and not parsed as a number, so "0x10" stays "0x10".
  ast::IntLit* intLit(std::string_view text) {
    auto* l = node<ast::IntLit>();
    l->Value = str(text);
    return l;
  }
  ast::StringLit* stringLit(std::string_view text) {
    auto* l = node<ast::StringLit>();
    l->Value = str(text);
    return l;
  }

  // A top-level binding `name = value` with its name at nameSpan.
  ast::ValueDecl* decl(std::string_view name, ast::Expr value = nullptr, token::Span nameSpan = {},
                       ast::DeclKind kind = ast::DeclType) {
    auto* d = node<ast::ValueDecl>();
    d->Name = str(name);
    d->NameSpan = nameSpan;
    d->Value = value;
    d->Kind = kind;
    return d;
  }

  // An error set with the given members; messages[i] (when present and not empty) becomes a
  // string literal message of member i.
  ast::ErrorExpr* errorSet(std::vector<std::string_view> members,
                           std::vector<std::string_view> messages = {}, bool single = false) {
    auto* e = node<ast::ErrorExpr>();
    std::vector<ast::Variant> vs(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) vs[i].Name = str(members[i]);
    e->Members = ast::MakeList<ast::Variant>(arena, vs);
    std::vector<ast::Expr> ms;
    // An empty message still takes a slot, as an identifier, so later messages keep their index:
    // {"", "x"} yields an identifier for member 0 and a literal for member 1. A shorter list is
    // not padded to the member count.
    for (std::string_view m : messages)
      ms.push_back(m.empty() ? ast::Expr(ident("notALiteral")) : ast::Expr(stringLit(m)));
    e->Messages = ast::MakeList<ast::Expr>(arena, ms);
    e->Single = single;
    return e;
  }

  // A method `fn (recv: recvType) name()` as a desugared binding.
  ast::ValueDecl* method(std::string_view name, ast::Type recvType, bool exported = true) {
    auto* recv = node<ast::Param>();
    recv->Name = str("self");
    recv->Type = recvType;
    auto* arrow = node<ast::ArrowExpr>();
    arrow->Receiver = recv;
    auto* d = decl(name, arrow);
    d->Exported = exported;
    return d;
  }

  ast::ImportDecl* import(
      std::string_view path,
      std::initializer_list<std::pair<std::string_view, std::string_view>> bindings) {
    auto* imp = node<ast::ImportDecl>();
    imp->Path = str(path);
    std::vector<ast::ImportBinding> bs;
    // Each pair is the exported name, then the local one; without renaming, the caller passes the
    // same name twice.
    for (const auto& [name, local] : bindings) {
      ast::ImportBinding b;
      b.Name = str(name);
      b.Local = str(local);
      bs.push_back(b);
    }
    imp->Bindings = ast::MakeList<ast::ImportBinding>(arena, bs);
    return imp;
  }
};

}  // namespace osk::transform::testing
