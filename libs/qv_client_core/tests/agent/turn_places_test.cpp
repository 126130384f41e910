// The git side of turns: where a stream's agent works, the snapshots on the
// stream's ref around each turn, and the records of what changed in between,
// on real repositories in temporary folders.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "agent/quiet_sink.hpp"
#include "engine/engine_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_git/process.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_places.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;
using namespace qv_model;
using qv_git::Change;
using qv_git::Oid;
using qv_git::Repo;
using qv_git::snapshot::Snapshot;
using qv_git::snapshot::stream_ref;

using testing::QuietSink;

// git for the test's own set-up, under a fixed identity and without the machine's configuration.
std::string git_out(const fs::path& folder, std::vector<std::string> args) {
  qv_git::process::Command command{.program = "git"};
  // These options come before the subcommand and hold for this one run, so a commit works on a
  // machine with no identity or signing key set up.
  command.args = {"-C", folder.string(), "-c", "user.name=Test Author", "-c", "user.email=author@example.test",
                  "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  // The first variable makes git skip the system-wide configuration file, and LC_ALL=C keeps its
  // messages untranslated.
  command.set_env("GIT_CONFIG_NOSYSTEM", "1").set_env("LC_ALL", "C");
  auto run = qv_git::process::run(command);
  // A git that can't start or exits with an error marks the test as failed without stopping it:
  // the caller gets an empty string and goes on. The message reads the first argument, so args
  // must not be empty.
  if (!run || !run->status.success()) {
    ADD_FAILURE() << "git " << args.front() << " failed"
                  << (run ? ": " + std::string(run->err.begin(), run->err.end()) : std::string());
    return {};
  }
  // All trailing newlines go, not just one. A log format of subject and parents, "turn t1
  // start\n\n" for a commit without parents, comes back as "turn t1 start".
  std::string out(run->out.begin(), run->out.end());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

using qv_testing::read_file;
using qv_testing::write_file;

// An absent id stays absent instead of turning into an empty string, so a missing HEAD can't
// compare equal to a git lookup that printed nothing.
std::optional<std::string> text_of(const std::optional<Oid>& id) {
  return id ? std::optional<std::string>(id->text()) : std::nullopt;
}

template <class T>
T ok(std::expected<T, qv_git::GitError> result) {
  // A helper that returns a value can't use ASSERT, which needs a void function. The exception
  // ends the test, and gtest reports it as a failure.
  if (!result) throw std::runtime_error(result.error().text());
  return std::move(*result);
}

// How someone else moves a stream's ref while the hub is not looking.
struct RefMove {
  std::string name;
  bool removed;  // else moved to another commit
};
const RefMove kRefMoves[] = {{"moved", false}, {"removed", true}};

// Each test gets its own temporary folder holding a repository in "work", a store file, and an
// engine with a hub over that store, so nothing carries over between tests.
class TurnPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = folder_.path() / "work";
    fs::create_directories(work_);
    // The repository starts without any commit, so HEAD names main but resolves to nothing until a
    // test calls commit(). The test of a turn start without a head depends on this.
    git_out(work_, {"init", "-q", "-b", "main"});
    start();
  }

  // (Re)builds the engine from the store file and a hub over it.
  void start() {
    // The old hub and the fixture's hold on the old engine go before the store file is opened
    // again, so the new engine knows a stream only from what the file holds.
    hub_.reset();
    engine_.reset();
    qv_store::Store store = testing::open_store(folder_.path() / "quorvell.sqlite3");
    // The logs are read while the store is still held here; it is moved into the engine just below
    // and can't be used from this variable afterwards.
    auto loaded = store.load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    engine_ = std::make_shared<qv_model::Locked<Engine>>(
        "engine lock", Engine(std::move(store), "me", std::nullopt, std::move(loaded->logs)));
    // Scratch folders follow from this root: with data/personal set, a stream without a project
    // works in data/scratch under its own id.
    engine_->lock()->set_personal_root(folder_.path() / "data" / "personal");
    hub_ = AgentHub::new_(engine_, std::make_shared<QuietSink>(), true);
  }

  // Without a repo the stream has no project folder. A given folder need not exist: the stream is
  // still made, and the problem shows only when turn_place looks for the place to work.
  std::string new_stream(std::optional<fs::path> repo) {
    std::optional<std::string> folder;
    if (repo) folder = repo->string();
    auto made = engine_->lock()->new_stream("a stream", folder, std::nullopt, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }

  void commit(const std::vector<std::pair<std::string, std::string>>& files, const std::string& message) {
    for (const auto& [path, text] : files) write_file(work_ / path, text);
    // This stages everything in the work tree, not just the files passed in. Edits that should
    // stay uncommitted must therefore be written after the call.
    git_out(work_, {"add", "-A"});
    git_out(work_, {"commit", "-q", "-m", message});
  }

  Repo open() { return ok(Repo::open(work_)); }

  template <class R>
  std::vector<R> records(const std::string& stream) {
    // The lock covers the whole walk over the log, and the decoded bodies are moved out into a
    // list of their own, which the caller can read after the lock is gone.
    auto engine = engine_->lock();
    const StreamLog& log = **engine->log(stream);
    std::vector<R> found;
    for (const Event* event : log.ordered_of(R::KIND)) {
      // An event whose body can't be decoded is left out, so the result can be shorter than the
      // number of events of that kind.
      if (auto body = qv_log::decoded<R>(log, *event)) found.push_back(std::move(*body));
    }
    return found;
  }

  // The kinds of the stream's events after the first `from`, in log order.
  std::vector<std::string> kinds_after(const std::string& stream, std::size_t from) {
    auto engine = engine_->lock();
    std::vector<std::string> kinds;
    // A test takes event_count() before a step and passes it as `from` to see what that step
    // added. With no new events the loop doesn't run and the list is empty.
    auto events = (*engine->log(stream))->ordered();
    for (std::size_t at = from; at < events.size(); ++at) kinds.emplace_back(events[at]->header().kind.as_str());
    return kinds;
  }

  std::size_t event_count(const std::string& stream) { return (*engine_->lock()->log(stream))->size(); }

  // A turn's start as the turn run records it: snapshot, then its TurnStart.
  BeforeTurn begin_turn(const std::string& stream, const Repo& repo, const std::string& turn_id) {
    // One transaction id covers both what snapshot_before records about the time since the last
    // turn and the TurnStart itself. The snapshot comes first, so those events precede turn_start
    // in the log.
    TxnId txn = TxnId::new_();
    BeforeTurn before = hub_->places().snapshot_before(stream, repo, stream_ref(stream), turn_id, txn);
    TurnStart start{.turn_id = turn_id, .agent = "fake"};
    if (before.snapshot) start.snapshot_before = before.snapshot->commit.text();
    // The next turn's snapshot_before compares this recorded head with the HEAD it finds. In a
    // repository without commits it stays empty, and no move can be told from it.
    if (before.head) start.head = before.head->text();
    start.branch = before.branch;
    EXPECT_TRUE(hub_->core().record(stream, start, txn));
    return before;
  }

  // The start snapshot is dereferenced unchecked, so `before` must hold one. The number given back
  // counts changed paths, and `written` decides whether a change is the agent's or a process's.
  std::pair<Snapshot, std::uint64_t> end_turn(const std::string& stream, const Repo& repo, const BeforeTurn& before,
                                              const std::string& turn_id, WrittenFiles written = {}) {
    auto finished =
        hub_->places().finish_turn_with(stream, repo, stream_ref(stream), *before.snapshot, turn_id, TxnId::new_(), written, {});
    if (!finished) throw std::runtime_error(finished.error().text());
    return *finished;
  }

  // Everything of the author's own state that snapshots must leave alone.
  std::vector<std::string> user_state() {
    // Status runs before the index file is read, because git status may itself refresh that file.
    // The initializer list below is evaluated left to right, so the index bytes come after both
    // git commands that use them.
    std::string status = git_out(work_, {"status", "--porcelain=v2", "--branch", "--untracked-files=all"});
    return {status, git_out(work_, {"diff", "--cached", "--binary"}), read_file(work_ / ".git" / "index"),
            git_out(work_, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags", "refs/remotes"})};
  }

  // Any revision expression works, such as a commit followed by ":a.txt" for a file's blob. A name
  // that doesn't resolve fails the test, so a ref that may be missing is looked up with
  // for-each-ref instead.
  std::string rev(const std::string& revision) { return git_out(work_, {"rev-parse", revision}); }

  // Someone else's move of the ref: removing it, or a commit of theirs on top
  // of what it holds, which is given back.
  std::optional<std::string> move_elsewhere(const std::string& ref, bool removed, const std::string& message) {
    if (removed) {
      git_out(work_, {"update-ref", "-d", ref});
      return std::nullopt;
    }
    // The new commit reuses the tree the ref already holds, so only the chain changes and no file
    // differs. commit-tree and update-ref leave HEAD, the index and the work tree alone.
    std::string theirs = git_out(work_, {"commit-tree", "-p", rev(ref), "-m", message, rev(ref + "^{tree}")});
    git_out(work_, {"update-ref", ref, theirs});
    return theirs;
  }

  // Members are destroyed in reverse order, so the temporary folder, declared first, outlasts the
  // engine and the hub that work on files inside it.
  qv_testing::TempDir folder_;
  fs::path work_;
  SharedEngine engine_;
  std::shared_ptr<AgentHub> hub_;
};

TEST_F(TurnPlaceTest, AStreamWithoutAProjectWorksInItsScratchFolder) {
  std::string stream = new_stream(std::nullopt);
  fs::path scratch = folder_.path() / "data" / "scratch" / stream;
  ASSERT_FALSE(fs::exists(scratch));

  // Asking for the place is what creates the folder: the check above shows that making the stream
  // did not.
  auto place = hub_->places().turn_place(stream);
  ASSERT_TRUE(place) << place.error().text();
  EXPECT_EQ(place->dir, scratch);
  EXPECT_TRUE(fs::is_directory(scratch));
  EXPECT_FALSE(place->repo);
  EXPECT_TRUE(place->outside_repo);

  std::size_t before = event_count(stream);
  // Without a repository there is nothing to snapshot, and that is no failure: the error stays
  // empty along with the rest, and no event is recorded.
  BeforeTurn nothing = hub_->places().snapshot_before(stream, place->repo, stream_ref(stream), "t1", TxnId::new_());
  EXPECT_FALSE(nothing.snapshot || nothing.head || nothing.branch || nothing.error);
  EXPECT_EQ(event_count(stream), before);
}

TEST_F(TurnPlaceTest, WithoutAPersonalRootTheScratchFolderIsTemporaryAndItsUsersAlone) {
  const std::string id = "0190a000-0000-7000-8000-000000000001";
  // This engine never gets a personal root, unlike the fixture's, so the path falls back to the
  // system's temporary folder. The user id keeps accounts on one machine apart: for id 1000 it is
  // quorvell-1000/scratch and then the stream id.
  EXPECT_EQ(*track::scratch_dir(Engine(testing::open_store(folder_.path() / "other.sqlite3"), "me", std::nullopt, {}), id),
            fs::temp_directory_path() / ("quorvell-" + std::to_string(::getuid())) / "scratch" / id);
}

TEST_F(TurnPlaceTest, AStreamInItsRepositoryWorksAtTheRoot) {
  commit({{"a.txt", "a\n"}}, "first");
  fs::create_directories(work_ / "sub");
  std::string stream = new_stream(work_ / "sub");
  auto place = hub_->places().turn_place(stream);
  ASSERT_TRUE(place) << place.error().text();
  // The stream was given "sub", yet the turn runs at the top of the repository. The expected path
  // is canonical because the temporary folder may itself be reached through a symbolic link.
  EXPECT_EQ(place->dir, fs::canonical(work_));
  ASSERT_TRUE(place->repo);
  EXPECT_EQ(place->repo->root(), fs::canonical(work_));
  EXPECT_FALSE(place->outside_repo);
}

TEST_F(TurnPlaceTest, StreamsThatCannotRunHereSayWhy) {
  // A stream started on another device and not owned by this account.
  std::string theirs;
  {
    StreamLog log(StreamId::new_());
    // The first event is sealed by hand under the author "ada" and a fresh device id, while the
    // fixture's engine runs as "me".
    auto sealed = log.seal_next(DeviceId::new_(), *to_payload(StreamMeta{.title = "theirs", .repo = work_.string()}),
                                KnownKind::stream_meta, "ada", TxnId::new_(), 1000);
    ASSERT_TRUE(sealed);
    // Saving goes straight to the store, past the engine's streams in memory, so the engine learns
    // of this stream only when start() loads the file again.
    ASSERT_TRUE(engine_->lock()->store().save(sealed->first, &sealed->second));
    theirs = log.stream().to_string();
  }
  start();
  std::string no_folder = new_stream(fs::path("/nonexistent-qv-test/app"));

  struct Case {
    std::string stream;
    std::string error;
  };
  const Case cases[] = {
      {theirs, "this stream is driven from its author's machine; follow along, comment and chat here"},
      {"0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", "unknown stream 0190f3a2-7b4c-7d5e-8f60-718293a4b5c6"},
  };
  for (const Case& c : cases) {
    auto place = hub_->places().turn_place(c.stream);
    ASSERT_FALSE(place);
    EXPECT_EQ(place.error().text(), c.error);
  }
  // A missing folder is an error of the Git kind when no checkout is pending for it. With one
  // pending, as in the next test, the hub waits in the parent folder instead.
  auto missing = hub_->places().turn_place(no_folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), HubError::Kind::Git);
}

TEST_F(TurnPlaceTest, APendingCheckoutIsWaitedBesideAndAdoptedOnceItHasACommit) {
  fs::path app = folder_.path() / "projects" / "app";
  std::string stream = new_stream(app);
  auto set_pending = [&](const std::string& value) {
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself runs on.
    ASSERT_TRUE(engine_->lock()->store().set_setting("checkout.pending:" + stream, value));
  };
  set_pending(R"({"path":")" + app.string() + R"(","branch":null})");
  // The slot and its session exist before the checkout arrives, so that their removal at the
  // moment of adoption can be seen.
  ASSERT_TRUE(hub_->slots().slot(stream, folder_.path()));
  ASSERT_TRUE(hub_->slots().session(stream));

  auto waiting = hub_->places().turn_place(stream);
  ASSERT_TRUE(waiting) << waiting.error().text();
  // The agent waits in the parent of the expected folder. "projects" did not exist either, so
  // turn_place made it.
  EXPECT_EQ(waiting->dir, folder_.path() / "projects");
  EXPECT_TRUE(fs::is_directory(folder_.path() / "projects"));
  EXPECT_FALSE(waiting->repo);
  EXPECT_TRUE(waiting->outside_repo);

  // A repository without a commit has not arrived yet.
  fs::create_directories(app);
  git_out(app, {"init", "-q", "-b", "main"});
  ASSERT_TRUE(hub_->places().turn_place(stream)->outside_repo);
  // Asking for the move directly agrees with turn_place: the folder is now a repository, but
  // without a commit it gives nothing back and leaves the pending setting in place.
  EXPECT_EQ(hub_->places().move_into_checkout(stream), std::nullopt);
  ASSERT_TRUE(hub_->slots().session(stream)) << "the slot stays while the checkout is still pending";
  EXPECT_TRUE(*track::pending_checkout(*engine_->lock(), stream));

  write_file(app / "a.txt", "a\n");
  git_out(app, {"add", "-A"});
  git_out(app, {"commit", "-q", "-m", "first"});
  // The first commit is what tips the decision. This one call returns the checkout as the place,
  // drops the old slot, points the stream at the repository and clears the pending setting.
  auto moved = hub_->places().turn_place(stream);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_FALSE(moved->outside_repo);
  ASSERT_TRUE(moved->repo);
  EXPECT_EQ(moved->dir, fs::canonical(app));
  EXPECT_FALSE(hub_->slots().session(stream)) << "the next agent starts fresh in the checkout";
  auto engine = engine_->lock();
  EXPECT_EQ(*track::pending_checkout(*engine, stream), std::nullopt);
  EXPECT_EQ(*engine->stream_repo(stream), fs::canonical(app).string());
  // The raw setting is read too, because a value that can't be parsed also reads as no pending
  // checkout. Only its absence here shows that it was removed.
  EXPECT_EQ(*engine->store().setting("checkout.pending:" + stream), std::nullopt);
}

TEST_F(TurnPlaceTest, PendingCheckoutsReadLeniently) {
  std::string stream = new_stream(std::nullopt);
  struct Case {
    std::string stored;
    std::optional<track::PendingCheckout> read;
  };
  // Accepted are an object with a path, whatever other keys it has, and an array of exactly path
  // and branch. A missing path, a repeated path, a one-element array and text that isn't JSON all
  // read as nothing pending.
  const Case cases[] = {
      {R"({"path":"/p/app","branch":"feat"})", track::PendingCheckout{"/p/app", "feat"}},
      {R"({"path":"/p/app","extra":1})", track::PendingCheckout{"/p/app", std::nullopt}},
      {R"(["/p/app",null])", track::PendingCheckout{"/p/app", std::nullopt}},
      {R"({"branch":"feat"})", std::nullopt},
      {R"({"path":"/p/app","path":"/q"})", std::nullopt},
      {R"(["/p/app"])", std::nullopt},
      {"cloning", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->store().set_setting("checkout.pending:" + stream, c.stored));
    auto read = track::pending_checkout(*engine, stream);
    // A malformed value is no error: the outer result still succeeds, and only the optional inside
    // it is empty.
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.read);
  }
}

TEST_F(TurnPlaceTest, TurnsChainTheirSnapshotsAndRecordEveryChangedPath) {
  commit({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "a file long enough to be found again once moved\n"}},
         "first");
  std::string stream = new_stream(work_);
  Repo repo = open();
  auto untouched = user_state();
  std::size_t at_start = event_count(stream);

  BeforeTurn before = begin_turn(stream, repo, "t1");
  EXPECT_EQ(user_state(), untouched);
  ASSERT_TRUE(before.snapshot) << before.error.value_or("");
  EXPECT_EQ(before.error, std::nullopt);
  EXPECT_EQ(text_of(before.head), rev("HEAD"));
  EXPECT_EQ(before.branch, "main");
  EXPECT_EQ(rev(stream_ref(stream)), before.snapshot->commit.text());
  // Subject and parents print on separate lines. A commit without parents leaves the second line
  // empty and git_out strips it, so a match on the subject alone proves that this snapshot has no
  // parent.
  EXPECT_EQ(git_out(work_, {"log", "-1", "--format=%s%n%P", stream_ref(stream)}), "turn t1 start")
      << "the first snapshot starts the chain";
  EXPECT_EQ(kinds_after(stream, at_start), std::vector<std::string>{"turn_start"}) << "the first turn has no earlier snapshot";

  write_file(work_ / "a.txt", "written by the agent\n");
  write_file(work_ / "b.txt", "changed by a command\n");
  fs::rename(work_ / "c.txt", work_ / "d.txt");
  std::size_t before_end = event_count(stream);
  untouched = user_state();
  // The list names a.txt and c.txt as written by the agent. b.txt is missing from it, so its
  // change counts as a process's.
  auto [end, changed] = end_turn(stream, repo, before, "t1", {{"a.txt", false}, {"c.txt", false}});
  EXPECT_EQ(user_state(), untouched) << "snapshots leave the author's index, refs and status alone";
  // The rename counts once: a.txt modified, b.txt modified and c.txt moved to d.txt make 3, not 4
  // with a deletion and an addition.
  EXPECT_EQ(changed, 3u);
  EXPECT_EQ(rev(stream_ref(stream)), end.commit.text());
  EXPECT_EQ(git_out(work_, {"log", "-1", "--format=%s%n%P", stream_ref(stream)}),
            "turn t1 end\n" + before.snapshot->commit.text());

  auto changes = records<FileChange>(stream);
  ASSERT_EQ(changes.size(), 3u);
  // finish_turn_with adds only the file changes; it records no event for the end of the turn
  // itself.
  EXPECT_EQ(kinds_after(stream, before_end), std::vector<std::string>(3, "file_change"));
  EXPECT_EQ(changes[0], (FileChange{.turn_id = "t1",
                                    .path = "a.txt",
                                    .op = "M",
                                    .old_blob = rev(before.snapshot->commit.text() + ":a.txt"),
                                    .new_blob = rev(end.commit.text() + ":a.txt"),
                                    .source = "agent"}));
  EXPECT_EQ(changes[1].path, "b.txt");
  EXPECT_EQ(changes[1].source, "process");
  EXPECT_EQ(changes[2].path, "d.txt");
  EXPECT_EQ(changes[2].old_path, "c.txt");
  EXPECT_EQ(changes[2].op, "R");
  EXPECT_EQ(changes[2].source, "process") << "only the path written matches, not the old one";

  // A turn that changes nothing still ends on a snapshot of its own.
  BeforeTurn second = begin_turn(stream, repo, "t2");
  std::size_t quiet = event_count(stream);
  auto [idle, none] = end_turn(stream, repo, second, "t2");
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(event_count(stream), quiet);
  EXPECT_EQ(rev(stream_ref(stream)), idle.commit.text());
  // The ref stands one commit past the start snapshot although both hold the same files, so the
  // next turn can chain onto an end even after an idle one.
  EXPECT_EQ(rev(stream_ref(stream) + "~1"), second.snapshot->commit.text());
}

