// What the architecture's window suites share: a checkout of real files in
// the ten code languages, a git first on the program's PATH that logs what the
// program asks of it (and can hold a reading's git runs until the page has
// looked at the progress meanwhile), the page's own polling of the reading's
// progress, and the readings store read with the sqlite3 program once the
// program has stopped.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "program_window.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell {
namespace architecture_window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

// The branch watcher's look takes a few seconds on a loaded machine with
// sanitizers, and the diff read ahead before the reading as long again.
constexpr auto kRead = 150s;

// Logs each run as "run<TAB>parent pid<TAB>arguments joined by US" and keeps
// what a cat-file run read from its input. Each exchange with a long-lived
// cat-file (its requests up to a "flush") is logged as a run of its own,
// "exchange" before that run's arguments, with its requests as its input:
// a reader started in one phase of a test also answers the later ones. While
// the test holds readings, a reading's tree listing or blob batch waits until
// the test lets it go, and so does an exchange that reads blobs' texts or
// opens the listing of a whole tree ("contents <name>^{tree}"). A run
// is its pid and its start: a busy machine hands a pid out again within a test.
constexpr const char* kWrapper = R"wrapper(#!/bin/bash
dir=__DIR__
real=__REAL__
run="$$-${EPOCHREALTIME/[.,]/}"
( IFS=$'\x1f'; printf '%s\t%s\t%s\n' "$run" "$PPID" "$*" ) >> "$dir/log"
hold() {
  if [ -e "$dir/holding" ] && [ "$PPID" != "__TEST__" ]; then
    : > "$dir/held/$1"
    # Waits for the test's word, not for a time.
    while [ ! -e "$dir/go/$1" ]; do sleep 0.02; done
  fi
}
case " $* " in
  *" ls-tree -r -z --full-tree "*|*" cat-file --batch --buffer "*) hold "$run" ;;
esac
case " $* " in
  *" cat-file --batch-command "*)
    before=()
    for arg in "$@"; do [ "$arg" = cat-file ] && break; before+=("$arg"); done
    joined=$(IFS=$'\x1f'; printf '%s' "$*")
    exchange() {
      n=$((n + 1))
      local id="$run.$n" first=${requests%%$'\n'*}
      printf '%s' "$requests" > "$dir/stdin/$id"
      printf '%s' "$requests" >> "$dir/stdin/$run"
      printf '%s\t%s\texchange\x1f%s\n' "$id" "$PPID" "$joined" >> "$dir/log"
      if [ -e "$dir/holding" ] && [[ $first == "contents "*"^{tree}" ]]; then
        hold "$id"
      elif [ -e "$dir/holding" ] && [[ $first == "contents "* ]]; then
        [ "$("$real" "${before[@]}" cat-file -t "${first#contents }" 2>/dev/null)" = blob ] && hold "$id"
      fi
      printf '%s' "$requests"
      requests=
    }
    n=0
    requests=
    {
      while IFS= read -r line; do
        requests+="$line"$'\n'
        if [ "$line" = flush ]; then exchange; fi
      done
      requests+="$line"
      if [ -n "$requests" ]; then exchange; fi
    } | "$real" "$@"
    exit "${PIPESTATUS[1]}" ;;
  *" cat-file "*) tee -- "$dir/stdin/$run" | "$real" "$@"; exit "${PIPESTATUS[1]}" ;;
esac
exec "$real" "$@"
)wrapper";

// Asks the program for the reading's progress as the architecture view will,
// through the page's own line, one request after the other, and keeps every
// answer that differs from the one before, with the number of its request.
constexpr const char* kPoll = R"(
  if (window.__qvProgress) return;
  const marks = (window.__qvProgress = {asked: 0, last: null, seen: [], failed: null});
  const handler = window.webkit.messageHandlers.quorvell;
  const poll = () => {
    const asked = ++marks.asked;
    handler.postMessage(JSON.stringify({command: "architecture_progress"})).then((reply) => {
      const before = marks.seen[marks.seen.length - 1];
      if (!before || before.reply !== reply) marks.seen.push({asked, reply});
      marks.last = {asked, reply};
      setTimeout(poll, 10);
    }, (error) => { marks.failed = String(error); });
  };
  poll();
)";

