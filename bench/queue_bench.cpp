// Building a queued stream's merge-queue candidate, beside plain git doing the
// same job in the same run:
//
// - a stream of 50 commits whose target moved 20 commits on since it branched,
//   on a checkout of 2,000 commits with a bare origin on this computer: the
//   build replays the 50 commits onto the target, force-pushes the candidate to
//   the origin, announces it to the stand-in team server and pulls the event
//   the server recorded; beside `git rebase --onto` of the same commits in a
//   scratch worktree and `git push --force` of the result to the same branch;
// - the same with two submodules that the stream moves, each with a bare
//   origin of its own whose main moved on too: the build replays each
//   submodule's commits first and points the candidate at them; beside the
//   same rebase and push in a scratch worktree of each submodule, then of the
//   top level.
//
// The stream is a signed-in computer's own, approved by a teammate through the
// team server and queued with the program's own request; the builder's lease
// is claimed and the listing read as a pass does, outside the measured build.
// Before every run of either side the candidate branches are deleted from the
// origins and the scratch worktrees put back on the stream's commits, so each
// run builds afresh; that reset is not measured.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "git_trace.hpp"
#include "measure.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/land/queue/builder.hpp"
#include "qv_client_core/land/queue/lease.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/sync/queue.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/observe.hpp"
#include "qv_testing/team_server.hpp"
#include "team_setup.hpp"

