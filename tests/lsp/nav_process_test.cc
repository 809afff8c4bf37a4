// Whole sessions with the real executable over pipes: an editor opens two documents and asks
// for every navigation feature; the replies are compared byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "streams.h"

namespace osk::lsp {
namespace {

using testing::At;
using testing::DidOpen;
using testing::Frame;
using testing::JsonString;
using testing::Request;

// Both paths are fixed when the test is built, so it runs that server against the packages of the
// same source tree.
const std::string kServer = OSK_SERVER_BIN;
const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

// The whole conversation is written as one input and the replies are picked out by id afterwards.
// They are compared as raw strings, so the order of JSON members and the absence of blanks are
// part of what is expected.
TEST(NavigationProcess, EveryFeatureOverTwoDocuments) {
  // The test creates no files at these paths; the server gets both texts from the didOpen
  // messages.
  const std::string mainURI = "file:///tmp/osk-nav-process/main.osk";
  const std::string libURI = "file:///tmp/osk-nav-process/lib.osk";
  // Positions count from 0. In "  return total(1, 2)" the name takes characters 9 to 14, so 10
  // lies inside it, and 18 lies after the comma, in the second argument. Request 11 asks for a new
  // name that is no identifier. The exit notification follows shutdown, as the protocol demands
  // for an exit status of 0.
  const std::string input =
      Request(1, "initialize", R"({"processId":null,"rootUri":null,"capabilities":{}})") +
      DidOpen(libURI, "/// Sums.\nexport fn total(x: i32, y: i32) i32 { return x + y }\n") +
      DidOpen(mainURI, "import { total } from \"./lib\"\nfn f() i32 {\n  return total(1, 2)\n}\n") +
      Request(2, "textDocument/definition", At(mainURI, 2, 10)) +
      Request(3, "textDocument/references",
              At(mainURI, 2, 10, R"(,"context":{"includeDeclaration":true})")) +
      Request(4, "textDocument/documentHighlight", At(mainURI, 2, 10)) +
      Request(5, "textDocument/prepareRename", At(mainURI, 2, 10)) +
      Request(6, "textDocument/rename", At(mainURI, 2, 10, R"(,"newName":"sum")")) +
      Request(7, "textDocument/signatureHelp", At(mainURI, 2, 18)) +
      Request(8, "textDocument/documentSymbol", R"({"textDocument":{"uri":")" + mainURI + "\"}}") +
      Request(9, "textDocument/semanticTokens/full",
              R"({"textDocument":{"uri":")" + mainURI + "\"}}") +
      Request(10, "workspace/symbol", R"({"query":"TOT"})") +
      Request(11, "textDocument/rename", At(mainURI, 2, 10, R"(,"newName":"2x")")) +
      Request(12, "shutdown", "null") + Frame(R"({"jsonrpc":"2.0","method":"exit"})");
  const testing::Exit r =
      testing::RunServer(kServer, input, testing::RunOptions{{"--packages", kPackages}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Looking up an id that got no reply yields an empty string, so a lost reply fails its
  // comparison instead of throwing.
  std::map<int, std::string> got = testing::RepliesByID(r.out);
  const auto range = [](int l1, int c1, int l2, int c2) {
    return R"({"start":{"line":)" + std::to_string(l1) + R"(,"character":)" + std::to_string(c1) +
           R"(},"end":{"line":)" + std::to_string(l2) + R"(,"character":)" + std::to_string(c2) +
           "}}";
  };
  // The id stands before jsonrpc and result, the order in which the server writes them.
  const auto reply = [](int id, const std::string& result) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}";
  };
  const auto loc = [&](const std::string& uri, int l, int c1, int c2) {
    return R"({"uri":")" + uri + R"(","range":)" + range(l, c1, l, c2) + "}";
  };
  EXPECT_EQ(got[2], reply(2, loc(libURI, 1, 10, 15)));
  // The order matters: the import binding, then the declaration in the other document, then the
  // call.
  EXPECT_EQ(got[3], reply(3, "[" + loc(mainURI, 0, 9, 14) + "," + loc(libURI, 1, 10, 15) + "," +
                                 loc(mainURI, 2, 9, 14) + "]"));
  // Highlights stay within the document asked about, so the declaration in the library is missing;
  // kind 2 marks a read.
  EXPECT_EQ(got[4], reply(4, R"([{"range":)" + range(0, 9, 0, 14) + R"(,"kind":2},{"range":)" +
                                 range(2, 9, 2, 14) + R"(,"kind":2}])"));
  EXPECT_EQ(got[5], reply(5, range(2, 9, 2, 14)));
  const auto edit = [&](int l, int c1, int c2) {
    return R"({"range":)" + range(l, c1, l, c2) + R"(,"newText":"sum"})";
  };
  // The rename must change the export, the import binding and the call together, or the import
  // would no longer resolve.
  EXPECT_EQ(got[6],
            reply(6, R"({"changes":{")" + libURI + R"(":[)" + edit(1, 10, 15) + R"(],")" + mainURI +
                         R"(":[)" + edit(0, 9, 14) + "," + edit(2, 9, 14) + "]}}"));
  // The documentation is the text of the "///" line above the declaration, and the active
  // parameter counts from 0.
  EXPECT_EQ(got[7], reply(7, R"({"signatures":[{"label":"total(x: i32, y: i32) i32","parameters":)"
                             R"([{"label":"x: i32"},{"label":"y: i32"}],"documentation":"Sums."}],)"
                             R"("activeSignature":0,"activeParameter":1})"));
  // The range covers the whole function up to its closing brace, the selection range just its
  // name; kind 12 is a function.
  EXPECT_EQ(got[8], reply(8, R"([{"name":"f","kind":12,"range":)" + range(1, 0, 3, 1) +
                                 R"(,"selectionRange":)" + range(1, 3, 1, 4) + "}]"));
  // i32 (type) at 1:7, total (function) at 2:9.
  EXPECT_EQ(got[9], reply(9, R"({"data":[1,7,3,0,0,1,9,5,1,0]})"));
  // The query "TOT" finds "total", so letter case is ignored.
  EXPECT_EQ(got[10],
            reply(10, R"([{"name":"total","kind":12,"location":)" + loc(libURI, 1, 10, 15) + "}]"));
  EXPECT_EQ(got[11], reply(11, "null"));
  EXPECT_EQ(got[12], reply(12, "null"));
}

