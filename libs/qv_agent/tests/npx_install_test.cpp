// The install of an agent's npx package before its start, against an npx
// that plays the registry: what it shows, how it ends, and what it spares the
// start.

#include "qv_agent/npx_install.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "qv_testing/build_paths.hpp"
#include "qv_testing/fake_npx.hpp"
#include "qv_testing/scoped_env.hpp"
#include "qv_testing/temp_dir.hpp"
#include "silent_handler.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;

// Everything a test touches lives under its own temporary folder: npm's cache, the fifo that holds
// the fake fetch back, the log of npx calls and the fake npx itself. The other paths are
// initialised from dir_, so dir_ has to stay declared before them.
class NpxInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // npx_install::cached takes only a package name, so the environment is what points it at this
    // test's cache.
    env_.set("QUORVELL_LOGIN_SHELL", "off").set("npm_config_cache", cache_.string());
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
  }

  AgentSpec agent(std::vector<std::pair<std::string, std::string>> env = {}) {
    AgentSpec made = AgentSpec::npx({kPackage}, dir_.path());
    made.program = npx_.string();
    // The caller's entries are moved in first, because this assignment would drop the gate and the
    // call log if they were already added.
    made.env = std::move(env);
    made.env.emplace_back("FAKE_NPX_GATE", gate_.string());
    made.env.emplace_back("FAKE_NPX_CALLS", calls_.string());
    return made;
  }
  // Waits (bounded) until the install shows what npm printed first.
  static std::optional<client::Starting::Install> showing(client::Starting& starting) {
    // 500 tries of 20 ms give about 10 s; after that the empty result fails the caller's assertion
    // instead of leaving the test hanging.
    for (int tries = 0; tries < 500; ++tries) {
      auto install = starting.install();
      if (install && !install->lines.empty()) return install;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // Lets the fetch end; one that already ended has no reader, and the gate stays shut.
  void open_gate() {
    // Opening a fifo for writing blocks until it has a reader; with O_NONBLOCK the open fails at
    // once instead.
    int fd = ::open(gate_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "done\n", 5);
    ::close(fd);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static constexpr const char* kPackage = "@acme/agent@1.2.3";
  qv_testing::TempDir dir_;
  qv_testing::ScopedEnv env_;
  const std::filesystem::path cache_ = dir_.path() / "npm-cache";
  const std::filesystem::path gate_ = dir_.path() / "gate";
  const std::filesystem::path calls_ = dir_.path() / "calls";
  const std::filesystem::path npx_ = qv_testing::write_fake_npx(dir_.path() / "bin", qv_testing::build::stub_agent);
};

TEST_F(NpxInstallTest, TheCacheHoldsAPackageWhereNpxWouldRunItFrom) {
  // An install folder as npx makes it: the packages it was made for, and what it installed.
  auto folder = [&](const std::string& hash, const std::optional<std::string>& made_for, const std::string& version) {
    const auto folder = cache_ / "_npx" / hash;
    // The whole chain is made up front, since an ofstream creates a file but not its missing
    // parent folders.
    std::filesystem::create_directories(folder / "node_modules" / "@acme" / "agent");
    std::ofstream(folder / "node_modules" / "@acme" / "agent" / "package.json")
        << R"({"name": "@acme/agent", "version": ")" << version << R"("})";
    if (made_for) std::ofstream(folder / "package.json") << R"({"_npx": {"packages": [")" << *made_for << R"("]}})";
  };
  struct Case {
    std::string name;
    std::optional<std::string> made_for;  // none: a folder of an npm that notes nothing
    std::string version;
    std::string package;
    bool cached;
  };
  const std::vector<Case> cases = {
      {"made for it", "@acme/agent@1.2.3", "1.2.3", "@acme/agent@1.2.3", true},
      {"made for another version", "@acme/agent@1.2.4", "1.2.4", "@acme/agent@1.2.3", false},
      {"holding it for another package", "@acme/tool@2.0.0", "1.2.3", "@acme/agent@1.2.3", false},
      {"noting nothing, in its version", std::nullopt, "1.2.3", "@acme/agent@1.2.3", true},
      {"noting nothing, in another version", std::nullopt, "1.2.4", "@acme/agent@1.2.3", false},
      {"noting nothing, for no version named", std::nullopt, "1.2.4", "@acme/agent", true},
  };
  int at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder left from an earlier case could answer for a later one: the first case's would turn
    // the third case's expected false into true.
    std::filesystem::remove_all(cache_);
    folder(std::to_string(at++), c.made_for, c.version);
    EXPECT_EQ(npx_install::cached(c.package), c.cached);
  }
}

TEST_F(NpxInstallTest, AFirstStartInstallsItsPackageFirstShowingWhatNpmPrintsAndTheLimitCountsFromTheInstallsEnd) {
  const AgentSpec start = agent();
  ASSERT_EQ(npx_install::package_of(start), kPackage);
  ASSERT_FALSE(npx_install::cached(kPackage));
  // The start gets 1 s, less than the 1.5 s the gate is kept shut below, so the session can only
  // open in time if the install is not counted.
  auto starting = client::Starting::within(1s);
  // The install blocks until the gate opens, so it runs on a thread of its own while this one
  // watches its progress and then opens the gate.
  auto installing = std::async(std::launch::async, [&] { return npx_install::install(start, kPackage, "Acme", *starting); });

  auto install = showing(*starting);
  ASSERT_TRUE(install);
  EXPECT_EQ(install->agent, "Acme");
  EXPECT_EQ(install->lines.front(),
            "npm warn EBADENGINE Unsupported engine { package: '@acme/agent@1.2.3', required: { node: '>=22' } }");
  // A fetch that takes longer than the start may.
  std::this_thread::sleep_for(1500ms);
  open_gate();
  auto installed = installing.get();
  ASSERT_TRUE(installed) << installed.error().text();
  // Once the install has returned, there is no progress left to show.
  EXPECT_FALSE(starting->install());
  EXPECT_TRUE(npx_install::cached(kPackage));

  // The same Starting goes on from the install to the spawn, which is how one limit can cover the
  // start alone.
  auto client = AgentClient::spawn(npx_install::from_cache(start), std::make_shared<testing::SilentHandler>(), starting);
  ASSERT_TRUE(client) << client.error().text();
  auto session = (*client)->new_session(dir_.path());
  starting->done();
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_FALSE(starting->ran_out());
  // The start takes the cache as it is, without asking the registry.
  EXPECT_EQ(calls(), (std::vector<std::string>{"--yes --prefer-offline --package=@acme/agent@1.2.3 -c true",
                                                "--yes --prefer-offline @acme/agent@1.2.3"}));
}

TEST_F(NpxInstallTest, AnInstallThatDoesNotFinishNamesItselfAsTheCause) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    bool stop;
    std::string text;
  };
  const std::string printed =
      "npm warn EBADENGINE Unsupported engine { package: '@acme/agent@1.2.3', required: { node: '>=22' } }\n"
      "npm http fetch GET 200 https://packages.example.test/@acme/agent";
  // A failure and a timeout both quote npm's output, the failure with npm's closing error line
  // added. A requested stop reports neither output nor limit.
  const std::vector<Case> cases = {
      {"npm fails", {{"FAKE_NPX_FAIL", "code E404"}}, false, "installing Acme failed: " + printed + "\nnpm error code E404"},
      {"past its own limit", {}, false, "installing Acme did not finish within 1 s; last output:\n" + printed},
      {"stopped", {}, true, "installing Acme was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto starting = std::make_shared<client::Starting>();
    auto installing = std::async(std::launch::async, [&] {
      // The last argument is the install's own limit of 1 s; the Starting here is made without
      // one.
      return npx_install::install(agent(c.env), kPackage, "Acme", *starting, {}, 1s);
    });
    auto install = showing(*starting);
    ASSERT_TRUE(install);
    // Stopping only after output has been shown means that there is a running install to stop,
    // with output that its error leaves out.
    if (c.stop) starting->stop();
    // Only the failing case has an environment, and it needs the gate open to reach its error. The
    // other two must stay blocked, or the fetch could finish before the limit or the stop ends it.
    if (!c.env.empty()) open_gate();
    auto installed = installing.get();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), AgentError::Kind::Install);
    EXPECT_EQ(installed.error().text(), c.text);
    EXPECT_EQ(starting->stopped(), c.stop);
    // The cases share one cache, so an unfinished install must not leave a folder there that
    // counts as the package.
    EXPECT_FALSE(npx_install::cached(kPackage));
  }
}

}  // namespace
}  // namespace qv_agent
