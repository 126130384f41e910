#pragma once
// Several people of one team, each at a "computer" of their own: the real
// program in its own window, on its own X display and session bus, under its
// own HOME (data folder, store, git identity) with its own clone of one local
// bare origin. Every git process a program starts goes through a recording
// wrapper first on its PATH, so a suite can look at each argument list.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "page.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/notification_service.hpp"
#include "qv_testing/temp_dir.hpp"
#include "webdriver.hpp"

namespace quorvell::testing {

struct ComputerSetup {
  std::string name;  // who sits at it, as failures and screenshots name it
  std::string git_name, git_email;
  std::string user;      // the local user name
  std::string hostname;  // the device's label
  // Set after the harness's own variables, so that they may change those too.
  std::vector<std::pair<std::string, std::string>> env = {};
  std::string program = qv_testing::build::program;  // the build of the program it runs
  // The stand-in notification service runs on the computer's bus before its program starts.
  bool notices = false;
};

// The two people of the team suites.
inline ComputerSetup ada_setup() {
  return {.name = "ada", .git_name = "Ada Lovelace", .git_email = "ada@example.test", .user = "ada-local",
          .hostname = "ada-laptop"};
}
inline ComputerSetup bo_setup(const std::string& hostname = "bo-desktop") {
  return {.name = "bo", .git_name = "Bo Teammate", .git_email = "bo@example.test", .user = "bo-local",
          .hostname = hostname};
}

// git for the test's own set-up under `home`, with nothing of the machine's configuration.
inline std::string git_under(const std::filesystem::path& home, const std::filesystem::path& folder,
                             std::vector<std::string> args) {
  return qv_testing::git(folder, std::move(args), {{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
}

// Where `name` is found on the test's own PATH.
inline std::filesystem::path on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(name + " is not on the PATH");
}

// Every process below `root`, found through /proc.
inline std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<pid_t> found;
  for (std::vector<pid_t> level{root}; !level.empty();) {
    std::vector<pid_t> next;
    for (pid_t parent : level) {
      for (pid_t child : children_of(parent)) next.push_back(child);
    }
    found.insert(found.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return found;
}

// The environment a running process started with.
inline std::map<std::string, std::string> environment_of(pid_t pid) {
  std::map<std::string, std::string> environment;
  std::string all = qv_testing::read_file("/proc/" + std::to_string(pid) + "/environ");
  std::istringstream entries(all);
  for (std::string entry; std::getline(entries, entry, '\0');) {
    std::size_t equals = entry.find('=');
    if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return environment;
}

// The keys of the settings a program keeps in its store, read on a read-only
// connection of the test's own while the program runs.
inline std::vector<std::string> stored_setting_keys(const std::filesystem::path& data) {
  const std::string uri = "file:" + (data / "quorvell.sqlite3").string() + "?mode=ro";
  sqlite3* db = nullptr;
  std::vector<std::string> keys;
  auto fail = [&](const std::string& what) {
    std::string text = what + ": " + (db ? sqlite3_errmsg(db) : "no connection");
    sqlite3_close(db);
    throw std::runtime_error(text);
  };
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) fail("open " + uri);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT key FROM meta ORDER BY key", -1, &select, nullptr) != SQLITE_OK) fail("read meta");
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(select)) == SQLITE_ROW) {
    keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
  }
  sqlite3_finalize(select);
  if (step != SQLITE_DONE) fail("read meta");
  sqlite3_close(db);
  return keys;
}

// One person's computer: its HOME, its clone, and the program running in a
// window of its own once `start` returns.
class Computer {
 public:
  Computer(ComputerSetup setup, const std::filesystem::path& bin, const std::filesystem::path& origin)
      : setup_(std::move(setup)), bin_(bin) {
    const std::filesystem::path root = std::filesystem::canonical(home_.path());
    data_ = root / "data";
    work_ = root / "work";
    output_ = root / "output.log";
    git_args_ = root / "git-args.log";
    qv_testing::write_file(root / ".gitconfig", "[user]\n\tname = " + setup_.git_name + "\n\temail = " + setup_.git_email +
                                                    "\n[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n");
    git_under(root, root, {"clone", "-q", origin.string(), work_.string()});
  }
  ~Computer() { stop(); }
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

  // Starts the program in its window; the data folder does not exist until the program makes it.
  void start() {
    if (std::filesystem::exists(data_)) throw std::runtime_error(setup_.name + "'s data folder exists before the start");
    launch();
  }
  // Stops the program and starts it again on the data folder it made.
  void restart() {
    stop();
    launch();
  }

 private:
  void launch() {
    using namespace std::chrono_literals;
    const std::filesystem::path root = std::filesystem::canonical(home_.path());
    ports_.emplace();
    port_ = ports_->driver.port();
    // The program and the driver share the display and the bus, and the
    // program the rest of this environment.
    std::vector<std::string> driver_args = {"/bin/sh"};
    std::ranges::copy(program_and_driver(setup_.program, *ports_), std::back_inserter(driver_args));
    if (setup_.notices) {
      // The driver starts once the service owns its name on the bus.
      driver_args.insert(driver_args.begin(), {"sh", "-c", "service=\"$1\"; shift; \"$service\" | { read -r ready; exec \"$@\"; }",
                                     "sh", qv_testing::NotificationService::program()});
    }
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >>\"$QV_OUTPUT\" 2>&1", qv_testing::build::on_display,
                                     "dbus-run-session", "--"};
    args.insert(args.end(), driver_args.begin(), driver_args.end());
    qv_git::process::Command command{
        .program = "/bin/sh",
        .args = std::move(args),
        .new_process_group = true,
        .stdout_ = qv_git::process::Stdio::null,
        .stderr_ = qv_git::process::Stdio::null};
    const char* path = std::getenv("PATH");
    write_gtk_settings(root / "config");
    command.set_env("HOME", root.string())
        .set_env("XDG_DATA_HOME", (root / "share").string())
        .set_env("XDG_CACHE_HOME", (root / "cache").string())
        .set_env("XDG_CONFIG_HOME", (root / "config").string())
        .set_env("QUORVELL_DATA_DIR", data_.string())
        .set_env("QUORVELL_AGENT", "fake")
        .set_env("QUORVELL_LOGIN_SHELL", "off")
        .set_env("QUORVELL_UPDATE_CHECK", "off")
        .set_env("GIT_CONFIG_NOSYSTEM", "1")
        .set_env("USER", setup_.user)
        .set_env("HOSTNAME", setup_.hostname)
        .set_env("PATH", bin_.string() + (path ? ":" + std::string(path) : ""))
        .set_env("QV_GIT_ARGS", git_args_.string())
        .set_env("QV_OUTPUT", output_.string())
        .remove_env("USERNAME")
        .remove_env("WAYLAND_DISPLAY");
    for (const auto& [name, value] : setup_.env) command.set_env(name, value);
    auto driver = qv_git::process::spawn(command);
    if (!driver) throw std::runtime_error(setup_.name + "'s driver did not start");
    driver_.emplace(std::move(*driver));
    if (!window_listens(*ports_, 60s)) {
      throw std::runtime_error(setup_.name + "'s program or its driver never listened:\n" + output_tail());
    }
    auto session = open_session(port_);
    if (!session) throw std::runtime_error(setup_.name + "'s program did not start: " + session.error() + "\n" + output_tail());
    session_.emplace(port_, *session);
  }

 public:
  // Closes the window, waits for the program to end, and ends the display,
  // the bus and the driver with it.
  void stop() {
    using namespace std::chrono_literals;
    if (session_) {
      http(port_, "DELETE", "/session/" + session_->id());
      session_.reset();
      // Asked to end as closing its window asks it.
      if (auto pid = program()) ::kill(*pid, SIGTERM);
      for (auto until = std::chrono::steady_clock::now() + 20s; program() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
      }
    }
    if (driver_) {
      ::kill(-driver_->pid(), SIGTERM);
      driver_->wait();
      driver_.reset();
    }
  }

  const ComputerSetup& setup() const { return setup_; }
  std::filesystem::path home() const { return std::filesystem::canonical(home_.path()); }
  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& work() const { return work_; }
  const Session& session() const { return *session_; }
  Page page() const { return Page(*session_, work_); }

  // The test's own git in this computer's clone.
  std::string git(std::vector<std::string> args) const { return git_under(home(), work_, std::move(args)); }

  // The stand-in notification service on this computer's bus, for a setup with `notices`.
  qv_testing::NotificationService notices() const {
    auto pid = program();
    if (!pid) throw std::runtime_error(setup_.name + "'s program is not running");
    return qv_testing::NotificationService(environment_of(*pid).at("DBUS_SESSION_BUS_ADDRESS"));
  }

  // The program's process, found below the driver by its file.
  std::optional<pid_t> program() const {
    if (!driver_) return std::nullopt;
    const auto binary = std::filesystem::canonical(setup_.program);
    for (pid_t pid : descendants_of(driver_->pid())) {
      std::error_code error;
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
      if (!error && exe == binary) return pid;
    }
    return std::nullopt;
  }

  // Everything the driver, the program and its helpers printed.
  const std::filesystem::path& output_log() const { return output_; }
  std::string output() const { return qv_testing::read_file(output_); }
  std::string output_tail(std::size_t bytes = 4000) const {
    std::string all = output();
    return all.size() > bytes ? all.substr(all.size() - bytes) : all;
  }

  // The argument list of every git process the program started, in the order they began.
  std::vector<std::vector<std::string>> git_calls() const {
    const std::string all = qv_testing::read_file(git_args_);
    std::size_t at = 0;
    auto next = [&]() -> std::optional<std::string> {
      std::size_t end = all.find('\0', at);
      if (end == std::string::npos) return std::nullopt;
      std::string field = all.substr(at, end - at);
      at = end + 1;
      return field;
    };
    std::vector<std::vector<std::string>> calls;
    while (auto count_field = next()) {
      int count = -1;
      auto [end, error] = std::from_chars(count_field->data(), count_field->data() + count_field->size(), count);
      if (error != std::errc() || end != count_field->data() + count_field->size() || count < 0) {
        throw std::runtime_error("the git wrapper's log is garbled at byte " + std::to_string(at));
      }
      std::vector<std::string> args;
      for (int i = 0; i < count; ++i) {
        auto arg = next();
        if (!arg) return calls;  // a record still being written
        args.push_back(std::move(*arg));
      }
      calls.push_back(std::move(args));
    }
    return calls;
  }

 private:
  ComputerSetup setup_;
  std::filesystem::path bin_;
  qv_testing::TempDir home_;
  std::filesystem::path data_, work_, output_, git_args_;
  int port_ = 0;
  std::optional<WindowPorts> ports_;
  std::optional<qv_git::process::Child> driver_;
  std::optional<Session> session_;
};

// The team's shared world: one bare origin with `main` holding README.md, the
// git wrapper, and the computers a test adds.
class TeamWindows : public ::testing::Test {
 protected:
  static constexpr const char* kEnter = "\xEE\x80\x87";  // the WebDriver key
  // As long as the page's own limit: a sanitized program on a loaded machine
  // may take that long for a round trip through the team server, or a watcher's pass.
  static constexpr std::chrono::seconds kServer{60};