// The progress the page heard while the reading ran, each answer checked to
// be the program's own record: its keys in order, a known end, and `done`
// within `total`.
struct Heard {
  std::string step;
  std::string end;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double overall = 0;
};
inline std::vector<std::optional<Heard>> heard_of(const json& marks) {
  std::vector<std::optional<Heard>> heard;
  for (const json& seen : marks["seen"]) {
    const auto reply = nlohmann::ordered_json::parse(seen["reply"].get<std::string>());
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    const auto& ok = reply["ok"];
    if (ok.is_null()) {
      heard.emplace_back();
      continue;
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : ok.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"step", "end", "done", "total", "overall", "place", "skipped",
                                              "skipped_total"}))
        << ok.dump();
    Heard one{ok["step"].get<std::string>(), ok["end"].get<std::string>(), ok["done"].get<std::uint64_t>(),
              ok["total"].get<std::uint64_t>(), ok["overall"].get<double>()};
    // A reading of one tree, a checkout's head, has no end.
    EXPECT_TRUE(one.end == "after" || one.end == "before" || one.end.empty()) << ok.dump();
    EXPECT_LE(one.done, one.total) << ok.dump();
    EXPECT_GE(one.overall, 0.0) << ok.dump();
    EXPECT_LE(one.overall, 1.0) << ok.dump();
    heard.push_back(one);
  }
  return heard;
}

// One run of git as the wrapper logged it.
struct GitRun {
  std::string id;  // its pid and its start
  std::string parent;
  std::vector<std::string> args;
  bool has(const std::string& word) const { return std::ranges::find(args, word) != args.end(); }
  // One exchange with a long-lived cat-file rather than a run of its own.
  bool exchange() const { return !args.empty() && args.front() == "exchange"; }
};

using testing::write_prompt;

