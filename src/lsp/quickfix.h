#pragma once
// Quick fixes of the analysed program's diagnostics in a selection: an undefined name replaced
// by a similar visible name, the missing fields of a struct literal filled in, the missing arms
// of a switch added. The helpers here are pure; the fixes themselves are built per request by
// the code-action reply (codeaction_impl.h).
#include <cstddef>
#include <string>
#include <string_view>

#include "transform/intern/intern.h"

namespace osk::lsp {

// The Levenshtein distance of two texts over bytes (insertions, deletions and substitutions
// cost 1).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The source text of a value of a type, for a field that a fix fills in: "0" for numbers and
// what has no better value, "0.0", "false", "'0'", "/* pointer */", "_{ }" for a struct, and an
// enum's first variant without payload (else its first variant with placeholders of its own).
// An unresolved type (0) gives "0".
std::string PlaceholderValue(const intern::Pool& pool, intern::Index t);

}  // namespace osk::lsp