TEST_F(TurnPlaceTest, BetweenTurnsAHeadMoveAndTheAuthorsOwnEditsAreToldApart) {
  // Each file stands for one case. pulled.txt and committed.txt end up equal to the new HEAD,
  // both.txt was changed by the pull and then edited again, and only edited.txt differs without
  // any commit having touched it.
  commit({{"edited.txt", "1\n"}, {"pulled.txt", "1\n"}, {"both.txt", "1\n"}, {"committed.txt", "1\n"}}, "first");
  std::string stream = new_stream(work_);
  Repo repo = open();
  const std::string first = rev("HEAD");
  BeforeTurn t1 = begin_turn(stream, repo, "t1");
  end_turn(stream, repo, t1, "t1");

  // A pull brings one commit; the author edits files of their own on top.
  commit({{"pulled.txt", "2\n"}, {"both.txt", "2\n"}}, "pulled change");
  write_file(work_ / "both.txt", "3\n");
  write_file(work_ / "edited.txt", "2\n");
  write_file(work_ / "committed.txt", "2\n");
  // The path after "--" limits the commit to committed.txt. The commit() helper would stage
  // both.txt and edited.txt as well and leave no uncommitted edit to find.
  git_out(work_, {"commit", "-q", "-m", "committed by the author", "--", "committed.txt"});
  const std::string now = rev("HEAD");
  auto untouched = user_state();

  std::size_t from = event_count(stream);
  BeforeTurn t2 = begin_turn(stream, repo, "t2");
  ASSERT_TRUE(t2.snapshot) << t2.error.value_or("");
  // The order is part of the contract: the head's move, then the edit with its file changes, and
  // the turn's start last.
  EXPECT_EQ(kinds_after(stream, from),
            (std::vector<std::string>{"head_moved", "human_edit", "file_change", "turn_start"}));
  EXPECT_EQ(user_state(), untouched);

  auto moves = records<HeadMoved>(stream);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].from, first);
  EXPECT_EQ(moves[0].to, now);
  EXPECT_EQ(moves[0].branch, "main");
  // The commits are listed newest first, each as a short hash and its subject.
  EXPECT_EQ(moves[0].commits, (std::vector<std::string>{git_out(work_, {"log", "-1", "--format=%h %s", "HEAD"}),
                                                        git_out(work_, {"log", "-1", "--format=%h %s", "HEAD~1"})}));

  auto edits = records<HumanEdit>(stream);
  ASSERT_EQ(edits.size(), 1u);
  // The edit spans the gap between turns: from the end snapshot of t1, now one step down the ref,
  // to the start snapshot of t2.
  EXPECT_EQ(edits[0].snapshot_before, rev(stream_ref(stream) + "~1"));
  EXPECT_EQ(edits[0].snapshot_after, t2.snapshot->commit.text());
  EXPECT_TRUE(edits[0].written.empty());
  auto changes = records<FileChange>(stream);
  ASSERT_EQ(changes.size(), 1u) << "pulled, pulled-and-edited and committed files are no edits of the author's";
  EXPECT_EQ(changes[0].path, "edited.txt");
  EXPECT_EQ(changes[0].source, "human");
  // A change made between turns belongs to no turn, so it carries no turn id.
  EXPECT_EQ(changes[0].turn_id, std::nullopt);
}

