// The shipped standard packages analyse without a diagnostic through every pass built so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "transform/context.h"

namespace osk::testsupport {
namespace {

// Imports every standard package, so every shipped file is loaded and analysed.
constexpr std::string_view kProgram = R"(import { c } from "@c"
import { Writer } from "@io"
import { Template } from "@fmt"
import { Optional, Result, Array, Range } from "@core"

fn main() !u8 {
  return Ok(0)
}
)";

// The key path under which the loader reads a shipped file: "<name>:<version>:<path>".
std::string shippedKey(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::string dir = std::filesystem::relative(file, root).begin()->string();
  const std::string inside = std::filesystem::relative(file, root / dir).generic_string();
  const auto dash = dir.rfind('-');
  return dir.substr(1, dash - 1) + ":" + dir.substr(dash + 1) + ":" + inside;
}

TEST(StandardPackages, ProgramImportingEachHasNoDiagnostic) { CheckFixture(kProgram, LastPass()); }

TEST(StandardPackages, EveryShippedFileIsLoaded) {
  Outcome o = Compile(kProgram, LastPass());
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_FALSE(o.error.has_value());
  const std::vector<std::string> keys = KeyPaths(*o.ctx);
  const std::filesystem::path root = SourceDir() + "/packages";
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".osk") continue;
    ++files;
    const std::string key = shippedKey(root, e.path());
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key << " is never loaded";
  }
  EXPECT_GT(files, 0);
  ASSERT_NE(o.ctx->CoreFile, nullptr);
  EXPECT_EQ(o.ctx->FilePaths.at(o.ctx->CoreFile), "core:0.0.1:prelude.osk");
}

}  // namespace
}  // namespace osk::testsupport
