/*
 * Runs the server's message loop from input to output with fakes for the analyzer, the timers and
 * the streams. A Session feeds lsp::Serve a script of framed messages and callbacks and returns
 * the bodies written. A callback runs between the messages around it, so it can look at the fakes
 * or fire a timer while the loop is still serving. The tests compare bodies, analyzer calls and
 * log lines as lists, so their order counts as much as their content. No real time passes: with a
 * delay set, a waiting analysis runs when the script fires the timer or when serving ends.
 */
#include "lsp/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lsp/fake_analyzer.h"
#include "lsp/fakes.h"
#include "lsp/streams.h"

namespace osk::lsp {
namespace {

using namespace std::chrono_literals;
using testing::Bodies;
using testing::FakeAnalyzer;
using testing::FakeTimers;
using testing::Frame;
using testing::ScriptInput;
using testing::StringOutput;
using Lines = std::vector<std::string>;

// Compared as exact text, with the keys in alphabetical order, so a new capability has to be added
// at its sorted place. The sync kind 1 is the protocol's full sync: a change carries the whole
// document, which is why the change messages below have a text and no range.
const std::string kCapabilities =
    R"({"codeActionProvider":{"codeActionKinds":["refactor.extract","refactor.inline","quickfix"]},)"
    R"("completionProvider":{"triggerCharacters":[".",",","@","/","\"","~"," ","("]},)"
    R"("definitionProvider":true,"documentHighlightProvider":true,"documentSymbolProvider":true,)"
    R"("foldingRangeProvider":true,"hoverProvider":true,"inlayHintProvider":true,)"
    R"("referencesProvider":true,"renameProvider":{"prepareProvider":true},)"
    R"("semanticTokensProvider":{"full":true,"legend":{"tokenModifiers":[],)"
    R"("tokenTypes":["type","function","parameter","variable","property","enumMember"]}},)"
    R"("signatureHelpProvider":{"triggerCharacters":["(",","]},"textDocumentSync":1,)"
    R"("workspaceSymbolProvider":true})";

// One served conversation with everything it touches. The options point at these members, so they
// have to live until Serve returns. Serve does not clear `out` or `log`, and each test serves its
// session once.
struct Session {
  FakeAnalyzer analyzer;
  FakeTimers timers;
  StringOutput out;
  Lines log;
  // Read when Serve starts, so it is set beforehand. Zero means that an edit is analysed before
  // the next message, without a timer.
  int debounceMs = 0;

  // Serves the script; gives the bodies written.
  Lines Serve(std::vector<ScriptInput::Step> steps) {
    ScriptInput in(std::move(steps));
    Options opts;
    opts.Analyzer = &analyzer;
    opts.DebounceMs = debounceMs;
    opts.Timers = timers.Factory();
    // The line is copied into a string of its own, as the view need not outlive the call.
    opts.Log = [this](std::string_view line) { log.emplace_back(line); };
    // Qualified, because the plain name would find this member function instead of the server's.
    lsp::Serve(in, out, opts);
    return Bodies(out.Text());
  }
};

// The URI and the text are pasted into the JSON as they are, so they must not hold quotes,
// backslashes or line breaks.
std::string open(const std::string& uri, const std::string& text) {
  return Frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" +
      uri + R"(","languageId":"osk","version":1,"text":")" + text + R"("}}})");
}

// `changes` holds the elements of the array without its brackets; "" sends an empty list of
// changes.
std::string change(const std::string& uri, const std::string& changes) {
  return Frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" +
      uri + R"(","version":2},"contentChanges":[)" + changes + "]}}");
}

// The notification that clears a document's diagnostics. It is compared as text, so "uri" has to
// stand before "diagnostics".
std::string empty(const std::string& uri) {
  return R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":")" + uri +
         R"(","diagnostics":[]}})";
}

TEST(Server, InitializeAnswersTheCapabilities) {
  Session s;
  EXPECT_EQ(s.Serve({Frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})")}),
            Lines{R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":)" + kCapabilities +
                  R"(,"serverInfo":{"name":"osk-language-server"}}})"});
  EXPECT_EQ(CapabilitiesJSON(), kCapabilities);
  // Without a root in the params no root is set, which leaves the two sink calls that frame each
  // conversation.
  EXPECT_EQ(s.analyzer.Calls(), (Lines{"SetStatusSink", "SetStatusSink none"}));
  EXPECT_TRUE(s.log.empty());
}

