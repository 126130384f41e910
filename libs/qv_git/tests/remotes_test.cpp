#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv_git/branches.hpp"
#include "qv_testing/http_server.hpp"
#include "transfer_fixture.hpp"

namespace qv_git::testing {
namespace {

using Names = std::vector<std::string>;

std::uint64_t now_ms() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
}

// An HTTP server on 127.0.0.1 that keeps the head of every request and answers
// each with a server error, so that git gives up at once.
class RefusingServer {
 public:
  RefusingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback socket");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RefusingServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& user_info) const {
    return "http://" + user_info + "127.0.0.1:" + std::to_string(port_) + "/team.git";
  }
  std::string requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_ += head;
      }
      static constexpr std::string_view kAnswer =
          "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, kAnswer.data(), kAnswer.size());
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string requests_;
  std::thread thread_;
};

class RemotesTest : public TransferFixture {
 protected:
  // A repository of one commit with `remotes` at made-up URLs, the given
  // remote-tracking branches, and main tracking `upstream`.
  fs::path with_remotes(const std::string& name, const Names& remotes, const Names& tracking,
                        const std::optional<std::string>& upstream) {
    fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    commit_in(folder, {{"a.txt", "a\n"}}, "a");
    for (const auto& remote : remotes) git(folder, {"remote", "add", remote, "/srv/" + remote + ".git"});
    for (const auto& branch : tracking) git(folder, {"update-ref", "refs/remotes/" + branch, "HEAD"});
    if (upstream) git(folder, {"branch", "-q", "--set-upstream-to=" + *upstream});
    return folder;
  }

  void install_hook(const fs::path& repo, const std::string& name, const std::string& script) {
    fs::path hook = repo / ".git" / "hooks" / name;
    write_file(hook, "#!/bin/sh\n" + script);
    fs::permissions(hook, fs::perms::owner_all);
  }
};

TEST_F(RemotesTest, FetchAndPullFollowTheTeammate) {
  Repo repo = open();
  EXPECT_EQ(ok(repo.fetched_ms()), std::nullopt) << "never fetched";
  const std::string theirs = teammate_pushes("theirs.txt", "t\n");
  const std::uint64_t before = now_ms();
  ok(repo.fetch());
  EXPECT_EQ(rev(root_, "origin/main"), theirs);
  auto fetched = ok(repo.fetched_ms());
  ASSERT_TRUE(fetched);
  // File times may be coarser than the clock: a second of slack either way.
  EXPECT_GE(*fetched + 1000, before);
  EXPECT_LE(*fetched, now_ms() + 1000);
  ok(repo.pull());
  EXPECT_EQ(rev(root_, "HEAD"), theirs);

  git(other_, {"push", "-q", "origin", "HEAD:refs/heads/gone"});
  ok(repo.fetch_remote("origin"));
  ASSERT_NE(git(root_, {"branch", "-r"}).find("origin/gone"), std::string::npos);
  git(other_, {"push", "-q", "origin", "--delete", "gone"});
  ok(repo.fetch_remote("origin"));
  EXPECT_EQ(git(root_, {"branch", "-r"}).find("origin/gone"), std::string::npos) << "pruned";
}

TEST_F(RemotesTest, PullOnlyFastForwardsAndPullRebaseRebases) {
  const std::string theirs = teammate_pushes("theirs.txt", "t\n");
  commit_in(root_, {{"mine.txt", "m\n"}}, "mine");
  Repo repo = open();
  auto refused = repo.pull();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().args(), "pull --ff-only");
  EXPECT_NE(refused.error().stderr_text().find("Not possible to fast-forward"), std::string::npos)
      << refused.error().text();
  ok(repo.pull_rebase());
  EXPECT_EQ(rev(root_, "HEAD~1"), theirs);
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%s"}), "mine");
}