TEST_F(TurnPlaceTest, AHeadMoveThatExplainsTheWholeTreeRecordsOnlyTheMove) {
  commit({{"a.txt", "1\n"}}, "first");
  std::string stream = new_stream(work_);
  Repo repo = open();
  BeforeTurn t1 = begin_turn(stream, repo, "t1");
  write_file(work_ / "a.txt", "the agent's\n");
  end_turn(stream, repo, t1, "t1");
  // The commit takes in exactly what t1's end snapshot holds. HEAD moves but no file changes,
  // which leaves nothing to put down to the author.
  git_out(work_, {"commit", "-q", "-am", "what the turn left"});

  std::size_t from = event_count(stream);
  begin_turn(stream, repo, "t2");
  EXPECT_EQ(kinds_after(stream, from), (std::vector<std::string>{"head_moved", "turn_start"}));
}

// A stream on the branch "notes" whose checkout moved between two turns: on
// its own branch the move is the stream's; on another branch it is the other
// branch's stream's, and this stream tells none of it, nor takes the other
// branch's commit for the author's edit.
TEST_F(TurnPlaceTest, AHeadMoveIsToldOnlyInTheStreamOfTheBranchItMovedTo) {
  struct Case {
    const char* name;
    std::vector<std::string> move;  // the git command between the turns, before a commit
    std::vector<std::string> kinds;
  };
  // In the first case the command changes nothing, so the commit after it lands on "notes". In the
  // second the commit lands on the new branch, away from the one the stream is bound to.
  const std::vector<Case> cases = {
      {"on its own branch", {"status", "-s"}, {"head_moved", "turn_start"}},
      {"onto another stream's new branch", {"checkout", "-q", "-b", "feature/more-notes"}, {"turn_start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first round creates the branch here; the second points it at the commit it is already
    // on. Both rounds thus begin on "notes".
    git_out(work_, {"checkout", "-q", "-B", "notes"});
    commit({{"notes.txt", std::string(c.name) + "\n"}}, "notes");
    // Each case has a stream of its own, with its own log and ref, so the first case's turns can't
    // serve as the last turn of the second.
    std::string stream = new_stream(work_);
    ASSERT_TRUE(track::bind_branch(*engine_->lock(), stream, "notes", std::nullopt, 1000));
    Repo repo = open();
    BeforeTurn t1 = begin_turn(stream, repo, "t1");
    end_turn(stream, repo, t1, "t1");
    git_out(work_, c.move);
    commit({{"more.txt", std::string(c.name) + "\n"}}, "more notes");

    std::size_t from = event_count(stream);
    begin_turn(stream, repo, "t2");
    EXPECT_EQ(kinds_after(stream, from), c.kinds);
  }
}

TEST_F(TurnPlaceTest, AnUnreadableLastHeadCountsOnlyWhatDiffersFromTheNewHead) {
  commit({{"a.txt", "1\n"}, {"b.txt", "1\n"}}, "first");
  std::string stream = new_stream(work_);
  Repo repo = open();
  TxnId txn = TxnId::new_();
  BeforeTurn t1 = hub_->places().snapshot_before(stream, repo, stream_ref(stream), "t1", txn);
  // The start is recorded by hand instead of through begin_turn, so that its head can be text that
  // names no commit.
  ASSERT_TRUE(hub_->core().record(stream, TurnStart{.turn_id = "t1", .agent = "fake", .head = "not a commit"}, txn));
  end_turn(stream, repo, t1, "t1");
  commit({{"a.txt", "2\n"}}, "second");
  write_file(work_ / "b.txt", "2\n");

  begin_turn(stream, repo, "t2");
  auto moves = records<HeadMoved>(stream);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].from, "not a commit");
  EXPECT_EQ(moves[0].commits.size(), 2u) << "the latest commits of the new head";
  // With no old commit to compare against, the new HEAD alone decides: a.txt holds "2" as HEAD
  // does and is left out, while b.txt holds "2" against HEAD's "1" and counts as an edit.
  auto changes = records<FileChange>(stream);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "b.txt");
}

