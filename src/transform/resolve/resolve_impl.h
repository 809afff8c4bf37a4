#pragma once
// The per-file resolver shared by the files of package resolve. Not part of the package's
// interface; the incremental update's reload and reconcile steps (same package) reuse it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "base/ptr_set.h"
#include "transform/context.h"
#include "transform/symbols.h"

namespace osk::resolve {

using transform::Scope;
using transform::Symbol;
using transform::SymbolKind;

// Set of strings searchable with a string_view.
using NameSet = std::unordered_set<std::string, transform::StringHash, std::equal_to<>>;

// Every enum variant and error-set member name of the files: an identifier that names no symbol
// but one of these is left to the solver.
NameSet collectVariantNames(const std::vector<ast::File*>& files);
// Adds the variant and error-set member names of one file to names.
void addVariantNames(ast::File* file, NameSet& names);

// Enters the C declarations of a declaration list (compile-time `if` branches included) into the
// C namespace; every C function is also appended to CFnDecls. The first of a name wins.
void registerCNamespaceDecls(transform::Context& ctx, ast::List<ast::Decl> decls);

// What the implicit-method search needs of the top-level declarations of one file, built on
// first use. Every list keeps declaration order.
struct fileIndex {
  NameSet typeNames;                                  // declared as a type
  transform::StringMap<std::string_view> valueTypes;  // con/mut name -> its type's name
  // Receiver type name -> the exported methods of that receiver.
  transform::StringMap<std::vector<ast::ValueDecl*>> methods;
  transform::StringMap<ast::ImportDecl*> importSources;  // local name -> first import binding it
};

// State shared by the resolvers of one run of the pass.
struct runShared {
  std::vector<ast::File*> files;  // the files of the run, in order
  std::unordered_map<const ast::File*, std::unique_ptr<fileIndex>> indexes;
  // "name@version" -> the files of that package, in order.
  std::unordered_map<std::string, std::vector<const ast::File*>> packages;
  bool packagesGrouped = false;
  std::vector<const ast::File*> alone;
  // The duplicate check of a long declaration list: the place of each name's first declaration
  // in the list by hash (open addressing, place + 1, 0 for free), and by place whether a clash
  // with it was reported. Emptied before each list, kept so that their memory serves the next.
  struct nameSlot {
    std::uint32_t place = 0;
    std::uint32_t hash = 0;
  };
  std::vector<nameSlot> firstOfName;
  std::vector<bool> clashReported;

  const fileIndex& indexOf(const ast::File* file);
  // Whether name is a variant or error-set member name of the run's files. Only an identifier
  // that names no symbol asks, so the names are collected file by file as questions come, and
  // only until one of the files collected so far has the name: the usual unbound names (the
  // prelude's Ok, None) are found in the first few files without walking the rest. The walk
  // changes no tree, so the names are the same as before it.
  bool isVariantName(std::string_view name);
  // Every file of Files from the same package (name and version) as `file`, in order; the file
  // alone when it belongs to no package. Valid until the next call.
  const std::vector<const ast::File*>& packageFiles(const transform::Context& ctx,
                                                    const ast::File* file);

 private:
  NameSet variants_;  // the names of files[0, variantFiles_)
  std::size_t variantFiles_ = 0;
};

// One closure being walked: its record and the scope its arrow opens.
struct closureFrame {
  transform::ClosureInfo* info = nullptr;
  Scope* boundary = nullptr;
};

// The trigger of tail narrowing: the statement that tests a name and the identifier tested.
struct narrowTrigger {
  ast::Stmt stmt;
  ast::Ident* ident = nullptr;
};

class resolver {
 public:
  resolver(transform::Context& ctx, runShared& shared) : ctx_(ctx), shared_(shared) {}

  // Sets up the file's method and file scopes and resolves the whole file.
  void resolveFile(ast::File* file);

  // Declarations, scopes and imports.
  void checkDuplicateDecls(ast::List<ast::Decl> decls);
  void checkDuplicateStmts(ast::List<ast::Stmt> stmts);
  void hoist(ast::Decl d);
  void collectImplicitMethods(ast::ImportDecl* imp, std::string_view name, Symbol* sym);

