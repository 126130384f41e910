// The Git tab's commit commands over real repositories with a local bare origin.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "qv_model/payload.hpp"

namespace quorvell::commands {
namespace {

using qv_testing::git;
using qv_testing::write_file;
using testing::CommandsFixture;
namespace fs = std::filesystem;

class CommandsGit : public CommandsFixture {
 protected:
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
    git(repo_, {"push", "-q", "-u", "origin", "main"});
  }
  static std::vector<std::string> subjects(const Json& commits) {
    std::vector<std::string> out;
    for (const Json& commit : commits) out.push_back(commit["subject"]);
    return out;
  }
};

TEST_F(CommandsGit, TheLastCommitAndAnyCommitWithTheirFilesAndWhetherTheyArePushed) {
  const std::string first = git(repo_, {"rev-parse", "HEAD"});
  push_origin();
  git(repo_, {"tag", "v1"});
  write_file(repo_ / "a.txt", "one\ntwo\n");
  git(repo_, {"add", "a.txt"});
  git(repo_, {"commit", "-q", "-m", "add a\n\nwith a body   \n\n"});
  const std::string second = git(repo_, {"rev-parse", "HEAD"});

  EXPECT_EQ(answer("git_last_commit", {{"workspace", repo_.string()}}),
            Json::parse(R"({"sha":")" + second + R"(","message":"add a\n\nwith a body",)"
                        R"("files":[{"path":"a.txt","op":"A","additions":2,"deletions":0}],"pushed":false})"));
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
  EXPECT_EQ(answer("git_last_commit", {{"workspace", fresh.string()}}), Json(nullptr));
}

TEST_F(CommandsGit, BranchCommitsSinceTheTargetWithThoseTheUpstreamHoldsAndTheStreamsThatMadeThem) {
  push_origin();
  git(repo_, {"switch", "-q", "-c", "topic"});
  const std::string one = commit("one.txt", "one");
  git(repo_, {"push", "-q", "-u", "origin", "topic"});
  const std::string two = commit("two.txt", "two");
  const std::string stream = new_stream();
  auto recorded = engine_->lock()->record(stream, qv_model::CommitObserved{.sha = two, .subject = "two", .relation = "created"},
                                          qv_model::TxnId::new_(), 5000);
  ASSERT_TRUE(recorded) << recorded.error().text();

  Json view = answer("branch_commits", {{"workspace", repo_.string()}});
  EXPECT_EQ(view["target"], "origin/main");
  EXPECT_EQ(subjects(view["commits"]), (std::vector<std::string>{"one", "two"})) << "oldest first";
  EXPECT_EQ(view["onRemote"], Json::array({one}));
  EXPECT_EQ(view["commits"][0]["streams"], Json::array());
  EXPECT_EQ(view["commits"][1]["streams"], Json::parse(R"([{"id":")" + stream + R"(","title":"Work"}])"));

  Json against_topic = answer("branch_commits", {{"workspace", repo_.string()}, {"target", "origin/topic"}});
  EXPECT_EQ(against_topic["target"], "origin/topic");
  EXPECT_EQ(subjects(against_topic["commits"]), (std::vector<std::string>{"two"}));

  const fs::path written = world_.home.path() / "written";
  Json option_like = answer("branch_commits", {{"workspace", repo_.string()}, {"target", "--output=" + written.string()}});
  EXPECT_EQ(option_like["commits"], Json::array()) << "a target that names nothing";
  EXPECT_FALSE(fs::exists(written)) << "a target is never an option";

  git(repo_, {"switch", "-q", "-c", "trunk"});
  git(repo_, {"branch", "-q", "-D", "main", "topic"});
  git(repo_, {"remote", "remove", "origin"});
  EXPECT_EQ(answer("branch_commits", {{"workspace", repo_.string()}, {"target", nullptr}}),
            Json::parse(R"({"target":null,"commits":[],"onRemote":[]})"))
      << "no target to measure against";
}

TEST_F(CommandsGit, ABranchFarPastItsTargetGivesItsNewest500CommitsOldestFirst) {
  // 600 commits past main, written in one go.
  std::string stream;
  for (int at = 1; at <= 600; ++at) {
    const std::string subject = "c" + std::to_string(1000 + at);
    stream += "commit refs/heads/topic\ncommitter T <t@example.test> 1700000000 +0000\ndata " +
              std::to_string(subject.size()) + "\n" + subject + "\n";
    if (at == 1) stream += "from refs/heads/main\n";
  }
  qv_git::process::Command import{.program = "git", .args = {"-C", repo_.string(), "fast-import", "--quiet"}};
  import.stdin_ = qv_git::process::Stdio::pipe;
  auto imported = qv_git::process::run(
      import, qv_model::ByteView(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
  ASSERT_TRUE(imported && imported->status.success());
  git(repo_, {"switch", "-q", "topic"});

  Json view = answer("branch_commits", {{"workspace", repo_.string()}});
  EXPECT_EQ(view["target"], "main");
  ASSERT_EQ(view["commits"].size(), 500u);
  EXPECT_EQ(view["commits"].front()["subject"], "c1101");
  EXPECT_EQ(view["commits"].back()["subject"], "c1600");
  EXPECT_EQ(view["onRemote"], Json::array()) << "no upstream";
}

}  // namespace
}  // namespace quorvell::commands