// Eight messages get six bodies. What decides is whether an id is present: an unknown method
// without one is ignored, while an id of null is still answered. An id is handed back whatever its
// type, an object with its keys sorted. The didClose carries an id but is a notification by
// method, so it publishes its empty list and gets no response.
TEST(Server, IdsAndUnknownMethods) {
  Session s;
  EXPECT_EQ(
      s.Serve(
          {Frame(R"({"jsonrpc":"2.0","id":7,"method":"no/such"})"),
           Frame(R"({"jsonrpc":"2.0","method":"no/such"})"),
           Frame(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":3}})"),
           Frame(R"({"jsonrpc":"2.0","id":"a","method":"shutdown"})"),
           Frame(R"({"jsonrpc":"2.0","method":"textDocument/hover","params":{}})"),
           Frame(R"({"jsonrpc":"2.0","id":null,"method":"x"})"),
           Frame(R"({"id":{"b":1,"a":[2.5]},"method":"shutdown"})"),
           Frame(
               R"({"jsonrpc":"2.0","id":9,"method":"textDocument/didClose","params":{"textDocument":{"uri":"u"}}})")}),
      (Lines{
          R"({"error":{"code":-32601,"message":"method not found: no/such"},"id":7,"jsonrpc":"2.0"})",
          R"({"id":"a","jsonrpc":"2.0","result":null})",
          R"({"id":null,"jsonrpc":"2.0","result":null})",
          R"({"error":{"code":-32601,"message":"method not found: x"},"id":null,"jsonrpc":"2.0"})",
          R"({"id":{"a":[2.5],"b":1},"jsonrpc":"2.0","result":null})", empty("u")}));
}

// The shutdown request does not stop the loop: the hover after it is still answered, and exit is
// what ends the reading. The sink is therefore removed after the hover, at the end of serving.
TEST(Server, ShutdownThenRequestsThenExit) {
  Session s;
  // The hover has no range, and the answer then leaves the key out instead of writing null.
  s.analyzer.hover = Hover{{"markdown", "h"}, std::nullopt};
  const auto bodies = s.Serve({
      Frame(R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})"),
      Frame(
          R"({"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///a.osk"},"position":{"line":1,"character":2}}})"),
      Frame(R"({"jsonrpc":"2.0","method":"exit"})"),
      Frame(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})"),  // never read
  });
  EXPECT_EQ(
      bodies,
      (Lines{R"({"id":1,"jsonrpc":"2.0","result":null})",
             R"({"id":2,"jsonrpc":"2.0","result":{"contents":{"kind":"markdown","value":"h"}}})"}));
  EXPECT_EQ(s.analyzer.Calls(),
            (Lines{"SetStatusSink", "Hover file:///a.osk 1:2", "SetStatusSink none"}));
}

