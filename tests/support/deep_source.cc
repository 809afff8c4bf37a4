/*
 * Finds how large a generated source can grow before the parser reports a diagnostic.
 */
#include "support/deep_source.h"

#include "parser/parser.h"

namespace osk::testsupport {

bool ParsesClean(const std::string& src) { return parser::Parse(src).Diagnostics.empty(); }

int LargestClean(const std::function<std::string(int)>& source) {
  // Once doubling stops, lo parses and hi does not: limit 5 tries 1, 2, 4, 8, then 6, 5.
  int lo = 0, hi = 1;
  while (ParsesClean(source(hi))) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (ParsesClean(source(mid)) ? lo : hi) = mid;
  }
  return lo;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace osk::testsupport
