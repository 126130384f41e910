// The Git tab's commit commands over real repositories with a local bare origin.

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "commands/commands_fixture.hpp"
#include "qv_model/payload.hpp"

namespace quorvell::commands {
namespace {

using qv_testing::git;
using qv_testing::write_file;
using testing::OpenedCheckoutFixture;
namespace fs = std::filesystem;

// Runs the commit commands against a real checkout and compares their JSON with what git itself
// reports. The tests build history with commit() or, where hundreds of commits are wanted, with
// import(); push_origin() gives that history a remote to be measured against, and record_commit()
// ties a commit to a stream in the engine alone. A commit counts as pushed only through the
// tracking refs, so the point at which a test pushes decides what it may expect.
class CommandsGit : public OpenedCheckoutFixture {
 protected:
  // The file's text is the message, so each call on the same file needs a new message; with the
  // old one nothing would be staged and git would refuse the commit. Answers the new commit's full
  // id.
  std::string commit(const std::string& file, const std::string& message) {
    write_file(repo_ / file, message + "\n");
    git(repo_, {"add", file});
    git(repo_, {"commit", "-q", "-m", message});
    return git(repo_, {"rev-parse", "HEAD"});
  }
  // A bare origin that holds main as it is now, set as main's upstream.
  void push_origin() {
    fs::path origin = fs::canonical(world_.home.path()) / "origin.git";
    git(world_.home.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(repo_, {"remote", "add", "origin", origin.string()});
    // Besides filling the origin, the push creates the local ref origin/main, which later commits
    // on main are ahead of.
    git(repo_, {"push", "-q", "-u", "origin", "main"});
  }
  // Reads "subject" at the top of each entry. git_other_branch nests it under "commit", so its
  // test collects the subjects itself.
  static std::vector<std::string> subjects(const Json& commits) {
    std::vector<std::string> out;
    for (const Json& commit : commits) out.push_back(commit["subject"]);
    return out;
  }
  // Commits "c<first>" to "c<last>" on `branch`, one after another from `from`,
  // written in one go; each adds "f<n>.txt", or writes `files` where it names the number.
  void import(const std::string& branch, const std::string& from, int first, int last,
              const std::map<int, std::pair<std::string, std::string>>& files = {}) {
    std::string stream;
    for (int at = first; at <= last; ++at) {
      const std::string subject = "c" + std::to_string(at);
      auto named = files.find(at);
      // The default text is the subject and a line break, so c1001 adds f1001.txt holding "c1001"
      // and no two default commits touch the same file. That keeps them from clashing with each
      // other or with main.
      const auto [path, text] =
          named != files.end() ? named->second : std::pair<std::string, std::string>("f" + std::to_string(at) + ".txt", subject + "\n");
      // Each commit is one second younger than the one before, so date order and number order
      // agree. The number after "data" must be the exact byte count of what follows, or
      // fast-import would read the next command from the wrong place.
      stream += "commit refs/heads/" + branch + "\ncommitter T <t@example.test> " + std::to_string(1700000000 + at) +
                " +0000\ndata " + std::to_string(subject.size()) + "\n" + subject + "\n";
      // Only the first commit names its parent. Within one stream, each later commit on the branch
      // follows the tip that the previous one left.
      if (at == first) stream += "from " + from + "\n";
      stream += "M 100644 inline " + path + "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
    }
    // One fast-import process writes the whole series, where git commit would need a run for each.
    // It moves the branch ref but leaves the index and working folder alone, so a test that wants
    // the files must switch to the branch.
    qv_git::process::Command run{.program = "git", .args = {"-C", repo_.string(), "fast-import", "--quiet"}};
    run.stdin_ = qv_git::process::Stdio::pipe;
    auto imported = qv_git::process::run(
        run, qv_model::ByteView(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
    // A failed ASSERT returns from this helper only, which is why it is void; the calling test
    // still runs on.
    ASSERT_TRUE(imported && imported->status.success());
  }
  // Takes whatever rev-parse does, including ":/^c140$", which finds the youngest reachable commit
  // whose message matches. The anchors keep the match to that exact line.
  std::string id_of(const std::string& revision) { return git(repo_, {"rev-parse", revision}); }
  // The commit is recorded in the engine without looking in the repository from here, so a test
  // may pass a made-up id.
  void record_commit(const std::string& stream, qv_model::CommitObserved observed) {
    auto recorded = engine_->lock()->record(stream, observed, qv_model::TxnId::new_(), 5000);
    ASSERT_TRUE(recorded) << recorded.error().text();
  }
};

TEST_F(CommandsGit, TheLastCommitAndAnyCommitWithTheirFilesAndWhetherTheyArePushed) {
  const std::string first = git(repo_, {"rev-parse", "HEAD"});
  push_origin();
  git(repo_, {"tag", "v1"});
  write_file(repo_ / "a.txt", "one\ntwo\n");
  git(repo_, {"add", "a.txt"});
  // The trailing spaces and blank lines are there to be dropped: the message expected below ends
  // at "body", while the blank line between subject and body stays.
  git(repo_, {"commit", "-q", "-m", "add a\n\nwith a body   \n\n"});
  const std::string second = git(repo_, {"rev-parse", "HEAD"});

  // a.txt is new with two lines, hence op "A" with 2 additions and 0 deletions. The commit was
  // made after the push, so it is not pushed.
  EXPECT_EQ(answer("git_last_commit", {{"workspace", repo_.string()}}),
            Json::parse(R"({"sha":")" + second + R"(","message":"add a\n\nwith a body",)"
                        R"("files":[{"path":"a.txt","op":"A","additions":2,"deletions":0}],"pushed":false})"));
  // The tag sits on the first commit, which push_origin() sent, so the answer carries the commit's
  // own id and not the name asked for.
  Json tagged = answer("git_commit_view", {{"workspace", repo_.string()}, {"commit", "v1"}});
  EXPECT_EQ(tagged["sha"], first);
  EXPECT_EQ(tagged["pushed"], true);

  const fs::path written = world_.home.path() / "written";
  for (const std::string& names_nothing : {std::string("no-such-thing"), "--output=" + written.string()}) {
    EXPECT_EQ(answer("git_commit_view", {{"workspace", repo_.string()}, {"commit", names_nothing}}), Json(nullptr))
        << names_nothing;
  }
  EXPECT_FALSE(fs::exists(written)) << "a revision is never an option";

  fs::path fresh = fs::canonical(world_.home.path()) / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  answer("open_workspace", {{"path", fresh.string()}});
  // A repository with no commit yet is a normal state: the answer is null and not an error.
  EXPECT_EQ(answer("git_last_commit", {{"workspace", fresh.string()}}), Json(nullptr));

  // A folder no project has, and a known checkout whose repository is gone,
  // where git would look for one around it, are refused before git runs.
  fs::path gone = fs::canonical(world_.home.path()) / "gone";
  qv_testing::one_commit_repo(gone, {{"a.txt", "a\n"}});
  answer("open_workspace", {{"path", gone.string()}});
  // The folder is opened while it is still a repository and loses .git only afterwards, so having
  // been opened once is not enough to pass the check.
  fs::remove_all(gone / ".git");
  fs::path outside = fs::canonical(world_.home.path()) / "not-a-repo";
  fs::create_directories(outside);
  for (const char* name : {"git_last_commit", "branch_commits"}) {
    for (const fs::path& folder : {gone, outside}) {
      EXPECT_EQ(call(name, {{"workspace", folder.string()}}),
                std::unexpected(folder.string() + " is not a checkout of a project this program knows; open it first"))
          << name;
    }
  }
}

TEST_F(CommandsGit, BranchCommitsSinceTheTargetWithThoseTheUpstreamHoldsAndTheStreamsThatMadeThem) {
  push_origin();
  git(repo_, {"switch", "-q", "-c", "topic"});
  const std::string one = commit("one.txt", "one");
  // This push sets origin/topic as upstream with "one" in it. "two" comes later, so the upstream
  // holds exactly one of the two commits.
  git(repo_, {"push", "-q", "-u", "origin", "topic"});
  const std::string two = commit("two.txt", "two");
  const std::string stream = new_stream();
  auto recorded = engine_->lock()->record(stream, qv_model::CommitObserved{.sha = two, .subject = "two", .relation = "created"},
                                          qv_model::TxnId::new_(), 5000);
  ASSERT_TRUE(recorded) << recorded.error().text();

  Json view = answer("branch_commits", {{"workspace", repo_.string()}});
  // With no target given, the branch is measured against origin/main and not against its own
  // upstream origin/topic, which would have hidden "one".
  EXPECT_EQ(view["target"], "origin/main");
  EXPECT_EQ(subjects(view["commits"]), (std::vector<std::string>{"one", "two"})) << "oldest first";
  // onRemote lists ids, not commit objects, and refers to the upstream whatever the target is.
  EXPECT_EQ(view["onRemote"], Json::array({one}));
  EXPECT_EQ(view["commits"][0]["streams"], Json::array());
  // The stream is found through the commit id recorded above; "one" was never recorded and so has
  // an empty list.
  EXPECT_EQ(view["commits"][1]["streams"], Json::parse(R"([{"id":")" + stream + R"(","title":"Work"}])"));

  Json against_topic = answer("branch_commits", {{"workspace", repo_.string()}, {"target", "origin/topic"}});
  EXPECT_EQ(against_topic["target"], "origin/topic");
  EXPECT_EQ(subjects(against_topic["commits"]), (std::vector<std::string>{"two"}));

  const fs::path written = world_.home.path() / "written";
  Json option_like = answer("branch_commits", {{"workspace", repo_.string()}, {"target", "--output=" + written.string()}});
  EXPECT_EQ(option_like["commits"], Json::array()) << "a target that names nothing";
  EXPECT_FALSE(fs::exists(written)) << "a target is never an option";

  // Git will not delete the branch that is checked out, so a new one takes its place first.
  // Removing the remote also removes its tracking refs, which leaves trunk with nothing to compare
  // to.
  git(repo_, {"switch", "-q", "-c", "trunk"});
  git(repo_, {"branch", "-q", "-D", "main", "topic"});
  git(repo_, {"remote", "remove", "origin"});
  EXPECT_EQ(answer("branch_commits", {{"workspace", repo_.string()}, {"target", nullptr}}),
            Json::parse(R"({"target":null,"commits":[],"onRemote":[]})"))
      << "no target to measure against";
}

TEST_F(CommandsGit, ABranchFarPastItsTargetGivesItsNewest500CommitsOldestFirst) {
  push_origin();
  import("topic", "refs/heads/main", 1001, 1600);
  git(repo_, {"switch", "-q", "topic"});
  // A bare commit id gives git no hint of where to push, so the destination must be a full ref
  // name. The push also creates origin/topic, which the next line needs.
  git(repo_, {"push", "-q", "origin", id_of(":/^c1550$") + ":refs/heads/topic"});
  git(repo_, {"branch", "-q", "--set-upstream-to=origin/topic"});

  Json view = answer("branch_commits", {{"workspace", repo_.string()}});
  EXPECT_EQ(view["target"], "origin/main");
  ASSERT_EQ(view["commits"].size(), 500u);
  // Of the 600 commits c1001 to c1600 the oldest 100 are cut, so the list starts at c1101. The
  // limit keeps the newest ones although the order is oldest first.
  EXPECT_EQ(view["commits"].front()["subject"], "c1101");
  EXPECT_EQ(view["commits"].back()["subject"], "c1600");
  ASSERT_EQ(view["onRemote"].size(), 450u) << "c1101 to c1550 are pushed";
  EXPECT_EQ(view["onRemote"].front(), view["commits"][0]["sha"]);
  // c1101 to c1550 make 450 entries, so the last pushed one is at index 449. The 100 pushed
  // commits before c1101 are not counted, as they are not in the list.
  EXPECT_EQ(view["onRemote"].back(), view["commits"][449]["sha"]);
}

TEST_F(CommandsGit, AnotherBranchsNewestCommitsWithWhereEachAndTheWholeBranchWouldClash) {
  // "other" brings 151 commits; the 140th is here already under another id, the
  // 151st clashes with main's README.
  import("other", "refs/heads/main", 1, 151, {{151, {"README.md", "theirs\n"}}});
  // The picked copy has another parent and so another id, but makes the same change. Only a
  // comparison by change can tell that main already has it.
  git(repo_, {"cherry-pick", id_of(":/^c140$")});
  commit("README.md", "ours");
  // "landed" holds only a change main took over, and merging it would clash.
  import("landed", id_of("HEAD~2"), 1, 1, {{1, {"notes.txt", "a\n"}}});
  // main takes the "a" version of notes.txt and then changes it to "b". A merge of landed would
  // see the file added with different text on each side and clash, which makes an unneeded merge
  // check visible below.
  git(repo_, {"cherry-pick", id_of("landed")});
  write_file(repo_ / "notes.txt", "b\n");
  git(repo_, {"commit", "-q", "-am", "notes"});
  const std::string stream = new_stream();
  record_commit(stream, {.sha = id_of("other~1"), .subject = "c150", .relation = "created"});

  Json view = answer("git_other_branch", {{"workspace", repo_.string()}, {"branch", "other"}});
  EXPECT_EQ(view["branch"], "other");
  EXPECT_EQ(view["more"], true);
  EXPECT_EQ(view["mergeConflicts"], Json::array({"README.md"}));
  // 150 of the 151 commits are new to main and 100 are given, which is why "more" is true.
  ASSERT_EQ(view["commits"].size(), 100u);
  std::vector<std::string> subjects;
  for (const Json& pick : view["commits"]) subjects.push_back(pick["commit"]["subject"]);
  EXPECT_EQ(subjects.front(), "c151") << "newest first";
  // Indexes 0 to 10 are c151 to c141. With c140 left out, index 11 is c139, and from there index n
  // is c(150 - n), so the last, 99, is c51.
  EXPECT_EQ(subjects[11], "c139") << "the change main holds already is left out";
  EXPECT_EQ(subjects.back(), "c51");
  const Json& newest = view["commits"][0];
  EXPECT_EQ(newest["conflicts"], Json::array({"README.md"}));
  // c150 only adds f150.txt, so it would apply cleanly by itself even though the whole branch
  // clashes.
  EXPECT_EQ(view["commits"][1]["conflicts"], Json::array());
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  // The expected order is not alphabetical, so both the set of keys and the order they are written
  // in are checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"branch", "commits", "more", "mergeConflicts"}));
  keys.clear();
  for (const auto& [key, value] : newest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"commit", "conflicts"}));
  EXPECT_EQ(newest["commit"]["sha"], id_of("other"));
  EXPECT_EQ(newest["commit"]["streams"], Json::array());
  EXPECT_EQ(view["commits"][1]["commit"]["streams"], Json::parse(R"([{"id":")" + stream + R"(","title":"Work"}])"));

  for (const std::string& nothing_new : {std::string("main"), std::string("landed")}) {
    EXPECT_EQ(answer("git_other_branch", {{"workspace", repo_.string()}, {"branch", nothing_new}}),
              Json::parse(R"({"branch":")" + nothing_new + R"(","commits":[],"more":false,"mergeConflicts":[]})"))
        << nothing_new << ": no merge check runs, or landed's notes.txt would clash";
  }

  const fs::path written = world_.home.path() / "written";
  for (const std::string& names_nothing : {std::string("nope"), "--output=" + written.string()}) {
    Reply failed = call("git_other_branch", {{"workspace", repo_.string()}, {"branch", names_nothing}});
    ASSERT_FALSE(failed) << names_nothing;
    // Unlike git_commit_view, which answers null, a name without a branch is an error here, and it
    // repeats the name as given.
    EXPECT_EQ(failed.error().text(), "git: there is no branch " + names_nothing);
  }
  EXPECT_FALSE(fs::exists(written)) << "a branch is never an option";
}

TEST_F(CommandsGit, TheSubmodulesAStreamCommittedInWithTheirBranchesOnlyWhereTheIndexRecordsThem) {
  const fs::path home = fs::canonical(world_.home.path());
  // Git refuses to clone submodules from local paths unless the file protocol is allowed. The
  // setting must stand before the subcommand, so with_file() puts it in front.
  const std::vector<std::string> allow_file = {"-c", "protocol.file.allow=always"};
  auto with_file = [&](std::vector<std::string> args) {
    args.insert(args.begin(), allow_file.begin(), allow_file.end());
    return args;
  };
  // lib holds inner; both have bare origins of their own.
  auto origin_of = [&](const std::string& name) {
    fs::path source = home / ("src-" + name);
    fs::create_directories(source);
    git(source, {"init", "-q", "-b", "main"});
    write_file(source / "a.txt", name + "\n");
    git(source, {"add", "-A"});
    git(source, {"commit", "-q", "-m", "start " + name});
    fs::path bare = home / (name + ".git");
    // The origin is a bare clone because git refuses a push to the branch a normal repository has
    // checked out.
    git(home, {"clone", "-q", "--bare", source.string(), bare.string()});
    return bare;
  };
  fs::path inner = origin_of("inner");
  fs::path lib = origin_of("lib");
  fs::path lib_work = home / "lib-work";
  git(home, {"clone", "-q", lib.string(), lib_work.string()});
  git(lib_work, with_file({"submodule", "add", "-q", inner.string(), "inner"}));
  git(lib_work, {"commit", "-q", "-m", "inner"});
  // lib's origin must hold the commit that adds inner before the checkout clones it, or lib/inner
  // would not exist there.
  git(lib_work, {"push", "-q", "origin", "main"});
  git(repo_, with_file({"submodule", "add", "-q", lib.string(), "lib"}));
  // Adding lib does not fetch the submodule inside it, so the recursive update does. It checks out
  // inner at a detached HEAD, while lib already stands at its recorded commit and stays on main.
  git(repo_, with_file({"submodule", "update", "-q", "--init", "--recursive"}));
  git(repo_, {"commit", "-q", "-m", "lib"});
  write_file(repo_ / "lib" / "b.txt", "b\n");
  git(repo_ / "lib", {"add", "b.txt"});
  git(repo_ / "lib", {"commit", "-q", "-m", "b"});
  // Repositories that are no recorded submodule, one of them reached through a link.
  fs::path outside = home / "outside";
  fs::create_directories(outside);
  git(outside, {"init", "-q", "-b", "main"});
  fs::create_directories(repo_ / "vendored");
  git(repo_ / "vendored", {"init", "-q", "-b", "main"});
  fs::create_directory_symlink(outside, repo_ / "escape");

  const std::string stream = new_stream();
  // lib is recorded three times and must be answered once. The others leave the checkout, go
  // through a link or "..", name a repository the index does not record, or do not exist.
  for (const char* path : {"lib", "lib", "lib/inner", "../outside", "escape", "vendored", "lib/../vendored",
                           "missing", "lib"}) {
    record_commit(stream, {.sha = std::string(40, 'a'), .subject = "s", .relation = "created", .submodule = path});
  }
  // A commit without a submodule belongs to the checkout itself and adds no entry.
  record_commit(stream, {.sha = std::string(40, 'b'), .subject = "top", .relation = "created"});

  // lib is one commit, b.txt, ahead of its origin. The detached inner has no branch, so it shows
  // null, 0 and false.
  EXPECT_EQ(answer("stream_submodule_branches", {{"workspace", repo_.string()}, {"stream", stream}}),
            Json::parse(R"([{"path":"lib","branch":"main","ahead":1,"pushed":false},)"
                        R"({"path":"lib/inner","branch":null,"ahead":0,"pushed":false}])"));
  git(repo_ / "lib", {"push", "-q", "origin", "main"});
  EXPECT_EQ(answer("stream_submodule_branches", {{"workspace", repo_.string()}, {"stream", stream}})[0]["pushed"], true);
  // A submodule's own folder and a folder beside the checkout are no checkouts of a project.
  for (const fs::path& folder : {repo_ / "lib", outside / "none"}) {
    EXPECT_EQ(call("stream_submodule_branches", {{"workspace", folder.string()}, {"stream", stream}}),
              std::unexpected(folder.string() + " is not a checkout of a project this program knows; open it first"));
  }
  Reply unknown = call("stream_submodule_branches", {{"workspace", repo_.string()}, {"stream", "no-such-stream"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream no-such-stream");
}

}  // namespace
}  // namespace quorvell::commands
