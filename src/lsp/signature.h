#pragma once
// Signature help: the innermost call whose argument list is open at the cursor, the signature of
// the function its callee names, and the parameter the cursor is in. BuildSignature, the
// renderer, also serves completion and hover. Everything here reads the analysed program and the
// document text and changes nothing; what cannot be answered is nullopt, never an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lsp/protocol.h"

namespace osk::ast {
struct ArrowExpr;
struct CallExpr;
struct File;
}  // namespace osk::ast

namespace osk::transform {
struct Context;
}

namespace osk::lsp {

struct Compiled;

// The signature of a function literal: name, "(", the labels of its parameters that are not
// implicit joined by ", ", ")", then a space and the result type unless it has none or it is the
// unit type. A parameter's label is "known " for a compile-time one, its name ("_" without one)
// and ": " with its type; a type is printed from what the analysis recorded for its syntax, else
// taken from the source text of the function's own file (`text` when that file is unknown).
// Documentation is left empty.
SignatureInformation BuildSignature(const transform::Context& ctx, std::string_view name,
                                    const ast::ArrowExpr& arrow, std::string_view text);

// The answer to "textDocument/signatureHelp": one signature and the active parameter, or
// nullopt (no open call at the cursor, or a callee that names no function declaration).
std::optional<lsp::SignatureHelp> SignatureHelpAt(const Compiled& c, const std::string& uri,
                                                  const Docs& docs, std::int64_t line,
                                                  std::int64_t character);

// The byte offset of the call's opening parenthesis: the first '(' at or after the end of its
// callee (of the call's start without one); -1 when there is none or that start is outside text.
std::int64_t CallArgsOpen(std::string_view text, const ast::CallExpr& call);

// The innermost call of the file whose argument list is open at offset: its '(' lies before
// offset and its span reaches offset. Of equally narrow calls the first in tree order wins.
ast::CallExpr* EnclosingCall(ast::File* file, std::string_view text, std::int64_t offset);

// The index of the parameter at offset: the commas at nesting depth 0 between the '(' at open
// and offset, capped at count - 1 when count is at least 1. Brackets of all three kinds nest;
// quotes and comments are not recognised.
int ActiveParameter(std::string_view text, std::int64_t open, std::int64_t offset, int count);

}  // namespace osk::lsp