  // Clicks what `find` finds, found again when the page drew it anew meanwhile.
  template <class Find>
  void tap(Computer& computer, Find&& find) {
    computer.page().until_fresh([&] { computer.session().click(find()); });
  }
  void wait_gone(Computer& computer, const std::string& css) { computer.page().wait_for_count(css, "", 0); }

  void SetUp() override {
    const std::filesystem::path root = std::filesystem::canonical(shared_.path());
    qv_testing::write_file(root / ".gitconfig",
                           "[user]\n\tname = Seed\n\temail = seed@example.test\n[init]\n\tdefaultBranch = main\n"
                           "[commit]\n\tgpgsign = false\n");
    const std::filesystem::path seed = root / "seed";
    std::filesystem::create_directories(seed);
    git_under(root, seed, {"init", "-q", "-b", "main"});
    qv_testing::write_file(seed / "README.md", "hello\n");
    git_under(root, seed, {"add", "-A"});
    git_under(root, seed, {"commit", "-q", "-m", "first"});
    origin_ = root / "origin.git";
    git_under(root, root, {"init", "-q", "--bare", "-b", "main", origin_.string()});
    git_under(root, seed, {"push", "-q", origin_.string(), "main"});

    // A lock keeps the records of git processes that start together whole.
    bin_ = root / "bin";
    qv_testing::write_file(bin_ / "git",
                           "#!/bin/sh\n"
                           "if [ -n \"${QV_GIT_ARGS:-}\" ]; then\n"
                           "  {\n"
                           "    flock 9\n"
                           "    printf '%d\\0' \"$#\"\n"
                           "    [ \"$#\" -eq 0 ] || printf '%s\\0' \"$@\"\n"
                           "  } 9>>\"$QV_GIT_ARGS\" >&9\n"
                           "fi\n"
                           "exec '" + on_path("git").string() + "' \"$@\"\n");
    std::filesystem::permissions(bin_ / "git", std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    if (HasFailure()) {
      const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      for (auto& computer : computers_) {
        std::cerr << "--- " << computer->setup().name << "'s computer\n";
        try {
          if (computer->program()) {
            Page page = computer->page();
            page.save_screenshot(test + "-" + computer->setup().name + "-failure.png");
            std::cerr << "The page read:\n"
                      << computer->session().script("return document.body.innerText;").get<std::string>() << "\n";
          }
        } catch (const std::exception& error) {
          std::cerr << "The page could not be read: " << error.what() << "\n";
        }
        std::cerr << "The end of what it printed:\n" << computer->output_tail() << "\n";
      }
    }
    for (auto& computer : computers_) computer->stop();
    computers_.clear();
  }

  // A computer with its own clone of the origin, its program started.
  Computer& add_computer(const ComputerSetup& setup) {
    computers_.push_back(std::make_unique<Computer>(setup, bin_, origin_));
    computers_.back()->start();
    return *computers_.back();
  }

  qv_testing::TempDir shared_;
  std::filesystem::path origin_, bin_;
  std::vector<std::unique_ptr<Computer>> computers_;
};

// Opens the computer's own clone from the sidebar.
inline void open_clone(Computer& computer) {
  Page page = computer.page();
  page.type("Path to a git checkout", computer.work().string());
  page.until_fresh([&] { computer.session().click(page.button("Open")); });
  page.find(".checkout-picker .git-summary", "", "any");
}

// The token went nowhere the program shows or passes on: not in what it
// printed, nor in the argument list of any git it started.
inline void expect_token_kept(const Computer& computer, const std::string& token) {
  SCOPED_TRACE(computer.setup().name);
  EXPECT_EQ(computer.output().find(token), std::string::npos) << "the token in what the program printed";
  for (const auto& args : computer.git_calls()) {
    for (const std::string& arg : args) EXPECT_EQ(arg.find(token), std::string::npos) << "the token in a git argument";
  }
}

}  // namespace quorvell::testing