class ArchitectureWindow : public testing::ProgramWindow {
 protected:
  void before_start() override {
    fs::create_directories(gitlog() / "held");
    fs::create_directories(gitlog() / "go");
    fs::create_directories(gitlog() / "stdin");
    const fs::path bin = world_.home.path() / "bin";
    fs::create_directories(bin);
    std::string wrapper = kWrapper;
    auto put = [&](const std::string& mark, const std::string& value) {
      wrapper.replace(wrapper.find(mark), mark.size(), value);
    };
    put("__DIR__", gitlog().string());
    put("__REAL__", real_git());
    put("__TEST__", std::to_string(::getpid()));
    write_file(bin / "git", wrapper);
    fs::permissions(bin / "git", fs::perms::owner_all);
    path_before_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path_before_).c_str(), 1);
    make_corpus();
  }

  void TearDown() override {
    // A test that failed while it held readings leaves no git run waiting for its word.
    if (fs::is_directory(gitlog() / "held")) {
      hold_readings(false);
      for (const auto& entry : fs::directory_iterator(gitlog() / "held")) {
        write_file(gitlog() / "go" / entry.path().filename(), "");
      }
    }
    ProgramWindow::TearDown();
    if (!path_before_.empty()) ::setenv("PATH", path_before_.c_str(), 1);
  }

  static std::string real_git() {
    const auto git = on_path("git");
    if (!git) throw std::runtime_error("no git on the PATH");
    return git->string();
  }
  // The first program of that name on the PATH.
  static std::optional<fs::path> on_path(const std::string& program) {
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t end = std::min(path.find(':', at), path.size());
      const fs::path candidate = fs::path(path.substr(at, end - at)) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      at = end + 1;
    }
    return std::nullopt;
  }

  fs::path gitlog() const { return world_.home.path() / "gitlog"; }
  fs::path store_file() const { return data_ / "architecture-readings.sqlite"; }

  // The checkout's main: real files of each language from the machine's
  // corpora, a vendored folder and a package folder deep down that no reader
  // reads, and a file of no language. A suite of other code makes its own.
  virtual void make_corpus() {
    const fs::path corpora = qv_testing::build::corpora;
    const fs::path registry = "/usr/share/cargo/registry";
    const fs::path go = "/usr/share/go-1.19/src";
    take(registry / crate("crossbeam-channel"), "src", ".rs", 14, "rust/crossbeam");
    take("/usr/lib/python3.11", "", ".py", 14, "python/lib");
    take("/usr/include/linux", "", ".h", 14, "c/include/linux");
    take(go / "runtime/cgo", "", ".c", 12, "c/cgo");
    take("/usr/include/c++/12/bits", "", ".h", 12, "cpp/bits");
    take(go / "strings", "", ".go", 12, "go/strings");
    take(corpora / "node_modules/rxjs/src/internal/operators", "", ".ts", 14, "ts/operators");
    take(corpora / "node_modules/three/src/math", "", ".js", 14, "js/math");
    take(corpora / "own", "", ".kt", 4, "kotlin");
    take(corpora / "own", "", ".cs", 4, "csharp");
    take_java("java.base/java/util/concurrent/", 12, "java/concurrent");
    // Left out by every reader: read by none, whatever they hold.
    take(registry / crate("rayon-core"), "src", ".rs", 4, "vendor/rayon");
    take(go / "bufio", "", ".go", 3, "web/node_modules/bufio");
    // A crate file of our own, for the records the corpora's files leave empty:
    // a copied type's value semantics, and a test module kept in other files.
    write_file(world_.repo / "rust/own/lib.rs",
               "#[derive(Clone, Copy, Debug)]\npub struct Point { pub x: i32, pub y: i32 }\n\n"
               "#[cfg(test)]\nmod tests;\n");
    write_file(world_.repo / "docs/notes.txt", "not code\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Files of ten languages"});
    for (const char* language : {"rust", "python", "c", "cpp", "go", "ts", "js", "kotlin", "csharp", "java"}) {
      ASSERT_FALSE(git(world_.repo, {"ls-files", "--", language}).empty()) << "no " << language << " files";
    }
  }

  // Opens the checkout by its path and goes to its Architecture tab.
  void open_architecture_tab() {
    find("nav.stream-lists", "", "any");
    type("Path to a git checkout", world_.repo.string());
    session_->click(button("Open"));
    find(".checkout-picker .git-summary", "", "any");
    until_fresh([&] { session_->click(find(".tabs button", "Architecture", "has")); });
  }

  // Commits every file of the checkout, and gives main a local bare origin to track.
  void commit_with_origin(const std::string& message) {
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", message});
    const fs::path origin = world_.home.path() / "origin.git";
    git(world_.home.path(), {"clone", "-q", "--bare", world_.repo.string(), origin.string()});
    git(world_.repo, {"remote", "add", "origin", origin.string()});
    git(world_.repo, {"fetch", "-q", "origin"});
    git(world_.repo, {"branch", "-q", "--set-upstream-to=origin/main", "main"});
  }

  // The newest version of a crate the registry holds.
  static std::string crate(const std::string& name) {
    std::string found;
    for (const auto& entry : fs::directory_iterator("/usr/share/cargo/registry")) {
      const std::string folder = entry.path().filename().string();
      if (folder.starts_with(name + "-") && std::isdigit(static_cast<unsigned char>(folder[name.size() + 1])) &&
          folder > found) {
        found = folder;
      }
    }
    if (found.empty()) throw std::runtime_error("no crate " + name + " in the registry: run scripts/setup");
    return found;
  }

  // Copies up to `n` files ending in `extension` from `root`/`under` (its
  // whole depth), in path order, each at most 96 KiB, to `to` in the checkout.
  void take(const fs::path& root, const std::string& under, const std::string& extension, int n, const fs::path& to) {
    const fs::path from = under.empty() ? root : root / under;
    if (!fs::is_directory(from)) throw std::runtime_error(from.string() + " is missing: run scripts/setup");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
      if (entry.is_regular_file() && entry.path().extension() == extension && entry.file_size() <= 96 * 1024) {
        files.push_back(entry.path());
      }
    }
    std::ranges::sort(files);
    if (files.size() > static_cast<std::size_t>(n)) files.resize(static_cast<std::size_t>(n));
    if (files.empty()) throw std::runtime_error("no " + extension + " files in " + from.string());
    for (const fs::path& file : files) {
      write_file(world_.repo / to / fs::relative(file, from), read_file(file));
    }
  }

  // Java's own sources, from the JDK's source archive: the first `n` of
  // `folder` in path order, each at most 96 KiB.
  void take_java(const std::string& folder, int n, const fs::path& to) {
    static constexpr const char* kUnpack = R"(
import os, sys, zipfile
archive, folder, n, to = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
with zipfile.ZipFile(archive) as z:
    names = sorted(x for x in z.namelist() if x.startswith(folder) and x.endswith(".java") and "/" not in x[len(folder):])
    taken = 0
    for name in names:
        text = z.read(name)
        if taken == n or len(text) > 96 * 1024:
            continue
        path = os.path.join(to, name[len(folder):])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(text)
        taken += 1
sys.exit(0 if taken else 1)
)";
    const std::string zip = "/usr/lib/jvm/openjdk-17/lib/src.zip";
    auto unpacked = qv_git::process::run(qv_git::process::Command{
        .program = "/usr/bin/python3.11", .args = {"-c", kUnpack, zip, folder, std::to_string(n), (world_.repo / to).string()}});
    if (!unpacked || !unpacked->status.success()) throw std::runtime_error("no Java sources in " + zip + ": run scripts/setup");
  }

  // The source files of a tree, path to blob id, listed by git itself.
  std::map<std::string, std::string> sources_of(const std::string& tree) {
    std::map<std::string, std::string> sources;
    for (auto& [path, blob] : files_of(tree)) {
      if (qv_arch::code::is_source(path)) sources.emplace(path, std::move(blob));
    }
    return sources;
  }
  std::map<std::string, std::string> files_of(const std::string& tree) {
    std::map<std::string, std::string> files;
    const std::string listing = git(world_.repo, {"ls-tree", "-r", "-z", "--full-tree", tree});
    for (std::size_t at = 0; at < listing.size();) {
      std::size_t end = listing.find('\0', at);
      if (end == std::string::npos) end = listing.size();
      const std::string entry = listing.substr(at, end - at);
      at = end + 1;
      const std::size_t tab = entry.find('\t');
      std::istringstream head(entry.substr(0, tab));
      std::string mode, type, id;
      head >> mode >> type >> id;
      const std::string path = entry.substr(tab + 1);
      if (type == "blob") files[path] = id;
    }
    return files;
  }

  // The stream's work: the agent writes a Python file in a turn, and in the
  // checkout git commits it on the stream's branch with one file changed and
  // one removed, so that each end holds blobs the other lacks. The two trees.
  struct Ends {
    std::string before;
    std::string after;
  };
  Ends work_on_a_stream(const std::string& title) {
    const std::string before = git(world_.repo, {"rev-parse", "main^{tree}"});
    open_checkout_and_start(title);
    ask("write agent/noted.py noted=1\\nshown=noted+1\\n", 1);
    const fs::path changed = world_.repo / "python/lib" / first_file("python/lib");
    write_file(changed, read_file(changed) + "\n\ndef added_on_the_branch():\n    return 1\n");
    git(world_.repo, {"rm", "-q", "go/strings/" + first_file("go/strings")});
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Work of the stream"});
    const std::string after = git(world_.repo, {"rev-parse", "HEAD^{tree}"});
    show(title);
    return {before, after};
  }
  std::string first_file(const std::string& folder) {
    std::string listed = git(world_.repo, {"ls-files", "--", folder});
    return fs::relative(world_.repo / listed.substr(0, listed.find('\n')), world_.repo / folder).string();
  }

  // Starts the program again over the same data folder, in a window of its own.
  void start_program() {
    ASSERT_NO_FATAL_FAILURE(open_window());
    find("nav.stream-lists", "", "any");
  }

  // Every run of git that the program made, in the order they began; from the
  // `since`-th logged run on.
  std::vector<GitRun> program_runs(std::size_t since = 0) {
    std::vector<GitRun> runs;
    std::istringstream lines(read_file(gitlog() / "log"));
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
      if (index < since) continue;
      const std::size_t one = line.find('\t'), two = line.find('\t', one + 1);
      GitRun run{line.substr(0, one), line.substr(one + 1, two - one - 1), {}};
      if (run.parent == std::to_string(::getpid())) continue;
      std::string args = line.substr(two + 1);
      for (std::size_t at = 0; at <= args.size();) {
        const std::size_t end = std::min(args.find('\x1f', at), args.size());
        run.args.push_back(args.substr(at, end - at));
        at = end + 1;
      }
      runs.push_back(std::move(run));
    }
    return runs;
  }
  std::size_t logged() {
    const std::string log = read_file(gitlog() / "log");
    return static_cast<std::size_t>(std::ranges::count(log, '\n'));
  }
  // What a cat-file run read from its input.
  std::string input_of(const GitRun& run) { return read_file(gitlog() / "stdin" / run.id); }

  // The tree a run lists whole: the revision of an `ls-tree -r`, or the one
  // whose contents open an exchange with a long-lived reader, the rest of
  // the tree's levels following in exchanges of their own.
  std::optional<std::string> listed_tree(const GitRun& run) {
    if (run.has("ls-tree") && run.has("-r") && !run.args.empty()) return run.args.back();
    if (!run.exchange()) return std::nullopt;
    const std::string input = input_of(run);
    const std::string first = input.substr(0, input.find('\n'));
    if (!first.starts_with("contents ") || !first.ends_with("^{tree}")) return std::nullopt;
    return first.substr(9, first.size() - 9 - 7);
  }

  // The blob ids the program asked git for texts of, the way a reading asks, since the `since`-th run:
  // a one-shot batch, or the blobs an exchange with a long-lived reader asked the contents of.
  std::string texts_asked(std::size_t since) {
    std::string asked;
    std::vector<std::string> named;
    for (const GitRun& run : program_runs(since)) {
      if (run.exchange()) {
        for (std::string& name : requested(run, {"contents"})) named.push_back(std::move(name));
      } else if (run.has("cat-file") && run.has("--batch") && run.has("--buffer")) {
        asked += input_of(run);
      }
    }
    for (const std::string& blob : blobs_among(named)) asked += blob + "\n";
    return asked;
  }

  // The blobs an exchange with a long-lived reader asked of, their sizes or
  // their texts; none for any other run.
  std::set<std::string> blobs_asked(const GitRun& run) {
    if (!run.exchange()) return {};
    return blobs_among(requested(run, {"info", "contents"}));
  }

  // The object names an exchange's requests of these kinds gave.
  std::vector<std::string> requested(const GitRun& run, std::initializer_list<std::string_view> kinds) {
    std::vector<std::string> names;
    std::istringstream requests(input_of(run));
    for (std::string line; std::getline(requests, line);) {
      const std::size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      if (std::ranges::find(kinds, std::string_view(line).substr(0, space)) != kinds.end()) {
        names.push_back(line.substr(space + 1));
      }
    }
    return names;
  }

  // Those of `names` that are the ids of blobs, as the checkout's git tells.
  std::set<std::string> blobs_among(const std::vector<std::string>& names) {
    std::string input;
    for (const std::string& name : names) {
      if ((name.size() == 40 || name.size() == 64) && name.find_first_not_of("0123456789abcdef") == std::string::npos) {
        input += name + "\n";
      }
    }
    if (input.empty()) return {};
    auto command = qv_testing::git_in(world_.repo, {"cat-file", "--batch-check=%(objectname) %(objecttype)"});
    command.stdin_ = qv_git::process::Stdio::pipe;
    auto told = qv_git::process::run(
        command, qv_git::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    if (!told || !told->status.success()) throw std::runtime_error("git could not tell the asked objects' types");
    std::set<std::string> blobs;
    std::istringstream lines(std::string(told->out.begin(), told->out.end()));
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with(" blob")) blobs.insert(line.substr(0, line.find(' ')));
    }
    return blobs;
  }

  void hold_readings(bool on) {
    if (on) {
      write_file(gitlog() / "holding", "");
    } else {
      fs::remove(gitlog() / "holding");
    }
  }

  void poll_progress() { session_->script(kPoll); }
  json progress_marks() { return session_->script("return window.__qvProgress ?? null;"); }

  // Lets each held git run go once the page has had an answer to a request
  // sent after the run was held: the page has seen the progress of that
  // moment of the reading.
  void release_held() {
    // The runs are listed before the page's marks are read, so a run's mark
    // of what was asked by then never predates its hold.
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator(gitlog() / "held")) {
      const std::string run = entry.path().filename().string();
      if (!fs::exists(gitlog() / "go" / run)) held.push_back(run);
    }
    const json marks = progress_marks();
    if (marks.is_null()) return;
    const long asked = marks["asked"].get<long>();
    const long answered = marks["last"].is_null() ? 0 : marks["last"]["asked"].get<long>();
    for (const std::string& run : held) {
      const auto seen = held_since_.try_emplace(run, asked).first;
      if (answered > seen->second) write_file(gitlog() / "go" / run, "");
    }
  }

  // Until the read-ahead of the stream's two ends has ended: the program
  // listed the after tree, then the before tree, while the reading's watch
  // lived, and the page then heard that nothing is read any more. Held runs
  // are let go on the way.
  void wait_for_reading(const Ends& ends, std::size_t since, std::chrono::seconds limit = kRead) {
    wait_for_reading(std::vector<std::string>{ends.after, ends.before}, since, limit);
  }
  // The same for a read-ahead that lists only `trees`, in this order: the
  // ends it does not take from memory.
  void wait_for_reading(const std::vector<std::string>& trees, std::size_t since,
                        std::chrono::seconds limit = kRead) {
    bool listed = false;
    long asked_then = -1;
    for (auto until = std::chrono::steady_clock::now() + limit;;) {
      poll_progress();
      release_held();
      if (!listed) {
        std::size_t next = 0;
        for (const GitRun& run : program_runs(since)) {
          if (next < trees.size() && listed_tree(run) == trees[next]) ++next;
        }
        listed = next == trees.size();
      } else {
        const json marks = progress_marks();
        if (asked_then < 0) {
          asked_then = marks["asked"].get<long>();
        } else if (!marks["last"].is_null() && marks["last"]["asked"].get<long>() > asked_then &&
                   marks["last"]["reply"] == R"({"ok":null})") {
          return;
        }
      }
      if (std::chrono::steady_clock::now() >= until) {
        throw std::runtime_error(std::string("the read-ahead never ") + (listed ? "ended" : "listed its ends"));
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // The sqlite3 program's answer to `sql` on the stopped program's store, one
  // row a line.
  std::vector<std::string> query(const std::string& sql) {
    auto done = qv_git::process::run(
        qv_git::process::Command{.program = "sqlite3", .args = {"-batch", store_file().string(), sql}});
    if (!done || !done->status.success()) {
      throw std::runtime_error("sqlite3 failed on " + sql + ": " +
                               (done ? std::string(done->err.begin(), done->err.end()) : "not run"));
    }
    std::vector<std::string> rows;
    std::istringstream lines(std::string(done->out.begin(), done->out.end()));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
  }
  std::set<std::string> stored_blobs() {
    auto rows = query("SELECT blob FROM readings");
    return {rows.begin(), rows.end()};
  }

  // Every stored row, decoded apart from the program, against the reader's
  // own record and universal-ctags (functions, and Rust's types and impl
  // blocks), the Python rows against Python's own ast and the JavaScript and
  // TypeScript rows against the TypeScript compiler; a row that disagrees
  // fails the test.
  void check_rows() {
    const std::string tool = qv_testing::build::read_facts;
    if (tool.empty() || !fs::exists(qv_testing::build::rows_checker)) {
      std::cout << "The rows checker or its reading tool is not in this build: the stored rows are not decoded apart\n";
      return;
    }
    const fs::path checkers = fs::path(qv_testing::build::rows_checker).parent_path();
    for (const char* checker : {"check_rust.py", "check_python.py"}) {
      auto checked = qv_git::process::run(qv_git::process::Command{
          .program = "/usr/bin/python3.11",  // Debian's, whose cbor2 decodes the rows
          .args = {(checkers / checker).string(), store_file().string(), world_.repo.string(), tool},
          .stdout_ = qv_git::process::Stdio::inherit,
          .stderr_ = qv_git::process::Stdio::inherit});
      ASSERT_TRUE(checked) << checker << " did not run";
      EXPECT_TRUE(checked->status.success()) << checker << " found stored rows that disagree";
    }
    // The JavaScript and TypeScript rows against the TypeScript compiler.
    auto against_tsc = qv_git::process::run(qv_git::process::Command{
        .program = "node",
        .args = {(checkers / "check_typescript.mjs").string(), store_file().string(), world_.repo.string()},
        .stdout_ = qv_git::process::Stdio::inherit,
        .stderr_ = qv_git::process::Stdio::inherit});
    ASSERT_TRUE(against_tsc) << "check_typescript.mjs did not run";
    EXPECT_TRUE(against_tsc->status.success()) << "stored JavaScript and TypeScript rows disagree with the compiler";
  }

  // The record fields that at least one stored row fills, decoded apart from the program.
  std::set<std::string> fields_filled() {
    static constexpr const char* kFilled = R"(
import subprocess, sys, cbor2
store = sys.argv[1]
rows = subprocess.run(["sqlite3", "-batch", store, "SELECT hex(facts) FROM readings"],
                      capture_output=True, text=True, check=True).stdout.split()
filled = set()
for row in rows:
    record = cbor2.loads(subprocess.run(["zstd", "-d", "-q", "-c"], input=bytes.fromhex(row),
                                        capture_output=True, check=True).stdout)
    filled.update(key for key, value in record.items() if value not in ([], {}, "", False, 0, None))
print("\n".join(sorted(filled)))
)";
    auto done = qv_git::process::run(qv_git::process::Command{
        .program = "/usr/bin/python3.11", .args = {"-c", kFilled, store_file().string()}});
    if (!done || !done->status.success()) throw std::runtime_error("the rows could not be decoded");
    std::set<std::string> fields;
    std::istringstream lines(std::string(done->out.begin(), done->out.end()));
    for (std::string line; std::getline(lines, line);) fields.insert(line);
    return fields;
  }

  // The labels of the cards the map draws.
  std::set<std::string> cards() {
    const json labels = session_->script("return [...document.querySelectorAll('.arch-card')].map((el) => el.getAttribute('aria-label'));");
    std::set<std::string> names;
    for (const json& label : labels) names.insert(label.get<std::string>());
    return names;
  }
  // Until the map draws every one of `names`.
  void wait_for_cards(const std::set<std::string>& names) {
    for (auto until = std::chrono::steady_clock::now() + kRead;;) {
      const auto shown = cards();
      if (std::ranges::includes(shown, names)) return;
      if (std::chrono::steady_clock::now() >= until) {
        std::string drawn;
        for (const auto& name : shown) drawn += " " + name;
        throw std::runtime_error("the map never drew them all; it drew:" + drawn);
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  // The driver clicks a card's shape: the group around it has no box of its own.
  void pick(const std::string& card) {
    until_fresh([&] { session_->click(find(".arch-card[aria-label=\"" + card + "\"] rect", "", "any")); });
    find(".arch-details h3", card, "has");
  }
  // The answer of a command that must succeed, asked as the page asks it.
  json ok(const std::string& command, const json& args) {
    const json answer = page().call(command, args);
    if (!answer.contains("ok")) throw std::runtime_error(command + " " + args.dump() + ": " + answer.dump());
    return answer["ok"];
  }

  std::string path_before_;
  std::map<std::string, long> held_since_;
};

}  // namespace architecture_window
}  // namespace quorvell