  // The walk.
  void walkDecl(ast::Decl d);
  void walkValueDecl(ast::ValueDecl* d);
  void walkCFnDecl(ast::CFnDecl* d);
  void walkExpr(ast::Expr e);
  void walkStmt(ast::Stmt s);

  // Decorators.
  void checkDecorators(ast::ValueDecl* d);

  // Resolver state, public for the incremental update that resolves single declarations over a
  // file's existing scopes.
  ast::Decl top;         // the top-level declaration being walked; owner of closures
  Scope* cur = nullptr;  // innermost scope of the walk
  Scope* fileScope = nullptr;
  Scope* methodScope = nullptr;
  int fnDepth = 0;                   // arrows enclosing the walk
  std::vector<closureFrame> frames;  // innermost last
  PtrSet topFns;                     // arrows of the file's top-level function declarations
  std::vector<ast::Node*> spine;     // chain nodes whose later children wait (walkExpr)
  // File-scope symbols an identifier does not see (a re-resolved declaration does not see the
  // bindings declared after it); none when null.
  const std::unordered_set<const Symbol*>* hidden = nullptr;

 private:
  Symbol* sym(SymbolKind kind, std::string_view name, ast::Node* decl);
  Scope* open(ast::Node* owner);
  void checkDuplicateNames(const std::vector<ast::ValueDecl*>& decls);
  void walkMethodChain(const ast::File* file, std::string_view typeName,
                       std::string_view importedName, Symbol* symbol);
  intern::Index targetValue(std::string_view name);

  ast::Node* walkStep(ast::Node* n);
  ast::Node* walkRest(ast::Node* n);
  void walkCompound(ast::Node* n);
  void walkIdent(ast::Ident* id);
  bool walkCField(ast::FieldExpr* f);
  void noteAddressTaken(ast::Ident* id);
  void walkArrow(ast::ArrowExpr* a);
  void walkBlock(ast::Block* b);
  void walkIf(ast::IfStmt* s);
  void walkArm(ast::Arm* arm, ast::Expr subject);
  void walkStmtsWithTailNarrowing(ast::List<ast::Stmt> stmts, std::size_t from = 0);
  void walkNarrowingIf(ast::IfStmt* s, ast::Ident* id, Symbol* subject);
  narrowTrigger tailNarrowTrigger(ast::Stmt s) const;
  // Enters a copy of `of` narrowed by n, with the subject identifier, under that one's name.
  void narrowedCopy(const Symbol* of, ast::Ident* subject, transform::Narrowing n);
  void walkShapeOfPattern(ast::Pattern p);
  void collectPatternBindings(ast::Pattern p, Scope* into);
  void recordCaptures(ast::Ident* id, Symbol* symbol, Scope* owner);

  void checkMarkWellKnown(ast::ValueDecl* d, ast::CallExpr* call);
  bool sameLogicalDecl(const ast::ValueDecl* linked, const ast::ValueDecl* d) const;

  void noteCastScope(ast::Node* n) { ctx_.Symbols.CastScopeAt.Set(n, cur); }
  void bindDefaults(const ast::ArrowExpr* a, Scope* declaredIn);
  template <class D>
  void report(D d) {
    if (!quiet_) ctx_.Diag(std::move(d));
  }

  transform::Context& ctx_;
  runShared& shared_;
  // The value declarations of the list checkDuplicate* last checked.
  std::vector<ast::ValueDecl*> scratch_;
  // bindDefaults' walk: it binds only names that no call bound and reports nothing.
  bool quiet_ = false;
};

// The scope that owns a name (with its symbol) from `from` outward, or {nullptr, nullptr}.
std::pair<Symbol*, Scope*> lookupWithScope(Scope* from, std::string_view name);

// A type or function declaration: kind DeclType whose value is an arrow.
bool isFnDecl(const ast::ValueDecl* d);

}  // namespace osk::resolve
