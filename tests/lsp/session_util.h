#pragma once
// A session over the shipped packages with its compile and update seams recorded, a status
// tracker whose timers never fire by themselves, and workspaces written as one text of files.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/driver.h"
#include "lsp/session.h"
#include "lsp/status.h"
#include "lsp/timer.h"

namespace osk::lsp::testing {

inline const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

class IdleTimer : public Timer {
 public:
  void Reset(std::chrono::milliseconds) override {}
  void Stop() override {}
  void Wait() override {}
};

// The documents of a workspace under file:///w/: path -> text.
inline Docs DocsOf(const std::map<std::string, std::string>& files) {
  Docs out;
  for (const auto& [p, text] : files) out["file:///w/" + p] = text;
  return out;
}
inline std::string URI(const std::string& p) { return "file:///w/" + p; }

struct Harness {
  // What the seams saw and do.
  std::mutex mu;
  std::vector<std::string> compiled;              // entries compiled in full
  std::vector<std::vector<std::string>> updates;  // changed paths of each update
  std::function<std::optional<Error>(std::string_view entry)> failCompile;
  // Runs inside each update; may throw or return an error. nullopt: the update succeeds (as a
  // full compile of the same program).
  std::function<std::optional<Error>()> onUpdate;
  std::function<void()> duringCompile;  // runs inside each full compile, before it
  std::vector<StatusParams> statuses;
  std::unique_ptr<Session> session;

  explicit Harness(std::string pkgRoot = kPackages) {
    CompileEnv env{driver::Target{"wasm", "wasm32"}, std::move(pkgRoot), {}, {}};
    env.Compile = [this](const CompileEnv& e, const std::shared_ptr<const FS>& tree,
                         std::string_view entry, transform::EntryKind kind) -> driver::Compiled {
      {
        std::lock_guard l(mu);
        compiled.emplace_back(entry);
      }
      if (duringCompile) duringCompile();
      if (failCompile) {
        if (auto err = failCompile(entry)) return {std::nullopt, *err};
      }
      return driver::CompileProgram(tree, entry, kind, {}, false, e.Target.OS, e.Target.Arch,
                                    e.PkgRoot);
    };
    env.Update = [this](const CompileEnv& e, const driver::Result&,
                        const std::shared_ptr<const FS>& tree, std::string_view entry,
                        transform::EntryKind kind,
                        const std::vector<std::string>& changed) -> driver::Compiled {
      {
        std::lock_guard l(mu);
        std::vector<std::string> sorted = changed;
        std::sort(sorted.begin(), sorted.end());
        updates.push_back(std::move(sorted));
      }
      if (onUpdate) {
        if (auto err = onUpdate()) return {std::nullopt, *err};
      }
      return driver::CompileProgram(tree, entry, kind, {}, false, e.Target.OS, e.Target.Arch,
                                    e.PkgRoot);
    };
    auto tracker = std::make_unique<StatusTracker>(
        [] { return std::chrono::steady_clock::time_point{}; },
        [](std::function<void()>) { return std::make_unique<IdleTimer>(); });
    session = std::make_unique<Session>(std::move(env), std::move(tracker));
    session->SetStatusSink([this](const StatusParams& p) {
      std::lock_guard l(mu);
      statuses.push_back(p);
    });
  }
  ~Harness() { session->SetStatusSink(nullptr); }

  std::size_t compileCount() {
    std::lock_guard l(mu);
    return compiled.size();
  }
  std::size_t updateCount() {
    std::lock_guard l(mu);
    return updates.size();
  }
  std::size_t statusCount() {
    std::lock_guard l(mu);
    return statuses.size();
  }
  // The program serving a document; the analysis lock is released at once.
  std::shared_ptr<const Compiled> get(const std::string& uri, const Docs& docs) {
    return session->Get(uri, docs).C;
  }
};

}  // namespace osk::lsp::testing
