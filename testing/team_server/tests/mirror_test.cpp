// Each stream's git copy: its owner pushes snapshot refs, its readers fetch
// them, with git's own client over the bearer header.

#include <gtest/gtest.h>

#include "people.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/temp_dir.hpp"
#include "sealing.hpp"

namespace {

using nlohmann::json;
using qv_model::StreamId;
using sealing::Chain;

// Before each test, ada's stream is on the server with one event and without a git repository;
// only her first accepted git push makes that.
struct TeamServerMirror : ThreePeople {
  Chain ada;
  qv_testing::TempDir home;

  // The base SetUp comes first because it fills the devices and tokens used below. The pushed
  // event makes the stream known to the server as ada's; without it every git request would be
  // answered as one for an unknown stream.
  void SetUp() override {
    ThreePeople::SetUp();
    ada = {StreamId::new_(), devices["ada"], "ada", {}};
    ada.add(qv_model::StreamMeta{.title = "mirrored"});
    as("ada", "POST", "/v1/streams/" + ada.stream.to_string() + "/events",
       json({{"events", json::array({ada.events[0].wire()})}}).dump());
  }
  std::string repository() const { return "/git/" + ada.stream.to_string() + ".git"; }

  // git in `dir` as `handle` would run it (no token for ""); its output, or "failed: " and its words.
  std::string git(const std::filesystem::path& dir, const std::string& handle, std::vector<std::string> args) {
    // The child's settings keep the machine's own git configuration out: HOME is an empty
    // temporary directory and the system file is not read. With prompts off, a refused request
    // ends in an error instead of waiting for a password. The author and committer names let
    // "commit" work without any configuration.
    qv_git::process::Command command{.program = "git", .args = std::move(args), .cwd = dir.string()};
    command.set_env("HOME", home.path().string())
        .set_env("GIT_CONFIG_NOSYSTEM", "1")
        .set_env("GIT_TERMINAL_PROMPT", "0")
        .set_env("GIT_ALLOW_PROTOCOL", "http")
        .set_env("GIT_AUTHOR_NAME", "t").set_env("GIT_AUTHOR_EMAIL", "t@example.test")
        .set_env("GIT_COMMITTER_NAME", "t").set_env("GIT_COMMITTER_EMAIL", "t@example.test");
    if (!handle.empty()) {
      // The header is configured through the environment, so nothing stays in the repository's
      // config and the next call, under another handle or none, does not inherit this token.
      command.set_env("GIT_CONFIG_COUNT", "1")
          .set_env("GIT_CONFIG_KEY_0", "http.extraHeader")
          .set_env("GIT_CONFIG_VALUE_0", "Authorization: Bearer " + tokens[handle]);
    }
    auto ran = qv_git::process::run(command);
    std::string out(ran->out.begin(), ran->out.end());
    // What git writes to its error stream is returned only on failure, so a successful quiet push
    // or fetch gives "". On success the output keeps its final newline.
    if (!ran->status.success()) return "failed: " + std::string(ran->err.begin(), ran->err.end());
    return out;
  }
};

TEST_F(TeamServerMirror, OnlyTheOwnerPushesAndOnlyReadersFetch) {
  std::string id = ada.stream.to_string(), url = server.url() + repository();
  std::string ref = "refs/quorvell/" + id + "/s1";
  // Each reader has a repository of their own, so what one fetched cannot hide that another was
  // refused.
  qv_testing::TempDir work, bo_clone, cy_clone;
  for (auto* dir : {&work, &bo_clone, &cy_clone}) git(dir->path(), "", {"init", "--quiet"});
  git(work.path(), "", {"commit", "--quiet", "--allow-empty", "-m", "snapshot"});
  // The value still ends in git's newline; the comparison further down holds because it reads the
  // other side with the same command.
  std::string sha = git(work.path(), "", {"rev-parse", "HEAD"});
  git(work.path(), "", {"update-ref", ref, "HEAD"});
  // The pattern names the same refs on both sides, so a snapshot ref arrives under the name it was
  // pushed by. It serves both push and fetch.
  std::string refspec = "refs/quorvell/" + id + "/*:refs/quorvell/" + id + "/*";

  // Nothing to fetch before the owner's first push; the repository is made by that push.
  EXPECT_TRUE(git(bo_clone.path(), "ada", {"fetch", url, refspec}).starts_with("failed: ")) << "no copy yet";
  EXPECT_TRUE(git(work.path(), "bo", {"push", url, refspec}).starts_with("failed: ")) << "not the owner";
  EXPECT_EQ(git(work.path(), "ada", {"push", "--quiet", url, refspec}), "");
  EXPECT_TRUE(std::filesystem::exists(server.data() / "git" / (id + ".git")));
  EXPECT_TRUE(git(cy_clone.path(), "cy", {"fetch", url, refspec}).starts_with("failed: ")) << "an outsider";
  EXPECT_TRUE(git(cy_clone.path(), "", {"fetch", url, refspec}).starts_with("failed: ")) << "no token";
  // The invitation alone changes what bo may do: the same refspec that he could not push still
  // fails below, but his fetch now succeeds.
  as("ada", "PUT", "/v1/streams/" + id + "/access",
     json({{"visibility", nullptr}, {"invite", {ids["bo"]}}, {"uninvite", json::array()}}).dump());
  EXPECT_EQ(git(bo_clone.path(), "bo", {"fetch", "--quiet", url, refspec}), "");
  EXPECT_EQ(git(bo_clone.path(), "", {"rev-parse", ref}), sha);
  // bo holds the ref by now, so the pattern does match something to push, and the failure is the
  // server's refusal.
  EXPECT_TRUE(git(bo_clone.path(), "bo", {"push", url, refspec}).starts_with("failed: ")) << "a reader only";
}

// Plain GETs stand for the first request git makes: git-upload-pack is the service behind a fetch,
// git-receive-pack the one behind a push. No repository exists here, so the outsider's 403 shows
// that access is judged before the server looks for snapshots; ada, who may read, gets the 404.
TEST_F(TeamServerMirror, EveryRefusalComesBeforeGitRuns) {
  std::string id = ada.stream.to_string(), unknown = StreamId::new_().to_string();
  struct Case {
    const char* what;
    std::string handle, target;
    int status;
    std::string error;
  } cases[] = {
      {"no token", "", repository() + "/info/refs?service=git-upload-pack", 401, "no token"},
      {"an outsider", "cy", repository() + "/info/refs?service=git-upload-pack", 403, "no access to stream " + id},
      {"not the owner pushing", "cy", repository() + "/info/refs?service=git-receive-pack", 403,
       "only the stream's owner pushes its snapshots"},
      {"not pushed yet", "ada", repository() + "/info/refs?service=git-upload-pack", 404,
       "no snapshots of stream " + id},
      {"unknown stream", "ada", "/git/" + unknown + ".git/info/refs?service=git-upload-pack", 404,
       "unknown stream " + unknown},
      {"not an id", "ada", "/git/..%2F..%2Fetc.git/info/refs", 400, "not a stream id: ..%2F..%2Fetc"},
      {"another path", "ada", repository() + "/objects/info/packs", 404, "no such route"},
      {"no repository", "ada", "/git/" + id + "/info/refs", 404, "no such route"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Calling as() with an empty handle would still send an Authorization header; the "no token"
    // case needs a request without one.
    auto answer = c.handle.empty() ? server.request("GET", c.target) : as(c.handle, "GET", c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
    EXPECT_FALSE(answer.headers.contains("www-authenticate"));  // git never asks for a password
  }
  // None of the refused requests, the one for a push included, left a repository behind.
  EXPECT_FALSE(std::filesystem::exists(server.data() / "git" / (id + ".git")));
}

}  // namespace
