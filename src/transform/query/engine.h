#pragma once
// The position index over one analysed program: which node lies at a byte offset, which scope is
// in force there, what type the analysis gave a node, and which nodes refer to one declaration.
// It reads the context's files, identities, symbols, scopes and node types and never changes an
// analysis result (it only makes sure every node has an identity). It has no lock: one thread at
// a time, and never while an update of the program changes the context. Everything it answers
// comes from the program's current trees: nodes of trees an update replaced never show up.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "token/token.h"
#include "transform/context_fwd.h"
#include "transform/intern/intern.h"

namespace osk::query {

// One reference to a declaration: the referring (or declaring) node and the span to show for it,
// normally its name; {0, 0} for a node that is not indexed.
struct Reference {
  ast::NodeID ID = 0;
  token::Span Span;
  friend bool operator==(const Reference&, const Reference&) = default;
};

// The name span of a declaring node (a binding, value declaration, variant, field, parameter or C
// declaration) when it is set; nullopt for other nodes and an unset name span.
std::optional<token::Span> NameSpanOf(const ast::Node* n);
// The span of a declaration's name: NameSpanOf, else the node's own span.
token::Span DeclNameSpan(const ast::Node* n);

class Engine {
 public:
  // An engine with an empty index over the context; Reindex fills it.
  explicit Engine(std::shared_ptr<transform::Context> ctx);

  transform::Context& Ctx() const { return *ctx_; }

  // Stamps every node of the context that has no identity, indexes every node of every file by
  // identity (a later node of the same identity replaces an earlier one) and drops the reference
  // tables.
  void Reindex();

  // The indexed node of an identity, or nullptr.
  ast::Node* Node(ast::NodeID id) const;

  // The innermost node whose span holds the offset (start <= offset < end, empty spans never):
  // the shortest span, the larger identity on a tie. Among the nodes of `file` (its identities),
  // or of every file when `file` is nullptr.
  ast::Node* NodeAt(const ast::File* file, std::int64_t offset) const;

  // The innermost scope at the offset: of the scope-opening nodes of `file` (or of every file)
  // whose span holds it, the shortest, the larger identity on a tie; failing that the file's own
  // scope, the entry's, then the builtin scope.
  transform::Scope* ScopeAt(const ast::File* file, std::int64_t offset) const;

  // The type the analysis recorded for the node at the context level, or 0.
  intern::Index TypeOf(const ast::Node* n) const;

  // The references of the declaration the node belongs to: the declaration itself and every node
  // bound to it (the import declarations that bind it among them), sorted by span start, then
  // identity. A node bound to nothing falls back to the smallest declaration with references
  // that encloses it; with none, the list is empty. The tables behind it are built on the first
  // call after Reindex.
  std::vector<Reference> ReferenceSet(ast::NodeID id);

 private:
  // What a reference set reads; built on demand.
  struct Refs {
    std::unordered_map<ast::NodeID, std::vector<ast::NodeID>> refs;  // declaration -> referrers
    std::unordered_map<ast::NodeID, ast::NodeID> declOf;  // referrer or declaration -> declaration
    // {import declaration, declaration it binds} -> the span of that binding
    std::map<std::pair<ast::NodeID, ast::NodeID>, token::Span> importBindingSpan;
  };
  // Import declaration -> imported name -> the declaration it reaches.
  using CanonicalImports = std::unordered_map<ast::NodeID, std::map<std::string, ast::NodeID>>;

  bool indexed(const ast::Node* n) const;
  const std::vector<ast::Node*>& nodesOf(const ast::File* file) const;
  void ensureRefs();
  CanonicalImports canonicalDecls() const;
  ast::NodeID canonicalKey(const CanonicalImports& canon, const transform::Symbol& sym) const;
  Reference referenceOf(ast::NodeID id, ast::NodeID key) const;

  std::shared_ptr<transform::Context> ctx_;
  std::unordered_map<ast::NodeID, ast::Node*> byID_;
  std::unordered_map<ast::FileID, std::vector<ast::Node*>> byFile_;  // indexed nodes by file ID
  std::vector<ast::Node*> all_;                                      // every indexed node
  std::optional<Refs> refs_;
};

// A new engine over the context, indexed at once.
std::shared_ptr<Engine> NewEngine(std::shared_ptr<transform::Context> ctx);

}  // namespace osk::query
