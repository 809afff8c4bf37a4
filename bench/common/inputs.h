#pragma once
// The inputs of the front-end benchmarks: about 1 MB each of ordinary generated source and of
// the two token-dense forms, made once per process.
#include <string>
#include <string_view>

namespace osk::bench {

struct Input {
  std::string_view Name;  // "ordinary", "dense_parens", "dense_operators"
  const std::string& Text;
};

inline constexpr int kNumInputs = 3;
// Input i, 0 <= i < kNumInputs.
Input GetInput(int i);

}  // namespace osk::bench