TEST(Server, EveryRequestReachesItsOperation) {
  Session s;
  s.analyzer.folding = std::vector<FoldingRange>{{2, 6}};
  // An empty list, set so that the answer [] can be told from the null of the operations left
  // unset.
  s.analyzer.references = std::vector<Location>{};
  const std::string doc = R"("textDocument":{"uri":"file:///a.osk"})";
  const std::string pos = doc + R"(,"position":{"line":3,"character":4})";
  const std::string range =
      R"("range":{"start":{"line":1,"character":2},"end":{"line":3,"character":4}})";
  // The params come without their outer braces, so a case can join the document, the position and
  // the context with commas. %q writes the method with its quotes.
  auto request = [](int id, const std::string& method, const std::string& params) {
    return Frame(
        Sprintf(R"({"jsonrpc":"2.0","id":%d,"method":%q,"params":{%s}})", {id, method, params}));
  };
  const auto bodies = s.Serve({
      open("file:///a.osk", "x"),
      request(1, "textDocument/hover", pos),
      request(2, "textDocument/definition", pos),
      request(3, "textDocument/references", pos + R"(,"context":{"includeDeclaration":true})"),
      request(4, "textDocument/documentHighlight", pos),
      request(5, "textDocument/prepareRename", pos),
      request(6, "textDocument/rename", pos + R"(,"newName":"y")"),
      request(7, "textDocument/signatureHelp", pos),
      request(8, "textDocument/completion",
              pos + R"(,"context":{"triggerKind":2,"triggerCharacter":"."})"),
      request(9, "textDocument/codeAction",
              doc + "," + range + R"(,"context":{"diagnostics":[{}]})"),
      request(10, "textDocument/inlayHint", doc + "," + range),
      request(11, "textDocument/foldingRange", doc),
      request(12, "textDocument/documentSymbol", doc),
      request(13, "textDocument/semanticTokens/full", doc),
      request(14, "workspace/symbol", R"("query":"zz")"),
  });
  // The open documents as the analyzer gets them, with their texts. The workspace symbol call is
  // the one request here recorded without them.
  const std::string docs = " docs={file:///a.osk=x}";
  EXPECT_EQ(
      s.analyzer.Calls(),
      (Lines{"SetStatusSink", "Diagnostics file:///a.osk" + docs, "Hover file:///a.osk 3:4" + docs,
             "Definition file:///a.osk 3:4" + docs, "References file:///a.osk 3:4 decl" + docs,
             "DocumentHighlight file:///a.osk 3:4" + docs, "PrepareRename file:///a.osk 3:4" + docs,
             "Rename file:///a.osk 3:4 y" + docs, "SignatureHelp file:///a.osk 3:4" + docs,
             "Completion file:///a.osk 3:4" + docs,
             "CodeActions file:///a.osk 1:2-3:4 diags=1" + docs,
             "InlayHints file:///a.osk 1:2-3:4" + docs, "Folding file:///a.osk" + docs,
             "DocumentSymbols file:///a.osk" + docs, "SemanticTokens file:///a.osk" + docs,
             "WorkspaceSymbols zz", "SetStatusSink none"}));
  // None is null, an empty list [], and an absent workspace symbol list [] too.
  Lines results;
  // Body 0 is the diagnostics published for the opened document, so the answers start at 1.
  for (std::size_t i = 1; i < bodies.size(); ++i) results.push_back(bodies[i]);
  EXPECT_EQ(
      results,
      (Lines{
          R"({"id":1,"jsonrpc":"2.0","result":null})", R"({"id":2,"jsonrpc":"2.0","result":null})",
          R"({"id":3,"jsonrpc":"2.0","result":[]})", R"({"id":4,"jsonrpc":"2.0","result":null})",
          R"({"id":5,"jsonrpc":"2.0","result":null})", R"({"id":6,"jsonrpc":"2.0","result":null})",
          R"({"id":7,"jsonrpc":"2.0","result":null})", R"({"id":8,"jsonrpc":"2.0","result":null})",
          R"({"id":9,"jsonrpc":"2.0","result":null})", R"({"id":10,"jsonrpc":"2.0","result":null})",
          R"({"id":11,"jsonrpc":"2.0","result":[{"startLine":2,"endLine":6}]})",
          R"({"id":12,"jsonrpc":"2.0","result":null})",
          R"({"id":13,"jsonrpc":"2.0","result":null})",
          R"({"id":14,"jsonrpc":"2.0","result":[]})"}));
}

TEST(Server, AThrowingRequestAnswersNull) {
  Session s;
  // Both a request and the analysis after an edit throw. The request still gets its answer, null;
  // the failed analysis publishes nothing, and the second hover shows that the loop goes on.
  s.analyzer.throwIn = {"Hover", "Diagnostics"};
  const std::string hover =
      Frame(R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{}})");
  EXPECT_EQ(s.Serve({hover, open("u", "t"), hover}),
            (Lines{R"({"id":1,"jsonrpc":"2.0","result":null})",
                   R"({"id":1,"jsonrpc":"2.0","result":null})"}));
  // Without OSK_DEBUG in the environment the exceptions leave no trace in the log.
  EXPECT_TRUE(s.log.empty());

  ::setenv("OSK_DEBUG", "1", 1);
  // The variable is set just while this session serves and removed before the check, so a failure
  // here does not change what later tests log.
  Session debug;
  debug.analyzer.throwIn = {"Hover"};
  debug.Serve({hover});
  ::unsetenv("OSK_DEBUG");
  EXPECT_EQ(debug.log, Lines{"lsp: textDocument/hover: Hover broke\n"});
}

