#pragma once
// Byte streams for the protocol tests: input from a script of byte chunks and actions, output
// into a string, and framing helpers.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/format.h"
#include "lsp/jsonrpc.h"

namespace osk::lsp::testing {

// One framed message.
inline std::string Frame(std::string_view body) {
  return Sprintf("Content-Length: %d\r\n\r\n", {body.size()}) + std::string(body);
}

// Input that hands out its chunks in order, at most `maxRead` bytes per read, and runs each
// action when the reader asks for bytes past everything before it (so every message before an
// action has been handled when it runs). Then end of input, or `endError` when set.
class ScriptInput final : public Input {
 public:
  using Step = std::variant<std::string, std::function<void()>>;
  explicit ScriptInput(std::vector<Step> steps, std::size_t maxRead = 1 << 20)
      : steps_(std::move(steps)), maxRead_(maxRead) {}

  std::optional<Error> endError;

  std::expected<std::size_t, Error> Read(char* buf, std::size_t n) override {
    while (i_ < steps_.size()) {
      if (auto* action = std::get_if<std::function<void()>>(&steps_[i_])) {
        ++i_;
        (*action)();
        continue;
      }
      const std::string& chunk = std::get<std::string>(steps_[i_]);
      if (at_ == chunk.size()) {
        ++i_;
        at_ = 0;
        continue;
      }
      const std::size_t take = std::min({n, maxRead_, chunk.size() - at_});
      std::memcpy(buf, chunk.data() + at_, take);
      at_ += take;
      return take;
    }
    if (endError) return std::unexpected(*endError);
    return 0;
  }

 private:
  std::vector<Step> steps_;
  std::size_t maxRead_;
  std::size_t i_ = 0;
  std::size_t at_ = 0;
};

// Input of `prefix`, then `fill` bytes of `byte` made on demand (never held whole), then `suffix`.
class GeneratedInput final : public Input {
 public:
  GeneratedInput(std::string prefix, std::int64_t fill, char byte, std::string suffix)
      : prefix_(std::move(prefix)), fill_(fill), byte_(byte), suffix_(std::move(suffix)) {}

  std::expected<std::size_t, Error> Read(char* buf, std::size_t n) override {
    if (pos_ < prefix_.size()) return copy(buf, n, prefix_, pos_);
    if (filled_ < fill_) {
      const auto take = static_cast<std::size_t>(
          std::min<std::int64_t>(fill_ - filled_, static_cast<std::int64_t>(n)));
      std::memset(buf, byte_, take);
      filled_ += static_cast<std::int64_t>(take);
      return take;
    }
    return copy(buf, n, suffix_, suffixPos_);
  }

 private:
  static std::size_t copy(char* buf, std::size_t n, const std::string& s, std::size_t& pos) {
    const std::size_t take = std::min(n, s.size() - pos);
    std::memcpy(buf, s.data() + pos, take);
    pos += take;
    return take;
  }
  std::string prefix_;
  std::int64_t fill_;
  char byte_;
  std::string suffix_;
  std::size_t pos_ = 0;
  std::int64_t filled_ = 0;
  std::size_t suffixPos_ = 0;
};

// Output into a string; safe to write from several threads (the server's lock already
// serialises frames).
class StringOutput final : public Output {
 public:
  std::optional<Error> fail;  // every write fails with it when set

  std::expected<void, Error> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (fail) return std::unexpected(*fail);
    text_.append(bytes);
    return {};
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Splits framed output into its bodies; a malformed frame ends the list with "<bad frame>".
inline std::vector<std::string> Bodies(std::string_view out) {
  std::vector<std::string> bodies;
  while (!out.empty()) {
    constexpr std::string_view kHead = "Content-Length: ";
    const std::size_t end = out.find("\r\n\r\n");
    if (!out.starts_with(kHead) || end == std::string_view::npos) {
      bodies.push_back("<bad frame>");
      break;
    }
    const std::size_t n = std::stoul(std::string(out.substr(kHead.size(), end - kHead.size())));
    if (out.size() < end + 4 + n) {
      bodies.push_back("<bad frame>");
      break;
    }
    bodies.emplace_back(out.substr(end + 4, n));
    out.remove_prefix(end + 4 + n);
  }
  return bodies;
}

// Messages of a scripted editor session, framed. Texts need only quotes, backslashes and newlines
// escaped in the tests.
inline std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

inline std::string Request(int id, std::string_view method, const std::string& params) {
  return Frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
               std::string(method) + R"(","params":)" + params + "}");
}

inline std::string DidOpen(const std::string& uri, std::string_view text) {
  return Frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" +
      uri + R"(","languageId":"osk","version":1,"text":)" + JsonString(text) + "}}}");
}

// The params of a request at a position; `more` adds members after the position.
inline std::string At(const std::string& uri, int line, int character, std::string_view more = "") {
  return R"({"textDocument":{"uri":")" + uri + R"("},"position":{"line":)" + std::to_string(line) +
         R"(,"character":)" + std::to_string(character) + "}" + std::string(more) + "}";
}

// The replies in framed output by request id, in the server's own text.
inline std::map<int, std::string> RepliesByID(std::string_view out) {
  std::map<int, std::string> byID;
  for (const std::string& b : Bodies(out)) {
    if (b.starts_with(R"({"id":)")) byID[std::stoi(b.substr(6))] = b;
  }
  return byID;
}

}  // namespace osk::lsp::testing