TEST_F(TurnPlaceTest, ATurnStartWithoutAHeadNeverLeadsToAHeadMove) {
  std::string stream = new_stream(work_);
  Repo repo = open();
  write_file(work_ / "a.txt", "1\n");
  // A snapshot needs no HEAD: it succeeds in a repository without commits, and just the recorded
  // head stays empty.
  BeforeTurn t1 = begin_turn(stream, repo, "t1");
  EXPECT_EQ(t1.head, std::nullopt);
  ASSERT_TRUE(t1.snapshot) << t1.error.value_or("");
  end_turn(stream, repo, t1, "t1");
  git_out(work_, {"add", "-A"});
  git_out(work_, {"commit", "-q", "-m", "first"});

  begin_turn(stream, repo, "t2");
  EXPECT_TRUE(records<HeadMoved>(stream).empty());
  // The commit left a.txt as the end snapshot has it, so there is no edit to record either.
  EXPECT_TRUE(records<HumanEdit>(stream).empty());
}

TEST_F(TurnPlaceTest, AHeadMoveKeepsTwentyCommitLines) {
  commit({{"a.txt", "0\n"}}, "first");
  std::string stream = new_stream(work_);
  Repo repo = open();
  BeforeTurn t1 = begin_turn(stream, repo, "t1");
  end_turn(stream, repo, t1, "t1");
  for (int n = 1; n <= 22; ++n) commit({{"a.txt", std::to_string(n) + "\n"}}, "commit " + std::to_string(n));

  begin_turn(stream, repo, "t2");
  auto moves = records<HeadMoved>(stream);
  ASSERT_EQ(moves.size(), 1u);
  ASSERT_EQ(moves[0].commits.size(), 20u);
  EXPECT_TRUE(moves[0].commits.front().ends_with(" commit 22"));
  // Of the 22 new commits the latest 20 are kept, newest first: from 22 down to 22 - 20 + 1 = 3.
  EXPECT_TRUE(moves[0].commits.back().ends_with(" commit 3"));
}