TEST_F(RemotesTest, PushPublishesABranchWithoutUpstreamToOrigin) {
  git(root_, {"switch", "-q", "-c", "feature"});
  commit_in(root_, {{"f.txt", "1\n"}}, "feature 1");
  Repo repo = open();
  ok(repo.push());
  EXPECT_EQ(rev(origin_, "feature"), rev(root_, "HEAD"));
  EXPECT_EQ(git(root_, {"rev-parse", "--abbrev-ref", "@{upstream}"}), "origin/feature");
  commit_in(root_, {{"f.txt", "2\n"}}, "feature 2");
  ok(repo.push());
  EXPECT_EQ(rev(origin_, "feature"), rev(root_, "HEAD"));

  // Even when the only remote has another name, a branch without upstream goes to "origin".
  git(root_, {"remote", "rename", "origin", "fork"});
  git(root_, {"switch", "-q", "-c", "other"});
  auto refused = repo.push();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().args(), "push -u origin HEAD");
}

TEST_F(RemotesTest, ForcePushWithLeaseKeepsATeammatesPush) {
  commit_in(root_, {{"mine.txt", "1\n"}}, "mine");
  git(root_, {"push", "-q"});
  git(root_, {"commit", "-q", "--amend", "-m", "mine, reworded"});
  Repo repo = open();
  ok(repo.force_push_with_lease());
  EXPECT_EQ(rev(origin_, "main"), rev(root_, "HEAD"));

  const std::string theirs = teammate_pushes("theirs.txt", "t\n");
  git(root_, {"commit", "-q", "--amend", "-m", "mine, reworded again"});
  auto refused = repo.force_push_with_lease();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().args(), "push --force-with-lease");
  EXPECT_NE(refused.error().stderr_text().find("stale info"), std::string::npos) << refused.error().text();
  EXPECT_EQ(rev(origin_, "main"), theirs);
}