TEST(Server, BadInputIsReportedAndPassedOver) {
  Session s;
  const std::string shutdown = Frame(R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})");
  // Three messages are framed correctly but cannot be used: no JSON, an array, and a method that
  // is a number. Each is logged and passed over, and the shutdown after them is answered. The last
  // shutdown falls within the length announced by the oversized header, so it is skipped as part
  // of that message and gets no answer.
  const auto bodies = s.Serve({Frame("not json"), Frame("[1]"), Frame(R"({"method":3})"), shutdown,
                               "Content-Length: 99999999999\r\n\r\n", shutdown});
  EXPECT_EQ(bodies, Lines{R"({"id":1,"jsonrpc":"2.0","result":null})"});
  // Checked first, because the lines are indexed below.
  ASSERT_EQ(s.log.size(), 4u);
  // Just the beginning is compared, as the rest of the message is worded by the JSON library.
  EXPECT_TRUE(s.log[0].starts_with("lsp: bad json: [json.exception.parse_error.101]")) << s.log[0];
  EXPECT_EQ(s.log[1], "lsp: bad json: cannot decode array into a message\n");
  EXPECT_EQ(s.log[2], "lsp: bad json: cannot decode number into the string member \"method\"\n");
  // The oversized message is skipped up to the end of input.
  EXPECT_EQ(s.log[3], "lsp: read: unexpected EOF\n");
}

TEST(Server, ReadErrorsEndTheLoop) {
  Session s;
  // Without a length the end of the message is unknown, so the loop stops there and the request
  // behind it is never answered.
  s.Serve({"Content-Type: x\r\n\r\n", Frame(R"({"id":1,"method":"shutdown"})")});
  EXPECT_EQ(s.log, Lines{"lsp: read: message without Content-Length\n"});

  Session skipped;
  const std::string shutdown = Frame(R"({"id":1,"method":"shutdown"})");
  // An overlong header line is different. It comes first in the stream, so the single answer shows
  // that reading went on after the error was logged.
  EXPECT_EQ(skipped.Serve({"X: " + std::string(9000, 'x') + "\r\n" + shutdown, shutdown}),
            Lines{R"({"id":1,"jsonrpc":"2.0","result":null})"});
  EXPECT_EQ(skipped.log, Lines{"lsp: read: header line longer than 8192 bytes\n"});
}

TEST(Server, WriteFailuresAreReportedAndTheLoopGoesOn) {
  Session s;
  // Set before serving, so both answers fail to go out. Two requests give two log lines: a lost
  // answer is not sent again, and the next request is still handled.
  s.out.fail = Error("write stdout: broken pipe");
  s.Serve({Frame(R"({"id":1,"method":"shutdown"})"), Frame(R"({"id":2,"method":"shutdown"})")});
  EXPECT_EQ(s.log, (Lines{"lsp: write: write stdout: broken pipe\n",
                          "lsp: write: write stdout: broken pipe\n"}));
}

// Of several changes in one message the last text wins, here "three". Closing analyses nothing but
// publishes an empty list, even for a document that was never open. The hover after the close is
// recorded without documents, since none is open any more.
TEST(Server, DocumentsFollowOpenChangeAndClose) {
  Session s;
  const auto bodies = s.Serve({
      open("u", "one"),
      change("u", ""),  // no change: the old text stays, and it is analysed again
      change("u", R"({"text":"a"},{"text":"b"},{"text":"three"})"),
      Frame(R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":"u"}}})"),
      Frame(R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":"never"}}})"),
      Frame(R"({"id":1,"method":"textDocument/hover","params":{"textDocument":{"uri":"u"}}})"),
  });
  EXPECT_EQ(s.analyzer.Calls(),
            (Lines{"SetStatusSink", "Diagnostics u docs={u=one}", "Diagnostics u docs={u=one}",
                   "Diagnostics u docs={u=three}", "Hover u 0:0", "SetStatusSink none"}));
  // Three lists come from the three analyses, the fourth from closing u and the fifth from closing
  // the unknown document.
  EXPECT_EQ(bodies, (Lines{empty("u"), empty("u"), empty("u"), empty("u"), empty("never"),
                           R"({"id":1,"jsonrpc":"2.0","result":null})"}));
}