TEST_F(TurnPlaceTest, AnEndSnapshotGoesOnTopOfARefMovedDuringTheTurn) {
  commit({{"a.txt", "1\n"}}, "first");
  std::string stream = new_stream(work_);
  Repo repo = open();
  const std::string ref = stream_ref(stream);

  for (const RefMove& c : kRefMoves) {
    SCOPED_TRACE(c.name);
    BeforeTurn before = begin_turn(stream, repo, "t-" + c.name);
    ASSERT_TRUE(before.snapshot);
    // The move happens after the start snapshot is on the ref, so the end finds something other
    // than the commit it expects there.
    std::optional<std::string> meanwhile = move_elsewhere(ref, c.removed, "edited in the diff");
    write_file(work_ / "a.txt", c.name + "\n");
    auto [end, changed] = end_turn(stream, repo, before, "t-" + c.name);
    // Changes are counted from the turn's start snapshot, not from what the ref holds now, so
    // someone else's move neither adds to nor hides the one file written.
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(rev(ref), end.commit.text());
    // The end is built on what the ref holds at that moment: the other commit if the ref was
    // moved, no parent at all if it was removed.
    EXPECT_EQ(git_out(work_, {"log", "-1", "--format=%P", ref}), meanwhile.value_or(""));
  }

  // The start's move onto the ref, left to run during the turn, finds it moved
  // already: the end keeps both the start and what the ref holds now.
  for (const RefMove& c : kRefMoves) {
    SCOPED_TRACE(c.name + " before the start reached it");
    BeforeTurn last = begin_turn(stream, repo, "t-last-" + c.name);
    end_turn(stream, repo, last, "t-last-" + c.name);
    // The hub still trusts the end it made last.
    std::optional<std::string> meanwhile = move_elsewhere(ref, c.removed, "moved elsewhere");

    const std::string turn = "t-" + c.name;
    TxnId txn = TxnId::new_();
    // The last argument lets the ref's move run apart from the snapshot. The snapshot is therefore
    // there even if the move fails, and ref_moved tells later how that went.
    BeforeTurn before = hub_->places().snapshot_before(stream, repo, ref, turn, txn, true);
    ASSERT_TRUE(before.snapshot) << before.error.value_or("");
    ASSERT_TRUE(before.ref_moved.valid());
    // Reading the result waits for the move to finish, so the look at the ref below can't race
    // with it.
    EXPECT_FALSE(before.ref_moved.get()) << "the compare-and-set refuses the stale start";
    EXPECT_EQ(git_out(work_, {"for-each-ref", "--format=%(objectname)", ref}), meanwhile.value_or(""));

    // The two loops leave a.txt as "moved", "removed", "moved" and "removed" in turn, so this text
    // differs from the start snapshot in both cases and gives exactly one change.
    write_file(work_ / "a.txt", c.name + "\n");
    auto finished =
        hub_->places().finish_turn_with(stream, repo, ref, *before.snapshot, turn, txn, {}, std::nullopt, before.ref_moved);
    ASSERT_TRUE(finished) << finished.error().text();
    auto& [end, changed] = *finished;
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(rev(ref), end.commit.text());
    // The commit on the ref has the end snapshot's tree, so a second parent adds history without
    // bringing in any of that parent's files.
    EXPECT_EQ(rev(ref + "^{tree}"), end.tree.text());
    // The start snapshot comes first because it never reached the ref and would otherwise be
    // missing from the chain. The other commit follows if there is one; after a removal the start
    // is the only parent.
    std::string parents = before.snapshot->commit.text();
    if (meanwhile) parents += " " + *meanwhile;
    EXPECT_EQ(git_out(work_, {"log", "-1", "--format=%P", ref}), parents);
  }

  // The caller's own end snapshot is never taken again.
  BeforeTurn before = begin_turn(stream, repo, "t-given");
  auto given = ok(repo.snapshot(hub_->core().snapshot_options, before.snapshot->commit, "turn t-given end"));
  git_out(work_, {"update-ref", "-d", ref});
  // The given snapshot is built on the start, which the ref no longer holds. The hub returns a Git
  // error instead of making another snapshot, and the removed ref is not brought back.
  auto refused = hub_->places().finish_turn_with(stream, repo, ref, *before.snapshot, "t-given", TxnId::new_(), {}, given);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HubError::Kind::Git);
  EXPECT_EQ(git_out(work_, {"for-each-ref", ref}), "");
}

