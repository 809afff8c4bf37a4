#pragma once
// Document symbols: the flat outline of one document, its named top-level value declarations in
// source order, each classified by the kind of its value. Reads the analysed program that holds
// the document; changes nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"

namespace osk::ast {
struct File;
struct ValueDecl;
}  // namespace osk::ast

namespace osk::lsp {

struct Compiled;

// The protocol's symbol kinds that declarations get.
enum SymbolKindNumber : int {
  SymKindEnum = 10,
  SymKindInterface = 11,
  SymKindFunction = 12,
  SymKindConstant = 14,
  SymKindStruct = 23,
};

// The kind of a top-level value declaration by its value: interface, struct, function or enum;
// a constant for anything else or no value.
int DeclSymbolKind(const ast::ValueDecl& d);

// The outline of an analysed file whose text is `text`: every top-level value declaration with
// a name that the text declares at its top level, its whole span as the range and its name as
// the selection range. Imports, C declarations, compile-time declaration blocks and the
// declarations inside them are not listed.
std::vector<DocumentSymbol> FileOutline(const ast::File& file, std::string_view text);

// The answer to "textDocument/documentSymbol": nullopt when the document is no file of the
// program, has no text, or declares nothing to list.
std::optional<std::vector<DocumentSymbol>> DocumentSymbolsOf(const Compiled& c,
                                                             const std::string& uri,
                                                             const Docs& docs);

}  // namespace osk::lsp
