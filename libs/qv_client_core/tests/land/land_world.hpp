#pragma once
// A checkout "work" with a bare origin, the branch "notes" two commits ahead
// of main, and an engine over a real store: the world of the landing tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_client_core/land/plan.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::land::testing {

namespace fs = std::filesystem;
using qv_model::BranchHead;
using qv_model::GateResult;
using qv_model::StreamMeta;
using qv_testing::git;
using qv_testing::write_file;

constexpr const char* kNoApprovals = "[review]\napprovals = 0\n";
// What a stream on a remote target under such a policy waits for, and how the author
// gets it to land, in the policy file `file`.
inline std::string no_one_says_so(const std::string& file) {
  return "The policy asks for no approvals and names no landing skill, so nothing says it may land. In " + file +
         ", add a [land] section with the skill or instructions the stream's agent lands it by, or set approvals "
         "under [review] to 1 or more so that a teammate's approval lets it land.";
}
const std::string kNoOneSaysSo = no_one_says_so(".quorvell/policy.toml on origin/main");

inline std::vector<std::string> with_file_protocol(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return args;
}

// The checkout "work" with a bare origin holding its main, and the branch
// "notes" checked out two commits ahead of it; an engine over a real store.
// A policy that asks for one approval and lands through the queue.
inline const std::string kQueued = "[review]\napprovals = 1\n[queue]\n";

class World {
 public:
  World() {
    origin_ = home() / "origin.git";
    git(home(), {"init", "-q", "--bare", "-b", "main", origin_.string()});
    git(work(), {"remote", "add", "origin", origin_.string()});
    git(work(), {"push", "-q", "-u", "origin", "main"});
    git(work(), {"switch", "-q", "-c", "notes"});
    commit(work(), "notes.txt", "one\n");
    commit(work(), "notes.txt", "one\ntwo\n");
    start();
  }

