#pragma once
// A generator of realistic Osk source text for the front-end benchmarks.
#include <cstddef>
#include <cstdint>
#include <string>

namespace osk::bench {

// Deterministic (same seed, same text) Osk source of whole top-level declarations, at least
// `bytes` long: imports, structs, enums, error sets, functions and methods with if/for/switch,
// calls, string, char and template literals, line, block and doc comments.
std::string GenerateOskSource(std::size_t bytes, std::uint64_t seed = 1);

// Token-dense source, about one token per byte: functions whose bodies are assignments of
// single-letter operands, written without spaces.
enum class Dense {
  Parens,     // operands wrapped in deep parentheses: `v=((((a))))+(((b)))`
  Operators,  // long operator chains: `v=a+b*c-d/e%f+...`
};
std::string GenerateDenseOskSource(std::size_t bytes, Dense form, std::uint64_t seed = 1);

}  // namespace osk::bench
