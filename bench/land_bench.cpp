// Landing a reviewed stream, each beside plain git doing the same job:
//
// - the landing plan of a stream on a checkout of 5,000 commits whose branch
//   moves two submodules, the top level and each submodule with a bare origin
//   of its own on this computer; beside a shell script of the reads the plan
//   needs: the fetch of the three origins, the two counts against the target,
//   the status, and per submodule the ancestry test and the count;
// - landing it: the two submodules' targets and then the top level's moved
//   forward by pushes with a lease; beside the same three pushes by git.
//
// Before every run of either side the origins' main go back to where they
// were and the program's store to the copy taken once the stream was
// approved, so each run lands afresh; that reset is not measured.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "git_trace.hpp"
#include "measure.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/land/plan.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/observe.hpp"
#include "qv_client_core/track/plan.hpp"
#include "qv_model/payload.hpp"

namespace {

namespace fs = std::filesystem;
namespace land = qv_client_core::land;
using qv_bench::git;
using qv_bench::must;
using qv_bench::pack;
using qv_bench::print_trace;
using qv_bench::run_loop;
using qv_bench::small_origin;
using qv_bench::Trace;
using qv_bench::traced;
using qv_bench::with_file;
using qv_bench::write;
using qv_bench::write_loop;

constexpr int kCommits = 5000;
constexpr std::uint64_t kNow = 1'700'000'000'000;
const char* const kSubmodules[] = {"a", "b"};

struct LandWorld {
  fs::path checkout;
  std::vector<fs::path> origins;        // the top level's, then each submodule's
  std::vector<std::string> mains;       // each origin's main before landing, in the same order
  std::vector<std::string> heads;       // what lands on each of them
  fs::path pristine;                    // the store with the approved stream
  fs::path store;                       // the store each run works on
  std::string stream;
};

// The checkout of the top level and the repository each origin's main
// resolves in, in the order of `origins`.
fs::path repo_of(const LandWorld& world, std::size_t i) {
  return i == 0 ? world.checkout : world.checkout / kSubmodules[i - 1];
}

// The teammate's approval of what the branch watcher recorded as the stream's
// head, written into the store as the sync brings it.
void approve(const fs::path& store, const std::string& stream) {
  qv_client_core::Engine engine = qv_bench::open_engine(store);
  auto status = qv_client_core::review::review_status(engine, stream, kNow);
  must(status && status->head, "the branch watcher records the stream's head");
  qv_model::Review review{.review_id = "r1", .verdict = "approve", .fingerprint = status->head->fingerprint,
                          .head = status->head->head};
  auto log = engine.log(stream);
  must(log.has_value(), "stream log");
  auto sealed = (*log)->seal_next(qv_model::DeviceId::new_(), *qv_model::to_payload(review),
                                  qv_model::KnownKind::review, "ada", qv_model::TxnId::new_(), kNow + 10);
  must(sealed.has_value(), "seal the approval");
  must(engine.store().save(sealed->first, &sealed->second).has_value(), "save the approval");
}

// The top level's main holds 5,000 commits, the submodules "a" and "b" and a
// policy asking for one approval; "topic" edits a file and moves both
// submodules to a commit of their own, pushed to a branch of their origins.
LandWorld land_world(const fs::path& folder) {
  LandWorld world;
  std::vector<fs::path> subs;
  for (const char* name : kSubmodules) subs.push_back(small_origin(folder, name));
  fs::path seed = folder / "seed";
  fs::create_directories(seed);
  qv_bench::history_repo(seed, kCommits);
  write(seed / ".quorvell" / "policy.toml", "[review]\napprovals = 1\n");
  for (std::size_t i = 0; i < subs.size(); ++i) {
    git(seed, with_file({"submodule", "add", "-q", subs[i].string(), kSubmodules[i]}));
  }
  git(seed, {"add", "-A"});
  git(seed, {"commit", "-q", "-m", "submodules and the policy"});
  const fs::path origin = folder / "top.git";
  git(folder, {"clone", "-q", "--bare", seed.string(), origin.string()});
  pack(origin);
  fs::remove_all(seed);

  world.checkout = folder / "checkout";
  git(folder, {"clone", "-q", origin.string(), world.checkout.string()});
  git(world.checkout, with_file({"submodule", "update", "-q", "--init"}));
  git(world.checkout, {"switch", "-q", "-c", "topic"});
  write(world.checkout / "dir0" / "file0.txt", "changed on topic\n");
  git(world.checkout, {"commit", "-q", "-am", "topic edits a file"});
  for (const char* name : kSubmodules) {
    fs::path sub = world.checkout / name;
    write(sub / "f0.txt", std::string("changed on topic in ") + name + "\n");
    git(sub, {"commit", "-q", "-am", "topic changes the submodule"});
    git(sub, {"push", "-q", "origin", "HEAD:refs/heads/topic"});
  }
  git(world.checkout, {"commit", "-q", "-am", "topic moves both submodules"});
  git(world.checkout, {"push", "-q", "-u", "origin", "topic"});

  world.origins.push_back(origin);
  for (const fs::path& sub : subs) world.origins.push_back(sub);
  for (std::size_t i = 0; i < world.origins.size(); ++i) {
    fs::path repo = repo_of(world, i);
    pack(repo);
    world.mains.push_back(git(repo, {"rev-parse", "origin/main"}));
    world.heads.push_back(git(repo, {"rev-parse", i == 0 ? "topic" : "HEAD"}));
  }

  world.pristine = folder / "pristine.sqlite3";
  world.store = folder / "quorvell.sqlite3";
  {
    auto engine = qv_bench::shared(qv_bench::open_engine(world.pristine));
    auto held = engine->lock();
    must(held->open_workspace(world.checkout.string(), kNow).has_value(), "open workspace");
    auto made = held->create_stream("Landing", world.checkout.string(), kNow);
    must(made.has_value(), "create stream");
    world.stream = made->id;
    must(qv_client_core::track::bind_branch(*held, world.stream, "topic", "origin/main", kNow).has_value(), "bind the branch");
  }
  {
    // The branch watcher records the head with its fingerprint and the target's policy, as the program does.
    auto engine = qv_bench::shared(qv_bench::open_engine(world.pristine));
    must(qv_client_core::track::observe(*engine, world.checkout.string(), kNow).has_value(), "observe");
  }
  approve(world.pristine, world.stream);
  return world;
}

void copy_store(const fs::path& from, const fs::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path source = from.string() + suffix;
    fs::path copy = to.string() + suffix;
    fs::remove(copy);
    if (fs::exists(source)) fs::copy_file(source, copy);
  }
}

