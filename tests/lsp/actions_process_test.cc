// A whole session with the real executable over pipes: an editor asks for the code actions of
// an undefined name, and edits a manifest (its diagnostics and its key completion).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "streams.h"

namespace osk::lsp {
namespace {

using testing::DidOpen;
using testing::Frame;
using testing::Request;

const std::string kServer = OSK_SERVER_BIN;
const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

// A JSON range from zero-based lines and characters. Requests and expected replies both use it,
// and the code-action reply is compared as a whole string, so the key order and the lack of spaces
// matter.
std::string range(int l1, int c1, int l2, int c2) {
  return R"({"start":{"line":)" + std::to_string(l1) + R"(,"character":)" + std::to_string(c1) +
         R"(},"end":{"line":)" + std::to_string(l2) + R"(,"character":)" + std::to_string(c2) +
         "}}";
}

TEST(ActionsProcess, CodeActionsAndManifest) {
  const std::string dir = "file:///tmp/osk-actions-process/";
  const std::string mainURI = dir + "main.osk";
  const std::string libURI = dir + "lib.osk";
  const std::string manifestURI = dir + "package.oskpac";
  // The whole conversation is written up front, so nothing in it can depend on a reply. The ids 2
  // and 3 are what ties the answers back to their requests, and shutdown comes before exit because
  // the protocol asks for that order for a status of 0.
  const std::string input =
      Request(1, "initialize", R"({"processId":null,"rootUri":null,"capabilities":{}})") +
      DidOpen(libURI, "export fn twice(x: i32) i32 { return x * 2 }\n") +
      DidOpen(mainURI, "fn f() i32 {\n  return twice(2)\n}\n") +
      DidOpen(manifestURI, "name: p\nentries:\n  app: gone.osk\n") +
      Request(2, "textDocument/codeAction",
              R"({"textDocument":{"uri":")" + mainURI + R"("},"range":)" + range(1, 9, 1, 9) +
                  R"(,"context":{"diagnostics":[]}})") +
      Request(3, "textDocument/completion",
              R"({"textDocument":{"uri":")" + manifestURI +
                  R"("},"position":{"line":0,"character":0}})") +
      Request(4, "shutdown", "null") + Frame(R"({"jsonrpc":"2.0","method":"exit"})");
  const testing::Exit r =
      testing::RunServer(kServer, input, testing::RunOptions{{"--packages", kPackages}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::map<int, std::string> replies;
  std::vector<std::string> manifestLists;
  for (const std::string& b : testing::Bodies(r.out)) {
    // The prefix is 6 bytes long, so the number starts at offset 6 and stoi stops at the comma
    // after it. Messages that do not begin with an id, such as notifications, are passed over.
    if (b.starts_with(R"({"id":)")) replies[std::stoi(b.substr(6))] = b;
    if (b.find("publishDiagnostics") != std::string::npos &&
        b.find(manifestURI) != std::string::npos) {
      // Diagnostics for one document may be published more than once; the order is kept so that
      // the last list can be checked.
      manifestLists.push_back(b);
    }
  }
  // The request was a bare cursor at character 9, but the diagnostic spans the whole name: two
  // spaces and "return " take 9 characters, and "twice" ends at 14.
  const std::string diag =
      R"({"range":)" + range(1, 9, 1, 14) +
      R"(,"severity":1,"code":"undefinedName","source":"osk","message":"undefined name \"twice\""})";
  // Indexing the map gives an empty string when no reply came, so that shows up as a failed
  // comparison. The edit goes to 0:0 because main.osk has no import to follow.
  EXPECT_EQ(replies[2], R"({"id":2,"jsonrpc":"2.0","result":[{"title":"import { twice } from )"
                        R"(\"./lib\"","kind":"quickfix","diagnostics":[)" +
                            diag + R"(],"edit":{"changes":{")" + mainURI + R"(":[{"range":)" +
                            range(0, 0, 0, 0) +
                            R"(,"newText":"import { twice } from \"./lib\"\n"}]}}}]})");
  // Kind 5 is a field in the protocol's completion kinds.
  EXPECT_NE(replies[3].find(R"("label":"version","kind":5,"detail":"package.oskpac key")"),
            std::string::npos)
      << replies[3];
  // The manifest already has a name key, so it must not be offered again.
  EXPECT_EQ(replies[3].find(R"("label":"name")"), std::string::npos) << replies[3];
  ASSERT_FALSE(manifestLists.empty()) << r.out;
  EXPECT_NE(manifestLists.back().find(
                R"("code":"entryFileMissing","source":"oskpac","message":"entry \"app\" points at )"
                R"(\"gone.osk\", which does not exist")"),
            std::string::npos)
      << manifestLists.back();
}

}  // namespace
}  // namespace osk::lsp
