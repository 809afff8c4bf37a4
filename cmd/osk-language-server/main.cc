// The language server's executable: reads the command line, resolves the analysis target, and
// serves the Language Server Protocol on standard input and output until input ends or "exit".
#include <unistd.h>

#include <csignal>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/heap.h"
#include "driver/target.h"
#include "lsp/flags.h"
#include "lsp/jsonrpc.h"
#include "lsp/server.h"
#include "lsp/session.h"

namespace {

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(2, text.data(), text.size());
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace osk;
  // A closed output must come back as a write error ("lsp: write: ..."), not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  KeepFreedHeap();

  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto flags = lsp::ParseServerFlags(args);
  if (!flags) {
    writeStderr(flags.error().Text);
    return flags.error().Status;
  }
  auto target = driver::ResolveTarget(flags->Target);
  if (!target) {
    writeStderr(Sprintf("osk-language-server: %v\n", {target.error()}));
    return 2;
  }

  auto analyzer = lsp::NewAnalyzer(flags->Packages, *target);
  auto in = lsp::FDInput(0, "stdin");
  auto out = lsp::FDOutput(1, "stdout");
  lsp::Options opts;
  opts.Analyzer = analyzer.get();
  opts.DebounceMs = lsp::kDebounceMs;
  lsp::Serve(*in, *out, opts);
  return 0;
}