TEST_F(TurnPlaceTest, AFailedSnapshotStepLeavesTheHeadAndTheReason) {
  commit({{"a.txt", "1\n"}}, "first");
  std::string stream = new_stream(work_);
  Repo repo = open();
  std::size_t from = event_count(stream);
  // Git forbids ".." in a ref name, so the snapshot step fails. The head and branch still come
  // back, and no event is recorded for the failed step.
  BeforeTurn before = hub_->places().snapshot_before(stream, repo, "refs/quorvell/streams/bad..name", "t1", TxnId::new_());
  EXPECT_FALSE(before.snapshot);
  EXPECT_EQ(text_of(before.head), rev("HEAD"));
  EXPECT_EQ(before.branch, "main");
  ASSERT_TRUE(before.error);
  EXPECT_FALSE(before.error->empty());
  EXPECT_EQ(event_count(stream), from);
}

TEST(FileChangeRecord, CopiesTheChangeWithItsLetter) {
  Oid one = *Oid::parse(std::string(40, '1'));
  Oid two = *Oid::parse(std::string(40, '2'));
  struct Case {
    Change::Status status;
    std::string op;
  };
  const Case cases[] = {{Change::Status::Added, "A"},
                        {Change::Status::Deleted, "D"},
                        {Change::Status::Modified, "M"},
                        {Change::Status::Renamed, "R"},
                        {Change::Status::TypeChanged, "T"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Every field is filled for each status, even an old path on an added file, to show that the
    // values are copied as they are and only the status is turned into a letter.
    Change change{.path = "new/p.txt", .old_path = "p.txt", .status = c.status, .old_blob = one, .new_blob = two};
    EXPECT_EQ(agent::file_change(change, "t1", "agent"), (FileChange{.turn_id = "t1",
                                                                     .path = "new/p.txt",
                                                                     .old_path = "p.txt",
                                                                     .op = c.op,
                                                                     .old_blob = one.text(),
                                                                     .new_blob = two.text(),
                                                                     .source = "agent"}));
  }
  // What the change lacks stays absent in the record: no old path, no blobs and no turn id, rather
  // than empty strings.
  EXPECT_EQ(agent::file_change(Change{.path = "p", .status = Change::Status::Added}, std::nullopt, "human"),
            (FileChange{.path = "p", .op = "A", .source = "human"}));
}

}  // namespace
}  // namespace qv_client_core
