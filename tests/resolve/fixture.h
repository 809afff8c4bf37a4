#pragma once
// A small program set up by hand for the resolver's table tests: files parsed, registered and
// stamped as loading leaves them, functions turned into arrow bindings, imports linked by path.
// Renders what the resolver recorded as text.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "transform/context.h"

namespace osk::resolve::testing {

struct SourceFile {
  std::string path;     // key path; "./x.osk" imports the file "x.osk"
  std::string text;
  std::string package;  // "name@version" for a package file ("@name" imports it); "" for a project file
  bool syntaxErrors = false;  // the text may have syntax errors
};

class Fixture {
 public:
  explicit Fixture(std::vector<SourceFile> files);
  explicit Fixture(std::string_view entry) : Fixture(std::vector<SourceFile>{{"main.osk", std::string(entry), ""}}) {}

  transform::Context& ctx() { return *ctx_; }
  ast::File* file(std::string_view path) const;
  ast::File* entry() const { return files_.front(); }

  // Links the declarations decorated markWellKnown(Name), the last in file order winning.
  void LinkWellKnown();
  // Runs the resolve pass.
  void Resolve();

  // "code line:col-line:col message" per diagnostic, in report order, then a line per note
  // ("  note line:col message"); positions in the diagnostic's (or note's) file.
  std::string Diags() const;
  // One line per identifier of the file in source order: "name@line:col -> what", where what is
  // the symbol kind and the line:col of its declaration ("-" when unresolved). A narrowed copy
  // is marked "~" with "arm@" its pattern or "after@" its statement, then "+" (positive) or
  // "-" (else).
  std::string Refs(std::string_view path = "main.osk") const;

  // The n-th (0-based) node of type T in the file in walk order, or nullptr.
  template <class T>
  T* Nth(int n, std::string_view path = "main.osk") const {
    return static_cast<T*>(nth(ast::NodeKind(T::kKind), n, path));
  }
  // The n-th identifier named `name`.
  ast::Ident* Ident(std::string_view name, int n = 0, std::string_view path = "main.osk") const;
  // Every identifier named `name`, in walk order.
  std::vector<ast::Ident*> Idents(std::string_view name, std::string_view path = "main.osk") const;
  // line:col of a byte offset in a file.
  std::string Pos(const ast::File* f, std::int64_t offset) const;

 private:
  ast::Node* nth(ast::NodeKind kind, int n, std::string_view path) const;

  std::vector<SourceFile> sources_;
  std::vector<ast::File*> files_;
  std::shared_ptr<transform::Context> ctxOwner_;
  transform::Context* ctx_ = nullptr;
};

// The symbol kind's short name ("local", "param", ...).
std::string_view KindName(transform::SymbolKind k);

}  // namespace osk::resolve::testing
