#pragma once
// Workspaces for the code-action tests: one text holding several files ("// --- <path>" starts a
// file; text before the first is main.osk) with the selection written into it as "[|" and "|]"
// (or a cursor as "@|"). Every file is an open document under file:///ws/, served by a session
// over the shipped packages as the editor would see it. An action is checked by its result:
// its edit applied to the files, which are then compiled again from nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"

namespace osk::lsptest {

struct Selection {
  std::map<std::string, std::string> files;  // path -> text, markers taken out
  std::string file;                          // the file holding the selection
  std::int64_t start = 0;                    // byte offsets in it
  std::int64_t end = 0;

  lsp::Range Range() const;
  std::string URI() const;
};

Selection ParseSelection(std::string_view text);

// The code actions for the selection, through a session; nullopt for a null reply.
std::optional<std::vector<lsp::CodeAction>> ActionsAt(const Selection& s);

// The titles, one per line ("title\n"), each after its kind in brackets; "null" for none.
std::string Titles(const std::optional<std::vector<lsp::CodeAction>>& actions);

// The action with exactly this title; fails the test and gives nullopt when there is none.
std::optional<lsp::CodeAction> ActionTitled(const std::optional<std::vector<lsp::CodeAction>>& a,
                                            std::string_view title);

// The files with an edit applied: every edit of a document is placed against its text as it
// was, whatever their order in the list. Fails the test on an edit of another document or on
// edits that overlap.
std::map<std::string, std::string> Apply(const Selection& s, const lsp::WorkspaceEdit& edit);

// The diagnostics of the program with main.osk (or the first file) as its entry, compiled from
// nothing, each as "path:line:col code: message", in order.
std::vector<std::string> Compile(const std::map<std::string, std::string>& files);

// The shipped standard package directory.
std::string Packages();

}  // namespace osk::lsptest
