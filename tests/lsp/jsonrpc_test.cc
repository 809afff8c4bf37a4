/*
 * Drives the message reader, the writer and the decoder with in-memory input and compares the
 * results with expected text. The reading tests drain an input through readAll, which turns
 * bodies, skipped messages and the closing error into one list, so a single comparison also checks
 * their order. The decoding tests flatten an envelope with render, and a separate test covers the
 * reasons that render drops. Sizes just at, just over and far over the limits check that the
 * reader finds the next message after refusing one.
 */
#include "lsp/jsonrpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/streams.h"

namespace osk::lsp {
namespace {

using testing::Frame;
using testing::GeneratedInput;
using testing::ScriptInput;
using testing::StringOutput;

// Every message of the input until the first failure that is not a skipped message, rendered.
std::vector<std::string> readAll(Input& in) {
  // One reader spans all messages, so bytes it has buffered beyond one message are still there for
  // the next call.
  BufferedReader r(in);
  std::vector<std::string> out;
  // The bound keeps a reader that never reports an error from hanging the test; the list then ends
  // at 100 entries and fails to match.
  for (int i = 0; i < 100; ++i) {
    auto body = ReadMessage(r);
    if (body) {
      out.push_back("body " + *body);
      continue;
    }
    // A skipped message leaves the stream usable and the loop goes on. Any other failure, end of
    // input included, is recorded and ends the list, which is why each expected list closes with
    // an "error" entry.
    out.push_back((body.error().Skipped ? "skipped " : "error ") + body.error().Err.Message());
    if (!body.error().Skipped) break;
  }
  return out;
}

struct FramingCase {
  std::string name;
  std::string input;
  std::vector<std::string> want;
};

TEST(Framing, ReadMessage) {
  // The last Content-Length wins: with 9 and then 2 the body is "ok", and the leftover "rest" is
  // an unfinished header line, hence EOF. A length of -3 is treated like a missing one. Ending
  // inside a body (3 of 10 bytes) is an unexpected EOF, while ending before its first byte is a
  // plain EOF.
  const FramingCase cases[] = {
      {"lower-case name",
       "content-length: 12\r\n\r\nhello world!",
       {"body hello world!", "error EOF"}},
      {"other headers ignored",
       "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 5\r\n\r\nabcde",
       {"body abcde", "error EOF"}},
      {"only a content type", "Content-Type: x\r\n\r\n", {"error message without Content-Length"}},
      {"bare line feeds",
       "Content-Length: 3\n\nabcContent-Length: 1\n\nz",
       {"body abc", "body z", "error EOF"}},
      {"the second length counts",
       "Content-Length: 9\r\nContent-Length: 2\r\n\r\nokrest",
       {"body ok", "error EOF"}},
      {"negative length", "Content-Length: -3\r\n\r\n", {"error message without Content-Length"}},
      {"not a number",
       "Content-Length: abc\r\n\r\n",
       {"error bad Content-Length \" abc\": parsing \"abc\": invalid syntax"}},
      {"out of range",
       "Content-Length: 99999999999999999999\r\n\r\n",
       {"error bad Content-Length \" 99999999999999999999\": parsing \"99999999999999999999\": "
        "value out of range"}},
      {"a sign and blanks", "Content-Length:\t+2 \r\n\r\n{}", {"body {}", "error EOF"}},
      {"empty body",
       "Content-Length: 0\r\n\r\nContent-Length: 1\r\n\r\nx",
       {"body ", "body x", "error EOF"}},
      {"cut in the body", "Content-Length: 10\r\n\r\nabc", {"error unexpected EOF"}},
      {"end before the body", "Content-Length: 10\r\n\r\n", {"error EOF"}},
      {"cut in a header line", "Content-Len", {"error EOF"}},
      {"a line without a colon", "garbage\r\nContent-Length: 1\r\n\r\nx", {"body x", "error EOF"}},
      {"carriage returns only", "Content-Length: 1\r\r\n\r\r\nx", {"body x", "error EOF"}},
      {"nothing at all", "", {"error EOF"}},
  };
  for (const auto& c : cases) {
    // Reads of one byte split every line end and body across calls, while reads of 1 MiB can
    // deliver several messages at once; the result must not depend on it.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
      ScriptInput in({c.input}, chunk);
      EXPECT_EQ(readAll(in), c.want) << c.name << " (reads of " << chunk << ")";
    }
  }
}

// Oversized input is refused without being held, skipped whole, and the next message is read.
TEST(Framing, RefusesOversizedMessagesAndStaysInStep) {
  const std::string next = Frame("{\"after\":1}");
  {
    // One byte over the limit, 67108864 + 1 = 67108865, is the smallest size that is refused.
    const std::int64_t huge = kMaxBodyBytes + 1;
    GeneratedInput in(Sprintf("Content-Length: %d\r\n\r\n", {huge}), huge, 'x', next);
    EXPECT_EQ(readAll(in), (std::vector<std::string>{
                               "skipped message of 67108865 bytes is larger than the limit of "
                               "67108864 bytes",
                               "body {\"after\":1}", "error EOF"}));
  }
  {
    // A long header line before the length: the message it belongs to is refused.
    GeneratedInput in("X-Junk: ", 1 << 20, 'j', "\r\nContent-Length: 4\r\n\r\nbody" + next);
    // The length after the oversized line still counts: its 4 bytes "body" are skipped too, or
    // they would run into the header of the next message.
    EXPECT_EQ(readAll(in), (std::vector<std::string>{"skipped header line longer than 8192 bytes",
                                                     "body {\"after\":1}", "error EOF"}));
  }
  {
    // A length no machine could hold, and then the input ends: an error, not an allocation.
    ScriptInput in({"Content-Length: 4611686018427387904\r\n\r\nabc"});
    // The length is 2^62, which fits 64 bits and so is no parse error. The input ends after 3
    // bytes of it, and that failure is not marked as skipped, so the list stops here.
    EXPECT_EQ(readAll(in), (std::vector<std::string>{"error unexpected EOF"}));
  }
  {
    // A header line exactly at the limit is still read; one byte more is refused.
    ScriptInput at({"X: " + std::string(kMaxHeaderLine - 3, 'a') + "\r\n" + next});
    // "X: " takes 3 bytes, so 8189 letters fill the 8192 allowed; the line end is not counted.
    EXPECT_EQ(readAll(at), (std::vector<std::string>{"body {\"after\":1}", "error EOF"}));
    ScriptInput over({"X: " + std::string(kMaxHeaderLine - 2, 'a') + "\r\n" + next});
    // The long line and the Content-Length after it form one header block, so the body of next is
    // skipped with it and only EOF remains.
    EXPECT_EQ(readAll(over), (std::vector<std::string>{"skipped header line longer than 8192 bytes",
                                                       "error EOF"}));
  }
}

TEST(Framing, WriteMessage) {
  StringOutput out;
  ASSERT_TRUE(WriteMessage(out, "{\"a\":\"\xC3\xA9\"}"));
  // The length counts bytes, not characters: the accented letter takes two, which makes 10.
  EXPECT_EQ(out.Text(), "Content-Length: 10\r\n\r\n{\"a\":\"\xC3\xA9\"}");
  out.fail = Error("write stdout: broken pipe");
  auto r = WriteMessage(out, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "write stdout: broken pipe");
}

struct DecodeCase {
  std::string body;
  std::string want;  // the envelope rendered, or "error: ..." with the start of the reason
};

// Every failure becomes the bare word "error". A member that is missing prints as "absent" and one
// holding JSON null prints as "null", so the two stay distinguishable for id and params; a missing
// jsonrpc or method prints as nothing.
std::string render(const std::expected<RPCMessage, Error>& m) {
  if (!m) return "error";
  return "jsonrpc=" + m->JSONRPC + " id=" + (m->ID ? m->ID->dump() : "absent") +
         " method=" + m->Method + " params=" + (m->Params ? m->Params->dump() : "absent");
}

TEST(Framing, DecodeMessage) {
  // Member names match in any case, but an exact spelling wins over a variant. Unknown members are
  // ignored, and null for a string member leaves it empty, whereas a number there is an error.
  const DecodeCase cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":[1]}})",
       R"(jsonrpc=2.0 id=7 method=m params={"a":[1]})"},
      {R"({"ID":"a","METHOD":"x","Params":null})", "jsonrpc= id=\"a\" method=x params=null"},
      {R"({"id":null,"method":"m"})", "jsonrpc= id=null method=m params=absent"},
      {R"({"method":null,"extra":{"deep":[]}})", "jsonrpc= id=absent method= params=absent"},
      {R"({"method":"m","Method":"exact wins"})", "jsonrpc= id=absent method=m params=absent"},
      {R"({"method":5})", "error"},
      {R"({"jsonrpc":2})", "error"},
      {R"([1,2])", "error"},
      {R"("text")", "error"},
      {"{\"method\":", "error"},
      {"", "error"},
      {std::string(kMaxJSONDepth + 5, '[') + std::string(kMaxJSONDepth + 5, ']'), "error"},
      // Invalid UTF-8 in a string is replaced, so an edit carrying it is not lost.
      {"{\"method\":\"m\",\"params\":{\"text\":\"a\xFF\"}}",
       "jsonrpc= id=absent method=m params={\"text\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    // The nested case is more than twice kMaxJSONDepth bytes long, so a failure prints just the
    // first 80.
    EXPECT_EQ(render(DecodeMessage(c.body)), c.want) << c.body.substr(0, 80);
  }
}

TEST(Framing, DecodeErrorsSayWhy) {
  EXPECT_EQ(DecodeMessage(R"({"method":5})").error().Message(),
            "cannot decode number into the string member \"method\"");
  EXPECT_EQ(DecodeMessage("[]").error().Message(), "cannot decode array into a message");
  // Only the phrase is looked for, so the rest of the parser's wording may change.
  EXPECT_NE(DecodeMessage("nope").error().Message().find("parse error"), std::string::npos);
}

}  // namespace
}  // namespace osk::lsp
