#pragma once
// What the server's benchmarks share: a session over the shipped packages, the clocks they time a
// request with, and the percentiles they report.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lsp/session.h"

namespace osk::bench {

extern const std::string kPackages;

// A session for the wasm target with its own status tracker, nothing analysed yet.
std::unique_ptr<lsp::Session> NewSession();

double UsSince(std::chrono::steady_clock::time_point start);
// Processor time of the process (every thread), in microseconds.
double CpuUs();
// The value at quantile q of v, which it sorts.
double Percentile(std::vector<double>& v, double q);

// p50_us, p99_us and max_us of the wall-clock times us; with cpu, cpu_p50_us and cpu_p99_us too.
void ReportLatency(benchmark::State& state, std::vector<double>& us,
                   std::vector<double>* cpu = nullptr);

}  // namespace osk::bench