// A workspace on disk: one file only there, one open and edited; answers name the files under
// the root.
TEST(NavigationProcess, AWorkspaceOnDiskAndAnEdit) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("osk-nav-process-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the server starts.
  std::ofstream(root / "lib.osk") << "export fn total(x: i32) i32 { return x }\n";
  // The symbol "unused" exists only in this disk version; if it turned up in an answer, the open
  // document would have been ignored.
  std::ofstream(root / "main.osk") << "fn unused() {}\n";
  const std::string rootURI = "file://" + root.string();
  const std::string mainURI = rootURI + "/main.osk";
  const std::string libURI = rootURI + "/lib.osk";
  // The change carries no range, so it replaces the whole text, and "a" from the opened version
  // must be gone. References are asked from the declaration in a file that is never opened. The
  // empty query matches every symbol.
  const std::string input =
      Request(1, "initialize",
              R"({"processId":null,"rootUri":")" + rootURI + R"(","capabilities":{}})") +
      DidOpen(mainURI, "import { total } from \"./lib\"\ncon a = total(1)\n") +
      Frame(
          R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" +
          mainURI + R"(","version":2},"contentChanges":[{"text":)" +
          JsonString("import { total } from \"./lib\"\n\ncon b = total(total(2))\n") + "}]}}") +
      Request(2, "textDocument/references",
              At(libURI, 0, 12, R"(,"context":{"includeDeclaration":false})")) +
      Request(3, "workspace/symbol", R"({"query":""})") + Request(4, "shutdown", "null") +
      Frame(R"({"jsonrpc":"2.0","method":"exit"})");
  const testing::Exit r =
      testing::RunServer(kServer, input, testing::RunOptions{{"--packages", kPackages}});
  // Removed before the checks, so the directory goes away even when one of them fails.
  std::filesystem::remove_all(root);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::map<int, std::string> got = testing::RepliesByID(r.out);
  const auto loc = [](const std::string& uri, int l, int c1, int c2) {
    return R"({"uri":")" + uri + R"(","range":{"start":{"line":)" + std::to_string(l) +
           R"(,"character":)" + std::to_string(c1) + R"(},"end":{"line":)" + std::to_string(l) +
           R"(,"character":)" + std::to_string(c2) + "}}}";
  };
  // The edited text's places: the binding and two uses; the declaration is left out.
  EXPECT_EQ(got[2], R"({"id":2,"jsonrpc":"2.0","result":[)" + loc(mainURI, 0, 9, 14) + "," +
                        loc(mainURI, 2, 8, 13) + "," + loc(mainURI, 2, 14, 19) + "]}");
  // The open document is searched as edited, not as it is on disk.
  EXPECT_EQ(got[3], R"({"id":3,"jsonrpc":"2.0","result":[{"name":"b","kind":14,"location":)" +
                        loc(mainURI, 2, 4, 5) + R"(},{"name":"total","kind":12,"location":)" +
                        loc(libURI, 0, 10, 15) + "}]}");
}

}  // namespace
}  // namespace osk::lsp