TEST(Server, StatusGoesOutThroughTheSinkUntilShutdown) {
  Session s;
  // The report is made from within the script, because the sink is in place only while the server
  // is running.
  const auto bodies = s.Serve({[&] {
    s.analyzer.Report(StatusParams{1, {{"a.osk", "solving", 3, 0}}});
  }});
  EXPECT_EQ(
      bodies,
      Lines{
          R"({"jsonrpc":"2.0","method":"osk/status","params":{"busy":1,"programs":[{"entry":"a.osk","state":"solving","ms":3,"errDiags":0}]}})"});
  // The analyzer outlives the conversation, so a sink left behind would write to a session that
  // has ended.
  EXPECT_FALSE(s.analyzer.HasSink());
}

TEST(Server, InitializeChoosesTheRoot) {
  const std::string dir = std::filesystem::temp_directory_path() / "osk-lsp-root-XXXXXX";
  // mkdtemp overwrites the X's in place, so each directory needs a writable copy of the template.
  std::string a = dir, b = dir;
  ASSERT_NE(::mkdtemp(a.data()), nullptr);
  ASSERT_NE(::mkdtemp(b.data()), nullptr);
  struct Case {
    std::string params;
    Lines calls;
  };
  // A URI is preferred to a path: with both rootUri and rootPath given, the directory a is chosen.
  // Of several workspace folders just the first is looked at: when its URI is empty the second is
  // not tried, and rootPath decides.
  const Case cases[] = {
      {R"({"rootUri":null,"workspaceFolders":[{"uri":"file://)" + a + R"("},{"uri":"file://)" + b +
           R"("}]})",
       {"SetWorkspaceRoot " + a}},
      {R"({"rootPath":")" + b + R"("})", {"SetWorkspaceRoot " + b}},
      {R"({"rootUri":"file://)" + a + R"(","rootPath":")" + b + R"("})", {"SetWorkspaceRoot " + a}},
      {"{}", {}},
      {R"({"rootUri":null,"workspaceFolders":[{"uri":""},{"uri":"file://)" + a +
           R"("}],"rootPath":")" + b + R"("})",
       {"SetWorkspaceRoot " + b}},
      // Unusable roots are no root: relative, missing, not a directory.
      {R"({"rootPath":"relative/dir"})", {}},
      {R"({"rootUri":"file://)" + a + R"(/missing"})", {}},
      {R"({"rootPath":"/dev/null"})", {}},
  };
  for (const auto& c : cases) {
    Session s;
    s.Serve({Frame(R"({"id":1,"method":"initialize","params":)" + c.params + "}")});
    // With the first and last call cut off, what is left is the SetWorkspaceRoot call, or nothing
    // for a root that was refused.
    Lines calls = s.analyzer.Calls();
    calls.erase(calls.begin());  // the sink set up
    calls.pop_back();            // and removed
    EXPECT_EQ(calls, c.calls) << c.params;
  }
  // An escaped character of a file URI is decoded.
  const std::string spaced = a + "/with space";
  // The directory has to exist, since a missing one is not accepted as a root and no call would be
  // recorded.
  std::filesystem::create_directory(spaced);
  Session s;
  s.Serve({Frame(R"({"id":1,"method":"initialize","params":{"rootUri":"file://)" + a +
                 R"(/with%20space"}})")});
  // Call 0 is the setting of the sink, so the root follows at 1.
  EXPECT_EQ(s.analyzer.Calls()[1], "SetWorkspaceRoot " + spaced);
  std::filesystem::remove_all(a);
  std::filesystem::remove_all(b);
}

// ---- Debounced analysis ----