// Every origin's main, and this checkout's view of it, back where it was before landing.
void unland(const LandWorld& world) {
  for (std::size_t i = 0; i < world.origins.size(); ++i) {
    git(world.origins[i], {"update-ref", "refs/heads/main", world.mains[i]});
    git(repo_of(world, i), {"update-ref", "refs/remotes/origin/main", world.mains[i]});
  }
}

// The reads of the landing plan as plain git commands.
std::vector<std::vector<std::string>> plan_reads(const LandWorld& world) {
  const std::string top = world.checkout.string();
  std::vector<std::vector<std::string>> commands;
  for (std::size_t i = 0; i < world.origins.size(); ++i) {
    commands.push_back({"git", "-C", repo_of(world, i).string(), "fetch", "--prune", "origin"});
  }
  commands.push_back({"git", "-C", top, "rev-list", "--count", "origin/main..topic"});
  commands.push_back({"git", "-C", top, "rev-list", "--count", "topic..origin/main"});
  commands.push_back({"git", "-C", top, "status", "--porcelain=v2"});
  for (std::size_t i = 1; i < world.origins.size(); ++i) {
    const std::string sub = repo_of(world, i).string();
    commands.push_back({"git", "-C", sub, "merge-base", "--is-ancestor", world.heads[i], "origin/main"});
    commands.push_back({"git", "-C", sub, "rev-list", "--count", "origin/main.." + world.heads[i]});
  }
  return commands;
}

