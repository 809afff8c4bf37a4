#pragma once
// Editing support for package manifests (package.oskpac): the diagnostics of a manifest's text,
// checked on its YAML node tree so that each points at the offending key or value (unknown keys,
// values of the wrong shape, entry and export files that do not exist or have no main, a source
// root that is no directory, YAML syntax errors), and the completion of the top-level keys not
// yet written. Pure functions of their arguments; nothing fails. Aliases are followed as the
// manifest reader follows them, and the work stays linear in the text: a collection reached
// through several aliases is examined once, and each file is read and parsed at most once.
#include <string_view>
#include <vector>

#include "lsp/protocol.h"

namespace osk {
class FS;
}

namespace osk::lsp {

// Whether the URI's last path element is exactly "package.oskpac".
bool IsOskpacURI(std::string_view uri);

// The diagnostics (source "oskpac") of a manifest's text, in the order found. Entry, export and
// source paths are read from `tree` relative to `dir`, the manifest's directory in it ("." at the
// top).
std::vector<Diagnostic> OskpacDiagnostics(std::string_view text, const FS& tree,
                                          std::string_view dir);

// One item per known top-level key that the text does not have yet, in the known-key order; all
// of them when the text is no YAML mapping. The cursor plays no part.
std::vector<CompletionItem> OskpacCompletions(std::string_view text);

}  // namespace osk::lsp
