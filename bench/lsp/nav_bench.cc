// Navigation requests on the session, in process, over a generated program of 10,000 lines in 10
// files, every file open as a document (no root: nothing is read from disk): go to definition,
// references, document symbols and semantic tokens. The program is analysed before the timing
// starts, so each request finds it up to date and pays its own lookups on top of the session's
// fast path. Each request is timed on its own: p50_us and p99_us are the figures to hold against
// the goals (definition at most 3 ms at p99; references and semantic tokens at most 10 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/target.h"
#include "lsp/session.h"
#include "lsp/status.h"
#include "resolve/program_gen.h"
#include "timing.h"
#include "token/token.h"

namespace {

// A name's place in one document.
struct Spot {
  std::string uri;
  std::int64_t line = 0;
  std::int64_t character = 0;
};

struct Workspace {
  osk::lsp::Docs docs;
  std::vector<std::string> uris;  // in path order
  std::vector<Spot> names;        // a sample of the names of every file, in text order
  std::size_t lines = 0;

  Workspace() {
    const osk::bench::Program prog = osk::bench::GenerateProgram(10000, 1000);
    lines = prog.lines;
    for (const auto& [path, text] : prog.files) {
      const std::string uri = "file:///bench/" + path;
      docs[uri] = text;
      uris.push_back(uri);
      sampleNames(uri, text);
    }
  }

 private:
  // Every 7th identifier that is no keyword (the text is ASCII: characters are bytes).
  void sampleNames(const std::string& uri, const std::string& text) {
    std::int64_t line = 0, col = 0, seen = 0;
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (c == '\n') {
        ++line;
        col = 0;
        ++i;
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t j = i;
        while (j < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
          ++j;
        const std::string_view word(text.data() + i, j - i);
        if (osk::token::KeywordOrIdent(word) == osk::token::Kind::Ident && seen++ % 7 == 0) {
          names.push_back({uri, line, col + static_cast<std::int64_t>(word.size() / 2)});
        }
        col += static_cast<std::int64_t>(j - i);
        i = j;
        continue;
      }
      ++col;
      ++i;
    }
  }
};

const Workspace& workspace() {
  static const Workspace ws;
  return ws;
}

// One session for every benchmark, with the program analysed.
osk::lsp::Session& session() {
  static const std::unique_ptr<osk::lsp::Session> s = [] {
    auto made = osk::bench::NewSession();
    made->Diagnostics("", workspace().docs);
    return made;
  }();
  return *s;
}

// Times `ask` once per iteration over the spots (or documents) in turn; `ask` says whether the
// request was answered.
template <class Ask>
void timed(benchmark::State& state, std::size_t count, Ask ask) {
  osk::lsp::Session& s = session();
  std::vector<double> us;
  std::size_t answered = 0, i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (ask(s, i++ % count)) ++answered;
    us.push_back(osk::bench::UsSince(start));
  }
  osk::bench::ReportLatency(state, us);
  state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(us.size());
  state.counters["lines"] = static_cast<double>(workspace().lines);
}

// What every request below pays before its own work: the session finds the program up to date.
void BM_ServeUpToDate(benchmark::State& state) {
  const Workspace& ws = workspace();
  timed(state, ws.uris.size(), [&](osk::lsp::Session& s, std::size_t i) {
    return s.Get(ws.uris[i], ws.docs).C != nullptr;
  });
}
BENCHMARK(BM_ServeUpToDate)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_Definition(benchmark::State& state) {
  const Workspace& ws = workspace();
  timed(state, ws.names.size(), [&](osk::lsp::Session& s, std::size_t i) {
    const Spot& at = ws.names[i];
    return s.Definition(at.uri, ws.docs, at.line, at.character).has_value();
  });
}
BENCHMARK(BM_Definition)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_References(benchmark::State& state) {
  const Workspace& ws = workspace();
  timed(state, ws.names.size(), [&](osk::lsp::Session& s, std::size_t i) {
    const Spot& at = ws.names[i];
    return s.References(at.uri, ws.docs, at.line, at.character, true).has_value();
  });
}
BENCHMARK(BM_References)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_DocumentSymbols(benchmark::State& state) {
  const Workspace& ws = workspace();
  timed(state, ws.uris.size(), [&](osk::lsp::Session& s, std::size_t i) {
    return s.DocumentSymbols(ws.uris[i], ws.docs).has_value();
  });
}
BENCHMARK(BM_DocumentSymbols)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_SemanticTokens(benchmark::State& state) {
  const Workspace& ws = workspace();
  timed(state, ws.uris.size(), [&](osk::lsp::Session& s, std::size_t i) {
    const auto toks = s.SemanticTokens(ws.uris[i], ws.docs);
    return toks.has_value() && !toks->Data.empty();
  });
}
BENCHMARK(BM_SemanticTokens)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