TEST(Debounce, BurstsOfEditsMakeOneAnalysis) {
  Session s;
  s.debounceMs = 250;
  Lines seen;
  s.Serve({
      open("a", "1"),
      change("a", R"({"text":"2"})"),
      change("a", R"({"text":"3"})"),
      [&] {
        // Takes the calls made so far out of the fake, so that the check after Fire sees the
        // analysis alone.
        seen = s.analyzer.TakeCalls();
        EXPECT_EQ(s.timers.Made(), 1u);
        EXPECT_EQ(s.timers.Armed(), 250ms);
        // The open and the two changes each restart the delay on the same timer.
        EXPECT_EQ(s.timers.Resets(), 3);
        EXPECT_TRUE(s.timers.Fire());
        // The analysis sees the text as it is when the timer fires, "3"; the texts "1" and "2" are
        // never analysed.
        EXPECT_EQ(s.analyzer.TakeCalls(), Lines{"Diagnostics a docs={a=3}"});
      },
      // Two documents within the delay: one flush analyses both.
      change("a", R"({"text":"4"})"),
      open("b", "x"),
      [&] {
        EXPECT_EQ(s.timers.Armed(), 250ms);  // the fired timer is armed again
        EXPECT_TRUE(s.timers.Fire());
        // Each edited document gets a call of its own, and both calls see both documents.
        EXPECT_EQ(s.analyzer.TakeCalls(),
                  (Lines{"Diagnostics a docs={a=4,b=x}", "Diagnostics b docs={a=4,b=x}"}));
        EXPECT_FALSE(s.timers.Fire());  // nothing armed
      },
  });
  // Nothing had been analysed before the timer fired. The check stands outside the step, so it
  // also fails if the step never ran.
  EXPECT_EQ(seen, Lines{"SetStatusSink"});
  EXPECT_EQ(s.timers.Made(), 1u);
}

// The script never fires the timer: the end of input handling flushes what is waiting. The flush
// comes before the sink is removed, and its result is still written.
TEST(Debounce, PendingEditsArePublishedBeforeTheEnd) {
  Session s;
  s.debounceMs = 250;
  const auto bodies = s.Serve({open("a", "1"), Frame(R"({"method":"exit"})")});
  EXPECT_EQ(s.analyzer.Calls(),
            (Lines{"SetStatusSink", "Diagnostics a docs={a=1}", "SetStatusSink none"}));
  EXPECT_EQ(bodies, Lines{empty("a")});
  EXPECT_FALSE(s.timers.Armed());  // stopped at shutdown
}

// Closing takes the document off the waiting list, so neither the timer nor the flush at the end
// analyses it.
TEST(Debounce, AClosedDocumentIsNotAnalysedOnItsOwnAccount) {
  Session s;
  s.debounceMs = 250;
  s.Serve({open("a", "1"),
           Frame(R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":"a"}}})"),
           [&] { s.timers.Fire(); }});
  EXPECT_EQ(s.analyzer.Calls(), (Lines{"SetStatusSink", "SetStatusSink none"}));
}

TEST(Debounce, WholeWorkspaceAnalyses) {
  Session s;
  s.debounceMs = 250;
  // Two lists per analysis, one named after the URI asked for. The bodies thus tell which call
  // they came from and show that everything an analysis returns is published.
  s.analyzer.diagnostics = [](const std::string& uri, const Docs&) {
    return std::vector<PublishDiagnosticsParams>{{"x" + uri, {}}, {"y", {}}};
  };
  const auto bodies = s.Serve({
      Frame(R"({"method":"initialized","params":{}})"),
      open("b", "1"),
      open("a", "2"),
      Frame(R"({"method":"workspace/didChangeWatchedFiles","params":{"changes":[]}})"),
  });
  // No document: the empty URI; then the smallest URI of the open documents, at once.
  EXPECT_EQ(s.analyzer.Calls(),
            (Lines{"SetStatusSink", "Diagnostics ", "Diagnostics a docs={a=2,b=1}",
                   "Diagnostics a docs={a=2,b=1}", "Diagnostics b docs={a=2,b=1}",
                   "SetStatusSink none"}));
  // Four analyses with two lists each make eight bodies.
  EXPECT_EQ(bodies, (Lines{empty("x"), empty("y"), empty("xa"), empty("y"), empty("xa"), empty("y"),
                           empty("xb"), empty("y")}));
}

TEST(Debounce, ZeroDelayAnalysesBeforeTheNextMessage) {
  Session s;
  s.Serve(
      {open("a", "1"), [&] {
         // The step runs after the open was handled, so finding the call here shows that the
         // analysis did not wait for further input.
         EXPECT_EQ(s.analyzer.TakeCalls(), (Lines{"SetStatusSink", "Diagnostics a docs={a=1}"}));
       }});
  // With no delay a timer is not even created.
  EXPECT_EQ(s.timers.Made(), 0u);
}

}  // namespace
}  // namespace osk::lsp