TEST_F(RemotesTest, PushFastForwardMovesOnlyABranchStillWhereExpected) {
  const std::string expected = rev(root_, "origin/main");
  commit_in(root_, {{"mine.txt", "1\n"}}, "mine");
  Repo repo = open();
  auto report = ok(repo.push_fast_forward("origin", "HEAD", "main", expected));
  EXPECT_EQ(rev(origin_, "main"), rev(root_, "HEAD"));
  EXPECT_NE(report.find(rev(root_, "HEAD") + ":refs/heads/main\t"), std::string::npos) << "git's report: " << report;

  const std::string theirs = teammate_pushes("theirs.txt", "t\n");
  commit_in(root_, {{"mine.txt", "2\n"}}, "mine again");
  auto refused = repo.push_fast_forward("origin", "HEAD", "main", rev(root_, "HEAD~1"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().stderr_text().find("!\t"), std::string::npos) << "git's report: " << refused.error().text();
  EXPECT_NE(refused.error().stderr_text().find("[rejected]"), std::string::npos) << refused.error().text();
  EXPECT_EQ(rev(origin_, "main"), theirs) << "never forced over the unexpected commit";
}

TEST_F(RemotesTest, PushFastForwardRefusesWhatWouldChangeThePush) {
  Repo repo = open();
  const std::string head = rev(root_, "HEAD");
  struct Case {
    std::string commit, branch, text;
  };
  const std::vector<Case> cases = {
      {"HEAD", "main:refs/heads/other", "\"main:refs/heads/other\" is not a valid branch name"},
      {"HEAD", "a..b", "\"a..b\" is not a valid branch name"},
      {"HEAD", "-x", "\"-x\" is not a valid branch name"},
      {"+HEAD", "main", "\"+HEAD\" names no commit"},
      {"no-such-commit", "main", "\"no-such-commit\" names no commit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(repo.push_fast_forward("origin", c.commit, c.branch, head)), c.text) << c.branch;
  }
}

TEST_F(RemotesTest, PushToAndFetchFromAnotherUrl) {
  fs::path shared = dir_.path() / "shared.git";
  git(dir_.path(), {"init", "-q", "--bare", shared.string()});
  Repo repo = open();
  ok(repo.push_to(shared.string(), {"HEAD:refs/heads/shared"}, std::nullopt));
  EXPECT_EQ(rev(shared, "shared"), rev(root_, "HEAD"));

  Repo other = ok(Repo::open(other_));
  ok(other.fetch_from("file://" + shared.string(), {"refs/heads/shared:refs/quorvell/fetched"}, std::nullopt));
  EXPECT_EQ(rev(other_, "refs/quorvell/fetched"), rev(root_, "HEAD"));

  auto unreachable = repo.push_to((dir_.path() / "nowhere.git").string(), {"HEAD:refs/heads/x"}, std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().args(), "push") << "the URL is no part of the command";
  EXPECT_EQ(unreachable.error().code(), 128);
  EXPECT_TRUE(unreachable.error().text().starts_with("git push failed (Some(128)): fatal: '")) << unreachable.error().text();
}

TEST_F(RemotesTest, TheHeaderReachesGitsRequestsAndNoMessage) {
  RefusingServer server;
  Repo repo = open();
  const std::string header = "Authorization: Bearer header-secret";
  struct Case {
    std::string name;
    std::function<Result<std::string>(const std::string&)> call;
  };
  const std::vector<Case> cases = {
      {"push", [&](const std::string& url) { return repo.push_to(url, {"HEAD:refs/heads/x"}, header); }},
      {"fetch", [&](const std::string& url) { return repo.fetch_from(url, {"refs/heads/x"}, header); }},
  };
  for (const Case& c : cases) {
    auto refused = c.call(server.url("user:url-secret@"));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().args(), c.name);
    EXPECT_EQ(refused.error().text().find("secret"), std::string::npos) << refused.error().text();
  }
  EXPECT_NE(server.requests().find(header + "\r\n"), std::string::npos) << server.requests();

  auto without = repo.fetch_from(server.url(""), {"refs/heads/x"}, std::nullopt);
  ASSERT_FALSE(without);
  EXPECT_EQ(server.requests().find("header-secret", server.requests().rfind("GET ")), std::string::npos)
      << "no header unless one is given";
}

TEST_F(RemotesTest, AUrlsSecretNeverReachesTheAnswer) {
  install_hook(root_, "pre-push", "echo \"pushing to $2\" >&2\n");
  Repo repo = open();
  const std::string url = "file://user:hook-secret@" + origin_.string();
  auto pushed = ok(repo.push_to(url, {"HEAD:refs/heads/hooked"}, std::nullopt));
  EXPECT_EQ(pushed, "pushing to file://" + origin_.string());

  install_hook(root_, "pre-push", "echo \"pushing to $2\" >&2\nexit 1\n");
  for (auto refused : {repo.push_to(url, {"HEAD:refs/heads/hooked"}, std::nullopt),
                       repo.combined({"push", url, "HEAD:refs/heads/hooked"})}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text().find("hook-secret"), std::string::npos) << refused.error().text();
    EXPECT_NE(refused.error().text().find("pushing to file://" + origin_.string()), std::string::npos)
        << refused.error().text();
  }

  git(root_, {"remote", "set-url", "origin", "https://user:remote-secret@example.test/team/tool.git"});
  using Chosen = std::pair<std::string, std::string>;
  EXPECT_EQ(ok(repo.remote()), Chosen("origin", "https://example.test/team/tool.git"));
  auto identity = ok(repo.identity());
  EXPECT_EQ(identity.url, "https://example.test/team/tool.git");
  EXPECT_EQ(identity.name, "work");
}

