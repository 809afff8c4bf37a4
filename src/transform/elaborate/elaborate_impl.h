#pragma once
// Internal to the elaborate package (not interface): file-scope pruning and the elaborator's
// walks, shared by the pass, its tests and the incremental update.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ast/ast.h"
#include "transform/context.h"

namespace osk::elaborate {

// File-scope `for` declarations copy their body once per element. The copies are stamped from
// the file's 24-bit identity counter (16.7M identities) and live as long as the context, so one
// file may unroll at most this many copied nodes (an element with an empty body counts as
// one); a `for` beyond what is left is reported and yields nothing. A quarter million nodes is
// far above what generated declarations need and keeps a hostile file to tens of megabytes.
inline constexpr std::int64_t kMaxUnrolledNodes = 1 << 18;

// Defaults of same-file functions are filled in at calls, and a default may itself call a
// function with defaults. Each default is elaborated once, but a chain of such defaults
// recurses once per link; past this depth no further default is filled in.
inline constexpr std::size_t kMaxDefaultNesting = 64;

// The pass body: prune every file, rebuild the include table, elaborate every file.
void runElaborate(transform::Context& ctx);

// The file-scope stage of one file: binds the target constants, primitive names and `con`
// values, keeps the chosen branch of every file-scope `if`, unrolls every file-scope `for` and
// resolves computed names. Runs with the file current.
void pruneIfDecls(transform::Context& ctx, ast::File* file);

// Replaces FileIncludes with the headers of the top-level c_include declarations of each file.
void rebuildFileIncludes(transform::Context& ctx);

// Declaration name -> arrow of the file's top-level functions.
using FnTable = transform::StringMap<ast::ArrowExpr*>;
FnTable collectFns(const ast::File* file);

// Declaration name -> the top-level enum type declarations of the whole program of that name,
// in file order and then declaration order (files may declare enums of the same name). Built
// once per run, after every file is pruned, and shared by the elaborators of all files.
using EnumTable = transform::StringMap<std::vector<ast::ValueDecl*>>;
void addEnumsFromFile(EnumTable& table, const ast::File* file);
EnumTable collectEnumsFromFiles(const std::vector<ast::File*>& files);

// Starts loading what making the implicit parameters of a top-level function reads, in three
// stages run on declarations further and further ahead: 0 its parameter list and return type,
// 1 the parameters' type nodes, 2 the names of those that are identifiers.
void prefetchSignature(ast::Decl d, int stage);

// Rewrites the syntax sugar of one file (and makes its implicit generics explicit). Reports
// nothing and never fails; shapes it does not know are left as they are.
class elaborator {
 public:
  elaborator(transform::Context& ctx, ast::File* file, const EnumTable& enums, FnTable fns);

  // Implicit generics.
  void synthesizeReceiverParams(ast::Decl d);
  void synthesizeImplicitParams(ast::Decl d);
  // Calls of same-file functions with implicit parameters get their `_` arguments; a file
  // without such functions is not walked. Runs after every declaration's parameters are made.
  void insertImplicitTypeArgs(ast::Decl d);

  // Whether walkDecl may change d: not when fn-desugar met no sugar below it and no call
  // that a default could complete.
  bool mayRewrite(ast::Decl d, const transform::DeclShapes* shapes);
  // Walks; each returns the node to store back in the parent field.
  void walkDecl(ast::Decl d);
  void walkArrow(ast::ArrowExpr* a);
  ast::Stmt walkStmt(ast::Stmt s);
  ast::Expr elabExpr(ast::Expr e);
  ast::Type elabType(ast::Type t);
  void elabIfExprParts(ast::IfStmt* s);
  ast::Expr elabRangeIndex(ast::IndexExpr* ix);

  // Template literals.
  ast::Expr desugarTemplate(ast::TemplateLit* lit);

  // Pinned references: identities drawn at once from the current file.
  ast::Ident* builtinRef(token::Span span, std::string_view name);
  ast::Ident* wellKnownRef(token::Span span, std::string_view name);

 private:
  friend class implicitArgInserter;

  void elabOperands(ast::Node* n);
  ast::Expr elabIndex(ast::IndexExpr* ix);
  void elabParts(ast::Node* n);
  void elabTypeParts(ast::Node* n);
  ast::Type desugarOptional(ast::OptionalType* o);
  ast::Type desugarResult(ast::ErrorUnionType* u);
  ast::Block* buildTemplate(ast::TemplateLit* lit);
  void elabCall(ast::CallExpr* c);
  void fillDefaults(ast::CallExpr* c);
  void elabAssign(ast::AssignStmt* s);
  void elabStmts(ast::List<ast::Stmt> stmts);
  void elabParamTypes(ast::List<ast::Param> params);
  void elabSwitch(ast::SwitchStmt* s);
  // Whether a name is bound at the arrow (never an implicit parameter): a fixed type name, a
  // builtin-scope name, a top-level declaration or import of the file, the arrow's receiver or
  // one of its parameters.
  bool isBound(const ast::ArrowExpr* arrow, std::string_view name) const;
  // Whether a function of the file has implicit parameters; decided on the first call, after
  // the parameters are made.
  bool hasImplicitFns();
  template <class T>
  T* make(token::Span span) {
    return ast::NewNode<T>(ctx_.SynthArena(), span);
  }
  std::string_view str(std::string_view s) { return ctx_.SynthArena().Str(s); }

  transform::Context& ctx_;
  ast::File* file_;
  const EnumTable& enums_;  // the program's, shared with the elaborators of the other files
  FnTable fns_;
  // Names bound at every top-level arrow of the file (fixed names, builtin scope, top-level
  // declarations and imports), gathered once.
  std::unordered_set<std::string, transform::StringHash, std::equal_to<>> fileBound_;
  std::optional<bool> hasImplicitFns_;
  std::optional<bool> hasDefaults_;  // a function of the file has a parameter default
  // Default expressions already elaborated (-> what calls receive), and those in progress.
  std::unordered_map<const ast::Node*, ast::Expr> defaultsDone_;
  std::unordered_set<const ast::Node*> defaultsInFlight_;
};

}  // namespace osk::elaborate
