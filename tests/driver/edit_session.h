#pragma once
// A program under edit, as the language server keeps one: each step changes some of its files,
// brings the previous result up to date with UpdateProgram, compiles the same texts afresh with
// CompileProgram, and renders both outcomes' resolved diagnostics (notes included) so that a
// test compares them. Scripted edits for the differential tests live here too.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "driver/driver.h"
#include "driver/incremental.h"

namespace osk::driver::testing {

// The shipped standard packages.
std::string PackagesDir();

// A compile's resolved diagnostics as lines "<path>:<range> <severity> <code>: <message>", each
// note below as "  = <message> @ <path>:<range>", then "error: ..." when it failed.
std::string Render(const Compiled& c);

class EditSession {
 public:
  EditSession(std::map<std::string, std::string> files, std::string entry = "main.osk",
              transform::EntryKind kind = transform::EntryProgram, std::string os = "wasm",
              std::string arch = "wasm32");

  struct Step {
    std::string updated;  // the update's outcome, rendered
    std::string fresh;    // a fresh compile's, rendered
    UpdateReport report;
  };
  // Sets the files' new texts, updates the program with exactly those paths changed, and
  // compiles afresh; `fresh` is left empty when `compare` is false.
  Step Apply(const std::map<std::string, std::string>& edits, bool compare = true,
             const UpdateOptions& options = {});

  const std::map<std::string, std::string>& Files() const { return files_; }
  const Result& Current() const { return *current_.Result; }

 private:
  std::shared_ptr<MapFS> snapshot() const;

  std::map<std::string, std::string> files_;
  std::string entry_;
  transform::EntryKind kind_;
  std::string os_, arch_;
  Compiled current_;
};

// A deterministic source of scripted edits of one program's texts. Each call picks an edit of
// one kind (and sometimes of several files at once) that a user makes in an editor: a body
// edit, a signature edit, an added or removed declaration, an import or export change, an enum
// variant, a syntax error introduced and fixed at the next step, a moved or commented-out line.
class EditScript {
 public:
  explicit EditScript(std::uint64_t seed) : s_(seed == 0 ? 0x9E3779B97F4A7C15ull : seed) {}

  // The next edit of the files: path -> new text (one or more paths). Empty when no edit applies.
  std::map<std::string, std::string> Next(const std::map<std::string, std::string>& files);
  // The name of the kind of the last edit.
  const std::string& LastKind() const { return kind_; }

 private:
  std::uint64_t rnd();
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rnd() % n); }
  std::string editOne(const std::string& text, bool& ok);

  std::uint64_t s_;
  std::string kind_;
  int serial_ = 0;
  // A syntax error put in by the last step, undone by the next: path -> the text before it.
  std::map<std::string, std::string> undo_;
};

}  // namespace osk::driver::testing
