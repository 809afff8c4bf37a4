// Completion and hover on a generated program of 10,000 lines, every file an open document (no
// workspace root), as an editor asks them once the program is analysed: completion right after a
// member dot and at the start of a statement, and hover over names. Each request goes through the
// session (the served program looked up, then the feature); the "feature" variants time the
// feature alone on the analysed program. The cursor cycles through the places of its kind in the
// last module: with "lines_per_file" 1000 the program has 10 modules of 1,000 lines, with 10000
// one module of 10,000 lines (the trees completion searches are then ten times larger).
//
// Each iteration is timed on its own: p50_us and p99_us are the percentiles of those wall-clock
// times, to hold against the goals of at most 10 ms at p99 for completion and 3 ms at p99 for
// hover; cpu_p50_us and cpu_p99_us are the same for the processor time of the process, which a
// loaded machine's scheduling does not inflate.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/target.h"
#include "lsp/completion.h"
#include "lsp/hover.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "lsp/status.h"
#include "resolve/program_gen.h"
#include "timing.h"
#include "token/token.h"

namespace {

struct Workspace {
  osk::lsp::Docs docs;
  std::string docURI;  // the module the cursor is in
  std::size_t lines = 0;
  // Cursor places in the entry file, as protocol positions.
  std::vector<osk::lsp::Position> afterDot, statementStart, names;
};

Workspace makeWorkspace(std::size_t linesPerFile) {
  Workspace w;
  const osk::bench::Program prog = osk::bench::GenerateProgram(10000, linesPerFile);
  w.lines = prog.lines;
  for (const auto& [p, text] : prog.files) w.docs["file:///ws/" + p] = text;
  w.docURI = "file:///ws/m" + std::to_string(prog.files.size() - 2) + ".osk";
  {
    const std::string& text = w.docs.at(w.docURI);
    const osk::token::LineMap lines = osk::token::NewLineMap(text);
    const auto at = [&](std::size_t off) {
      return osk::lsp::LSPPosition(lines, static_cast<std::int64_t>(off));
    };
    for (std::size_t i = text.find("p."); i != std::string::npos; i = text.find("p.", i + 1))
      w.afterDot.push_back(at(i + 2));
    for (std::size_t i = text.find("{\n"); i != std::string::npos; i = text.find("{\n", i + 1)) {
      std::size_t j = i + 2;
      while (j < text.size() && text[j] == ' ') ++j;
      w.statementStart.push_back(at(j));
    }
    for (std::size_t i = text.find("con v"); i != std::string::npos; i = text.find("con v", i + 1))
      w.names.push_back(at(i + 4));
  }
  return w;
}

const Workspace& workspace(std::int64_t linesPerFile) {
  static const Workspace small = makeWorkspace(1000);
  static const Workspace large = makeWorkspace(10000);
  return linesPerFile == 1000 ? small : large;
}

void report(benchmark::State& state, const Workspace& ws, std::vector<double>& us,
            std::vector<double>& cpu, std::size_t places) {
  osk::bench::ReportLatency(state, us, &cpu);
  state.counters["lines"] = static_cast<double>(ws.lines);
  state.counters["places"] = static_cast<double>(places);
}

enum Request { CompleteAfterDot, CompleteAtStatement, HoverName };

const std::vector<osk::lsp::Position>& placesOf(const Workspace& ws, Request r) {
  return r == CompleteAfterDot      ? ws.afterDot
         : r == CompleteAtStatement ? ws.statementStart
                                    : ws.names;
}

// Through the session, as the protocol loop asks.
void BM_CompletionHover(benchmark::State& state) {
  const Workspace& ws = workspace(state.range(1));
  const auto request = static_cast<Request>(state.range(0));
  const auto& places = placesOf(ws, request);
  auto session = osk::bench::NewSession();
  if (places.empty() || session->Get(ws.docURI, ws.docs).C == nullptr) {
    state.SkipWithError("no program or no cursor places");
    return;
  }
  std::vector<double> us, cpu;
  std::size_t i = 0, answered = 0;
  for (auto _ : state) {
    const osk::lsp::Position& p = places[i++ % places.size()];
    const double cpu0 = osk::bench::CpuUs();
    const auto start = std::chrono::steady_clock::now();
    if (request == HoverName) {
      answered += session->Hover(ws.docURI, ws.docs, p.Line, p.Character).has_value();
    } else {
      const auto list = session->Completion(ws.docURI, ws.docs, p.Line, p.Character);
      answered += list.has_value() && !list->Items.empty();
    }
    us.push_back(osk::bench::UsSince(start));
    cpu.push_back(osk::bench::CpuUs() - cpu0);
  }
  report(state, ws, us, cpu, places.size());
  state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(us.size());
}
BENCHMARK(BM_CompletionHover)
    ->ArgNames({"request", "lines_per_file"})
    ->ArgsProduct({{CompleteAfterDot, CompleteAtStatement, HoverName}, {1000, 10000}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);

// The feature alone on the analysed program.
void BM_CompletionHoverFeatureOnly(benchmark::State& state) {
  const Workspace& ws = workspace(state.range(1));
  const auto request = static_cast<Request>(state.range(0));
  const auto& places = placesOf(ws, request);
  auto session = osk::bench::NewSession();
  osk::lsp::Session::Served served = session->Get(ws.docURI, ws.docs);
  if (places.empty() || served.C == nullptr) {
    state.SkipWithError("no program or no cursor places");
    return;
  }
  const osk::lsp::Compiled& c = *served.C;
  std::vector<double> us, cpu;
  std::size_t i = 0;
  for (auto _ : state) {
    const osk::lsp::Position& p = places[i++ % places.size()];
    const double cpu0 = osk::bench::CpuUs();
    const auto start = std::chrono::steady_clock::now();
    if (request == HoverName) {
      benchmark::DoNotOptimize(osk::lsp::HoverAt(c, ws.docURI, ws.docs, p.Line, p.Character));
    } else {
      benchmark::DoNotOptimize(osk::lsp::CompletionAt(c, ws.docURI, ws.docs, p.Line, p.Character));
    }
    us.push_back(osk::bench::UsSince(start));
    cpu.push_back(osk::bench::CpuUs() - cpu0);
  }
  report(state, ws, us, cpu, places.size());
}
BENCHMARK(BM_CompletionHoverFeatureOnly)
    ->ArgNames({"request", "lines_per_file"})
    ->ArgsProduct({{CompleteAfterDot, CompleteAtStatement, HoverName}, {1000, 10000}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);

}  // namespace
