#pragma once
// The refactorings that the code-action reply offers after its quick fixes: extract the selected
// expression into a local constant, extract the selected statements into a new function, inline
// a constant used once. They are offered only for the project's own files; extractions carry the
// command "osk.renameAfterExtract" for the editor to start renaming the new name. The helpers
// here are pure; the actions are built per request (codeaction_impl.h).
#include <set>
#include <string>
#include <string_view>

namespace osk::lsp {

// `base` when it is not taken, else base followed by the smallest positive number that is not.
std::string FreshName(std::string_view base, const std::set<std::string, std::less<>>& taken);

// The text with `indent` put before its first line unless that line is blank; the other lines
// keep the indentation they have.
std::string IndentBlock(std::string_view text, std::string_view indent);

}  // namespace osk::lsp