TEST_F(RemotesTest, EveryFailureHasItsText) {
  teammate_pushes("theirs.txt", "t\n");
  commit_in(root_, {{"mine.txt", "m\n"}}, "mine");
  git(root_, {"fetch", "-q"});
  Repo repo = open();
  const std::string nowhere = (dir_.path() / "nowhere.git").string();
  const std::string not_a_repository = "fatal: '" + nowhere +
                                       "' does not appear to be a git repository\n"
                                       "fatal: Could not read from remote repository.\n\n"
                                       "Please make sure you have the correct access rights\n"
                                       "and the repository exists.";
  const std::string no_git = "cannot run git: No such file or directory (os error 2)";
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"push_to", [&] { return failure_text(repo.push_to(nowhere, {"HEAD"}, std::nullopt)); },
       "git push failed (Some(128)): " + not_a_repository},
      {"fetch_from", [&] { return failure_text(repo.fetch_from(nowhere, {"HEAD"}, std::nullopt)); },
       "git fetch failed (Some(128)): " + not_a_repository},
      {"fetch_remote", [&] { return failure_text(repo.fetch_remote(nowhere)); },
       "git fetch --prune --end-of-options " + nowhere + " failed (Some(128)): " + not_a_repository},
      {"merge_fast_forward", [&] { return failure_text(repo.merge_fast_forward("origin/main")); },
       "git merge --ff-only --end-of-options origin/main failed (Some(128)): fatal: Not possible to fast-forward, "
       "aborting."},
      {"combined without git", [&] { NoGitOnPath none; return failure_text(repo.combined({"status"})); }, no_git},
      {"push_to without git", [&] { NoGitOnPath none; return failure_text(repo.push_to(nowhere, {}, std::nullopt)); }, no_git},
      {"staged without git", [&] { NoGitOnPath none; return failure_text(repo.has_staged_changes()); }, no_git},
      // Found from the git folder once its configuration is known; a configuration just changed must be asked of git.
      {"operation without git",
       [&] {
         git(root_, {"config", "quorvell.changed", "now"});
         NoGitOnPath none;
         return failure_text(repo.operation());
       },
       no_git},
      {"rebase without git", [&] { NoGitOnPath none; return failure_text(repo.rebase_onto("main")); }, no_git},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.text) << c.name;
}

