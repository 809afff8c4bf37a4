#pragma once
// Not interface: what the completion sources of this package share (completion.cc, the contexts,
// the expected type, the items and the import items). One Completer serves one request: it reads
// the analysed program and the document text as they are while the user types (trees may be
// incomplete), and changes nothing of the analysis but the intern pool, into which the expected
// type rules add the types they denote. It never changes a record already in the pool.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ast/ast.h"
#include "lsp/protocol.h"
#include "transform/intern/intern.h"

namespace osk::install {
class PackageFS;
}
namespace osk::query {
class Engine;
}
namespace osk::transform {
struct Context;
struct Symbol;
class Scope;
}  // namespace osk::transform

namespace osk::lsp {

// What the cursor wants, in the order the classes are numbered.
enum class CompletionClass : std::uint8_t {
  Expression,      // any other position
  Member,          // after a member dot
  Operand,         // right operand of a binary operator
  Type,            // a type position
  Statement,       // start of a statement inside a block
  ImportNames,     // imported names of an import declaration
  ImportPath,      // path of an import declaration
  TopLevel,        // start of a top-level declaration
  StructLitField,  // field-name position in a struct literal
  InString,        // inside a string literal: nothing is offered
};

// What classify finds; the fields a class does not use stay zero or null.
struct CompletionSite {
  CompletionClass Class = CompletionClass::Expression;
  std::int64_t DotOffset = 0;           // Member: the dot
  ast::ImportDecl* Import = nullptr;    // ImportNames, ImportPath
  std::int64_t OperandEnd = 0;          // Operand: the last byte of the left operand
  ast::StructLit* StructLit = nullptr;  // StructLitField
};

// Byte tests and scans over a document text. Offsets beyond the text are clamped to its length.
bool isIdentByte(char c);  // ASCII letter, digit or '_'
bool isSpace(char c);      // space, tab, carriage return, line feed
// Back over identifier bytes from the offset.
std::int64_t identStart(std::string_view text, std::int64_t offset);
// The last byte before the offset that is not white space, or -1.
std::int64_t prevMeaningful(std::string_view text, std::int64_t offset);
// The dot right before the identifier that ends at the offset.
std::optional<std::int64_t> memberDot(std::string_view text, std::int64_t offset);
// The keyword, as a whole word, then spaces or tabs (at least one, no line feed) before the
// identifier that ends at the offset.
bool precededByKeyword(std::string_view text, std::int64_t offset, std::string_view keyword);
// An odd number of double quotes between the start of the cursor's line and the cursor.
bool insideStringLiteral(std::string_view text, std::int64_t offset);
// The first binary operator (two-byte ones first) that `before` ends with; "" for none.
std::string_view matchOperatorSuffix(std::string_view before);

// The item of a keyword, with its snippet and command.
CompletionItem keywordItem(std::string_view keyword);
// The first item of each (label, kind), sorted by label in byte order, then kind.
std::vector<CompletionItem> dedupSorted(std::vector<CompletionItem> items);
// The command that reopens completion after an insertion.
CompletionCommand suggestCommand();

// Item kinds of the protocol that completion uses.
enum ItemKind : int {
  KindMethod = 2,
  KindFunction = 3,
  KindField = 5,
  KindVariable = 6,
  KindClass = 7,
  KindInterface = 8,
  KindModule = 9,
  KindEnum = 13,
  KindKeyword = 14,
  KindEnumMember = 20,
  KindStruct = 22,
};

// The item kind of a declaration by its value (function, struct, enum, interface), else
// `otherwise`.
int DeclValueKind(const ast::Node* value, int otherwise);

// The import path text up to its first '/' for a path of a standard package ("@io/x" -> "@io");
// any other path is its own specifier.
std::string packageSpecifier(std::string_view path);
// The names a file exports, in declaration order, each once; and the item kind of each name
// declared exported (a name only listed by an export list has none).
std::vector<std::string> exportedNames(const ast::File* f);
std::unordered_map<std::string, int> exportedKinds(const ast::File* f);
// The package names of a directory-backed store's "@" entries, without their versions.
std::vector<std::string> installedPackageNames(const install::PackageFS* store);

// One completion request over an analysed program. `doc` is the document's file in the program
// (null when the program has none); `text` the document text the offsets index.
class Completer {
 public:
  Completer(transform::Context& ctx, const query::Engine& eng, ast::File* doc,
            std::string_view text);

  // The items of the class at the offset; nullopt for a member position without a receiver type.
  std::optional<std::vector<CompletionItem>> itemsAt(std::int64_t offset, const std::string& uri,
                                                     const Docs& docs);

  // Classification.
  CompletionSite classify(std::int64_t offset);
  std::vector<CompletionItem> statementItems(std::int64_t offset);
  static std::vector<CompletionItem> topLevelItems();

