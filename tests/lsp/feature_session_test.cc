// Completion, hover, inlay hints and folding asked of the session as the protocol loop asks them:
// the document's program is found (and analysed) first, and a document no program can serve
// answers null. Also a completion answered twice across an edit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lsp/analyzer.h"
#include "lsp/feature_fixture.h"
#include "lsp/session.h"

namespace osk::lsp {
namespace {

std::unique_ptr<Analyzer> newSession() {
  return NewAnalyzer(lsptest::PackagesDir(), driver::Target{"wasm", "wasm32"});
}

std::string labels(const std::optional<CompletionList>& list) {
  if (!list) return "null";
  std::string out;
  for (const CompletionItem& it : list->Items) {
    if (it.Kind == 14) continue;  // keywords
    out += it.Label + " ";
  }
  return out;
}

TEST(FeatureSession, AnswersThroughTheDocumentsProgram) {
  const std::string uri = "file:///w/main.osk";
  Docs docs = {
      {uri, "struct P {\n  pub x: i32,\n}\nfn f(p: P) i32 {\n  con n = 1\n  return p.\n}\n"},
      {"file:///w/lib.osk", "export fn g() i32 {\n  return 1\n}\n"}};
  auto a = newSession();
  EXPECT_EQ(labels(a->Completion(uri, docs, 5, 11)), "x ");
  const auto h = a->Hover(uri, docs, 4, 6);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Contents.Value, "```osk\ni32\n```");
  const auto hints = a->InlayHints(uri, docs, {});
  ASSERT_TRUE(hints.has_value());
  ASSERT_EQ(hints->size(), 1u);
  EXPECT_EQ(hints->front().Label, ": i32");
  const auto folds = a->Folding(uri, docs);
  ASSERT_TRUE(folds.has_value());
  EXPECT_EQ(folds->size(), 2u);

  // The user goes on typing: the next request sees the edit.
  docs[uri] = "struct P {\n  pub x: i32,\n  pub y: i32,\n}\nfn f(p: P) i32 {\n  return p.\n}\n";
  EXPECT_EQ(labels(a->Completion(uri, docs, 5, 11)), "x y ");
}

TEST(FeatureSession, DocumentsOfNoProgramAnswerNull) {
  auto a = newSession();
  const Docs docs = {{"file:///w/main.osk", "fn f() i32 {\n  return 1\n}\n"}};
  const std::string other = "file:///w/absent.osk";
  EXPECT_EQ(a->Completion(other, docs, 0, 0), std::nullopt);
  EXPECT_EQ(a->Hover(other, docs, 0, 0), std::nullopt);
  EXPECT_EQ(a->InlayHints(other, docs, {}), std::nullopt);
  EXPECT_EQ(a->Folding(other, docs), std::nullopt);
  // A manifest is never analysed as a program.
  const std::string manifest = "file:///w/package.oskpac";
  EXPECT_EQ(a->Completion(manifest, {{manifest, "name: app\n"}}, 1, 0), std::nullopt);
}

}  // namespace
}  // namespace osk::lsp