  fs::path home() const { return fs::canonical(git_.home.path()); }
  const fs::path& work() const { return git_.repo; }
  const fs::path& origin() const { return origin_; }
  std::string at(const std::string& revision) const { return git(work(), {"rev-parse", revision}); }
  static std::string commit(const fs::path& folder, const std::string& file, const std::string& text) {
    write_file(folder / file, text);
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "write " + file});
    return git(folder, {"rev-parse", "HEAD"});
  }
  // The teammate's commit on `bare`'s main; its id.
  std::string mate_pushes(const fs::path& bare, const std::string& name) {
    fs::path mate = home() / ("mate-" + name);
    if (!fs::exists(mate)) git(home(), with_file_protocol({"clone", "-q", bare.string(), mate.string()}));
    std::string made = commit(mate, "mate.txt", name + "\n");
    git(mate, {"push", "-q", "origin", "HEAD:main"});
    return made;
  }

  // A submodule at `path` on "notes", cloned from a bare origin of its own
  // whose main holds one commit; that origin.
  fs::path add_submodule(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    fs::path seed = seed_of(name);
    fs::create_directories(seed);
    git(seed, {"init", "-q", "-b", "main"});
    commit(seed, "s.txt", name + "\n");
    fs::path bare = home() / (name + ".git");
    git(home(), {"clone", "-q", "--bare", seed.string(), bare.string()});
    git(work(), with_file_protocol({"submodule", "add", "-q", bare.string(), path}));
    git(work(), {"commit", "-q", "-m", "add " + path});
    return bare;
  }
  fs::path seed_of(const std::string& name) const { return home() / ("seed-" + name); }
  // A commit in the submodule's checkout, recorded on "notes"; its id.
  std::string move_sub(const std::string& path, const std::string& text) {
    std::string made = commit(work() / path, "s.txt", text + "\n");
    record_sub(path, made);
    return made;
  }
  void record_sub(const std::string& path, const std::string& commit) {
    git(work(), {"update-index", "--add", "--cacheinfo", "160000," + commit + "," + path});
    git(work(), {"commit", "-q", "-m", "move " + path});
  }

  void start() {
    engine_.reset();
    qv_store::Store store = qv_testing::open_store(data_.path() / "quorvell.sqlite3");
    auto loaded = store.load_streams();
    ASSERT_TRUE(loaded) << loaded.error().text();
    engine_ = std::make_shared<qv_model::Locked<Engine>>(
        "engine lock", Engine(std::move(store), "me", std::nullopt, std::move(loaded->logs)));
  }
  qv_model::Locked<Engine>& engine() { return *engine_; }
  const std::shared_ptr<qv_model::Locked<Engine>>& shared() const { return engine_; }

  // A stream of this computer with `meta` over its first one.
  std::string stream_with(std::optional<std::string> repo, std::optional<std::string> branch,
                          std::optional<std::string> target) {
    auto held = engine().lock();
    auto made = held->new_stream("notes", repo, std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(made) << made.error().text();
    StreamMeta meta = *held->meta(made->id);
    meta.branch = std::move(branch);
    meta.target = std::move(target);
    auto written = held->write_meta(made->id, meta, 1100);
    EXPECT_TRUE(written) << written.error().text();
    return made->id;
  }
  // A stream on "notes" landing on `target`, the head `reviewed` (by default
  // the branch's) recorded under `policy`.
  std::string stream_on(const std::string& target, std::optional<std::string> policy,
                        std::optional<std::string> reviewed = std::nullopt) {
    std::string stream = stream_with(work().string(), "notes", target);
    std::string head = reviewed.value_or(at("notes"));
    noted(stream, head, std::move(policy), target);
    return stream;
  }
  // `personal` when the policy is the author's own rather than the target's file.
  void noted(const std::string& stream, const std::string& head, std::optional<std::string> policy,
             const std::string& target = "main", bool personal = false) {
    auto noted = review::note_branch_head(*engine().lock(), 
        stream, BranchHead{.branch = "notes", .target = target, .head = head, .base = at("main"), .head_tree = "t1",
                           .base_tree = "t0", .fingerprint = "f-" + head, .policy = std::move(policy),
                           .personal_policy = personal},
        2000);
    EXPECT_TRUE(noted) << noted.error().text();
  }
  void reported(const std::string& stream, const std::string& gate, const std::string& head,
                const std::string& verdict, const std::string& summary) {
    auto recorded = engine().lock()->record(
        stream, GateResult{.gate = gate, .head = head, .verdict = verdict, .summary = summary},
        qv_model::TxnId::new_(), 3000);
    EXPECT_TRUE(recorded) << recorded.error().text();
  }
  // A stream whose first event came from the teammate's computer.
  std::string teammates() {
    qv_log::StreamLog log(qv_model::StreamId::new_());
    StreamMeta meta{.title = "theirs", .repo = work().string(), .branch = "notes", .target = "main"};
    auto sealed = log.seal_next(qv_model::DeviceId::new_(), *qv_model::to_payload(meta),
                                qv_model::KnownKind::stream_meta, "ada", qv_model::TxnId::new_(), 1000);
    EXPECT_TRUE(sealed);
    EXPECT_TRUE(engine().lock()->store().save(sealed->first, &sealed->second));
    start();
    return log.stream().to_string();
  }

  // Bo, on his own computer, approves `head` of the stream; the engine starts
  // again on the store that now holds his review, as after a sync.
  void mate_approves(const std::string& stream, const std::string& head) {
    std::optional<qv_log::StreamLog> log;
    {
      auto held = engine().lock();
      auto found = held->log(stream);
      ASSERT_TRUE(found) << found.error().text();
      log.emplace(**found);
    }
    qv_model::Review review{.review_id = "r-" + head, .verdict = "approve", .fingerprint = "f-" + head, .head = head};
    auto sealed = log->seal_next(mate_, *qv_model::to_payload(review), qv_model::KnownKind::review, "bo",
                                 qv_model::TxnId::new_(), 2500);
    ASSERT_TRUE(sealed) << sealed.error().text();
    ASSERT_TRUE(engine().lock()->store().save(sealed->first, &sealed->second));
    start();
  }

  LandPlan plan(const std::string& stream) {
    auto made = land_plan(engine(), stream);
    if (!made) ADD_FAILURE() << made.error().text();
    return made ? std::move(*made) : LandPlan{};
  }
  std::string failure(const std::string& stream) {
    auto made = land_plan(engine(), stream);
    return made ? std::string("(a plan)") : made.error().text();
  }

 private:
  qv_testing::GitWorld git_;
  qv_testing::TempDir data_;
  fs::path origin_;
  qv_model::DeviceId mate_ = qv_model::DeviceId::new_();
  std::shared_ptr<qv_model::Locked<Engine>> engine_;
};

}  // namespace qv_client_core::land::testing
