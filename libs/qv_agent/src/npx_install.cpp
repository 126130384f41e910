#include "qv_agent/npx_install.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qv_agent/login_env.hpp"
#include "qv_agent/pipe.hpp"
#include "qv_model/utf8.hpp"

namespace qv_agent::npx_install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kQuotedLines = 10;  // of the install's output, in its failure

bool npx(const AgentSpec& agent) {
  return fs::path(agent.program).filename() == "npx" && !agent.args.empty() &&
         (agent.args.front() == "--yes" || agent.args.front() == "-y");
}

// "@scope/name@1.2.3" is "@scope/name" and "1.2.3"; a bare name has no version.
std::pair<std::string, std::string> name_and_version(std::string_view package) {
  auto at = package.rfind('@');
  if (at == std::string_view::npos || at == 0) return {std::string(package), {}};
  return {std::string(package.substr(0, at)), std::string(package.substr(at + 1))};
}

// A version, not a range or a tag, which only an equal one in the cache meets.
bool exact(std::string_view version) {
  return !version.empty() && version.front() >= '0' && version.front() <= '9' &&
         version.find_first_of("^~<>=|* ") == std::string_view::npos;
}

// Where npm keeps its cache, as npm itself reads it from the environment.
std::optional<fs::path> npm_cache() {
  for (const char* name : {"npm_config_cache", "NPM_CONFIG_CACHE"}) {
    if (auto value = login_env::var(name); value && !value->empty()) return fs::path(*value);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".npm";
}

std::optional<nlohmann::json> json_in(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  return json;
}

// Whether one of npx's install folders is the one it runs `package` from.
bool runs_from(const fs::path& folder, std::string_view package) {
  auto [name, version] = name_and_version(package);
  auto installed = json_in(folder / "node_modules" / name / "package.json");
  if (!installed || !installed->contains("version") || !(*installed)["version"].is_string()) return false;
  // npx notes the packages each folder was made for; a folder made for others may hold it only as a dependency.
  if (auto made = json_in(folder / "package.json"); made && made->contains("_npx") && (*made)["_npx"].is_object()) {
    return (*made)["_npx"].value("packages", nlohmann::json()) == nlohmann::json::array({package});
  }
  return !exact(version) || (*installed)["version"] == version;
}

// The last lines an install printed, on both its outputs.
class Output {
 public:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    if (lines_.size() == kQuotedLines) lines_.pop_front();
    lines_.push_back(std::move(line));
  }
  std::string joined() {
    std::lock_guard guard(lock_);
    std::string text;
    for (const std::string& line : lines_) text += (text.empty() ? "" : "\n") + line;
    return text;
  }

 private:
  std::mutex lock_;
  std::deque<std::string> lines_;
};

std::thread reading(int fd, Output& output, client::Starting& starting) {
  return std::thread([fd, &output, &starting] {
    pipe::FdReader reader(fd);
    pipe::read_lines(reader, 1u << 16, pipe::LongLines::Skip, [&](std::string& line) {
      std::string shown = qv_model::utf8::lossy(line);
      if (qv_model::utf8::trim(shown).empty()) return true;
      output.add(shown);
      starting.install_line(std::move(shown));
      return true;
    });
  });
}

}  // namespace

std::optional<std::string> package_of(const AgentSpec& agent) {
  if (!npx(agent)) return std::nullopt;
  for (std::size_t i = 1; i < agent.args.size(); ++i) {
    if (!agent.args[i].starts_with("-")) return agent.args[i];
  }
  return std::nullopt;
}

bool cached(std::string_view package) {
  auto cache = npm_cache();
  if (!cache) return false;
  std::error_code failed;
  // npx installs each list of packages into a folder of its own under "_npx".
  for (fs::directory_iterator entry(*cache / "_npx", failed), end; !failed && entry != end; entry.increment(failed)) {
    if (runs_from(entry->path(), package)) return true;
  }
  return false;
}

AgentSpec from_cache(AgentSpec agent) {
  if (npx(agent)) agent.args.insert(agent.args.begin() + 1, "--prefer-offline");
  return agent;
}

AgentResult<void> install(const AgentSpec& agent, const std::string& package, const std::string& name,
                          client::Starting& starting, const std::function<void()>& begun,
                          std::chrono::milliseconds limit) {
  // Runs nothing of the package: npx fetches it into its cache and calls `true`.
  qv_git::process::Command command{.program = agent.program,
                                   .args = {agent.args.front(), "--prefer-offline", "--package=" + package, "-c", "true"}};
  for (const auto& [variable, value] : agent.env) command.set_env(variable, value);
  command.cwd = agent.working_folder.string();
  command.stdin_ = qv_git::process::Stdio::null;
  command.death_signal = SIGKILL;  // this thread waits for it
  auto child = client::spawn_group(std::move(command));
  if (!child) return std::unexpected(AgentError::spawn(qv_git::process::describe(child.error())));
  const pid_t group = child->pid();
  starting.installing(name, group);
  if (begun) begun();

  Output output;
  std::thread out = reading(child->take_stdout(), output, starting);
  std::thread err = reading(child->take_stderr(), output, starting);
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false, ran_out = false;
  std::thread watch([&] {
    std::unique_lock guard(lock);
    if (changed.wait_for(guard, limit, [&] { return ended; })) return;
    ran_out = true;
    ::kill(-group, SIGKILL);
  });
  // Looked at without reaping: until then the group's number stays its own, for the kills below.
  siginfo_t exited{};
  while (::waitid(P_PID, static_cast<id_t>(group), &exited, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard guard(lock);
    ended = true;
  }
  changed.notify_all();
  watch.join();
  // Whatever npm left in its group would hold the outputs open.
  ::kill(-group, SIGKILL);
  starting.installed();
  const bool stopped = starting.stopped();
  auto status = child->wait();
  out.join();
  err.join();
  client::group_ended(group);

  std::string last = output.joined();
  if (stopped) return std::unexpected(AgentError::install("installing " + name + " was stopped"));
  if (ran_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    std::string text = fmt::format("installing {} did not finish within {} s", name, seconds);
    if (!last.empty()) text += "; last output:\n" + last;
    return std::unexpected(AgentError::install(std::move(text)));
  }
  if (!status) return std::unexpected(AgentError::install("installing " + name + " failed: " + qv_git::process::describe(status.error())));
  if (!status->success()) {
    if (last.empty()) {
      last = status->code ? fmt::format("npx exited with status {}", *status->code)
                          : fmt::format("npx was ended by signal {}", status->signal);
    }
    return std::unexpected(AgentError::install("installing " + name + " failed: " + last));
  }
  return {};
}

}  // namespace qv_agent::npx_install
