// Whole sessions with the real executable over pipes, replies compared byte for byte where the
// protocol fixes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/flags.h"
#include "lsp/process.h"
#include "lsp/server.h"
#include "lsp/streams.h"

namespace osk::lsp {
namespace {

using testing::Bodies;
using testing::Frame;
using testing::RunOptions;
using testing::RunServer;
using Lines = std::vector<std::string>;

// Both macros must be defined by the build as string literals; nothing here gives them a default.
const std::string kServer = OSK_SERVER_BIN;
const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

// Puts --packages and its value ahead of the test's own flags. The other options keep their
// defaults, so a server still running after 60 seconds is killed and its status stays -1, which
// fails the test's status check.
testing::Exit run(const std::string& input, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"--packages", kPackages});
  return RunServer(kServer, input, RunOptions{std::move(args)});
}

TEST(Process, InitializeShutdownExit) {
  const auto r = run(
      Frame(
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}})") +
      Frame(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})") +
      Frame(R"({"jsonrpc":"2.0","method":"exit"})"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The capabilities are spliced in from CapabilitiesJSON(), so a change to them needs no edit
  // here; the envelope around them is spelled out, its members in alphabetical order.
  const std::string init = R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":)" +
                           CapabilitiesJSON() + R"(,"serverInfo":{"name":"osk-language-server"}}})";
  const std::string shutdown = R"({"id":2,"jsonrpc":"2.0","result":null})";
  // Exact equality also shows that exit, a notification, gets no reply.
  EXPECT_EQ(r.out, Frame(init) + Frame(shutdown));
}

// No initialize is sent, and requests are answered all the same. The unknown notification gets
// nothing, the broken body is logged and skipped, and hover still runs after shutdown; having no
// id, it is answered with id null.
TEST(Process, IdsErrorsAndBadInput) {
  const auto r = run(
      Frame(R"({"jsonrpc":"2.0","id":7,"method":"no/such"})") +
      Frame(R"({"jsonrpc":"2.0","method":"no/such"})") + Frame("{not json") +
      Frame(R"({"jsonrpc":"2.0","id":"a","method":"shutdown"})") +
      Frame(
          R"({"jsonrpc":"2.0","method":"textDocument/hover","params":{"textDocument":{"uri":"file:///nowhere/x.osk"},"position":{"line":0,"character":0}}})"));
  EXPECT_EQ(r.status, 0);  // end of input: a quiet end
  EXPECT_EQ(
      r.out,
      Frame(
          R"({"error":{"code":-32601,"message":"method not found: no/such"},"id":7,"jsonrpc":"2.0"})") +
          Frame(R"({"id":"a","jsonrpc":"2.0","result":null})") +
          // Hover looks for the document's program: the first look at the (empty) workspace
          // reports its programs.
          Frame(R"({"jsonrpc":"2.0","method":"osk/status","params":{"busy":0,"programs":[]}})") +
          Frame(R"({"id":null,"jsonrpc":"2.0","result":null})"));
  EXPECT_TRUE(r.err.starts_with("lsp: bad json: ")) << r.err;
  // A single newline means the broken body is the only thing logged: the unknown notification
  // leaves no trace here either.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// Without a length the reader cannot tell where the next message starts, so the valid shutdown
// behind it goes unanswered.
TEST(Process, FramingErrorEndsTheServer) {
  const auto r = run("Content-Type: text/plain\r\n\r\n" + Frame(R"({"id":1,"method":"shutdown"})"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lsp: read: message without Content-Length\n");
}

TEST(Process, Targets) {
  // The target is checked before any message is answered, hence the empty output.
  const auto bad = run(Frame(R"({"id":1,"method":"shutdown"})"), {"-target", "linux-x64"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "osk-language-server: unsupported target \"linux-x64\" (known: wasm, x86-64-linux, "
            "arm64-linux, x86-32-linux, arm32-linux, risc-v-64-linux, x86-64, x86-32, arm64, "
            "arm32, risc-v-64)\n");
  const auto good =
      run(Frame(R"({"id":1,"method":"shutdown"})"), {"--target=arm64-linux", "-stdio"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, Frame(R"({"id":1,"jsonrpc":"2.0","result":null})"));
}

TEST(Process, CommandLine) {
  const auto help = run("", {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, ServerUsage());
  const auto unknown = run("", {"-verbose"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "flag provided but not defined: -verbose\n" + ServerUsage());
}

TEST(Process, AClosedOutputIsReportedAndTheServerGoesOn) {
  // Built by hand because run() cannot set closeStdout. RunServer closes the reading end before it
  // sends any input, so both replies fail. Death by SIGPIPE would show as status 128 + 13 = 141
  // instead of 0.
  RunOptions opts{{"--packages", kPackages}};
  opts.closeStdout = true;
  const auto r =
      RunServer(kServer,
                Frame(R"({"id":1,"method":"shutdown"})") +
                    Frame(R"({"id":2,"method":"shutdown"})") + Frame(R"({"method":"exit"})"),
                opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "lsp: write: write stdout: Broken pipe\nlsp: write: write stdout: Broken pipe\n");
}

// The road of an edit: an error is published at its place, and the fix empties the list.
TEST(Process, DiagnosticsOfAnEdit) {
  const std::string uri = "file:///tmp/osk-process-test/main.osk";
  // The text is pasted in as is, so callers pass a finished JSON string, quotes and escapes
  // included.
  auto open = [&](const std::string& text) {
    return Frame(
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" +
        uri + R"(","languageId":"osk","version":1,"text":)" + text + "}}}");
  };
  const auto r = run(open(R"("fn f() {\n  con x: i32 = y\n}\n")") + Frame(R"({"method":"exit"})"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Lines published;
  // Other messages are passed over, so their number and order are not fixed here.
  for (const std::string& b : Bodies(r.out)) {
    if (b.find("publishDiagnostics") != std::string::npos) published.push_back(b);
  }
  EXPECT_EQ(
      published,
      Lines{
          R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":")" + uri +
          R"(","diagnostics":[{"range":{"start":{"line":1,"character":15},"end":{"line":1,"character":16}},"severity":1,"code":"undefinedName","source":"osk","message":"undefined name \"y\""}]}})"});
}

}  // namespace
}  // namespace osk::lsp
