// An idle sync pass (100 shared streams driven here across 5 checkouts,
// nothing new anywhere) beside the same network and git work done by plain
// programs: one curl process asking the 100 states and the listing over one
// connection, and one git for-each-ref in each checkout. Beside it, without a
// target, the first pull of a 20,000-event stream into a fresh store against
// curl fetching the same pages.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/sync/stream.hpp"
#include "qv_model/locked.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/team_server.hpp"
#include "qv_testing/temp_dir.hpp"
#include "team_setup.hpp"

namespace {

using qv_bench::must;
using SharedEngine = std::shared_ptr<qv_model::Locked<qv_client_core::Engine>>;

// Members are destroyed in reverse order, so `folder` outlives the engine whose store file lies
// inside it; keep it declared first. `token` is kept beside the engine because curl has to send
// the same sign-in by hand.
struct Computer {
  qv_testing::TempDir folder;
  SharedEngine engine;
  std::string token;
};

// Builds a whole signed-in computer with a store of its own, so two calls with the same handle
// share an account on the server but no local data.
std::unique_ptr<Computer> signed_in(qv_testing::TeamServer& server, const std::string& handle, const std::string& password) {
  auto computer = std::make_unique<Computer>();
  computer->engine = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
      "engine lock",
      qv_client_core::Engine(qv_testing::open_store(computer->folder.path() / "quorvell.sqlite3"), handle, std::nullopt, {}));
  // The temporary lock lasts to the end of this statement, so the engine is locked for the whole
  // sign-in and free again when the computer is returned.
  computer->token = qv_bench::sign_in(server, *computer->engine->lock(), handle, password);
  return computer;
}

// A pass can fail in two ways: with no outcome at all, or with an outcome that carries a refusal.
// The tests stand outside `must` because its message argument is evaluated before the call, and
// there is an error text to read only when something failed.
void pass(Computer& computer) {
  auto outcome = qv_client_core::sync::run_pass(*computer.engine);
  if (!outcome) must(false, outcome.error().text());
  if (outcome->refused) must(false, outcome->refused->text());
}

// `args` holds the program first and its arguments after it, so it must not be empty.
void run(const std::vector<std::string>& args) {
  qv_git::process::Command command{.program = args.front()};
  command.args.assign(args.begin() + 1, args.end());
  auto output = qv_git::process::run(command);
  must(output && output->status.success(), args.front());
}

// curl pairs the nth `-o` with the nth URL, and a URL without one would write its body to standard
// output. One stands before the first URL and one follows each, so two URLs get three, the last
// left over.
std::vector<std::string> curl(const std::string& token, const std::vector<std::string>& urls) {
  std::vector<std::string> command = {"curl", "-s", "--fail", "-o", "/dev/null", "-H", "Authorization: Bearer " + token};
  for (const std::string& url : urls) {
    command.push_back(url);
    command.push_back("-o");
    command.push_back("/dev/null");
  }
  return command;
}

void idle_pass() {
  qv_testing::TeamServer server({.keep_bodies = false});
  auto ada = signed_in(server, "ada", server.options().admin.password);
  qv_testing::TempDir checkouts;
  std::vector<std::filesystem::path> repos;
  for (int i = 0; i < 5; ++i) {
    auto repo = checkouts.path() / ("checkout-" + std::to_string(i));
    std::filesystem::create_directories(repo);
    qv_bench::git(repo, {"init", "-q", "-b", "main"});
    // The identity is given on the command line, so the commit does not depend on the user's git
    // configuration; `--allow-empty` gives `main` a commit without any file.
    qv_bench::git(repo, {"-c", "user.name=Ada", "-c", "user.email=ada@example.test", "commit", "-q", "--allow-empty",
                         "-m", "first"});
    repos.push_back(repo);
  }
  std::vector<std::string> urls;
  {
    // The lock is held over all hundred streams and let go at the end of the block, before `pass`
    // is handed the same locked engine.
    auto locked = ada->engine->lock();
    for (int i = 0; i < 100; ++i) {
      // `i % 5` deals the streams out in turn: 0, 5, 10 and so on up to 95 land in the first
      // checkout, 20 in each.
      auto made = locked->create_stream("stream " + std::to_string(i), repos[i % 5].string(), 1000);
      must(made.has_value(), made ? "" : made.error().text());
      must(locked->post_chat(made->id, "a first message", 2000).has_value(), "chat");
      urls.push_back(server.url() + "/v1/streams/" + made->id + "/state");
    }
  }
  // The listing is the 101st request, after the 100 states.
  urls.push_back(server.url() + "/v1/streams");
  pass(*ada);  // everything shared, pushed and mirrored once
  qv_bench::compare(
      "idle sync pass over 100 shared streams in 5 checkouts", [&] { pass(*ada); },
      {{"curl 101 requests + 5 git for-each-ref",
        [&] {
          run(curl(ada->token, urls));
          for (const auto& repo : repos) qv_bench::git(repo, {"for-each-ref", "refs/quorvell/"});
        }}},
      1.5);
}

void long_pull() {
  qv_testing::TeamServer server({.keep_bodies = false});
  auto ada = signed_in(server, "ada", server.options().admin.password);
  std::string stream;
  {
    auto locked = ada->engine->lock();
    auto made = locked->new_stream("long", std::nullopt, std::nullopt, std::nullopt, 1000);
    must(made.has_value(), "stream");
    stream = made->id;
    // Counting starts at 1, so 19,999 messages are posted; the ten pages below have room for
    // 20,000 events.
    for (int i = 1; i < 20'000; ++i) must(locked->post_chat(stream, "message " + std::to_string(i), 2000).has_value(), "chat");
  }
  pass(*ada);
  std::vector<std::string> pages;
  for (int page = 0; page < 10; ++page) {
    // `since` runs 0, 2000, 4000 up to 18000, each page starting where the one before it ends.
    pages.push_back(server.url() + "/v1/streams/" + stream + "/events?since=" + std::to_string(page * 2000) + "&limit=2000");
  }
  std::unique_ptr<Computer> reader;
  qv_bench::compare(
      "first pull of a 20,000-event stream into a fresh store",
      [&] {
        auto synced = qv_client_core::sync::sync_one(*reader->engine, stream);
        // A pull that succeeds but brings nothing is a failure here too, or an empty run would
        // pass for a fast one.
        must(synced && *synced, synced ? "nothing pulled" : synced.error().text());
      },
      {{"curl fetching the same ten pages", [&] { run(curl(ada->token, pages)); }}}, 0, 5,
      [&] {
        // `reader` starts out null and a store can make its first pull only once, so this has to
        // run before each measured pull. Assigning the new computer drops the previous one with
        // its folder.
        reader = signed_in(server, "ada", server.options().admin.password);
        must(qv_client_core::sync::follow(*reader->engine->lock(), stream).has_value(), "follow");
      });
}

}  // namespace

int main() {
  idle_pass();
  long_pull();
}
