/*
 * Moves framed messages between file descriptors and JSON envelopes. Bytes come from an Input
 * through the window that BufferedReader keeps over its buffer. ReadMessage takes header lines and
 * then the body from that one reader, so bytes buffered past the end of a message serve the next
 * call. DecodeMessage turns a body into an envelope, and WriteMessage frames an outgoing one.
 * Failures come back as values; after one marked Skipped the reader stands at the start of the
 * next message, after the others it need not.
 */
#include "lsp/jsonrpc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/format.h"
#include "base/utf8.h"
#include "lsp/protocol.h"

namespace osk::lsp {

namespace {

class fdInput final : public Input {
 public:
  fdInput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  std::expected<std::size_t, Error> Read(char* buf, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      // A signal that arrives before any byte was read is no failure, so the call is made again.
      if (errno == EINTR) continue;
      return std::unexpected(Errorf("read %s: %s", {name_, std::strerror(errno)}));
    }
  }

 private:
  int fd_;
  std::string name_;
};

class fdOutput final : public Output {
 public:
  fdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  std::expected<void, Error> Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Errorf("write %s: %s", {name_, std::strerror(errno)}));
      }
      // The system may take only part of the bytes; the rest goes out in the next round.
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z fold; other bytes must match exactly, and texts of different length are unequal.
bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A decimal integer with an optional sign.
std::expected<std::int64_t, Error> parseLength(std::string_view raw) {
  std::string_view s = trim(raw);
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Checked before converting, so that a wrong form and a number too large give different errors:
  // "+-5" leaves "-5" after its sign and fails here.
  const bool plain =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  if (!plain) {
    return std::unexpected(
        Errorf("bad Content-Length %q: %w", {raw, Errorf("parsing %q: invalid syntax", {s})}));
  }
  std::int64_t v = 0;
  // from_chars takes a leading '-' but no '+', so a plus is stepped over. s is not empty here,
  // since plain asks for at least one digit.
  const char* first = s.data() + (s.front() == '+' ? 1 : 0);
  const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
  // Only digits remain after the sign, so a failure here means the value does not fit 64 bits, as
  // with 9223372036854775808.
  if (ec != std::errc{} || ptr != s.data() + s.size()) {
    return std::unexpected(
        Errorf("bad Content-Length %q: %w", {raw, Errorf("parsing %q: value out of range", {s})}));
  }
  return v;
}

// The text with every byte that is no valid UTF-8 replaced by U+FFFD, as a JSON text must be
// UTF-8: an edit that carries such a byte is kept rather than refused.
std::string_view validUTF8(std::string_view s, std::string& scratch) {
  // The first pass only looks for a bad byte, so that valid text is returned as it is, without a
  // copy.
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) continue;
    const utf8::Decoded d = utf8::Decode(s, i);
    // A byte of 0x80 or more that decodes with size 1 starts no valid sequence.
    if (d.size == 1) break;
    // The loop adds the last step itself: a three-byte character moves i by 2 here and by 1 there.
    i += d.size - 1;
  }
  if (i == s.size()) return s;
  scratch.assign(s.substr(0, i));
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      scratch.push_back(s[i++]);
      continue;
    }
    const utf8::Decoded d = utf8::Decode(s, i);
    if (d.size == 1) {
      // Each bad byte gets a replacement of its own, which takes three bytes, so the result can be
      // longer than the input.
      utf8::Append(scratch, utf8::kRuneError);
    } else {
      scratch.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  // The result views scratch, which must outlive it and stay unchanged.
  return scratch;
}

}  // namespace

std::unique_ptr<Input> FDInput(int fd, std::string name) {
  return std::make_unique<fdInput>(fd, std::move(name));
}

std::unique_ptr<Output> FDOutput(int fd, std::string name) {
  return std::make_unique<fdOutput>(fd, std::move(name));
}

// At least one byte of buffer: a read into an empty one would give 0 and look like end of input.
BufferedReader::BufferedReader(Input& in, std::size_t size)
    : in_(in), buf_(std::max<std::size_t>(size, 1), '\0') {}

// Overwrites the buffer from its start, so it may be called only when pos_ == end_; otherwise
// unread bytes would be lost.
std::expected<bool, Error> BufferedReader::fill() {
  auto got = in_.Read(buf_.data(), buf_.size());
  if (!got) return std::unexpected(got.error());
  pos_ = 0;
  // Keeps the window inside buf_ even if an Input reports more than it was asked for.
  end_ = std::min(*got, buf_.size());
  return end_ > 0;
}