TEST_F(RemotesTest, ValuesFromOutsideAreNeverOptions) {
  Repo repo = open();
  const std::string run = "touch " + (dir_.path() / "pwned").string();
  const std::vector<std::pair<std::string, Result<std::string>>> cases = {
      {"fetch_remote", repo.fetch_remote("--upload-pack=" + run)},
      {"push_to", repo.push_to("--receive-pack=" + run, {"HEAD"}, std::nullopt)},
      {"fetch_from", repo.fetch_from("--upload-pack=" + run, {"HEAD"}, std::nullopt)},
      {"push_fast_forward", repo.push_fast_forward("--receive-pack=" + run, "HEAD", "main", rev(root_, "HEAD"))},
      {"merge_fast_forward", repo.merge_fast_forward("--no-ff")},
  };
  for (const auto& [name, result] : cases) EXPECT_FALSE(result) << name;
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

TEST_F(RemotesTest, AHeaderGoesOnlyOverHttpAndNeverToAProgramOrAFile) {
  Repo repo = open();
  const std::string header = "Authorization: Bearer header-secret";
  const std::string run = "ext::sh -c touch% " + (dir_.path() / "pwned").string();
  struct Case {
    std::string url;
    std::string refused;  // what git says of it
  };
  const std::vector<Case> cases = {
      {origin_.string(), "transport 'file' not allowed"},
      {"file://" + origin_.string(), "transport 'file' not allowed"},
      {run, "transport 'ext' not allowed"},
  };
  for (const Case& c : cases) {
    for (auto result : {repo.push_to(c.url, {"HEAD:refs/heads/x"}, header), repo.fetch_from(c.url, {"refs/heads/main"}, header)}) {
      ASSERT_FALSE(result) << c.url;
      EXPECT_NE(result.error().text().find(c.refused), std::string::npos) << result.error().text();
    }
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  EXPECT_TRUE(repo.push_to(origin_.string(), {"HEAD:refs/heads/x"}, std::nullopt)) << "without a header a path still serves";

  // A server that sends git on to another never hands that one the header.
  qv_testing::HttpServer elsewhere, redirecting;
  const std::string refs = "/team.git/info/refs?service=git-upload-pack";
  redirecting.set(refs, {.status = 302, .headers = {"Location: " + elsewhere.url(refs)}});
  EXPECT_FALSE(repo.fetch_from(redirecting.url("/team.git"), {"refs/heads/main"}, header));
  EXPECT_EQ(redirecting.hits(refs), 1);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(RemotesTest, TheSystemsRefsAreReadInOneGo) {
  Repo repo = open();
  const std::string head = rev(root_, "HEAD");
  git(root_, {"update-ref", "refs/quorvell/streams/a", head});
  git(root_, {"update-ref", "refs/quorvell/heads/a", head});
  git(root_, {"update-ref", "refs/other/b", head});
  auto refs = repo.refs_under({"refs/quorvell/", "refs/heads/"});
  ASSERT_TRUE(refs) << refs.error().text();
  std::vector<std::string> names;
  for (const auto& [name, id] : *refs) {
    names.push_back(name);
    EXPECT_EQ(id.text(), head) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"refs/heads/main", "refs/quorvell/heads/a", "refs/quorvell/streams/a"}));
  auto none = repo.refs_under({"refs/nothing/"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(RemotesTest, TheRemoteIsTheUpstreamsElseOriginElseTheOnlyOne) {
  struct Case {
    Names remotes;  // as git lists them
    std::optional<std::string> upstream;  // the remote main tracks
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {{"origin", "upstream"}, "upstream", "upstream"},
      {{"origin", "upstream"}, std::nullopt, "origin"},
      {{"fork"}, std::nullopt, "fork"},
      {{"a", "b"}, std::nullopt, std::nullopt},
      {{"a", "b"}, "b", "b"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> tracked;
    if (c.upstream) tracked = *c.upstream + "/main";
    fs::path folder = with_remotes("r" + std::to_string(&c - cases.data()), c.remotes, tracked ? Names{*tracked} : Names{},
                                   tracked);
    Repo repo = ok(Repo::open(folder));
    EXPECT_EQ(ok(repo.remote_names()), c.remotes);
    std::optional<std::pair<std::string, std::string>> chosen;
    if (c.chosen) chosen.emplace(*c.chosen, "/srv/" + *c.chosen + ".git");
    EXPECT_EQ(ok(repo.remote()), chosen) << c.remotes.size() << " " << c.upstream.value_or("-");
    // Chosen without the URL, the upstream read on the way is the one `upstream` reads.
    repo::RemoteChoice choice = ok(repo.remote_choice());
    EXPECT_EQ(choice.remote, c.chosen);
    EXPECT_EQ(choice.upstream, ok(repo.upstream()));
    EXPECT_EQ(choice.upstream, tracked);
  }
}

TEST_F(RemotesTest, TheDefaultTargetIsOnTheChosenRemote) {
  struct Case {
    Names remotes;
    std::optional<std::string> upstream;  // the branch main tracks
    Names tracking;                      // remote-tracking branches that exist
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {{"origin", "upstream"}, "upstream/dev", {"upstream/dev", "upstream/main", "origin/main"}, "upstream/main"},
      {{"origin", "upstream"}, "upstream/dev", {"upstream/dev", "upstream/master", "origin/main"}, "upstream/master"},
      {{"fork"}, std::nullopt, {"fork/main"}, "fork/main"},
      {{"a", "b"}, std::nullopt, {"a/main"}, "main"},
  };
  for (const Case& c : cases) {
    fs::path folder = with_remotes("t" + std::to_string(&c - cases.data()), c.remotes, c.tracking, c.upstream);
    EXPECT_EQ(ok(ok(Repo::open(folder)).default_target()), c.target) << c.tracking.back();
  }
}

TEST(WithoutUserInfo, TakesOutWhatPrecedesTheHost) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"https://user:token@host.test/team/tool.git", "https://host.test/team/tool.git"},
      {"https://token@host.test", "https://host.test"},
      {"https://us@er:to@ken@host.test:8443/x", "https://host.test:8443/x"},
      {"fatal: unable to access 'http://a:b@h/r/': refused", "fatal: unable to access 'http://h/r/': refused"},
      {"From ssh://git@host/a and https://u:p@host/b", "From ssh://host/a and https://host/b"},
      {"git@host.test:team/tool.git", "git@host.test:team/tool.git"},
      {"https://host.test/path@not-user-info", "https://host.test/path@not-user-info"},
      {"https://host.test?q=a@b", "https://host.test?q=a@b"},
      {"mail me at someone@example.test", "mail me at someone@example.test"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ops::without_user_info(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace qv_git::testing
