// Feeds arbitrary bytes to the protocol loop as its standard input, read in small pieces of
// varying size. The loop must neither crash nor hang, and what it writes must be whole frames,
// each a JSON object of JSON-RPC 2.0. The analyzer answers with fixed records (so every writer
// runs) and analyses nothing; edits are analysed at once (no timer thread).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lsp/jsonrpc.h"
#include "lsp/server.h"

namespace {

using namespace osk::lsp;
namespace lsp = osk::lsp;

// Aborting makes the fuzzer keep the input as a finding; unlike assert, this also holds in a build
// with NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// Serves the fuzz data as a stream. The view does not own its bytes, so they must outlive the
// object; each read drops what it delivered from the front of data_.
class BytesInput final : public Input {
 public:
  explicit BytesInput(std::string_view data) : data_(data) {}
  std::expected<std::size_t, osk::Error> Read(char* buf, std::size_t n) override {
    // Piece sizes from the data itself, so splits land everywhere.
    const std::size_t piece = 1 + (data_.empty() ? 0 : static_cast<unsigned char>(data_[0]) % 64);
    // The next unread byte sets the piece size and is itself delivered: 'A' is 65, 65 % 64 + 1 =
    // 2, so this read hands over two bytes if n and the remaining data allow it. A piece is at
    // least 1, so for n above 0 a result of 0 means that the data is used up.
    const std::size_t take = std::min({n, piece, data_.size()});
    std::memcpy(buf, data_.data(), take);
    data_.remove_prefix(take);
    return take;
  }

 private:
  std::string_view data_;
};

// Joins the writes into one string, so checkOutput does not depend on how frames were split over
// Write calls. No write error is simulated.
class CollectOutput final : public Output {
 public:
  std::string text;
  std::expected<void, osk::Error> Write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
};

const Range kRange{{1, 2}, {3, 4}};

// Builds its answers from constants and from its own arguments (uri, ranges, names, document
// text), so that strings of arbitrary content reach the JSON writers. The methods keep no state
// but the status sink.
class CannedAnalyzer final : public Analyzer {
 public:
  std::optional<std::vector<CodeAction>> CodeActions(const std::string& uri, const Docs&,
                                                     const Range& r,
                                                     const std::vector<Diagnostic>& d) override {
    return std::vector<CodeAction>{{"fix " + uri, "quickfix", d,
                                    WorkspaceEdit{{{uri, {TextEdit{r, "x"}}}}},
                                    Command{"t", "c", {uri, r.Start}}}};
  }
  std::optional<CompletionList> Completion(const std::string& uri, const Docs&, std::int64_t,
                                           std::int64_t) override {
    return CompletionList{false,
                          {{uri, 3, "d", "i", 2, "s", "f", CompletionCommand{"a", "b"}, "x"}}};
  }
  std::optional<Location> Definition(const std::string& uri, const Docs&, std::int64_t,
                                     std::int64_t) override {
    return Location{uri, kRange};
  }
  std::vector<PublishDiagnosticsParams> Diagnostics(const std::string& uri,
                                                    const Docs& docs) override {
    std::vector<PublishDiagnosticsParams> out;
    for (const auto& [u, text] : docs) {
      // One entry per document in docs, carrying the first 16 bytes of its text. The cut counts
      // bytes, so it can split a multi-byte UTF-8 character; the JSON parser in checkOutput
      // rejects ill-formed UTF-8, so the writer has to cope with such a piece.
      out.push_back({u, {{kRange, 1, "c", "osk", text.substr(0, 16), {{{uri, kRange}, "n"}}}}});
    }
    return out;
  }
  // The type needs its lsp:: prefix because inside the class the method of the same name hides it;
  // Hover, SemanticTokens and SignatureHelp do the same.
  std::optional<std::vector<lsp::DocumentHighlight>> DocumentHighlight(const std::string&,
                                                                       const Docs&, std::int64_t,
                                                                       std::int64_t) override {
    return std::vector<lsp::DocumentHighlight>{{kRange, 2}};
  }
  std::optional<std::vector<DocumentSymbol>> DocumentSymbols(const std::string& uri,
                                                             const Docs&) override {
    return std::vector<DocumentSymbol>{{uri, "", 12, kRange, kRange}};
  }
  std::optional<std::vector<FoldingRange>> Folding(const std::string&, const Docs&) override {
    return std::nullopt;
  }
  std::optional<lsp::Hover> Hover(const std::string& uri, const Docs&, std::int64_t line,
                                  std::int64_t) override {
    if (line % 2 == 0) return std::nullopt;
    return lsp::Hover{{"markdown", uri}, kRange};
  }
  std::optional<std::vector<InlayHint>> InlayHints(const std::string& uri, const Docs&,
                                                   const Range& r) override {
    return std::vector<InlayHint>{{r.End, uri, 1, true, false}};
  }
  std::optional<Range> PrepareRename(const std::string&, const Docs&, std::int64_t,
                                     std::int64_t) override {
    return kRange;
  }
  std::optional<std::vector<Location>> References(const std::string& uri, const Docs&, std::int64_t,
                                                  std::int64_t, bool) override {
    return std::vector<Location>{{uri, kRange}};
  }
  std::optional<WorkspaceEdit> Rename(const std::string& uri, const Docs&, std::int64_t,
                                      std::int64_t, const std::string& name) override {
    if (name.empty()) throw std::runtime_error("no name");  // a failing request answers null
    return WorkspaceEdit{{{uri, {TextEdit{kRange, name}}}}};
  }
  std::optional<lsp::SemanticTokens> SemanticTokens(const std::string&, const Docs&) override {
    // Five numbers make one token in the protocol's relative encoding, so the list's length must
    // stay a multiple of five.
    return lsp::SemanticTokens{{0, 1, 2, 3, 0}};
  }
  void SetStatusSink(StatusSink sink) override { sink_ = std::move(sink); }
  void SetWorkspaceRoot(const std::string&) override {
    // The sink is called synchronously, before this method returns. A status is sent only if
    // SetStatusSink came earlier.
    if (sink_) sink_(StatusParams{1, {{"a.osk", "solving", 1, 0}}});
  }
  std::optional<lsp::SignatureHelp> SignatureHelp(const std::string& uri, const Docs&, std::int64_t,
                                                  std::int64_t) override {
    return lsp::SignatureHelp{{{uri, {{"x"}}, "doc"}}, 0, 0};
  }
  std::optional<std::vector<SymbolInformation>> WorkspaceSymbols(const std::string& q) override {
    // The empty query yields no result and any other yields one symbol named after it, which
    // covers both shapes of answer.
    if (q.empty()) return std::nullopt;
    return std::vector<SymbolInformation>{{q, 12, {"file:///a", kRange}}};
  }

