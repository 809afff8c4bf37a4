#pragma once
// A function body parsed on its own, for the questions that need syntax only.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ast/ast.h"
#include "parser/parser.h"

namespace osk::terminate::testing {

struct ParsedBody {
  parser::Result r;
  ast::Block* body = nullptr;  // nullptr when the text did not parse cleanly

  // `fn f() {` body `}`; syntax errors fail the calling test.
  explicit ParsedBody(std::string_view stmts)
      : r(parser::Parse("fn f() {\n" + std::string(stmts) + "\n}\n")) {
    for (const parser::Diagnostic& d : r.Diagnostics) ADD_FAILURE() << stmts << ": " << d.Message;
    if (!r.Diagnostics.empty() || r.File->Decls.empty()) return;
    if (const auto* fn = ast::As<ast::FnDecl>(r.File->Decls[0]))
      body = ast::As<ast::Block>(fn->Body);
  }
};

}  // namespace osk::terminate::testing
