#pragma once
// Rename: whether the name under the cursor can be renamed and where it stands, and the edits
// that replace every occurrence of it in the program's project files. All or nothing: when any
// occurrence lies where the server may not edit (a package file, a place it cannot find, a name
// imported under an alias), no edit at all is offered. Reads the program; changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lsp/protocol.h"
#include "transform/symbols.h"

namespace osk::ast {
struct Node;
}

namespace osk::lsp {

struct Compiled;

// Whether a new name is an identifier that is no keyword: ASCII letters, digits and '_', not
// beginning with a digit, neither "" nor "_".
bool IsValidIdent(std::string_view name);

// What a node stands for, as rename sees it: the symbol of a name, the symbol that a declaration
// declares (one made for a named value declaration without uses), or, on an import declaration,
// the name of the binding under the cursor (the first binding when none is).
struct NamedSymbol {
  std::string_view Name;
  transform::SymbolKind Kind{};
  ast::Node* Decl = nullptr;  // the declaring node
};
std::optional<NamedSymbol> SymbolUnder(const Compiled& c, ast::Node* node, std::int64_t offset);

// The answer to "textDocument/prepareRename": the range of the name under the cursor when it can
// be renamed (the other occurrences are not looked at).
std::optional<lsp::Range> PrepareRenameAt(const Compiled& c, const std::string& uri,
                                          const Docs& docs, std::int64_t line,
                                          std::int64_t character);

// The answer to "textDocument/rename": one edit per occurrence, by document URI in position
// order, or nullopt.
std::optional<WorkspaceEdit> RenameAt(const Compiled& c, const std::string& uri, const Docs& docs,
                                      std::int64_t line, std::int64_t character,
                                      std::string_view newName);

}  // namespace osk::lsp
