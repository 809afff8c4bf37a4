/*
 * Builds the benchmarks' sessions, reads wall and process clocks in microseconds, and reduces the
 * collected samples to latency counters.
 */
#include "timing.h"

#include <time.h>

#include <algorithm>

#include "driver/target.h"
#include "lsp/status.h"

namespace osk::bench {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

std::unique_ptr<lsp::Session> NewSession() {
  return std::make_unique<lsp::Session>(
      lsp::CompileEnv{driver::Target{"wasm", "wasm32"}, kPackages, {}, {}},
      std::make_unique<lsp::StatusTracker>());
}

double UsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

double CpuUs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// v must not be empty. The index is q times the size, cut to a whole number and held to the last
// element: 200 samples at 0.99 give index 198, and q = 1 gives 199.
double Percentile(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void ReportLatency(benchmark::State& state, std::vector<double>& us, std::vector<double>* cpu) {
  state.counters["p50_us"] = Percentile(us, 0.50);
  state.counters["p99_us"] = Percentile(us, 0.99);
  // Percentile has just sorted us, so its last element is the largest.
  state.counters["max_us"] = us.back();
  if (cpu == nullptr) return;
  state.counters["cpu_p50_us"] = Percentile(*cpu, 0.50);
  state.counters["cpu_p99_us"] = Percentile(*cpu, 0.99);
}

}  // namespace osk::bench