// The landing's pushes as plain git commands: the submodules first, then the top level.
std::vector<std::vector<std::string>> land_pushes(const LandWorld& world) {
  std::vector<std::vector<std::string>> commands;
  for (std::size_t i : {1, 2, 0}) {
    commands.push_back({"git", "-C", repo_of(world, i).string(), "push", "--porcelain",
                        "--force-with-lease=refs/heads/main:" + world.mains[i], "origin",
                        world.heads[i] + ":refs/heads/main"});
  }
  return commands;
}

bool landed(const LandWorld& world) {
  for (std::size_t i = 0; i < world.origins.size(); ++i) {
    if (git(world.origins[i], {"rev-parse", "refs/heads/main"}) != world.heads[i]) return false;
  }
  return true;
}

}  // namespace

int main() {
  fs::path folder = qv_bench::bench_folder();
  LandWorld world = land_world(folder);
  std::shared_ptr<qv_model::Locked<qv_client_core::Engine>> engine;
  auto fresh = [&] {
    engine.reset();
    copy_store(world.pristine, world.store);
    // The branch watcher's memory of its passes over the stream goes with the store it was about.
    (void)qv_client_core::track::worth_recording(world.stream, "", 0);
    unland(world);
    engine = qv_bench::shared(qv_bench::open_engine(world.store));
  };

  // The plan.
  fresh();
  auto plan = [&] {
    auto made = land::land_plan(*engine, world.stream);
    must(made.has_value(), "land plan");
    must(made->ready && made->commits == 2 && made->submodules.size() == 2 &&
             std::ranges::all_of(made->submodules,
                                 [](const auto& sub) { return sub.state == qv_client_core::land::LandingState::FastForward; }),
         "a plan ready to fast-forward both submodules");
  };
  plan();
  fs::path reads = write_loop(folder / "plan.sh", plan_reads(world));
  std::printf("landing plan: %d commits, a branch of 2 commits moving 2 submodules, 3 local bare origins\n", kCommits + 1);
  Trace planned = traced(folder / "plan.trace", plan);
  qv_bench::compare("land_plan", plan, {{"the same reads in a shell script:", [&] { run_loop(reads); }}}, 1.3);
  print_trace("ours", planned);

  // The landing.
  auto land_stream = [&] {
    auto outcome = land::land(*engine, world.stream, false);
    must(outcome.has_value(), "land: " + (outcome ? std::string() : outcome.error().text()));
    must(outcome->landed == world.heads[0], "landed the branch's head");
  };
  fs::path pushes = write_loop(folder / "land.sh", land_pushes(world));
  // Every landing starts from a fresh plan, so plain git doing the same reads first is the fair yardstick.
  std::vector<std::vector<std::string>> read_then_push = plan_reads(world);
  for (auto& push : land_pushes(world)) read_then_push.push_back(std::move(push));
  fs::path checked_pushes = write_loop(folder / "read-and-land.sh", read_then_push);
  fresh();
  run_loop(pushes);
  must(landed(world), "the plain pushes land all three");
  fresh();
  Trace landing = traced(folder / "land.trace", land_stream);
  must(landed(world), "the landing moves all three origins");
  std::printf("\nlanding: the 2 submodules' and the top level's main pushed with a lease\n");
  qv_bench::compare("land_stream", land_stream,
                    {{"git push --force-with-lease of the three:", [&] { run_loop(pushes); }},
                     {"the plan's reads, then the three pushes:", [&] { run_loop(checked_pushes); }}},
                    1.2, 9, fresh);
  print_trace("ours", landing);

  engine.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
