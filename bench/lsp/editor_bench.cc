// An editor session against the server's protocol loop, in process: a generated program of
// 10,000 lines in 10 files, every file an open document, and one-line edits inside function
// bodies sent as "textDocument/didChange" the way an editor sends them (the whole text). Each
// edit alternately breaks a statement (an undefined name) and mends it, so each one changes
// what its document shows and is followed by that document's publication.
//
// BM_EditToPublication: 200 edits with the debounce off; p50_us and p99_us are the percentiles
// of the time from the edit's arrival to its publication (goals: 10 ms and 25 ms);
// cpu_p50_us and cpu_p99_us are the processor time of the process over the same spans.
// BM_MemoryOverEdits: resident memory after 100 edits and after OSK_BENCH_EDITS edits (default
// 10,000); the goal holds the ratio within 1.5.
// BM_TypingWithDebounce: the real 250 ms debounce; a name typed one key every 50 ms, then the
// time from the last key to the publication (goal: within 300 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/target.h"
#include "lsp/jsonrpc.h"
#include "lsp/server.h"
#include "lsp/session.h"
#include "resolve/program_gen.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

using osk::bench::kPackages;

// Bytes handed to the loop as if they came from the editor's pipe.
class QueueInput : public osk::lsp::Input {
 public:
  void Push(const std::string& body) {
    std::lock_guard lock(mu_);
    bytes_ += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::expected<std::size_t, osk::Error> Read(char* buf, std::size_t n) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !bytes_.empty() || closed_; });
    const std::size_t take = std::min(n, bytes_.size());
    bytes_.copy(buf, take);
    bytes_.erase(0, take);
    return take;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string bytes_;
  bool closed_ = false;
};

// One publication the loop wrote: its document, whether its list was empty, and when.
struct Publication {
  std::string uri;
  bool empty = true;
  Clock::time_point at;
};

