// A whole session with the real executable over pipes: an editor opens a document as it is being
// typed and asks for completion, hover, inlay hints and folding ranges; the replies are compared
// byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "process.h"
#include "streams.h"

namespace osk::lsp {
namespace {

using testing::At;
using testing::DidOpen;
using testing::Frame;
using testing::Request;

const std::string kServer = OSK_SERVER_BIN;
const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

TEST(FeatureProcess, CompletionHoverInlayHintsAndFolding) {
  const std::string uri = "file:///tmp/osk-feature-process/main.osk";
  const std::string text =
      "struct P {\n  pub x: i32,\n}\n/// Doubles.\nfn twice(p: P) i32 {\n  con n = p.x\n"
      "  return p.\n}\n";
  const std::string doc = R"({"textDocument":{"uri":")" + uri + "\"}";
  const std::string input =
      Request(1, "initialize", R"({"processId":null,"rootUri":null,"capabilities":{}})") +
      DidOpen(uri, text) + Request(2, "textDocument/completion", At(uri, 6, 11)) +
      Request(3, "textDocument/hover", At(uri, 4, 4)) +
      Request(4, "textDocument/hover", At(uri, 5, 6)) +
      Request(
          5, "textDocument/inlayHint",
          doc + R"(,"range":{"start":{"line":0,"character":0},"end":{"line":8,"character":0}}})") +
      Request(6, "textDocument/foldingRange", doc + "}") + Request(7, "shutdown", "null") +
      Frame(R"({"jsonrpc":"2.0","method":"exit"})");
  const testing::Exit r =
      testing::RunServer(kServer, input, testing::RunOptions{{"--packages", kPackages}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::map<int, std::string> got = testing::RepliesByID(r.out);
  const auto reply = [](int id, const std::string& result) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}";
  };
  const auto range = [](int l1, int c1, int l2, int c2) {
    return R"({"start":{"line":)" + std::to_string(l1) + R"(,"character":)" + std::to_string(c1) +
           R"(},"end":{"line":)" + std::to_string(l2) + R"(,"character":)" + std::to_string(c2) +
           "}}";
  };
  // The member after the half-typed `p.`.
  EXPECT_EQ(got[2], reply(2, R"({"isIncomplete":false,"items":[{"label":"x","kind":5,)"
                             R"("detail":"i32"}]})"));
  // The function's own name: its header and documentation; a local: its type.
  EXPECT_EQ(got[3], reply(3, R"({"contents":{"kind":"markdown","value":"```osk\nfn twice(p: P) )"
                             R"(i32\n```\n\n---\n\nDoubles."},"range":)" +
                                 range(4, 0, 7, 1) + "}"));
  EXPECT_EQ(got[4], reply(4, R"({"contents":{"kind":"markdown","value":"```osk\ni32\n```"},)"
                             R"("range":)" +
                                 range(5, 2, 5, 13) + "}"));
  EXPECT_EQ(got[5],
            reply(5, R"([{"position":{"line":5,"character":7},"label":": i32","kind":1}])"));
  EXPECT_EQ(got[6], reply(6, R"([{"startLine":0,"endLine":2},{"startLine":4,"endLine":7}])"));
}

}  // namespace
}  // namespace osk::lsp
