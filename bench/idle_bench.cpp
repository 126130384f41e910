// The program at rest in its real window, and how soon it hears of a change.
// 20 checkouts, each with an origin, 3 streams on branches of their own in
// each, and one more of 20,001 folders, more than the watcher watches, with
// its streams too, made through the page's own commands; once start-up has settled, a
// minute untouched: the CPU of the program and of every process below it (its
// web and network processes, its git processes and agents; those that ended
// count through their parent's waited-for children), as a share of one core,
// and the git processes started meanwhile, every git counted from its trace.
// Then a commit, its amend and a rename of the branch, each made with plain
// git as a terminal makes them, timed until the program's own commands answer
// them; and the same commit with the watcher told not to use inotify.
//
// An argument shortens the untouched time, in seconds, for a quick try.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "git_trace.hpp"
#include "qv_client_core/track/watch.hpp"
#include "window_setup.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace qv_bench::window;

namespace {

constexpr int kCheckouts = 20;
constexpr int kStreamsEach = 3;
// Folders side by side in the checkout too big to watch whole.
constexpr int kWideFolders = 20'001;

std::string branch_of(int checkout, int stream) { return "work-" + std::to_string(checkout) + "-" + std::to_string(stream); }

// The page's time since it last changed what it shows, in ms: the observer is
// put in place by the first ask.
constexpr const char* kQuietFor = R"(
  if (!window.__qvQuiet) {
    window.__qvQuiet = {since: performance.now()};
    new MutationObserver(() => { window.__qvQuiet.since = performance.now(); })
      .observe(document.documentElement, {childList: true, subtree: true, characterData: true, attributes: true});
  }
  return performance.now() - window.__qvQuiet.since;
)";

// Asks a command of the program every 10 ms until its answer holds
// arguments[2] (one of the stream's commits, or its branch); how many asks it took.
const std::string kUntilAnswered = std::string(quorvell::testing::kCallCommand) + R"(
  const [what, stream, expected, gone, done] = arguments;
  let seen = null;
  const holds = async () => {
    if (what === "branch") {
      seen = (await call("list_streams", {})).find((s) => s.id === stream)?.branch;
      return seen === expected;
    }
    seen = ((await call("stream_commits", {stream})) ?? []).map((commit) => commit.key);
    return seen.includes(expected) && !seen.includes(gone);
  };
  (async () => {
    for (let asks = 1, end = performance.now() + 120000; performance.now() < end; asks += 1) {
      if (await holds()) return done({asks});
      await new Promise((next) => setTimeout(next, 10));
    }
    done({error: what + " " + expected + " never came: the program answers " + JSON.stringify(seen)});
  })().catch((error) => done({error: String(error)}));
)";

// Git processes the trace folder has seen: each git writes a file of its own there.
std::size_t traced_processes(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) ++count;
  return count;
}

// The git processes of the files that came since `before`, by command.
qv_bench::Trace trace_since(const fs::path& folder, const std::set<fs::path>& before) {
  qv_bench::Trace all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (before.contains(entry.path())) continue;
    qv_bench::Trace one = qv_bench::read_trace(entry.path());
    all.processes += one.processes;
    for (const auto& [name, count] : one.by_name) all.by_name[name] += count;
  }
  return all;
}

std::set<fs::path> trace_files(const fs::path& folder) {
  std::set<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.insert(entry.path());
  return files;
}

// Until no git process started for 5 s and the page held still for 2 s, or a
// minute and a half; whether it came.
bool settle(int port, const std::string& base, const fs::path& trace) {
  std::size_t seen = traced_processes(trace);
  auto still_since = std::chrono::steady_clock::now();
  for (auto until = still_since + 90s; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(250ms);
    if (std::size_t now = traced_processes(trace); now != seen) {
      seen = now;
      still_since = std::chrono::steady_clock::now();
    }
    const bool page_quiet = value_of(port, "POST", base + "/execute/sync", json{{"script", kQuietFor}, {"args", json::array()}})
                                .get<double>() >= 2000;
    if (page_quiet && std::chrono::steady_clock::now() - still_since >= 5s) return true;
  }
  return false;
}

long long tree_ticks(pid_t program, std::map<std::string, long long>& by_kind) {
  long long total = 0;
  for (const Process& process : tree_of(program)) {
    const std::string kind = process.pid == program             ? "the program"
                             : process.name.starts_with("WebKit") ? "its web processes"
                             : process.name == "git"              ? "its git processes"
                                                                  : "its other processes";
    by_kind[kind] += process.ticks;
    total += process.ticks;
  }
  return total;
}

// Milliseconds from now, just after a change, until the program's commands
// answer `expected` for the stream, and no longer `gone`.
double woken(int port, const std::string& base, const std::string& what, const std::string& stream,
             const std::string& expected, const std::string& gone = "") {
  const auto made = std::chrono::steady_clock::now();
  json answer = value_of(port, "POST", base + "/execute/async",
                         json{{"script", kUntilAnswered}, {"args", json::array({what, stream, expected, gone})}});
  if (answer.contains("error")) fail(answer["error"].get<std::string>());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - made).count();
}

std::string stream_on(int port, const std::string& base, const std::string& branch) {
  for (const json& stream : call(port, base, "list_streams")) {
    if (stream.value("branch", json()) == branch) return stream["id"].get<std::string>();
  }
  fail("no stream on " + branch);
}