// Takes the loop's frames apart and keeps its publications.
class CaptureOutput : public osk::lsp::Output {
 public:
  std::expected<void, osk::Error> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    pending_.append(bytes);
    for (;;) {
      const std::size_t end = pending_.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const std::size_t len = std::stoul(pending_.substr(16, end - 16));  // "Content-Length: "
      if (pending_.size() < end + 4 + len) break;
      const json msg = json::parse(pending_.substr(end + 4, len));
      pending_.erase(0, end + 4 + len);
      if (msg.value("method", "") == "textDocument/publishDiagnostics") {
        pubs_.push_back({msg["params"]["uri"], msg["params"]["diagnostics"].empty(), Clock::now()});
      } else if (msg.contains("id") && msg["id"].is_number()) {
        answered_.push_back(msg["id"].get<int>());
      }
      cv_.notify_all();
    }
    return {};
  }
  void WaitForAnswer(int id) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] {
          return std::find(answered_.begin(), answered_.end(), id) != answered_.end();
        }))
      std::abort();
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return dropped_ + pubs_.size();
  }
  // The first publication of `uri` with the given emptiness at or after index `from`; those
  // before `from` are dropped, so that a long session's memory is the server's, not this log's.
  Publication WaitFor(std::size_t from, const std::string& uri, bool empty) {
    std::unique_lock lock(mu_);
    for (; dropped_ < from && !pubs_.empty(); ++dropped_) pubs_.pop_front();
    for (;;) {
      for (std::size_t i = from > dropped_ ? from - dropped_ : 0; i < pubs_.size(); ++i)
        if (pubs_[i].uri == uri && pubs_[i].empty == empty) return pubs_[i];
      if (cv_.wait_for(lock, std::chrono::seconds(60)) == std::cv_status::timeout) std::abort();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  std::deque<Publication> pubs_;
  std::size_t dropped_ = 0;  // publications dropped from the front of pubs_
  std::vector<int> answered_;
};

// The place of one edit: a line of a function body and its broken form.
struct Site {
  std::string uri;
  std::size_t begin = 0, end = 0;  // the line's bytes in the document
  std::string broken;
};

// The server on its own thread with every generated file open.
class EditorSession {
 public:
  explicit EditorSession(int debounceMs) {
    const osk::bench::Program prog = osk::bench::GenerateProgram(10000, 1000);
    for (const auto& [p, text] : prog.files) docs_["file:///ws/" + p] = text;
    analyzer_ = osk::lsp::NewAnalyzer(kPackages, osk::driver::Target{"wasm", "wasm32"});
    opts_.Analyzer = analyzer_.get();
    opts_.DebounceMs = debounceMs;
    opts_.Log = [](std::string_view) {};
    loop_ = std::thread([this] { osk::lsp::Serve(in_, out_, opts_); });
    send("initialize", json{{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", {}}}, 1);
    send("initialized", json::object());
    for (const auto& [uri, text] : docs_) {
      send("textDocument/didOpen",
           {{"textDocument",
             {{"uri", uri}, {"languageId", "osk"}, {"version", 1}, {"text", text}}}});
    }
    // The loop answers in arrival order, so every open has been handled once this is answered;
    // with a debounce, its analysis is still to come.
    send("textDocument/foldingRange", {{"textDocument", {{"uri", docs_.begin()->first}}}}, 3);
    out_.WaitForAnswer(3);
    if (debounceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(debounceMs * 8));
    findSites();
  }
  ~EditorSession() {
    send("shutdown", json(nullptr), 2);
    send("exit", json(nullptr));
    in_.Close();
    loop_.join();
  }

  std::size_t Sites() const { return sites_.size(); }
  CaptureOutput& Out() { return out_; }

  // Sends edit `i`: even edits break site i/2, odd ones mend it. Gives what its publication
  // must show (empty or not) and its document.
  std::pair<std::string, bool> Edit(std::size_t i) {
    const Site& s = sites_[(i / 2) % sites_.size()];
    const bool breaks = i % 2 == 0;
    std::string text = docs_.at(s.uri);
    if (breaks) text.replace(s.begin, s.end - s.begin, s.broken);
    change(s.uri, text);
    return {s.uri, !breaks};
  }

  // Sends the document of site `i` with `typed` inserted where its break goes.
  void Type(std::size_t i, const std::string& typed) {
    const Site& s = sites_[i % sites_.size()];
    std::string text = docs_.at(s.uri);
    const std::string line = text.substr(s.begin, s.end - s.begin);
    text.replace(s.begin, s.end - s.begin,
                 line.substr(0, line.find(" + ")) + typed + line.substr(line.find(" + ")));
    change(s.uri, text);
  }
  void Restore(std::size_t i) {
    const Site& s = sites_[i % sites_.size()];
    change(s.uri, docs_.at(s.uri));
  }
  const std::string& SiteURI(std::size_t i) const { return sites_[i % sites_.size()].uri; }

 private:
  void send(const std::string& method, const json& params, int id = 0) {
    json msg = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    if (id != 0) msg["id"] = id;
    in_.Push(msg.dump());
  }
  void change(const std::string& uri, const std::string& text) {
    json params;
    params["textDocument"] = {{"uri", uri}, {"version", ++version_}};
    params["contentChanges"] = json::array({json{{"text", text}}});
    send("textDocument/didChange", params);
  }

  // Statements of function bodies that add: " + " becomes " + nosuch + ", an undefined name.
  // Sites alternate between the files so that edits touch every module.
  void findSites() {
    std::vector<std::vector<Site>> perFile;
    for (const auto& [uri, text] : docs_) {
      auto& sites = perFile.emplace_back();
      for (std::size_t b = 0; b < text.size();) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        const std::string line = text.substr(b, e - b);
        const std::size_t plus = line.find(" + ");
        if (line.starts_with("        ") && plus != std::string::npos &&
            line.find("return") == std::string::npos) {
          std::string broken = line;
          broken.insert(plus, " + nosuch");
          sites.push_back({uri, b, e, broken});
        }
        b = e + 1;
      }
    }
    for (std::size_t k = 0;; ++k) {
      bool any = false;
      for (const auto& sites : perFile) {
        if (k >= sites.size()) continue;
        sites_.push_back(sites[k * 7 % sites.size()]);
        any = true;
      }
      if (!any || sites_.size() >= 1000) break;
    }
  }

  QueueInput in_;
  CaptureOutput out_;
  std::unique_ptr<osk::lsp::Analyzer> analyzer_;
  osk::lsp::Options opts_;
  std::thread loop_;
  std::map<std::string, std::string> docs_;  // as opened
  std::vector<Site> sites_;
  int version_ = 1;
};

double usBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

double rssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Sends edit i and waits for its publication; gives the wall and processor microseconds.
std::pair<double, double> timedEdit(EditorSession& s, std::size_t i) {
  const std::size_t mark = s.Out().Count();
  const double cpu0 = osk::bench::CpuUs();
  const auto start = Clock::now();
  const auto [uri, empty] = s.Edit(i);
  const Publication p = s.Out().WaitFor(mark, uri, empty);
  return {usBetween(start, p.at), osk::bench::CpuUs() - cpu0};
}

void BM_EditToPublication(benchmark::State& state) {
  EditorSession s(0);
  std::vector<double> us, cpu;
  for (auto _ : state) {
    for (std::size_t i = 0; i < 200; ++i) {
      const auto [wall, proc] = timedEdit(s, i);
      us.push_back(wall);
      cpu.push_back(proc);
    }
  }
  osk::bench::ReportLatency(state, us, &cpu);
}
BENCHMARK(BM_EditToPublication)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemoryOverEdits(benchmark::State& state) {
  const char* env = std::getenv("OSK_BENCH_EDITS");
  const std::size_t edits = env != nullptr ? std::stoul(env) : 10000;
  EditorSession s(0);
  double at100 = 0, atEnd = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < edits; ++i) {
      timedEdit(s, i);
      if (i + 1 == 100) at100 = rssMiB();
    }
    atEnd = rssMiB();
  }
  state.counters["edits"] = static_cast<double>(edits);
  state.counters["rss_100_MiB"] = at100;
  state.counters["rss_end_MiB"] = atEnd;
  state.counters["ratio"] = at100 > 0 ? atEnd / at100 : 0;
}
BENCHMARK(BM_MemoryOverEdits)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TypingWithDebounce(benchmark::State& state) {
  EditorSession s(osk::lsp::kDebounceMs);
  const std::string word = " + nosuch";
  std::vector<double> ms;
  std::size_t site = 0;
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round, ++site) {
      const std::size_t mark = s.Out().Count();
      Clock::time_point last;
      for (std::size_t k = 1; k <= word.size(); ++k) {
        last = Clock::now();
        s.Type(site, word.substr(0, k));
        if (k < word.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      const Publication p = s.Out().WaitFor(mark, s.SiteURI(site), false);
      ms.push_back(usBetween(last, p.at) / 1000.0);
      const std::size_t mark2 = s.Out().Count();
      s.Restore(site);
      s.Out().WaitFor(mark2, s.SiteURI(site), true);
    }
  }
  state.counters["last_key_to_publication_p50_ms"] = osk::bench::Percentile(ms, 0.5);
  state.counters["last_key_to_publication_max_ms"] = osk::bench::Percentile(ms, 1.0);
}
BENCHMARK(BM_TypingWithDebounce)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
