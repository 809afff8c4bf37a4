/*
 * Checks the JSON conversion of the protocol records in both directions. Outgoing records are
 * turned into text and compared byte for byte, which fixes the member order and which empty
 * members are left out. Incoming JSON is parsed and handed to the readers, which must cope with
 * missing, oddly cased or wrongly typed members by leaving the field empty or zero. The lookup by
 * name that ignores case is also tested by itself.
 */
#include "lsp/protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace osk::lsp {
namespace {

// Goes through ordered_json because the plain json type sorts its members by name, which would
// lose the order the expectations are about.
template <class T>
std::string text(const T& v) {
  return WriteJSON(nlohmann::ordered_json(v));
}

// Four different numbers, so that swapping start with end or line with character cannot go
// unnoticed. The text below must be changed together with them.
const Range kRange{{1, 2}, {3, 4}};
const std::string kRangeJSON =
    R"({"start":{"line":1,"character":2},"end":{"line":3,"character":4}})";

// Each row pairs the text produced with the text wanted. Whether an empty value is written depends
// on the member: empty strings, absent optionals and false paddings are dropped, while lists such
// as diagnostics, items and parameters are written as [], and isIncomplete is written even when
// false.
TEST(Protocol, RecordsInMemberOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {text(Location{"file:///a.osk", kRange}),
       R"({"uri":"file:///a.osk","range":)" + kRangeJSON + "}"},
      {text(Diagnostic{kRange, 1, "", "", "m", {}}),
       R"({"range":)" + kRangeJSON + R"(,"severity":1,"message":"m"})"},
      {text(Diagnostic{kRange,
                       2,
                       "undefinedName",
                       "osk",
                       "m",
                       {{{"file:///b.osk", Range{}}, "declared here"}}}),
       R"({"range":)" + kRangeJSON +
           R"(,"severity":2,"code":"undefinedName","source":"osk","message":"m","relatedInformation":[{"location":{"uri":"file:///b.osk","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}},"message":"declared here"}]})"},
      {text(PublishDiagnosticsParams{"file:///a.osk", {}}),
       R"({"uri":"file:///a.osk","diagnostics":[]})"},
      {text(StatusParams{}), R"({"busy":0,"programs":[]})"},
      {text(StatusParams{1, {{"a.osk", "solving", 912, 0}, {"b.osk", "ok", 140, 3}}}),
       R"({"busy":1,"programs":[{"entry":"a.osk","state":"solving","ms":912,"errDiags":0},{"entry":"b.osk","state":"ok","ms":140,"errDiags":3}]})"},
      {text(DocumentHighlight{kRange, 3}), R"({"range":)" + kRangeJSON + R"(,"kind":3})"},
      {text(WorkspaceEdit{{{"file:///z", {TextEdit{kRange, "n"}}}, {"file:///a", {}}}}),
       R"({"changes":{"file:///a":[],"file:///z":[{"range":)" + kRangeJSON +
           R"(,"newText":"n"}]}})"},
      {text(WorkspaceEdit{}), R"({"changes":{}})"},
      {text(SignatureHelp{{{"f()", {}, ""}}, 0, 2}),
       R"j({"signatures":[{"label":"f()","parameters":[]}],"activeSignature":0,"activeParameter":2})j"},
      {text(SignatureInformation{"f(x: T)", {{"x: T"}}, "doc"}),
       R"j({"label":"f(x: T)","parameters":[{"label":"x: T"}],"documentation":"doc"})j"},
      {text(DocumentSymbol{"main", "", 12, kRange, Range{}}),
       R"({"name":"main","kind":12,"range":)" + kRangeJSON +
           R"(,"selectionRange":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}})"},
      {text(SymbolInformation{"S", 23, {"file:///a", kRange}}),
       R"({"name":"S","kind":23,"location":{"uri":"file:///a","range":)" + kRangeJSON + "}}"},
      {text(SemanticTokens{}), R"({"data":[]})"},
      {text(SemanticTokens{{2, 4, 3, 3, 0}}), R"({"data":[2,4,3,3,0]})"},
      {text(CodeAction{"Fix it", "", {}, std::nullopt, std::nullopt}), R"({"title":"Fix it"})"},
      {text(CodeAction{"Extract variable: v",
                       "refactor.extract",
                       {},
                       WorkspaceEdit{},
                       Command{"Rename extracted variable",
                               "osk.renameAfterExtract",
                               {std::string("file:///a"), Position{1, 2}}}}),
       R"({"title":"Extract variable: v","kind":"refactor.extract","edit":{"changes":{}},"command":{"title":"Rename extracted variable","command":"osk.renameAfterExtract","arguments":["file:///a",{"line":1,"character":2}]}})"},
      {text(Command{"t", "c", {}}), R"({"title":"t","command":"c"})"},
      {text(CompletionList{}), R"({"isIncomplete":false,"items":[]})"},
      {text(CompletionItem{"f", 3, "", "", 0, "", "", std::nullopt, ""}),
       R"({"label":"f","kind":3})"},
      {text(CompletionItem{"f", 3, "fn()", "f($1)", 2, "0_f", "f",
                           CompletionCommand{"Suggest", "editor.action.triggerSuggest"}, "d"}),
       R"j({"label":"f","kind":3,"detail":"fn()","insertText":"f($1)","insertTextFormat":2,"sortText":"0_f","filterText":"f","command":{"title":"Suggest","command":"editor.action.triggerSuggest"},"documentation":"d"})j"},
      {text(Hover{{"markdown", "x"}, std::nullopt}),
       R"({"contents":{"kind":"markdown","value":"x"}})"},
      {text(Hover{{"markdown", "x"}, kRange}),
       R"({"contents":{"kind":"markdown","value":"x"},"range":)" + kRangeJSON + "}"},
      {text(InlayHint{{0, 5}, ": i32", 1, false, false}),
       R"({"position":{"line":0,"character":5},"label":": i32","kind":1})"},
      {text(InlayHint{{0, 5}, "x", 1, true, true}),
       R"({"position":{"line":0,"character":5},"label":"x","kind":1,"paddingLeft":true,"paddingRight":true})"},
      {text(FoldingRange{2, 6}), R"({"startLine":2,"endLine":6})"},
  };
  // Rows carry no name; the two strings in the failure message identify the record, and the loop
  // goes on to the remaining rows.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// A lone 0xFF is never valid UTF-8, and the JSON library's default on writing is to throw. It has
// to become U+FFFD, the bytes EF BF BD, so that one bad byte in a source text does not cost the
// whole message.
TEST(Protocol, InvalidUTF8IsReplacedOnOutput) {
  EXPECT_EQ(text(MarkupContent{"plaintext", "a\xFF"}),
            "{\"kind\":\"plaintext\",\"value\":\"a\xEF\xBF\xBD\"}");
}

TEST(Protocol, MemberMatchesWithoutRegardToCase) {
  // The numbers tell which member was found. "URI" sorts before "uri", so a single scan ignoring
  // case would return 1 instead of 2.
  const auto v = nlohmann::json::parse(R"({"URI":1,"uri":2,"TextDocument":3,"ß":4})");
  EXPECT_EQ(*Member(v, "uri"), 2);  // the exact name first
  EXPECT_EQ(*Member(v, "textdocument"), 3);
  EXPECT_EQ(*Member(v, "TEXTDOCUMENT"), 3);
  // Full Unicode case folding would turn ß into ss and find a match here.
  EXPECT_EQ(Member(v, "SS"), nullptr);  // ASCII only
  EXPECT_EQ(Member(v, "missing"), nullptr);
  // A value that is not an object gives null instead of an exception, so readers can look up
  // members without checking the kind first.
  EXPECT_EQ(Member(nlohmann::json::array(), "uri"), nullptr);
}

TEST(Protocol, ReadersAreLenient) {
  // Members of the wrong kind stay empty; the rest decode.
  const auto rename = ReadRenameParams(nlohmann::json::parse(
      R"({"textDocument":{"URI":"file:///a"},"position":{"line":"3","Character":4},"newName":7})"));
  // Found under "URI", so the readers use the lookup that ignores case. The line "3" is a string
  // and reads as 0, while its neighbour "Character" still gives 4.
  EXPECT_EQ(rename.URI, "file:///a");
  EXPECT_EQ(rename.Position, (Position{0, 4}));
  EXPECT_EQ(rename.NewName, "");

  const auto change = ReadDidChangeParams(nlohmann::json::parse(
      R"({"textDocument":{"uri":"u","version":3},"contentChanges":[{"text":"a"},{},{"text":"c"}]})"));
  EXPECT_EQ(change.URI, "u");
  EXPECT_EQ(change.Version, 3);
  // A change without text keeps its place as an empty string, so the entries still match the
  // incoming list one for one.
  EXPECT_EQ(change.ContentChanges, (std::vector<std::string>{"a", "", "c"}));

  const auto init = ReadInitializeParams(nlohmann::json::parse(
      R"({"rootUri":null,"rootPath":"/p","workspaceFolders":[{"uri":"file:///w"},{"uri":"file:///v"}]})"));
  // A null reads like an absent member.
  EXPECT_EQ(init.RootURI, "");
  EXPECT_EQ(init.RootPath, "/p");
  EXPECT_EQ(init.WorkspaceFolders, (std::vector<std::string>{"file:///w", "file:///v"}));

  const auto action = ReadCodeActionParams(nlohmann::json::parse(
      R"({"textDocument":{"uri":"u"},"range":{"start":{"line":1,"character":2},"end":{"line":3,"character":4}},
          "context":{"diagnostics":[{"range":{"start":{"line":1,"character":2},"end":{"line":3,"character":4}},
          "severity":1,"code":42,"source":"osk","message":"m"}]}})"));
  EXPECT_EQ(action.Range, kRange);
  // Stops the test here if the list has another size, since the next line indexes into it.
  ASSERT_EQ(action.Diagnostics.size(), 1u);
  // The numeric code 42 is not a string and is left empty, but the rest of the diagnostic
  // survives.
  EXPECT_EQ(action.Diagnostics[0], (Diagnostic{kRange, 1, "", "osk", "m", {}}));

  // This input has neither document nor position, and the flag is read regardless.
  EXPECT_TRUE(
      ReadReferenceParams(nlohmann::json::parse(R"({"context":{"includeDeclaration":true}})"))
          .IncludeDeclaration);
  EXPECT_EQ(ReadWorkspaceSymbolParams(nlohmann::json::parse(R"({"query":"map"})")).Query, "map");
  EXPECT_EQ(ReadPosParams(nlohmann::json::parse("[1,2]")).URI, "");
  // 1.5 is no integer and 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit value.
  // Both read as 0, neither cut to 1 nor wrapped to -1.
  EXPECT_EQ(ReadPosition(nlohmann::json::parse(R"({"line":1.5,"character":18446744073709551615})")),
            (Position{0, 0}));
  // A default json value is null, as when a message carries no params.
  EXPECT_EQ(ReadInlayParams(nlohmann::json()).Range, Range{});
}

}  // namespace
}  // namespace osk::lsp
