// Code actions on the session over the generated program of 10,000 lines in 10 files, every file
// an open document (no root). The last module gets one more function that calls make0, which
// the first module exports and this one does not import: the range over that call has an
// undefined name, so the reply holds its import, the replacements by similar visible names and
// the refactorings that apply. The program is analysed before the timing starts; each request
// finds it up to date and pays its own work on top of the session's fast path.
//
// Each request is timed on its own: p50_us and p99_us are the figures to hold against the goal
// (at most 10 ms at p99). "statements" asks at the start of every statement of that module, as
// an editor asks when the cursor moves, most of them without a diagnostic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/target.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "lsp/status.h"
#include "resolve/program_gen.h"
#include "timing.h"
#include "token/token.h"

namespace {

constexpr std::string_view kUndefined = "make0";

struct Workspace {
  osk::lsp::Docs docs;
  std::string uri;  // the module with the undefined name
  osk::lsp::Range undefined;
  std::vector<osk::lsp::Range> statements;  // empty ranges at statement starts
  std::size_t lines = 0;

  Workspace() {
    const osk::bench::Program prog = osk::bench::GenerateProgram(10000, 1000);
    lines = prog.lines;
    for (const auto& [path, text] : prog.files) docs["file:///bench/" + path] = text;
    uri = "file:///bench/m" + std::to_string(prog.files.size() - 2) + ".osk";
    std::string& text = docs.at(uri);
    text += "fn benchUndefined(a: i32) i32 {\n    con p = " + std::string(kUndefined) +
            "(a, a)\n    return p.x + a\n}\n";
    const osk::token::LineMap map = osk::token::NewLineMap(text);
    const auto at = [&](std::size_t off) {
      return osk::lsp::LSPPosition(map, static_cast<std::int64_t>(off));
    };
    const std::size_t call = text.rfind(std::string(kUndefined) + "(a, a)");
    undefined = {at(call), at(call + kUndefined.size())};
    for (std::size_t i = text.find("{\n"); i != std::string::npos; i = text.find("{\n", i + 1)) {
      std::size_t j = i + 2;
      while (j < text.size() && text[j] == ' ') ++j;
      statements.push_back({at(j), at(j)});
    }
  }
};

const Workspace& workspace() {
  static const Workspace ws;
  return ws;
}

osk::lsp::Session& session() {
  static const std::unique_ptr<osk::lsp::Session> s = [] {
    auto made = osk::bench::NewSession();
    made->Diagnostics("", workspace().docs);
    return made;
  }();
  return *s;
}

void timed(benchmark::State& state, const std::vector<osk::lsp::Range>& ranges) {
  const Workspace& ws = workspace();
  osk::lsp::Session& s = session();
  std::vector<double> us;
  std::size_t actions = 0, i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto got = s.CodeActions(ws.uri, ws.docs, ranges[i++ % ranges.size()], {});
    us.push_back(osk::bench::UsSince(start));
    if (got) actions += got->size();
  }
  osk::bench::ReportLatency(state, us);
  state.counters["actions"] = static_cast<double>(actions) / static_cast<double>(us.size());
  state.counters["lines"] = static_cast<double>(workspace().lines);
}

void BM_CodeActionUndefinedName(benchmark::State& state) {
  const Workspace& ws = workspace();
  const auto first = session().CodeActions(ws.uri, ws.docs, ws.undefined, {});
  const bool imports = first && std::any_of(first->begin(), first->end(), [](const auto& a) {
                         return a.Title.starts_with("import { make0 }");
                       });
  if (!imports) {
    state.SkipWithError("no import action for the undefined name");
    return;
  }
  timed(state, {ws.undefined});
}
BENCHMARK(BM_CodeActionUndefinedName)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_CodeActionStatements(benchmark::State& state) { timed(state, workspace().statements); }
BENCHMARK(BM_CodeActionStatements)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
