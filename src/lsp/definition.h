#pragma once
// Go to definition: the declaration behind the name, member, import or sugared type under the
// cursor. Reads the analysed program; changes nothing. Every lookup that finds nothing ends in
// nullopt (a null reply), never an error.
#include <cstdint>
#include <optional>
#include <string>

#include "lsp/protocol.h"

namespace osk::ast {
struct ImportBinding;
struct Node;
struct ValueDecl;
}  // namespace osk::ast

namespace osk::transform {
struct Context;
struct Symbol;
}  // namespace osk::transform

namespace osk::lsp {

struct Compiled;

// The binding of an import declaration that made a symbol: the one whose imported name is the
// symbol's name (a name bound under an alias keeps the name it imports), else the one whose
// local name is; nullptr when the symbol's declaration is no import.
const ast::ImportBinding* ImportBindingOf(const transform::Symbol& sym);

// The value declaration that a name bound by an import declaration reaches through its binding;
// nullptr when the symbol's declaration is no import or the name reaches nothing.
const ast::ValueDecl* ImportedDecl(const transform::Context& ctx, const transform::Symbol& sym);

// The location of a declaring node: its file's URI and the range of its declared name there;
// nullopt when its file cannot be named (a location never falls back to another document).
std::optional<Location> DeclLocation(const Compiled& c, const ast::Node* decl, const Docs& docs);

// The answer to "textDocument/definition".
std::optional<Location> DefinitionAt(const Compiled& c, const std::string& uri, const Docs& docs,
                                     std::int64_t line, std::int64_t character);

}  // namespace osk::lsp