// A file changed and committed in the checkout as a terminal does; the commit's id.
std::string terminal_commit(const fs::path& checkout, const std::string& text, const std::string& more = "") {
  std::ofstream(checkout / "src" / "main.txt", std::ios::app) << text << "\n";
  terminal_git(checkout, "commit -q -a " + more + "-m '" + text + "'");
  return terminal_git(checkout, "rev-parse HEAD");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = seconds_asked(argc, argv, 60);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, this taking minutes
  const fs::path home = private_home("quorvell-idle-bench");
  const fs::path trace = home / "git-trace";
  fs::create_directories(trace);
  std::vector<fs::path> checkouts;
  for (int at = 0; at <= kCheckouts; ++at) {
    checkouts.push_back(fs::canonical(home) / "projects" / ("project-" + std::to_string(at)));
    make_checkout(checkouts.back(), home / "origins" / ("project-" + std::to_string(at) + ".git"));
  }
  // The last one is too big to watch whole.
  for (int at = 0; at < kWideFolders; ++at) fs::create_directories(checkouts.back() / "wide" / std::to_string(at));
  // Every git below the driver writes its trace; the git this bench runs itself does not.
  std::optional<Driver> driver;
  std::string base;
  int port = 0;
  const auto start_program = [&] {
    ::setenv("GIT_TRACE2_EVENT", trace.c_str(), 1);
    driver.emplace();
    ::unsetenv("GIT_TRACE2_EVENT");
    base = driver->open(QUORVELL_PROGRAM);
    port = driver->port();
  };
  start_program();
  pid_t program = program_below(driver->pid(), "quorvell");

  for (int at = 0; at <= kCheckouts; ++at) {
    call(port, base, "open_workspace", {{"path", checkouts[at].string()}});
    for (int stream = 0; stream < kStreamsEach; ++stream) {
      call(port, base, "start_stream",
           {{"workspace", checkouts[at].string()},
            {"title", "Stream " + std::to_string(stream) + " of project " + std::to_string(at)},
            {"start", "new-branch"},
            {"branch", branch_of(at, stream)},
            {"from", "main"}});
    }
  }
  value_of(port, "POST", base + "/timeouts", json{{"script", 180000}});
  // The page shows them as after a start, all listed.
  value_of(port, "POST", base + "/execute/sync",
           json{{"script", "window.__qvBeforeReload = true; setTimeout(() => location.reload(), 0);"}, {"args", json::array()}});
  for (auto until = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
    if (std::chrono::steady_clock::now() >= until) fail("the page never came back after its reload");
    auto shown = quorvell::testing::http(port, "POST", base + "/execute/sync",
        json{{"script", "return !window.__qvBeforeReload && !!document.querySelector('nav.stream-lists');"},
             {"args", json::array()}});
    if (shown && shown->status == 200 && shown->body["value"] == json(true)) break;
  }
  const bool settled = settle(port, base, trace);

  // The minute untouched.
  const auto files_before = trace_files(trace);
  std::map<std::string, long long> ticks_before, ticks_after;
  const long long before = tree_ticks(program, ticks_before);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long long after = tree_ticks(program, ticks_after);
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const qv_bench::Trace idle = trace_since(trace, files_before);
  const double per_tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf("idle: CPU %.1f %% of one core, git processes %.0f/min\n", 100.0 * (after - before) * per_tick / wall_s,
              static_cast<double>(idle.processes) * 60.0 / wall_s);
  std::printf("  %d checkouts with %d streams each, one of them of %d folders, too many to watch whole, %s, measured "
              "over %.0f s; counted: the program and every process below it\n",
              kCheckouts + 1, kStreamsEach, kWideFolders,
              settled ? "after start-up settled (no git for 5 s, the page still for 2 s)"
                      : "START-UP NEVER SETTLED in 90 s (git kept starting), measured anyway",
              wall_s);
  for (const auto& [kind, ticks] : ticks_after) {
    std::printf("  %s: %.1f %% of one core\n", kind.c_str(),
                100.0 * (ticks - ticks_before[kind]) * per_tick / wall_s);
  }
  qv_bench::print_trace("the untouched program", idle);

  // Woken by change, on the stream whose branch the first checkout has checked out.
  const fs::path& checkout = checkouts[0];
  const std::string branch = branch_of(0, kStreamsEach - 1);
  const std::string stream = stream_on(port, base, branch);
  const std::string committed = terminal_commit(checkout, "Commit in a terminal");
  const double commit_ms = woken(port, base, "commit", stream, committed);
  const std::string amended = terminal_commit(checkout, "Amend in a terminal", "--amend ");
  const double amend_ms = woken(port, base, "amend", stream, amended, committed);
  terminal_git(checkout, "branch -m " + branch + " renamed-" + branch);
  const double rename_ms = woken(port, base, "branch", stream, "renamed-" + branch);
  std::printf("woken by change: a commit recorded in %.0f ms, its amend in %.0f ms, git branch -m in %.0f ms "
              "(target within 500 ms)\n",
              commit_ms, amend_ms, rename_ms);

  // Again with the watcher told not to use inotify: a pass must still find it.
  driver.reset();
  ::setenv("QUORVELL_NO_INOTIFY", "1", 1);
  start_program();
  ::unsetenv("QUORVELL_NO_INOTIFY");
  value_of(port, "POST", base + "/timeouts", json{{"script", 180000}});
  (void)settle(port, base, trace);
  const std::string again = terminal_commit(checkout, "Commit with no inotify");
  const double plain_ms = woken(port, base, "commit", stream, again);
  const auto period = std::chrono::duration<double, std::milli>(qv_client_core::track::kWatchPeriod).count();
  // The next pass after the change finds it: at most one period away, and the pass's own time.
  std::printf("woken without inotify (QUORVELL_NO_INOTIFY=1): a commit recorded in %.0f ms, within one pass of the "
              "%.0f ms period: %s\n",
              plain_ms, period, plain_ms < 2 * period ? "yes" : "NO");

  driver.reset();
  fs::remove_all(home);
  return 0;
}
