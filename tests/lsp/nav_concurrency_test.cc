// Navigation requests on the server's thread while the debounce thread analyses edits: every
// feature reads its program under the analysis lock, and workspace symbols take none.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "nav_fixture.h"

namespace osk::lsp {
namespace {

TEST(NavigationConcurrency, RequestsWhileEditsAreAnalysed) {
  lsptest::Opened o = lsptest::Open(
      "import { total } from \"./lib\"\nfn f() i32 {\n  return total(1, 2)\n}\n"
      "// --- lib.osk\nexport fn total(x: i32, y: i32) i32 { return x + y }\n");
  const std::string lib = lsptest::DocURI("lib.osk");
  std::atomic<bool> done = false;
  std::thread edits([&] {
    Docs docs = o.docs;
    for (int i = 0; i < 12; ++i) {
      docs[lib] =
          "export fn total(x: i32, y: i32) i32 { return x + y + " + std::to_string(i) + " }\n";
      o->Diagnostics(lib, docs);
    }
    done = true;
  });
  int answered = 0;
  // At least one round, however soon the edits are through.
  do {
    const Docs& docs = o.docs;
    answered += o->Definition(o.uri, docs, 2, 10).has_value();
    answered += o->References(o.uri, docs, 2, 10, true).has_value();
    answered += o->DocumentHighlight(o.uri, docs, 2, 10).has_value();
    answered += o->Rename(o.uri, docs, 2, 10, "sum").has_value();
    answered += o->SignatureHelp(o.uri, docs, 2, 17).has_value();
    answered += o->DocumentSymbols(o.uri, docs).has_value();
    answered += o->SemanticTokens(o.uri, docs).has_value();
    answered += o->WorkspaceSymbols("tot").has_value();
  } while (!done);
  edits.join();
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace osk::lsp
