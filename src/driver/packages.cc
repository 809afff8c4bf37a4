/*
 * Finds two directories, the standard one and the installed packages one, and loads their
 * sub-directories as named file trees. Each search builds an ordered list of candidate paths from
 * variables, fixed places and the surroundings of the executable, and the first path that
 * qualifies wins. LoadPackages runs both searches and passes the results to LoadPackagesAt, which
 * fills one store and one directory map through addDir. The process is read through an
 * Environment, so the searches depend on the functions given there and on the disk.
 */
#include "driver/packages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "base/fs.h"

namespace osk::driver {
namespace {

std::optional<std::string> lookup(const Environment& env, std::string_view name) {
  // Calling an empty std::function throws, so a missing getter has to be caught here to read as
  // unset.
  if (!env.Getenv) return std::nullopt;
  return env.Getenv(name);
}

// A variable's value when it is set and not empty.
std::optional<std::string> nonEmpty(const Environment& env, std::string_view name) {
  auto v = lookup(env, name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Like nonEmpty, for the getters without an argument: a missing getter, no value and an empty
// value all give nullopt.
std::optional<std::string> call(const std::function<std::optional<std::string>()>& f) {
  if (!f) return std::nullopt;
  auto v = f();
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Collects the paths of one search in the order they are added, which is the order of preference.
// It keeps a reference to the environment, so it must not outlive it, and asks for the working
// directory once, on construction.
class Candidates {
 public:
  explicit Candidates(const Environment& env) : env_(env), wd_(call(env.WorkingDir)) {}

  // Adds a non-empty path made absolute against the working directory; one that cannot be
  // made absolute is dropped.
  void add(const std::string& p) {
    if (p.empty()) return;
    if (p.starts_with('/')) {
      list_.push_back(path::Clean(p));
    } else if (wd_ && wd_->starts_with('/')) {
      list_.push_back(path::Join(*wd_, p));
    }
  }

  // V/osk when V is set and not empty, else HOME/def/osk, else nothing.
  void addHomeRule(std::string_view var, std::string_view def) {
    if (auto v = nonEmpty(env_, var)) {
      add(path::Join(*v, "osk"));
    } else if (auto home = nonEmpty(env_, "HOME")) {
      // With HOME=/home/u and def ".local/share" this adds /home/u/.local/share/osk.
      add(path::Join({*home, def, "osk"}));
    }
  }

  // Next to the executable and the working directory: where a development build finds them.
  void addDevelopmentFallbacks() {
    // For /opt/osk/bin/osk these name /opt/osk/share/osk and /opt/osk/packages.
    if (auto exe = call(env_.Executable)) {
      const std::string dir = path::Dir(*exe);
      add(path::Join({dir, "..", "share", "osk"}));
      add(path::Join({dir, "..", "packages"}));
    }
    if (wd_) {
      add(path::Join(*wd_, "packages"));
      add(path::Join({*wd_, "..", "packages"}));
    }
  }

  // Moves the list out, so it is the last call on the object.
  std::vector<std::string> take() { return std::move(list_); }

 private:
  const Environment& env_;
  std::optional<std::string> wd_;
  std::vector<std::string> list_;
};

struct Listed {
  std::string Name;
  bool IsDir = false;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entries of a disk directory in bytewise name order, classified by the listing itself:
// a symbolic link is never a directory here.
std::expected<std::vector<Listed>, Error> listDir(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  // errno is read at once, before another call can change it.
  if (!d) return std::unexpected(SysError("open", dir, errno));
  std::vector<Listed> out;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems leave the type out of the listing, and the entry is then asked for itself,
    // without following a link. An entry whose status cannot be read counts as no directory.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(st.st_mode);
    }
    out.push_back(Listed{std::string(name), isDir});
  }
  // readdir promises no order; sorting makes the outcome of clashing names the same on each run.
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.Name < b.Name; });
  return out;
}

// Enters each sub-directory of dir under its own name and, for "@x", also under "x", both sharing
// one file system object. With "@foo" and "foo" side by side, "@foo" sorts first, so the name
// "foo" ends up at the plain directory. An empty dir adds nothing and succeeds.
std::expected<void, Error> addDir(std::string_view dir, std::string_view errFormat,
                                  install::Map& store, std::map<std::string, std::string>& dirs) {
  if (dir.empty()) return {};
  auto entries = listDir(std::string(dir));
  if (!entries) return std::unexpected(Errorf(errFormat, {dir, entries.error()}));
  for (const Listed& e : *entries) {
    if (!e.IsDir) continue;
    const std::string p = path::Join(dir, e.Name);
    auto fs = std::make_shared<DirFS>(p);
    // Later entries replace earlier ones under the same name.
    store.Set(e.Name, fs);
    dirs[e.Name] = p;
    if (e.Name.starts_with('@')) {
      store.Set(e.Name.substr(1), fs);
      dirs[e.Name.substr(1)] = p;
    }
  }
  return {};
}

std::optional<std::string> processGetenv(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// readlink cuts a long path short without an error and adds no terminator. A result that fills the
// buffer may therefore be cut, and the read is repeated with twice the room, from 256 bytes up to
// 65536; a path that fills even that gives nullopt.
std::optional<std::string> processExecutable() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 16)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> processWorkingDir() {
  // With a null buffer and size 0, getcwd allocates the result itself, and the caller must free
  // it.
  std::unique_ptr<char, decltype(&std::free)> wd(::getcwd(nullptr, 0), &std::free);
  if (!wd) return std::nullopt;
  return std::string(wd.get());
}

}  // namespace

const Environment& ProcessEnvironment() {
  // Built on first use and kept for the life of the process. The functions read the process on
  // each call, so no values are cached here.
  static const Environment env{processGetenv, processExecutable, processWorkingDir};
  return env;
}

// The explicit search root comes first, then the variables, the data directories and the
// development places. A path may appear twice, which only repeats a failed probe, since the first
// match ends the search.
std::vector<std::string> StdlibCandidates(std::string_view searchRoot, const Environment& env) {
  Candidates c(env);
  c.add(std::string(searchRoot));
  if (auto v = nonEmpty(env, "OSK_STDLIB_PATH")) c.add(*v);
  if (auto v = nonEmpty(env, "OSK_PACKAGES")) c.add(*v);
  c.addHomeRule("XDG_DATA_HOME", ".local/share");
  if (auto dirs = nonEmpty(env, "XDG_DATA_DIRS")) {
    // Empty pieces are kept: they name "osk" under the working directory.
    std::string_view rest = *dirs;
    // "/a::/b" gives /a/osk, then osk under the working directory, then /b/osk. The last piece has
    // no colon, so substr takes all that is left and the loop ends.
    for (;;) {
      const auto colon = rest.find(':');
      c.add(path::Join(rest.substr(0, colon), "osk"));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  } else {
    c.add("/usr/local/share/osk");
    c.add("/usr/share/osk");
  }
  c.add("/usr/share/osk");
  c.addDevelopmentFallbacks();
  return c.take();
}

std::vector<std::string> PackagesDirCandidates(const Environment& env) {
  Candidates c(env);
  if (auto v = nonEmpty(env, "OSK_PACKAGES_PATH")) c.add(*v);
  c.addHomeRule("XDG_STATE_HOME", ".local/state");
  c.addDevelopmentFallbacks();
  return c.take();
}

bool HasCorePackage(std::string_view dir) {
  auto entries = listDir(std::string(dir));
  // A directory that cannot be listed reads as having no core package, so a missing candidate is
  // passed over rather than ending the search.
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(),
                     [](const Listed& e) { return e.IsDir && e.Name.starts_with("@core-"); });
}

std::string ResolveStdlibDir(std::string_view searchRoot, const Environment& env) {
  for (const std::string& c : StdlibCandidates(searchRoot, env)) {
    if (HasCorePackage(c)) return c;
  }
  return {};
}

std::string ResolvePackagesDir(const Environment& env) {
  for (const std::string& c : PackagesDirCandidates(env)) {
    struct stat st {};
    // Being a directory is enough here: an empty one still ends the search.
    if (::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return c;
  }
  return {};
}

std::expected<Packages, Error> LoadPackagesAt(std::string_view stdlibDir,
                                              std::string_view packagesDir) {
  auto store = std::make_shared<install::Map>();
  Packages out;
  // The packages directory must go in first: addDir replaces equal names, so the standard
  // directory wins only by coming second.
  if (auto r = addDir(packagesDir, "read packages dir %s: %w", *store, out.Dirs); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = addDir(stdlibDir, "read stdlib dir %s: %w", *store, out.Dirs); !r) {
    return std::unexpected(r.error());
  }
  out.Store = std::move(store);
  return out;
}

std::expected<Packages, Error> LoadPackages(std::string_view searchRoot, const Environment& env) {
  const std::string stdlib = ResolveStdlibDir(searchRoot, env);
  if (stdlib.empty()) return std::unexpected(Error("no @core package found; set OSK_STDLIB_PATH"));
  // Having no packages directory is no failure: the empty string makes addDir skip it.
  return LoadPackagesAt(stdlib, ResolvePackagesDir(env));
}

}  // namespace osk::driver