 private:
  StatusSink sink_;
};

// Every frame whole, every body a JSON-RPC 2.0 object.
void checkOutput(std::string_view out) {
  while (!out.empty()) {
    constexpr std::string_view kHead = "Content-Length: ";
    check(out.starts_with(kHead));
    const std::size_t end = out.find("\r\n\r\n");
    check(end != std::string_view::npos);
    const std::string digits(out.substr(kHead.size(), end - kHead.size()));
    const std::size_t n = std::strtoull(digits.c_str(), nullptr, 10);
    // For a 17-byte body the header is "Content-Length: 17": end is 18, the body starts at 18 + 4
    // = 22 and the frame takes 39 bytes. Fewer bytes than that mean a truncated frame.
    check(out.size() >= end + 4 + n);
    const auto body = nlohmann::json::parse(out.substr(end + 4, n), nullptr, false);
    // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
    // object and so fails here. The object test must come first, as value() throws on other types.
    check(body.is_object() && body.value("jsonrpc", "") == "2.0");
    out.remove_prefix(end + 4 + n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesInput in(std::string_view(reinterpret_cast<const char*>(data), size));
  CollectOutput out;
  CannedAnalyzer analyzer;
  Options opts;
  // Options holds a plain pointer, so the analyzer has to live until Serve returns. All of these
  // objects are new for each input, so no state passes from one run to the next.
  opts.Analyzer = &analyzer;
  opts.DebounceMs = 0;
  opts.Log = [](std::string_view line) {
    check(line.starts_with("lsp: ") && line.ends_with('\n'));
  };
  Serve(in, out, opts);
  // Checked only after Serve has returned, so a last frame left incomplete counts as a failure
  // too.
  checkOutput(out.text);
  return 0;
}
