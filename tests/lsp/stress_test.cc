// Concurrent edits, requests and status repeats through the real session: the protocol thread,
// the debounce timer's thread and the status timer's thread all run at once. Run under
// ThreadSanitizer by scripts/test; here it also checks that no edit is lost and every request is
// answered once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "driver/target.h"
#include "lsp/server.h"
#include "lsp/session.h"
#include "lsp/streams.h"

namespace osk::lsp {
namespace {

using testing::Bodies;
using testing::Frame;
using testing::ScriptInput;
using testing::StringOutput;

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

// Frames a didChange whose single content change has no range, which in the protocol replaces the
// whole document. The extra brace level around the change makes contentChanges an array of one
// object; with one level fewer the JSON library would build a plain object.
std::string change(const std::string& uri, int version, const std::string& text) {
  nlohmann::json m = {{"jsonrpc", "2.0"},
                      {"method", "textDocument/didChange"},
                      {"params",
                       {{"textDocument", {{"uri", uri}, {"version", version}}},
                        {"contentChanges", {{{"text", text}}}}}}};
  return Frame(m.dump());
}

std::string request(int id, const std::string& method, nlohmann::json params) {
  nlohmann::json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  return Frame(m.dump());
}

TEST(Stress, EditsRequestsAndStatusAtOnce) {
  const std::string a = "file:///stress/main.osk";
  const std::string b = "file:///stress/lib.osk";
  const std::string lib = "export fn twice(x: i32) i32 {\n  return x * 2\n}\n";
  auto mainText = [](int round, bool broken) {
    return Sprintf(
        "import { twice } from \"./lib\"\nfn main() {\n  con v%d: i32 = twice(%d)\n%s}\n",
        {round, round, broken ? "  con w: i32 = missing\n" : ""});
  };
  auto pos = [&](const std::string& uri, int line, int ch) {
    return nlohmann::json{{"textDocument", {{"uri", uri}}},
                          {"position", {{"line", line}, {"character", ch}}}};
  };

  constexpr int kRounds = 24;
  std::string input = Frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  input += Frame(nlohmann::json{
      {"method", "textDocument/didOpen"},
      {"params",
       {{"textDocument", {{"uri", b}, {"languageId", "osk"}, {"version", 1}, {"text", lib}}}}}}
                     .dump());
  input += Frame(R"({"method":"initialized","params":{}})");
  int id = 1;
  std::set<int> ids = {0};
  for (int round = 0; round < kRounds; ++round) {
    input += change(a, round + 2, mainText(round, round % 2 == 1));
    if (round % 3 == 0) input += change(b, round + 2, lib + Sprintf("// %d\n", {round}));
    // The columns suit one-digit rounds: in `  con v0: i32 = twice(0)` column 16 is the start of
    // `twice`, while from round 10 on it is the space before it. The checks below look at ids and
    // errors, not at what a reply contains.
    const std::pair<std::string, nlohmann::json> requests[] = {
        {"textDocument/hover", pos(a, 2, 14)},
        {"textDocument/definition", pos(a, 2, 16)},
        {"textDocument/references", pos(b, 0, 11)},
        {"textDocument/documentHighlight", pos(a, 2, 8)},
        {"textDocument/documentSymbol", {{"textDocument", {{"uri", b}}}}},
        {"textDocument/semanticTokens/full", {{"textDocument", {{"uri", a}}}}},
        {"textDocument/completion", pos(a, 2, 15)},
        {"workspace/symbol", {{"query", "tw"}}},
    };
    for (const auto& [method, params] : requests) {
      // With 24 rounds of 8 requests the ids run from 1 to 192; the 0 of initialize makes 193
      // expected answers.
      ids.insert(id);
      input += request(id++, method, params);
    }
  }
  input += Frame(R"({"jsonrpc":"2.0","method":"exit"})");

  // Lives outside the block so that it is read only after Serve has returned and the analyzer is
  // destroyed.
  StringOutput out;
  {
    auto analyzer = NewAnalyzer(kPackages, driver::Target{"wasm", "wasm32"});
    ScriptInput in({input}, 512);  // short reads: the loop reads while analyses run
    Options opts;
    opts.Analyzer = analyzer.get();
    opts.DebounceMs = 1;
    Serve(in, out, opts);
  }

  std::set<int> answered;
  std::string lastA;
  for (const std::string& body : Bodies(out.Text())) {
    const auto m = nlohmann::json::parse(body);
    if (m.contains("id")) {
      // A repeated id makes insert return false here; the comparison after the loop finds ids that
      // were never answered.
      EXPECT_TRUE(answered.insert(m["id"].get<int>()).second) << "answered twice: " << body;
      EXPECT_FALSE(m.contains("error")) << body;
    } else if (m["method"] == "textDocument/publishDiagnostics" && m["params"]["uri"] == a) {
      // Each publication overwrites the one before, so only the final list is judged.
      lastA = m["params"]["diagnostics"].dump();
    }
  }
  EXPECT_EQ(answered, ids);
  // The last edit (an odd round) refers to a missing name: the final list shows it.
  static_assert(kRounds % 2 == 0);
  // The list was dumped as JSON, so the quotes around the name are searched for with their
  // backslashes.
  EXPECT_NE(lastA.find("undefined name \\\"missing\\\""), std::string::npos) << lastA;
}

}  // namespace
}  // namespace osk::lsp
