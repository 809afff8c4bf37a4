#pragma once
// JSON-RPC framing on byte streams: one message is a header block ("Content-Length: N", other
// headers ignored, an empty line) and a body of exactly N bytes. Reading never allocates more
// than the limits below for input it refuses: an oversized message is skipped whole so that the
// stream stays in step. Also the decoding of a message envelope. Single-threaded: the caller
// serialises the reads of one reader and the writes of one writer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace osk::lsp {

// End of input before the first byte of a message or of its body.
inline const Error ErrEOF{"EOF"};
// End of input inside a body.
inline const Error ErrUnexpectedEOF{"unexpected EOF"};

// A body longer than this is refused: larger than any source file the server reads
// (kMaxFileSize) with room for the JSON around it, and never allocated.
inline constexpr std::int64_t kMaxBodyBytes = std::int64_t{64} << 20;
// A header line longer than this is refused; real headers are a few dozen bytes.
inline constexpr std::size_t kMaxHeaderLine = 8 << 10;
// The buffer of the reader over standard input.
inline constexpr std::size_t kReadBuffer = 4096;
// JSON nested deeper than this is refused as bad JSON: no message of the protocol comes close,
// and the writer recurses on what it echoes.
inline constexpr int kMaxJSONDepth = 256;

// A source of bytes. Read gives the number of bytes read, 0 at end of input.
class Input {
 public:
  virtual ~Input() = default;
  virtual std::expected<std::size_t, Error> Read(char* buf, std::size_t n) = 0;
};

// A sink of bytes; Write writes all of them or fails.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::expected<void, Error> Write(std::string_view bytes) = 0;
};

// A file descriptor (not owned); `name` goes into error texts ("write stdout: ...").
std::unique_ptr<Input> FDInput(int fd, std::string name);
std::unique_ptr<Output> FDOutput(int fd, std::string name);

class BufferedReader {
 public:
  explicit BufferedReader(Input& in, std::size_t size = kReadBuffer);

  enum class Line { Ok, TooLong };
  // Reads through the next '\n' into `line` (without it). A line longer than `limit` is read to
  // its end without being kept and gives TooLong. End of input before the '\n' gives ErrEOF and
  // drops the partial line.
  std::expected<Line, Error> ReadLine(std::string& line, std::size_t limit);
  // Reads exactly n bytes into out: ErrEOF when none came, ErrUnexpectedEOF when some did.
  std::expected<void, Error> ReadFull(std::string& out, std::size_t n);
  // Reads and drops exactly n bytes, with the errors of ReadFull.
  std::expected<void, Error> Skip(std::int64_t n);

 private:
  std::expected<bool, Error> fill();  // false at end of input

  Input& in_;
  std::string buf_;
  std::size_t pos_ = 0;  // next unread byte of buf_
  std::size_t end_ = 0;  // bytes of buf_ that hold input
};

struct ReadFailure {
  Error Err;
  // The message was refused and skipped whole; the next one can be read.
  bool Skipped = false;
};

// Reads one framed message and gives its body.
std::expected<std::string, ReadFailure> ReadMessage(BufferedReader& r);

// Writes "Content-Length: N\r\n\r\n" and the body as two writes; gives the first error.
std::expected<void, Error> WriteMessage(Output& w, std::string_view body);

// One decoded message. The id is kept as parsed and written back as the same JSON value.
struct RPCMessage {
  std::string JSONRPC;               // read, never examined
  std::optional<nlohmann::json> ID;  // nullopt when absent; a null id is an id
  std::string Method;
  std::optional<nlohmann::json> Params;  // nullopt when absent
};

// Parses a body into an envelope. Fails with the reason when the body is no JSON, nests deeper
// than kMaxJSONDepth, is no object, or "jsonrpc" or "method" holds something other than a string
// (or null). Member names match without regard to ASCII case.
std::expected<RPCMessage, Error> DecodeMessage(std::string_view body);

}  // namespace osk::lsp
