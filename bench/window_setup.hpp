#pragma once
// The real program in its window for the window's benchmarks: started by
// WebKitWebDriver under Xvfb on a bus of its own, its page's commands called
// as the page calls them, and its processes read from /proc.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../apps/desktop/window_tests/webdriver.hpp"
#include "qv_git/process.hpp"

namespace qv_bench::window {

namespace fs = std::filesystem;
using nlohmann::json;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "window bench: %s\n", what.c_str());
  std::exit(1);
}

inline json value_of(int port, const std::string& method, const std::string& path, const std::optional<json>& body = {}) {
  auto answer = quorvell::testing::http(port, method, path, body);
  if (!answer || answer->status != 200) fail(path + ": " + (answer ? answer->body.dump() : "no answer"));
  return answer->body["value"];
}

// The driver, on a display and a session bus of its own, that starts the
// program itself once a session is asked for; it ends with them. The display
// is the window tests' own, so that the page paints there as it does in them.
class Driver {
 public:
  Driver() {
    qv_git::process::Command command{.program = QV_ON_DISPLAY,
                                     .args = {"dbus-run-session", "--", "WebKitWebDriver",
                                              "--port=" + std::to_string(port())},
                                     .new_process_group = true,
                                     .stdout_ = qv_git::process::Stdio::null,
                                     .stderr_ = qv_git::process::Stdio::null};
    auto spawned = qv_git::process::spawn(command);
    if (!spawned) fail("WebKitWebDriver did not start");
    child_.emplace(std::move(*spawned));
    if (!quorvell::testing::wait_for_port(port(), std::chrono::seconds(30))) fail("WebKitWebDriver does not answer");
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() {
    if (!base_.empty()) quorvell::testing::http(port(), "DELETE", base_);
    ::kill(-child_->pid(), SIGTERM);
    (void)child_->wait();
  }

  int port() const { return claim_.port(); }
  pid_t pid() const { return child_->pid(); }

  // A session in a window of `program`: the session's base path on the driver.
  const std::string& open(const std::string& program) {
    json capabilities = {{"capabilities",
                          {{"alwaysMatch",
                            {{"webkitgtk:browserOptions", {{"binary", program}, {"args", json::array({"--automation"})}}}}}}}};
    base_ = "/session/" + value_of(port(), "POST", "/session", capabilities)["sessionId"].get<std::string>();
    return base_;
  }

 private:
  qv_testing::PortClaim claim_ = qv_testing::PortClaim::take();
  std::optional<qv_git::process::Child> child_;
  std::string base_;
};

// One of the program's commands, called from its page as the page calls it:
// its value, or the bench ends with its error.
inline json call(int port, const std::string& base, const std::string& command, const json& args = json::object()) {
  static constexpr const char* kCall = R"(
    const [command, args, done] = arguments;
    window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({command, args}))
      .then((reply) => done(JSON.parse(reply)), (error) => done({error: "the page's line failed: " + String(error)}));
  )";
  json reply = value_of(port, "POST", base + "/execute/async", json{{"script", kCall}, {"args", json::array({command, args})}});
  if (!reply.contains("ok")) fail(command + ": " + reply.dump());
  return reply["ok"];
}

inline std::string status_field(const fs::path& process, std::string_view name) {
  std::ifstream status(process / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "";
}

// One process as /proc/<pid>/stat has it.
struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // the kernel's short name, as ps shows it
  long long ticks = 0;  // utime + stime + cutime + cstime: its own CPU and its waited-for children's
};

inline std::optional<Process> process_of(pid_t pid) {
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the rest starts after its last ")".
  const std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;  // from field 3, the state, on
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 15 || fields[0] == "Z") return std::nullopt;
  Process process{.pid = pid, .parent = std::stoi(fields[1]), .name = line.substr(open + 1, close - open - 1)};
  for (std::size_t field = 11; field <= 14; ++field) process.ticks += std::stoll(fields[field]);  // fields 14-17
  return process;
}

inline std::vector<Process> all_processes() {
  std::vector<Process> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (auto process = process_of(std::stoi(name))) all.push_back(std::move(*process));
  }
  return all;
}

// `root` and every live process below it.
inline std::vector<Process> tree_of(pid_t root) {
  const std::vector<Process> all = all_processes();
  std::vector<Process> tree;
  for (const Process& process : all) {
    if (process.pid == root) tree.push_back(process);
  }
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (const Process& process : all) {
      if (process.parent == tree[at].pid) tree.push_back(process);
    }
  }
  return tree;
}

// The program below the driver, once it runs.
inline pid_t program_below(pid_t driver, std::string_view name) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < until;) {
    for (const Process& process : tree_of(driver)) {
      if (process.name == name) return process.pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("the program never ran below the driver");
}

// The program's children whose name is git: its git processes alive.
inline int git_children(pid_t program) {
  int count = 0;
  for (const Process& process : all_processes()) count += process.parent == program && process.name == "git";
  return count;
}

inline int open_fds(pid_t program) {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator entry(fs::path("/proc") / std::to_string(program) / "fd", error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}

// A checkout of a project whose origin is a bare repository beside it, with
// a first commit on main that main's upstream holds too.
inline void make_checkout(const fs::path& checkout, const fs::path& origin) {
  const std::string git = "git -c user.name=Bench -c user.email=bench@example.invalid ";
  const std::string at = git + "-C '" + checkout.string() + "' ";
  fs::create_directories(checkout / "src");
  std::ofstream(checkout / "README.md") << "# " << checkout.filename().string() << "\n";
  std::ofstream(checkout / "src" / "main.txt") << "the first lines\n";
  const std::string script = at + "init -q -b main && " + at + "add -A && " + at + "commit -q -m 'Start the project' && " +
                             git + "clone -q --bare '" + checkout.string() + "' '" + origin.string() + "' && " + at +
                             "remote add origin '" + origin.string() + "' && " + at + "fetch -q origin && " + at +
                             "branch -q --set-upstream-to origin/main";
  if (std::system(script.c_str()) != 0) fail("git could not make the checkout " + checkout.string());
}

// Plain git in a checkout, as a terminal runs it: its output's first line.
inline std::string terminal_git(const fs::path& checkout, const std::string& args) {
  const std::string command = "git -c user.name=Bench -c user.email=bench@example.invalid -C '" + checkout.string() + "' " + args;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) fail("git did not start: " + args);
  std::string first;
  for (int c; (c = std::fgetc(out)) != EOF && c != '\n';) first += static_cast<char>(c);
  while (std::fgetc(out) != EOF) {
  }
  if (::pclose(out) != 0) fail("git " + args + " failed");
  return first;
}

// The seconds a plain number among the arguments asks for, else `otherwise`;
// the arguments scripts/bench gives every benchmark (a --benchmark_filter) are not for these.
inline int seconds_asked(int argc, char** argv, int otherwise) {
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos && std::stoi(arg) > 0) return std::stoi(arg);
  }
  return otherwise;
}

// The program's folders under a throw-away home, with the scripted agent.
inline fs::path private_home(const std::string& name) {
  fs::path home = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);
  quorvell::testing::use_folders(home, home / "data");
  return home;
}

}  // namespace qv_bench::window