  // Contexts: tree searches (the narrowest node of their kinds that holds the offset).
  ast::Node* declCovering(std::int64_t offset);
  ast::Node* enclosingType(std::int64_t offset);
  ast::Block* enclosingBlock(std::int64_t offset);
  ast::ImportDecl* enclosingImport(std::int64_t offset);
  ast::ArrowExpr* enclosingArrow(std::int64_t offset);
  ast::StructLit* enclosingStructLit(std::int64_t offset);
  // Contexts: the predicates.
  bool inTypePosition(std::int64_t offset);
  bool annotationColon(std::int64_t k);
  bool atStatementStart(std::int64_t offset);
  bool atTopLevelDeclStart(std::int64_t offset);
  CompletionClass classifyImport(std::int64_t offset, const ast::ImportDecl& d) const;
  ast::StructLit* structLitFieldPosition(std::int64_t offset);
  std::optional<std::int64_t> operandPosition(std::int64_t offset);
  bool isValueExpr(const ast::Node* n) const;

  // The expected type at the cursor; 0 for none.
  intern::Index expectedTypeAt(std::int64_t offset);
  intern::Index bindingExpectation(std::int64_t offset);
  intern::Index returnExpectation(std::int64_t offset);
  intern::Index conditionExpectation(std::int64_t offset);
  intern::Index structFieldExpectation(std::int64_t offset);
  intern::Index argExpectation(std::int64_t offset);
  std::optional<std::pair<ast::StructLit*, std::string>> structLitValuePosition(
      std::int64_t offset);
  intern::Index typeOfAnnotation(ast::Type t);
  intern::Index denoteType(ast::Type t);
  intern::Index denoteIdent(const ast::Ident* x);
  intern::Index denoteTypeCall(const ast::CallExpr* call);
  intern::Index instantiateTypeCtor(ast::ValueDecl* decl, const ast::ArrowExpr& arrow,
                                    const std::vector<intern::Index>& args);
  intern::Index boolType();

  // Items.
  std::vector<CompletionItem> expressionItems(std::int64_t offset);
  std::vector<CompletionItem> operandItems(std::int64_t offset, std::int64_t left);
  std::optional<std::vector<CompletionItem>> memberItems(std::int64_t dot);
  std::vector<CompletionItem> typeItems(std::int64_t offset);
  std::vector<CompletionItem> structLitFieldItems(const ast::StructLit* lit);
  std::vector<CompletionItem> variantItems(intern::Index expected);
  std::vector<CompletionItem> enumVariantItems(intern::Index enumType, const std::string& detail,
                                               std::string_view sortPrefix);
  std::vector<CompletionItem> postfixItems(std::int64_t offset);
  intern::Index receiverType(const ast::Node* n);
  intern::Index symbolType(const transform::Symbol& s);
  std::string symbolDetail(const transform::Symbol& s);
  std::string exprSymbolDetail(const transform::Symbol& s);
  std::string symbolDoc(const transform::Symbol& s);

  // Import items.
  std::vector<CompletionItem> importNameItems(ast::ImportDecl& d);
  std::vector<CompletionItem> importPathItems(const std::string& uri, const Docs& docs);
  std::vector<std::string> packageSpecifiers();
  static std::vector<std::string> localSiblingSpecifiers(const std::string& uri, const Docs& docs);

 private:
  // The nodes of the searched files that may hold the offset, in pre-order: those of the
  // top-level declarations that may hold it. Kept for the offsets asked.
  const std::vector<ast::Node*>& nodes(std::int64_t offset);
  // The type expressions among them that stand where the grammar expects a type.
  std::unordered_set<const ast::Node*> typeSlots(std::int64_t offset);
  // The symbols visible at the offset that are not operator methods, sorted by name.
  std::vector<transform::Symbol*> visibleSymbols(std::int64_t offset);
  ast::Node* nodeAt(std::int64_t offset) const;
  intern::Index typeOf(const ast::Node* n) const;
  transform::Symbol* symbolOf(const ast::Node* n) const;
  // The value declaration a symbol declares, also through the import that binds it.
  ast::ValueDecl* valueDeclOf(const transform::Symbol& s) const;
  std::string printed(intern::Index t) const;
  std::string signatureLabel(std::string_view name, const ast::ArrowExpr& arrow) const;
  intern::Index substTypeExpr(ast::Type t,
                              const std::unordered_map<std::string_view, intern::Index>& params);
  bool isAggregate(intern::Index t) const;
  // The type, or the element of a pointer type.
  intern::Index behindPointer(intern::Index t) const;

  transform::Context& ctx_;
  const query::Engine& eng_;
  ast::File* doc_;
  std::string_view text_;
  std::vector<ast::File*> searched_;
  std::deque<std::pair<std::int64_t, std::vector<ast::Node*>>> nodesAt_;  // stays in place
  // Type constructor applications being denoted, so that one whose body names itself ends.
  std::vector<std::pair<const ast::ValueDecl*, intern::SeqIndex>> denoting_;
};

}  // namespace osk::lsp
