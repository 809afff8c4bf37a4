// The session on a workspace of 10,000 generated lines in 10 files on disk: the cost of a request
// whose program is already up to date (the workspace walked and read again, its digests, the
// fast path that serves the cached program) and of the first full analysis of the workspace
// (discovery and the compile of every program, as after "initialize").
//
// Each iteration is timed on its own: p50_us and p99_us are the percentiles of those times on the
// clock, the figure to hold against the goal of at most 1 ms at p99 for the up-to-date request;
// cpu_p50_us and cpu_p99_us are the same for the processor time of the process (every thread),
// which a loaded machine (a thread waiting for a core) does not inflate. BM_WorkspaceTree is the
// part of a request that walks and reads the workspace.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/target.h"
#include "lsp/session.h"
#include "lsp/status.h"
#include "lsp/workspace.h"
#include "resolve/program_gen.h"
#include "timing.h"

namespace {

using osk::bench::kPackages;

// The generated program written under a fresh temporary directory, removed at exit.
class DiskWorkspace {
 public:
  DiskWorkspace() {
    char tmpl[] = "/tmp/osk-bench-ws-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    root_ = tmpl;
    const osk::bench::Program prog = osk::bench::GenerateProgram(10000, 1000);
    lines_ = prog.lines;
    files_ = prog.files.size();
    for (const auto& [p, text] : prog.files) {
      const std::filesystem::path full = std::filesystem::path(root_) / p;
      std::filesystem::create_directories(full.parent_path());
      std::ofstream(full) << text;
    }
    mainText_ = prog.files.at("main.osk");
  }
  ~DiskWorkspace() { std::filesystem::remove_all(root_); }
  const std::string& Root() const { return root_; }
  std::string MainURI() const { return "file://" + root_ + "/main.osk"; }
  const std::string& MainText() const { return mainText_; }
  std::size_t Lines() const { return lines_; }
  std::size_t Files() const { return files_; }

 private:
  std::string root_;
  std::string mainText_;
  std::size_t lines_ = 0;
  std::size_t files_ = 0;
};

const DiskWorkspace& workspace() {
  static const DiskWorkspace ws;
  return ws;
}

void report(benchmark::State& state, std::vector<double>& us, std::vector<double>& cpu) {
  osk::bench::ReportLatency(state, us, &cpu);
  state.counters["lines"] = static_cast<double>(workspace().Lines());
  state.counters["files"] = static_cast<double>(workspace().Files());
}

void BM_UpToDateRequest(benchmark::State& state) {
  const DiskWorkspace& ws = workspace();
  auto session = osk::bench::NewSession();
  session->SetWorkspaceRoot(ws.Root());
  const osk::lsp::Docs docs = {{ws.MainURI(), ws.MainText()}};
  session->Diagnostics(ws.MainURI(), docs);
  if (session->Get(ws.MainURI(), docs).C == nullptr) {
    state.SkipWithError("the program did not compile");
    return;
  }
  std::vector<double> us, cpu;
  for (auto _ : state) {
    const double cpu0 = osk::bench::CpuUs();
    const auto start = std::chrono::steady_clock::now();
    auto served = session->Get(ws.MainURI(), docs);
    benchmark::DoNotOptimize(served.C.get());
    served.Lock.unlock();
    us.push_back(osk::bench::UsSince(start));
    cpu.push_back(osk::bench::CpuUs() - cpu0);
  }
  report(state, us, cpu);
}
BENCHMARK(BM_UpToDateRequest)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_WorkspaceTree(benchmark::State& state) {
  const DiskWorkspace& ws = workspace();
  const osk::lsp::Docs docs = {{ws.MainURI(), ws.MainText()}};
  std::vector<double> us, cpu;
  for (auto _ : state) {
    const double cpu0 = osk::bench::CpuUs();
    const auto start = std::chrono::steady_clock::now();
    auto tree = osk::lsp::BuildFS(ws.Root(), docs, kPackages, ws.MainURI());
    benchmark::DoNotOptimize(tree.FS.get());
    us.push_back(osk::bench::UsSince(start));
    cpu.push_back(osk::bench::CpuUs() - cpu0);
  }
  report(state, us, cpu);
}
BENCHMARK(BM_WorkspaceTree)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_FirstAnalysis(benchmark::State& state) {
  const DiskWorkspace& ws = workspace();
  std::vector<double> us, cpu;
  for (auto _ : state) {
    auto session = osk::bench::NewSession();
    const double cpu0 = osk::bench::CpuUs();
    const auto start = std::chrono::steady_clock::now();
    session->SetWorkspaceRoot(ws.Root());
    auto lists = session->Diagnostics("", {});
    us.push_back(osk::bench::UsSince(start));
    cpu.push_back(osk::bench::CpuUs() - cpu0);
    state.PauseTiming();
    benchmark::DoNotOptimize(lists.data());
    session.reset();
    state.ResumeTiming();
  }
  report(state, us, cpu);
}
BENCHMARK(BM_FirstAnalysis)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
