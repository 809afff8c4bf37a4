#pragma once
// The resolver's table tests: a harness fixture compiled through "resolve" (or a given pass),
// and what name resolution recorded rendered as text.
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "support/harness.h"
#include "transform/context.h"

namespace osk::resolve::testing {

class Resolved {
 public:
  explicit Resolved(std::string_view fixture, std::string_view passes = "resolve");

  transform::Context& ctx() const { return *out_.ctx; }
  // The loaded file with that key path.
  ast::File* file(std::string_view key = "main.osk") const;

  // The diagnostics in the harness's line form, one per line, notes included.
  std::string Diags() const;
  // One line per identifier of the file in tree order: "name@line:col -> what", where what is
  // the symbol kind and, for a symbol with a declaration, "@" and the declaration's line:col
  // (prefixed with its key path in another file); "-" when the identifier is unresolved. A
  // narrowed copy is marked "~" with "arm@" its pattern or "after@" its statement, then "+"
  // (positive) or "-" (else).
  std::string Refs(std::string_view key = "main.osk") const;

  // The n-th (0-based) node of type T in the file in tree order, or nullptr.
  template <class T>
  T* Nth(int n, std::string_view key = "main.osk") const {
    return static_cast<T*>(nth(T::kKind, n, key));
  }
  // The n-th identifier named `name`, or nullptr; every one of them, in tree order.
  ast::Ident* Ident(std::string_view name, int n = 0, std::string_view key = "main.osk") const;
  std::vector<ast::Ident*> Idents(std::string_view name, std::string_view key = "main.osk") const;

 private:
  ast::Node* nth(ast::NodeKind kind, int n, std::string_view key) const;
  std::string pos(const ast::File* f, std::int64_t offset) const;

  testsupport::Outcome out_;
};

// The symbol kind's short name ("local", "param", ...).
std::string_view KindName(transform::SymbolKind k);

}  // namespace osk::resolve::testing