namespace {

namespace fs = std::filesystem;
namespace queue = qv_client_core::land::queue;
using qv_bench::git;
using qv_bench::must;
using qv_bench::with_file;
using qv_bench::write;

constexpr int kHistory = 2000;
constexpr int kStreamCommits = 50;
constexpr int kTargetAhead = 20;
constexpr int kSubCommits = 3;  // the stream's own in each submodule, and as many more on its main
const char* const kPolicy = "[review]\napprovals = 1\n[queue]\n";
const std::string kCandidate = "refs/heads/quorvell/queue/topic";

std::string must_text(const auto& result, const std::string& what) {
  return result ? std::string() : what + ": " + result.error().text();
}

// One repository the candidate is built in: the checkout or one of its
// submodules, with the stream's commits from `fork` to `head` to go onto `onto`.
struct Part {
  fs::path repo, origin, scratch;
  std::string fork, head, onto;
};

struct QueueWorld {
  std::string name;
  fs::path checkout;
  std::vector<Part> parts;  // each submodule's, then the top level's
  std::shared_ptr<qv_model::Locked<qv_client_core::Engine>> engine;
  std::string stream;
};

// A file of the generated history: file k lives in folder k % 50.
fs::path history_file(const fs::path& root, int file) {
  return root / ("dir" + std::to_string(file % 50)) / ("file" + std::to_string(file) + ".txt");
}

std::string commit_edit(const fs::path& repo, const fs::path& file, const std::string& text, const std::string& subject) {
  write(file, text);
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", subject});
  return git(repo, {"rev-parse", "HEAD"});
}

// A teammate's commits on `bare`'s main, each editing one file `file_of` names.
void mate_moves_main(const fs::path& folder, const fs::path& bare, int commits, const std::function<fs::path(const fs::path&, int)>& file_of) {
  const fs::path mate = folder / ("mate-" + bare.stem().string());
  git(folder, {"clone", "-q", bare.string(), mate.string()});
  for (int i = 0; i < commits; ++i) {
    commit_edit(mate, file_of(mate, i), "the target's change " + std::to_string(i) + "\n", "Target step " + std::to_string(i));
  }
  git(mate, {"push", "-q", "origin", "HEAD:main"});
  fs::remove_all(mate);
}

// The top level's main holds 2,000 commits (its first names the world, so that
// each world is a project and a queue of its own), the policy and the
// submodules; "topic" has 50 commits that edit files of the history, the
// submodules' commits recorded along them; main then moves 20 commits on,
// editing other files in the same folders, and each submodule's main 3.
QueueWorld queue_world(const fs::path& folder, qv_testing::TeamServer& server, const std::string& name,
                       std::vector<std::string> submodules) {
  QueueWorld world{.name = name, .checkout = folder / "checkout", .parts = {}, .engine = {}, .stream = {}};
  fs::create_directories(folder);
  std::vector<fs::path> sub_origins;
  for (const std::string& sub : submodules) sub_origins.push_back(qv_bench::small_origin(folder, sub));

  const fs::path seed = folder / "seed";
  fs::create_directories(seed);
  qv_bench::init_repo(seed);
  std::string history;
  qv_bench::commit_text(history, "refs/heads/main", "", "WORLD", "The " + name, 1590000000);
  history += qv_bench::commit_history(kHistory);
  git(seed, {"fast-import", "--quiet"}, {}, history);
  git(seed, {"reset", "-q", "--hard"});
  write(seed / ".quorvell" / "policy.toml", kPolicy);
  for (std::size_t i = 0; i < submodules.size(); ++i) {
    git(seed, with_file({"submodule", "add", "-q", sub_origins[i].string(), submodules[i]}));
  }
  git(seed, {"add", "-A"});
  git(seed, {"commit", "-q", "-m", "the policy and the submodules"});
  const fs::path origin = folder / "top.git";
  git(folder, {"clone", "-q", "--bare", seed.string(), origin.string()});
  qv_bench::pack(origin);
  fs::remove_all(seed);

  const fs::path& checkout = world.checkout;
  git(folder, {"clone", "-q", origin.string(), checkout.string()});
  git(checkout, with_file({"submodule", "update", "-q", "--init"}));
  for (const std::string& sub : submodules) git(checkout / sub, {"switch", "-q", "-c", "topic"});
  git(checkout, {"switch", "-q", "-c", "topic"});
  const std::string fork = git(checkout, {"rev-parse", "HEAD"});
  std::vector<std::string> sub_forks;
  for (const std::string& sub : submodules) sub_forks.push_back(git(checkout / sub, {"rev-parse", "HEAD"}));
  // The submodules' commits are recorded at evenly spread commits of the stream, one submodule after the other.
  std::map<int, std::size_t> moves_at;
  for (std::size_t s = 0; s < submodules.size(); ++s) {
    for (int c = 0; c < kSubCommits; ++c) moves_at[5 + 7 * (c * static_cast<int>(submodules.size()) + static_cast<int>(s))] = s;
  }
  std::vector<int> sub_made(submodules.size(), 0);
  for (int i = 0; i < kStreamCommits; ++i) {
    write(history_file(checkout, i), "the stream's change " + std::to_string(i) + "\n");
    if (auto at = moves_at.find(i); at != moves_at.end()) {
      const fs::path sub = checkout / submodules[at->second];
      commit_edit(sub, sub / ("f" + std::to_string(sub_made[at->second]++) + ".txt"), "the stream's in the submodule\n",
                  "Submodule step " + std::to_string(i));
    }
    git(checkout, {"add", "-A"});
    git(checkout, {"commit", "-q", "-m", "Stream step " + std::to_string(i)});
  }
  for (const std::string& sub : submodules) git(checkout / sub, {"push", "-q", "origin", "HEAD:refs/heads/topic"});
  git(checkout, {"push", "-q", "-u", "origin", "topic"});

  mate_moves_main(folder, origin, kTargetAhead, [](const fs::path& root, int i) { return history_file(root, 200 + i); });
  for (const fs::path& sub : sub_origins) {
    mate_moves_main(folder, sub, kSubCommits, [](const fs::path& root, int i) { return root / ("f" + std::to_string(40 + i) + ".txt"); });
  }
  git(checkout, {"fetch", "-q", "origin"});
  for (std::size_t s = 0; s < submodules.size(); ++s) {
    const fs::path sub = checkout / submodules[s];
    git(sub, {"fetch", "-q", "origin"});
    qv_bench::pack(sub);
    world.parts.push_back({.repo = sub, .origin = sub_origins[s], .scratch = folder / ("scratch-" + submodules[s]),
                           .fork = sub_forks[s], .head = git(sub, {"rev-parse", "HEAD"}),
                           .onto = git(sub, {"rev-parse", "origin/main"})});
  }
  qv_bench::pack(checkout);
  world.parts.push_back({.repo = checkout, .origin = origin, .scratch = folder / "scratch", .fork = fork,
                         .head = git(checkout, {"rev-parse", "topic"}),
                         .onto = git(checkout, {"rev-parse", "origin/main"})});
  for (const Part& part : world.parts) {
    git(part.repo, {"worktree", "add", "-q", "--detach", part.scratch.string(), part.head});
  }

  // The author's computer, signed in, with the stream the branch watcher finds on "topic".
  world.engine = qv_bench::shared(qv_bench::open_engine(folder / "quorvell.sqlite3"));
  const std::string token = qv_bench::sign_in(server, *world.engine->lock(), "ada", server.options().admin.password);
  const std::uint64_t now = qv_client_core::now_ms();
  {
    auto held = world.engine->lock();
    must(held->open_workspace(checkout.string(), now).has_value(), "open workspace");
    auto made = held->create_stream(name, checkout.string(), now);
    must(made.has_value(), must_text(made, "create stream"));
    world.stream = made->id;
    must(qv_client_core::track::bind_branch(*held, world.stream, "topic", "origin/main", now).has_value(), "bind the branch");
  }
  auto observed = qv_client_core::track::observe(*world.engine, checkout.string(), now);
  must(observed.has_value(), must_text(observed, "observe"));
  auto shared = qv_client_core::sync::sync_all(*world.engine);
  must(shared.has_value(), must_text(shared, "share the stream"));

  // Bo, a teammate, approves the head the branch watcher recorded, through the team server.
  auto status = qv_client_core::review::review_status(*world.engine->lock(), world.stream, qv_client_core::now_ms());
  must(status && status->head, "the branch watcher records the stream's head");
  auto client = qv_client_core::sync::Client::new_({.server = server.url(), .token = token});
  auto invited = client.call("PUT", "/v1/streams/" + world.stream + "/access",
                             nlohmann::json{{"visibility", nullptr}, {"invite", {server.account_id("bo")}},
                                            {"uninvite", nlohmann::json::array()}});
  must(invited.has_value(), must_text(invited, "invite bo"));
  server.seal("bo", world.stream, "review",
              {{"review_id", "r-" + name}, {"verdict", "approve"}, {"fingerprint", status->head->fingerprint},
               {"head", status->head->head}});
  auto pulled = qv_client_core::sync::sync_one(*world.engine, world.stream);
  must(pulled.has_value(), must_text(pulled, "pull the approval"));
  auto queued = queue::enqueue(*world.engine, world.stream);
  must(queued.has_value(), must_text(queued, "enqueue"));
  return world;
}

// The stream's turn as a pass makes it: its place, the client, its entry in
// the listing, and the builder's lease this computer holds.
struct Pass {
  Pass(qv_model::Locked<qv_client_core::Engine>& engine, queue::Place found, qv_client_core::sync::Client made,
       std::string stream, qv_sync::wire::QueueEntry entry)
      : place(std::move(found)),
        client(std::move(made)),
        turn{engine, client, place, std::move(stream), std::move(entry), std::nullopt} {}
  queue::Place place;
  qv_client_core::sync::Client client;
  queue::Turn turn;
};

std::unique_ptr<Pass> pass_of(QueueWorld& world) {
  auto place = queue::place(*world.engine, world.stream);
  must(place.has_value(), must_text(place, "place"));
  auto client = queue::client(*world.engine);
  must(client.has_value(), must_text(client, "client"));
  auto listing = qv_client_core::sync::fetch_queue(*client, place->project, place->target);
  must(listing && listing->entries.size() == 1 && listing->entries[0].stream == world.stream,
       "the stream is alone in its queue");
  auto lease = queue::claim(*world.engine, world.stream);
  must(lease && lease->mine, "the author's computer holds the lease");
  return std::make_unique<Pass>(*world.engine, std::move(*place), std::move(*client), world.stream,
                                listing->entries[0]);
}

// No candidate branch on any origin nor in the checkouts' view of them, and
// every scratch worktree back on the stream's own commits.
void unbuild(const QueueWorld& world) {
  for (const Part& part : world.parts) {
    git(part.origin, {"update-ref", "-d", kCandidate});
    git(part.repo, {"update-ref", "-d", "refs/remotes/origin/quorvell/queue/topic"});
    git(part.scratch, {"reset", "-q", "--hard", part.head});
  }
}

// Each origin's candidate branch holds the stream's commits of that repository on its base.
bool built(const QueueWorld& world) {
  for (const Part& part : world.parts) {
    qv_git::process::Command command = qv_bench::git_command(part.origin, {"rev-list", "--count", part.onto + ".." + kCandidate});
    auto counted = qv_git::process::run(command);
    if (!counted || !counted->status.success()) return false;
    const bool top = &part == &world.parts.back();
    if (std::stoi(std::string(counted->out.begin(), counted->out.end())) != (top ? kStreamCommits : kSubCommits)) {
      return false;
    }
  }
  return true;
}

// The plain git yardstick: each submodule's commits, then the top level's,
// rebased in its scratch worktree and force-pushed to the candidate branch.
std::vector<std::vector<std::string>> rebase_and_push(const QueueWorld& world) {
  std::vector<std::vector<std::string>> commands;
  for (const Part& part : world.parts) {
    const std::string scratch = part.scratch.string();
    commands.push_back({"git", "-C", scratch, "rebase", "-q", "--onto", part.onto, part.fork});
    commands.push_back({"git", "-C", scratch, "push", "-q", "--force", "origin", "HEAD:" + kCandidate});
  }
  return commands;
}

void measure(const fs::path& folder, qv_testing::TeamServer& server, QueueWorld& world, const char* what) {
  std::unique_ptr<Pass> pass = pass_of(world);
  // The pass reads the target head before it builds.
  auto target = pass->place.repo.resolve_commit(pass->place.target);
  must(target && *target, "the target head");
  const std::string base = (*target)->text();
  must(base == world.parts.back().onto, "the target is the origin's main");
  auto build = [&] {
    auto step = pass->turn.build(base, std::nullopt);
    must(step.has_value(), must_text(step, "build"));
    must(step->kind == queue::QueueStep::Kind::Built, "built, not: " + step->text);
  };
  const fs::path script = qv_bench::write_loop(folder / (world.name + ".sh"), rebase_and_push(world));
  auto plain = [&] { qv_bench::run_loop(script); };
  auto reset = [&] { unbuild(world); };
  reset();
  plain();
  must(built(world), "plain git builds the candidate branches");
  reset();
  const std::uint64_t mark = server.log_mark();
  qv_bench::Trace trace = qv_bench::traced(folder / (world.name + ".trace"), build);
  must(built(world), "the build publishes the candidate branches");
  std::map<std::string, int> requests;
  for (const auto& logged : server.log(mark)) {
    std::string path = logged.path.substr(0, logged.path.find('?'));
    if (auto at = path.find(world.stream); at != std::string::npos) path.replace(at, world.stream.size(), "ID");
    ++requests[logged.method + " " + path];
  }

  std::printf("\n%s\n", what);
  qv_bench::compare(
      ("queue_build " + world.name).c_str(), build,
      {{"git rebase --onto, then git push --force:", plain}}, 1.2, 9, reset);
  qv_bench::print_trace("ours", trace);
  std::printf("  requests of ours:");
  for (const auto& [request, count] : requests) std::printf(" %s %d;", request.c_str(), count);
  std::printf("\n");

  // The whole pass the queue service runs, for the figure only: the listing,
  // the lease, the fetch and the readiness before the same build. The stream
  // leaves and queues again before every run, so that the pass finds it without
  // a candidate.
  auto requeue = [&] {
    unbuild(world);
    auto left = queue::leave_queue(*world.engine, world.stream, "measured again");
    must(left.has_value(), must_text(left, "leave the queue"));
    auto queued = queue::enqueue(*world.engine, world.stream);
    must(queued.has_value(), must_text(queued, "queue again"));
  };
  auto advance = [&] {
    auto step = queue::advance(*world.engine, world.stream);
    must(step.has_value(), must_text(step, "advance"));
    must(step->kind == queue::QueueStep::Kind::Built, "a pass that builds, not: " + step->text);
  };
  qv_bench::compare(("queue_pass " + world.name).c_str(), advance, {{"git rebase --onto, then git push --force:", plain}},
                    0, 9, requeue);
  must(built(world), "the pass publishes the candidate branches");
}

}  // namespace

int main() {
  const fs::path folder = qv_bench::bench_folder();
  {
    qv_testing::TeamServer server({.keep_bodies = false});
    server.add_person({"bo@example.test", "bo", "Bo", "unused"});
    QueueWorld plain = queue_world(folder / "plain", server, "plain", {});
    QueueWorld moved = queue_world(folder / "submodules", server, "submodules", {"a", "b"});
    std::printf("merge-queue candidate: %d commits onto a target %d ahead, %d-commit history, a local bare origin\n",
                kStreamCommits, kTargetAhead, kHistory + 2);
    measure(folder, server, plain, "the candidate built, force-pushed, announced and its event pulled");
    measure(folder, server, moved,
            "the same with 2 moved submodules of 3 commits each, whose own main moved 3 on, each with its own origin");
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
