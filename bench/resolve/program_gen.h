#pragma once
// A generator of whole Osk programs that load, elaborate and resolve without a diagnostic:
// project files that import each other and the standard packages, with types, methods,
// functions, closures, loops, switches and narrowing tests whose every name is declared.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace osk::bench {

struct Program {
  std::map<std::string, std::string> files;  // project path -> text; "main.osk" is the entry
  std::size_t lines = 0;                     // lines of all files
};

// Deterministic (same arguments, same program) program of about `lines` lines, in files of
// about `linesPerFile` lines each.
Program GenerateProgram(std::size_t lines, std::size_t linesPerFile = 1000, std::uint64_t seed = 1);

}  // namespace osk::bench
