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

}  // namespace osk::bench
