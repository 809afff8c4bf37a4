#pragma once
// Sources at the parser's limits, for the tests that run deep and long programs through a
// pass: the largest size the parser still accepts, found by search.
#include <functional>
#include <string>
#include <string_view>

namespace osk::testsupport {

// Whether the text parses without a diagnostic.
bool ParsesClean(const std::string& src);
// The largest n for which source(n) parses without a diagnostic (source(0) must).
int LargestClean(const std::function<std::string(int)>& source);
// s repeated n times.
std::string Repeat(std::string_view s, int n);

}  // namespace osk::testsupport
