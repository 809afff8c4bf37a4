#pragma once
// Hover: Markdown for the node under the cursor: the signature of a function or method, or the
// type of an expression or declaration, in an "osk" code block, then the declaration's
// documentation; or what a sugared type (?T, E!T, !T) stands for. Changes nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "lsp/protocol.h"

namespace osk::lsp {

struct Compiled;

// The answer to "textDocument/hover", or nullopt where nothing under the cursor has a type.
std::optional<lsp::Hover> HoverAt(const Compiled& c, const std::string& uri, const Docs& docs,
                                  std::int64_t line, std::int64_t character);

}  // namespace osk::lsp
