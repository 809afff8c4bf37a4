#pragma once
// The incremental update: a program analysed before brought up to date after some of its project
// files changed, by changing its compilation context in place. Each edited file is reconciled
// with its old tree (unchanged top-level declarations keep their nodes and identities) or
// reloaded whole; the solver questions that depended on what changed are evicted, the tables
// cleaned of the changed nodes, the changed declarations elaborated and resolved again, and the
// markers and solver passes run over the program, the solver keeping every answer the edit did
// not reach, then the validate pass over the files where answers changed. The result gives the same
// resolved diagnostics as a fresh compile of the same texts. Whatever it cannot update in place it
// compiles afresh (CompileProgram), with the same arguments; a context whose update failed half-way
// is not updated in place again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "driver/driver.h"
#include "transform/context_fwd.h"

namespace osk::driver {

// What an update did, for tests and benchmarks.
struct UpdateReport {
  bool InPlace = false;         // false: the result is a fresh compile's (or prev itself)
  std::string Fallback;         // why it compiled afresh; empty when it did not
  int Reconciled = 0;           // files reconciled declaration by declaration
  int Reloaded = 0;             // files reloaded whole
  std::size_t Evicted = 0;      // solver questions evicted
  std::size_t Invalidated = 0;  // files with an evicted question or an edit
};

// The bounds of a context's growth across updates in place: past them the update compiles
// afresh, which starts a new context.
struct GrowthBounds {
  // BytesHeld against what the fresh compile that made the context held, scaled by the size of
  // the program's texts now against then.
  double BytesFactor = 1.4;
  // The highest identity a file's counter may have handed out before an update (of 2^24): the
  // rest is room for the update itself, which stamps every node of a reloaded file again.
  std::uint32_t IdentityLimit = (1u << 24) - (1u << 22);
};

// What a caller may set beyond the program: the growth bounds, and a test's hook.
struct UpdateOptions {
  GrowthBounds Bounds;
  // Called with the context once the edited files are in, before they are analysed again:
  // a test makes the update fail half-way by throwing FatalError there.
  std::function<void(transform::Context&)> AfterEdits;
};

// Brings `prev` up to date after the files of `changed` (key paths in fsys) changed. os, arch,
// packageRoot, kind, extraFiles and emit are those of the compile that made prev and serve only
// a fresh compile; the update in place keeps the context's target, layout rules and package
// stores, and never lowers. With no changed path that the program holds as text, the result is
// prev itself. Otherwise a new result around prev's context (which prev no longer describes), or
// CompileProgram's outcome when the update cannot be made in place: no previous result or
// context, no solver state, an unreadable or unknown path, a file of a package, a change to a
// file's imports, exports, C functions or enum variants, a reload or pass that fails, a broken
// invariant of ours, or a context grown past its bounds. An update that runs out of memory
// fails as a full compile does ("out of memory", no result) and leaves prev's context unfit for
// another update in place.
Compiled UpdateProgram(const Result* prev, std::shared_ptr<const FS> fsys, std::string_view os,
                       std::string_view arch, std::string_view packageRoot,
                       std::string_view entryPath, transform::EntryKind kind,
                       std::vector<std::string> extraFiles, bool emit,
                       std::span<const std::string> changed, UpdateReport* report = nullptr,
                       const UpdateOptions& options = {});

}  // namespace osk::driver
