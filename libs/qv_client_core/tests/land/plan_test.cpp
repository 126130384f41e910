// The landing plan of a stream: where its target is and whether its remote is
// fetched, the blockers in their order with their texts, the submodules the
// branch moves, and why no plan can be made at all.

#include "qv_client_core/land/plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "qv_client_core/review/status.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::land {
namespace {

namespace fs = std::filesystem;
using qv_model::BranchHead;
using qv_model::GateResult;
using qv_model::StreamMeta;
using qv_testing::git;
using qv_testing::write_file;
using Blockers = std::vector<std::string>;

constexpr const char* kNoApprovals = "[review]\napprovals = 0\n";
const std::string kNoOneSaysSo =
    "The policy asks for no approvals and names no landing skill, so nothing says it may land. Ask for a review, "
    "or give the policy a [land] section.";

std::vector<std::string> with_file_protocol(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return args;
}

// The checkout "work" with a bare origin holding its main, and the branch
// "notes" checked out two commits ahead of it; an engine over a real store.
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

  void start() {
    engine_.reset();
    qv_store::Store store = qv_testing::open_store(data_.path() / "quorvell.sqlite3");
    auto loaded = store.load_streams();
    ASSERT_TRUE(loaded) << loaded.error().text();
    engine_ = std::make_unique<qv_model::Locked<Engine>>(
        "engine lock", Engine(std::move(store), "me", std::nullopt, std::move(loaded->logs)));
  }
  qv_model::Locked<Engine>& engine() { return *engine_; }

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
  void noted(const std::string& stream, const std::string& head, std::optional<std::string> policy,
             const std::string& target = "main") {
    auto noted = engine().lock()->note_branch_head(
        stream, BranchHead{.branch = "notes", .target = target, .head = head, .base = at("main"), .head_tree = "t1",
                           .base_tree = "t0", .fingerprint = "f-" + head, .policy = std::move(policy)},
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
  std::unique_ptr<qv_model::Locked<Engine>> engine_;
};

TEST(LandPlan, TellsWhereTheTargetIsAndFetchesOnlyARemoteOne) {
  World w;
  // The teammate moved origin's main; only a fetch shows that here.
  const std::string seen = w.at("refs/remotes/origin/main");
  const std::string moved = w.mate_pushes(w.origin(), "origin");
  fs::path upstream = w.home() / "upstream.git";
  git(w.home(), {"init", "-q", "--bare", "-b", "main", upstream.string()});
  git(w.work(), {"push", "-q", upstream.string(), "main:release/2"});
  git(w.work(), {"remote", "add", "upstream", upstream.string()});
  git(w.work(), {"branch", "feature/x", "main"});

  struct Case {
    const char* target;
    std::string remote;
    std::string target_branch;
    bool local;
    std::uint32_t behind;
    std::string origin_main;  // origin's main as the checkout knows it afterwards
  };
  // A local target comes before the remote one: its plan must leave origin unfetched.
  const Case cases[] = {
      {"main", "", "main", true, 0, seen},
      {"feature/x", "", "feature/x", true, 0, seen},
      {"upstream/release/2", "upstream", "release/2", false, 0, seen},
      {"origin/main", "origin", "main", false, 1, moved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    LandPlan plan = w.plan(w.stream_on(c.target, kNoApprovals));
    EXPECT_EQ(plan.target, c.target);
    EXPECT_EQ(plan.remote, c.remote);
    EXPECT_EQ(plan.target_branch, c.target_branch);
    EXPECT_EQ(plan.local, c.local);
    EXPECT_EQ(plan.branch, "notes");
    EXPECT_EQ(plan.head, w.at("notes"));
    EXPECT_EQ(plan.commits, 2u);
    EXPECT_EQ(plan.behind, c.behind);
    EXPECT_EQ(w.at("refs/remotes/origin/main"), c.origin_main);
    // With no approvals asked, only a remote target has nothing that says it may land.
    EXPECT_EQ(plan.blockers, c.local ? Blockers{} : Blockers{kNoOneSaysSo});
    EXPECT_EQ(plan.unreviewed, !c.local);
    EXPECT_EQ(plan.ready, c.local);
  }
  EXPECT_EQ(w.at("refs/remotes/upstream/release/2"), w.at("main")) << "upstream was fetched";
}

TEST(LandPlan, AnUnreachableRemoteGivesNoPlan) {
  World w;
  std::string stream = w.stream_on("origin/main", kNoApprovals);
  fs::rename(w.origin(), w.home() / "moved.git");
  std::string failure = w.failure(stream);
  EXPECT_TRUE(failure.starts_with("cannot reach origin: git fetch")) << failure;
  EXPECT_NE(failure.find("does not appear to be a git repository"), std::string::npos) << "git's own words: " << failure;
}

TEST(LandPlan, ReadsTheWorkTreeOnlyOnTheStreamsBranch) {
  World w;
  std::string stream = w.stream_on("main", kNoApprovals);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool on_branch;
    bool dirty;
  };
  const Case cases[] = {
      {"on the branch, clean", [] {}, true, false},
      {"on the branch with a new file", [&] { write_file(w.work() / "scratch.txt", "x\n"); }, true, true},
      {"on another branch with the same file", [&] { git(w.work(), {"switch", "-q", "main"}); }, false, false},
      {"detached", [&] { git(w.work(), {"switch", "-q", "--detach", "notes"}); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    LandPlan plan = w.plan(stream);
    EXPECT_EQ(plan.on_branch, c.on_branch);
    EXPECT_EQ(plan.dirty, c.dirty);
  }
}

TEST(LandPlan, ListsTheBlockersInTheirOrder) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> stream;
    Blockers blockers;
    bool unreviewed = false;
  };
  const std::string three_checks = std::string(kNoApprovals) +
                                   "[[check]]\nname = \"tests\"\ninstructions = \"run them\"\n"
                                   "[[check]]\nname = \"docs\"\ninstructions = \"read them\"\n"
                                   "[[check]]\nname = \"lint\"\ninstructions = \"lint it\"\n";
  const Case cases[] = {
      {"failing gates with and without a detail, then commits the review has not seen",
       [&](World& w) {
         std::string reviewed = w.at("notes~1");
         std::string stream = w.stream_on("main", three_checks, reviewed);
         w.reported(stream, "tests", reviewed, "fail", "2 tests failed");
         w.reported(stream, "docs", reviewed, "pass", "fine");
         w.reported(stream, "lint", reviewed, "fail", "");
         return stream;
       },
       {"Check: tests: 2 tests failed", "Check: lint", "The branch has commits the review has not seen yet."}},
      {"no recorded head: its gate, and no word of unseen commits",
       [](World& w) { return w.stream_with(w.work().string(), "notes", "main"); },
       {"Commits to review: The branch has no commit of its own yet."}},
      {"a remote target waiting for its one approval",
       [](World& w) { return w.stream_on("origin/main", std::nullopt); }, {"1 approval: none yet"}},
      {"a remote target that no approval and no skill lets land",
       [](World& w) { return w.stream_on("origin/main", kNoApprovals); }, {kNoOneSaysSo}, true},
      {"a remote target landed by the stream's agent",
       [](World& w) { return w.stream_on("origin/main", std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n"); },
       {}},
      {"nothing over the target",
       [](World& w) {
         git(w.work(), {"branch", "-f", "main", "notes"});
         return w.stream_on("main", kNoApprovals);
       },
       {"notes has nothing that main does not have."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    LandPlan plan = w.plan(c.stream(w));
    EXPECT_EQ(plan.blockers, c.blockers);
    EXPECT_EQ(plan.ready, c.blockers.empty());
    EXPECT_EQ(plan.unreviewed, c.unreviewed);
  }
}

TEST(LandPlan, AStreamLandedByItsAgentNamesTheSkill) {
  World w;
  LandPlan plan = w.plan(w.stream_on("origin/main", std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n"));
  EXPECT_TRUE(plan.by_agent);
  EXPECT_EQ(plan.skill, "ship");
  EXPECT_EQ(plan.landing, std::nullopt) << "the landing check has not run";
  nlohmann::ordered_json json = to_json(plan);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "blockers", "branch", "target", "remote", "targetBranch", "local",
                                            "head", "commits", "behind", "onBranch", "dirty", "submodules", "byAgent",
                                            "skill", "landing", "unreviewed"}));
  EXPECT_EQ(json["skill"], "ship");
  EXPECT_TRUE(json["landing"].is_null());
}

TEST(LandPlan, FailsWithoutAPlaceToLandFrom) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> stream;
    std::string error;
  };
  const Case cases[] = {
      {"no such stream", [](World&) { return std::string("x"); }, "unknown stream x"},
      {"driven from another computer", [](World& w) { return w.teammates(); },
       "this stream is driven from its author's machine; follow along, comment and chat here"},
      {"no checkout", [](World& w) { return w.stream_with(std::nullopt, "notes", "main"); },
       "the stream has no checkout"},
      {"no branch, and no target either", [](World& w) { return w.stream_with(w.work().string(), std::nullopt, std::nullopt); },
       "the stream has no branch yet"},
      {"no target", [](World& w) { return w.stream_with(w.work().string(), "notes", std::nullopt); },
       "the stream has no target branch"},
      {"a branch the checkout does not have",
       [](World& w) {
         std::string stream = w.stream_on("main", kNoApprovals);
         git(w.work(), {"switch", "-q", "main"});
         git(w.work(), {"branch", "-q", "-D", "notes"});
         return stream;
       },
       "the branch notes is not in the checkout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    EXPECT_EQ(w.failure(c.stream(w)), c.error);
  }
}

}  // namespace
}  // namespace qv_client_core::land