std::expected<BufferedReader::Line, Error> BufferedReader::ReadLine(std::string& line,
                                                                    std::size_t limit) {
  line.clear();
  bool tooLong = false;
  for (;;) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(ErrEOF);
    }
    const char* start = buf_.data() + pos_;
    const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - start) : end_ - pos_;
    if (!tooLong) {
      // Tested before the append, so line never holds more than limit bytes. Once over, the text
      // is dropped, but the loop still consumes input up to the newline.
      if (line.size() + take > limit) {
        tooLong = true;
        line.clear();
      } else {
        line.append(start, take);
      }
    }
    pos_ += take;
    if (nl != nullptr) {
      ++pos_;
      return tooLong ? Line::TooLong : Line::Ok;
    }
  }
}

std::expected<void, Error> BufferedReader::ReadFull(std::string& out, std::size_t n) {
  out.clear();
  out.reserve(n);
  while (out.size() < n) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(out.empty() ? ErrEOF : ErrUnexpectedEOF);
    }
    const std::size_t take = std::min(n - out.size(), end_ - pos_);
    out.append(buf_.data() + pos_, take);
    pos_ += take;
  }
  return {};
}

// Drops bytes through the same buffer, so memory does not grow with n. Skipping 10000 bytes with
// full reads of 4096 takes 4096, 4096 and 1808; the other 2288 stay for the next message. Zero or
// less reads nothing.
std::expected<void, Error> BufferedReader::Skip(std::int64_t n) {
  std::int64_t done = 0;
  while (done < n) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(done == 0 ? ErrEOF : ErrUnexpectedEOF);
    }
    const auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(n - done, static_cast<std::int64_t>(end_ - pos_)));
    pos_ += take;
    done += static_cast<std::int64_t>(take);
  }
  return {};
}

std::expected<std::string, ReadFailure> ReadMessage(BufferedReader& r) {
  // Stands for "no length seen"; a negative length in the header ends in the same error.
  std::int64_t length = -1;
  // A refusal is held back until the headers end, because the body can be skipped only once its
  // length is known.
  std::optional<Error> refused;
  std::string line;
  for (;;) {
    auto got = r.ReadLine(line, kMaxHeaderLine + 1);  // room for the '\r'
    if (!got) return std::unexpected(ReadFailure{got.error()});
    if (*got == BufferedReader::Line::TooLong) {
      if (!refused) {
        refused =
            Errorf("header line longer than %d bytes", {static_cast<std::int64_t>(kMaxHeaderLine)});
      }
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!equalFold(trim(std::string_view(line).substr(0, colon)), "Content-Length")) continue;
    auto v = parseLength(std::string_view(line).substr(colon + 1));
    if (!v) return std::unexpected(ReadFailure{v.error()});
    // When the header is repeated, the last value counts.
    length = *v;
  }
  if (length < 0) return std::unexpected(ReadFailure{Error("message without Content-Length")});
  if (!refused && length > kMaxBodyBytes) {
    refused =
        Errorf("message of %d bytes is larger than the limit of %d bytes", {length, kMaxBodyBytes});
  }
  if (refused) {
    // The refusal is reported as skipped only after the whole body is gone; if skipping fails,
    // that error is returned instead.
    if (auto s = r.Skip(length); !s) return std::unexpected(ReadFailure{s.error()});
    return std::unexpected(ReadFailure{*refused, true});
  }
  std::string body;
  if (auto s = r.ReadFull(body, static_cast<std::size_t>(length)); !s) {
    return std::unexpected(ReadFailure{s.error()});
  }
  return body;
}

std::expected<void, Error> WriteMessage(Output& w, std::string_view body) {
  // N counts the bytes of the body, not its characters.
  const std::string header = Sprintf("Content-Length: %d\r\n\r\n", {body.size()});
  if (auto r = w.Write(header); !r) return r;
  return w.Write(body);
}

std::expected<RPCMessage, Error> DecodeMessage(std::string_view body) {
  std::string scratch;
  nlohmann::json v;
  try {
    v = nlohmann::json::parse(
        validUTF8(body, scratch), [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // Runs during parsing, so nesting that is too deep stops the parser early. The exception
          // is caught below with the parser's own.
          if (depth > kMaxJSONDepth) {
            throw std::length_error(Sprintf("nesting deeper than %d", {kMaxJSONDepth}));
          }
          return true;
        });
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
  if (!v.is_object()) {
    return std::unexpected(Errorf("cannot decode %s into a message", {v.type_name()}));
  }
  RPCMessage m;
  for (const auto& [name, out] :
       {std::pair<const char*, std::string*>{"jsonrpc", &m.JSONRPC}, {"method", &m.Method}}) {
    const nlohmann::json* member = Member(v, name);
    // A null counts as absent here and leaves the field empty.
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) {
      return std::unexpected(
          Errorf("cannot decode %s into the string member %q", {member->type_name(), name}));
    }
    *out = member->get<std::string>();
  }
  if (const nlohmann::json* id = Member(v, "id")) m.ID = *id;
  if (const nlohmann::json* params = Member(v, "params")) m.Params = *params;
  return m;
}

}  // namespace osk::lsp
