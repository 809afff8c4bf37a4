#pragma once
// The first run of a piece of work in a process: no pool, cache or heap of an earlier run helps
// it. Each run happens in a child forked when the program starts, before any benchmark has run.
#include <functional>

namespace osk::bench {

struct FirstRun {
  double Seconds = 0;    // wall time of the work
  double PeakBytes = 0;  // peak heap bytes held during the work beyond those held before it
  double Value = 0;      // what the work returned
  bool Ok = false;       // false when the child failed
};

// Runs `work` in a child process and returns its figures. Call before the benchmarks run.
FirstRun RunInFreshChild(const std::function<double()>& work);

}  // namespace osk::bench
