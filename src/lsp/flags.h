#pragma once
// The command line of the server: a small flag parser of our own. Flags are written -name or
// --name, with the value joined by '=' or given as the next argument (a boolean takes a value
// only when joined: -stdio, -stdio=false). Parsing stops at the first argument that is not a
// flag, or after "--"; the rest is ignored.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace osk::lsp {

struct ServerFlags {
  std::string Packages;         // package search root; "" finds it from the environment
  std::string Target = "wasm";  // analysis target
  bool Stdio = false;           // accepted, without effect
};

// Why parsing stopped the process: the text for standard error and the exit status (0 when help
// was asked for, 2 for a bad command line).
struct FlagExit {
  std::string Text;
  int Status = 2;
};

std::expected<ServerFlags, FlagExit> ParseServerFlags(const std::vector<std::string_view>& args);

// The usage text, one entry per flag.
std::string ServerUsage();

}  // namespace osk::lsp
