// The snapshot mirror against the stand-in team server's git copies: what a
// pass pushes of the streams driven here, and what a teammate's checkout
// fetches back, with real git on both sides.

#include "qv_client_core/sync/mirror.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <functional>

#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/checkout.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/scoped_env.hpp"
#include "team_computer.hpp"

namespace qv_client_core::sync {
namespace {

namespace fs = std::filesystem;
using qv_client_core::testing::TeamComputer;
using qv_testing::git;
using qv_testing::TeamServer;

class SnapshotMirror : public ::testing::Test {
 protected:
  // Ends with main checked out at `first`, so a ref that follows main can be told from a snapshot
  // ref set to `second`. If the side commit were made on main, both would have the same id and the
  // branch ref checks would prove nothing.
  SnapshotMirror() {
    server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite);
    first = git(world.repo, {"rev-parse", "HEAD"});
    git(world.repo, {"switch", "-q", "-c", "side"});
    qv_testing::write_file(world.repo / "side.txt", "side\n");
    git(world.repo, {"add", "-A"});
    git(world.repo, {"commit", "-q", "-m", "side"});
    second = git(world.repo, {"rev-parse", "HEAD"});
    git(world.repo, {"switch", "-q", "main"});
    project = engine::project::inspect(world.repo.string())->identity.key;
  }

  // A stream driven from `repo`, on `branch` when one is given, with the refs given.
  std::string own_stream(TeamComputer& computer, std::optional<fs::path> repo, std::optional<std::string> branch,
                         const std::vector<std::pair<std::string, std::string>>& refs) {
    // The project key is handed over even when there is no repository, so such a stream still
    // belongs to the same project as the others. Errors are thrown because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    auto made = computer.engine->lock()->new_stream("mirrored", repo ? std::optional(repo->string()) : std::nullopt,
                                                    project, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    if (branch && !track::bind_branch(*computer.engine->lock(), made->id, *branch, std::nullopt, 1100)) {
      throw std::runtime_error("bind_branch");
    }
    // Each pair is a ref prefix and a commit id, and the new stream's id completes the ref name.
    // The refs are written into world.repo whatever `repo` was given, so a stream driven from
    // another checkout needs its refs set there by the test itself.
    for (const auto& [prefix, id] : refs) git(world.repo, {"update-ref", prefix + made->id, id});
    return made->id;
  }

  // The server's copy of a stream: "ref id" lines, empty when it has none.
  std::string server_refs(const std::string& stream) {
    // A stream that was not mirrored may have no folder here, and running git in it would fail, so
    // that case is answered with an empty string. for-each-ref sorts by ref name, which puts
    // branches before heads before streams; expected listings must use that order.
    fs::path bare = server.data() / "git" / (stream + ".git");
    if (!fs::exists(bare)) return "";
    return git(bare, {"for-each-ref", "--format=%(refname) %(objectname)"});
  }
  // The three patterns are needed because a working repository holds the refs of several streams,
  // while the server keeps one bare repository for each stream.
  static std::string refs_in(const fs::path& repo, const std::string& stream) {
    return git(repo, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/quorvell/streams/" + stream,
                      "refs/quorvell/heads/" + stream, "refs/quorvell/branches/" + stream});
  }
  // What the last successful push left behind: the ids pushed, parted by spaces, in the order
  // streams, heads, branches. The outer dereference takes the stored lookup out of its result; the
  // optional inside is empty when nothing was pushed.
  static std::optional<std::string> mark(TeamComputer& computer, const std::string& stream) {
    return *computer.engine->lock()->store().setting("mirror.pushed.quorvell:" + stream);
  }
  // Counts the requests of git itself, including the ref listing that opens a push, so zero means
  // that git did not contact the server.
  std::size_t git_requests(std::uint64_t since) {
    std::size_t count = 0;
    for (const TeamServer::Logged& entry : server.log(since)) count += entry.path.starts_with("/git/");
    return count;
  }

  // Members are built before the constructor's body runs, which uses both. The computers are
  // locals of the tests, so they are gone before the server and the repository are torn down.
  qv_testing::GitWorld world;
  TeamServer server;
  std::string first, second, project;
};

// All the streams are set up first and then go through one pass, so the ones with nothing to push
// are also shown not to hold up the rest.
TEST_F(SnapshotMirror, APassPushesTheChangedRefsOfTheStreamsDrivenHere) {
  TeamComputer ada(server, "ada", server.options().admin.password);
  const fs::path gone = world.home.path() / "gone";
  git(world.home.path(), {"clone", "-q", world.repo.string(), gone.string()});
  struct Case {
    const char* what;
    std::string stream;
    std::string server;  // the server's copy after the pass
    std::optional<std::string> mark;
  };
  const std::string s = "refs/quorvell/streams/", h = "refs/quorvell/heads/", b = "refs/quorvell/branches/";
  std::vector<Case> cases;
  // Builds the expected server listing: lines joined by a newline with none at the end, so {{h,
  // X}, {s, Y}} becomes the heads line with X, a newline, and the streams line with Y. `held` must
  // be given in ref name order. The stream id is moved away only after the loop has used it.
  auto add = [&](const char* what, std::string stream, const std::vector<std::pair<std::string, std::string>>& held,
                 std::optional<std::string> mark) {
    std::string listed;
    for (const auto& [prefix, id] : held) listed += (listed.empty() ? "" : "\n") + prefix + stream + " " + id;
    cases.push_back({what, std::move(stream), std::move(listed), std::move(mark)});
  };
  add("without a repository", own_stream(ada, std::nullopt, "main", {}), {}, std::nullopt);
  add("without any ref", own_stream(ada, world.repo, "main", {}), {}, std::nullopt);
  {
    const std::string id = own_stream(ada, world.repo, "main", {{s, second}});
    // The mark is just the one id: refs that do not exist leave no gap or placeholder in it.
    add("without a heads ref the branch ref is not made", id, {{s, second}}, second);
  }
  {
    const std::string id = own_stream(ada, world.repo, "main", {{s, second}, {h, second}});
    // main stands at `first` although the snapshots are at `second`, so the new branches ref holds
    // `first`. The listing is in name order, but the mark is in its own order: streams `second`,
    // heads `second`, branches `first`.
    add("the branch ref follows the branch", id, {{b, first}, {h, second}, {s, second}},
        second + " " + second + " " + first);
  }
  {
    // No branch named "gone" exists in the repository. The branches ref is set beforehand to
    // `second`, so the check can tell that the pass kept and pushed the old value instead of
    // removing or replacing it.
    const std::string id = own_stream(ada, world.repo, "gone", {{s, first}, {h, first}, {b, second}});
    add("a branch that is gone leaves the branch ref", id, {{b, second}, {h, first}, {s, first}},
        first + " " + first + " " + second);
  }
  {
    const std::string id = own_stream(ada, gone, "main", {});
    // Written straight into the clone, because own_stream puts refs into world.repo only. The
    // folder is then removed before the pass, so the stream has a ref to its name but no place to
    // read it from.
    git(gone, {"update-ref", s + id, first});
    fs::remove_all(gone);
    add("a checkout folder that is gone", id, {}, std::nullopt);
  }

  auto passed = sync_all(*ada.engine);
  ASSERT_TRUE(passed) << passed.error().text();
  for (const Case& c : cases) {
    EXPECT_EQ(server_refs(c.stream), c.server) << c.what;
    EXPECT_EQ(mark(ada, c.stream), c.mark) << c.what;
  }
  // Index 3 is the case where the branch ref follows the branch, so adding a case before it shifts
  // this check. own_stream set only the streams and heads refs there; the pass itself made the
  // branches ref.
  EXPECT_NE(refs_in(world.repo, cases[3].stream).find(b + cases[3].stream + " " + first), std::string::npos)
      << "the branch ref is set here too";

  // Taken after the first pass, so only the requests of the second are counted.
  const std::uint64_t since = server.log_mark();
  ASSERT_TRUE(sync_all(*ada.engine));
  EXPECT_EQ(git_requests(since), 0u) << "unchanged refs are not pushed again";
  for (const Case& c : cases) EXPECT_EQ(mark(ada, c.stream), c.mark) << c.what;
}

TEST_F(SnapshotMirror, ARefusedPushKeepsItsMarkAndTheNextStreamIsStillPushed) {
  TeamComputer ada(server, "ada", server.options().admin.password);
  const std::string refused = own_stream(ada, world.repo, std::nullopt, {{"refs/quorvell/streams/", first}});
  const std::string next = own_stream(ada, world.repo, std::nullopt, {{"refs/quorvell/streams/", second}});
  // Gives both streams a mark and a server copy, so that the later failure can be seen to leave an
  // older mark in place.
  ASSERT_TRUE(sync_all(*ada.engine));
  ASSERT_EQ(mark(ada, refused), first);

  // Both refs move, so both need a push. `next` goes back from `second` to its parent `first`,
  // which is no fast-forward, and the push must still be accepted.
  git(world.repo, {"update-ref", "refs/quorvell/streams/" + refused, second});
  git(world.repo, {"update-ref", "refs/quorvell/streams/" + next, first});
  // A push over HTTP begins by asking for the server's refs, so a 403 here stops it before any
  // object is sent. The answer is used up by this pass; the last one succeeds without it.
  server.script({.method = "GET", .path = "/git/" + refused + ".git/info/refs", .status = 403,
                 .body = R"({"error":"no access"})"});
  // run_pass is used because its outcome keeps one stream's refusal apart from an error that ends
  // the pass.
  auto outcome = run_pass(*ada.engine);
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_TRUE(outcome->refused);
  // Only the start of the text and the status are checked, since the wording between them comes
  // from git.
  EXPECT_TRUE(outcome->refused->text().starts_with("the team server refused: snapshot mirror: git push failed"))
      << outcome->refused->text();
  EXPECT_NE(outcome->refused->text().find("403"), std::string::npos) << outcome->refused->text();
  EXPECT_EQ(mark(ada, refused), first) << "the next pass tries again";
  EXPECT_EQ(mark(ada, next), first);
  EXPECT_EQ(server_refs(next), "refs/quorvell/streams/" + next + " " + first);

  // The mark still says `first` while the ref says `second`, and that difference is what makes the
  // pass push again.
  ASSERT_TRUE(sync_all(*ada.engine));
  EXPECT_EQ(mark(ada, refused), second);
}

TEST_F(SnapshotMirror, TheSnapshotsGoBeforeTheEventsThatNameThemOnceTheServerHoldsTheStream) {
  // A teammate told of new events reads the snapshots they name at once.
  TeamComputer ada(server, "ada", server.options().admin.password);
  const std::string stream = own_stream(ada, world.repo, std::nullopt, {{"refs/quorvell/streams/", first}});
  // Lists the uploads in the order the server logged them. Only POST counts: a push also sends a
  // GET for the refs, which would otherwise have to be told apart from the upload of the
  // snapshots.
  auto order = [&](std::uint64_t since) {
    std::vector<std::string> sent;
    for (const TeamServer::Logged& entry : server.log(since)) {
      if (entry.method != "POST") continue;
      if (entry.path == "/v1/streams/" + stream + "/events") sent.push_back("events");
      if (entry.path == "/git/" + stream + ".git/git-receive-pack") sent.push_back("snapshots");
    }
    return sent;
  };
  std::uint64_t since = server.log_mark();
  ASSERT_TRUE(sync_all(*ada.engine));
  EXPECT_EQ(order(since), (std::vector<std::string>{"events", "snapshots"})) << "the first events make the stream ada's";

  // Both a moved ref and a new chat are needed, or one of the two uploads would be missing from
  // the order.
  git(world.repo, {"update-ref", "refs/quorvell/streams/" + stream, second});
  ada.chat(stream, "the next snapshot");
  since = server.log_mark();
  ASSERT_TRUE(sync_all(*ada.engine));
  EXPECT_EQ(order(since), (std::vector<std::string>{"snapshots", "events"}));
  EXPECT_EQ(server_refs(stream), "refs/quorvell/streams/" + stream + " " + second);
}

TEST_F(SnapshotMirror, TwoPassesAtOnceMirrorEachNewRefOnce) {
  // A command's pass beside the sync thread's: the new refs of several streams,
  // pushed by both at once, would collide on the server.
  TeamComputer ada(server, "ada", server.options().admin.password);
  std::vector<std::string> streams;
  // Four streams with refs the server has not seen give the two passes of the first round several
  // chances to meet. Later rounds race over the one stream added at the end of the round before.
  for (int i = 0; i < 4; ++i) {
    streams.push_back(own_stream(ada, world.repo, "main", {{"refs/quorvell/streams/", second}, {"refs/quorvell/heads/", second}}));
  }
  for (int round = 0; round < 3; ++round) {
    // Both start as errors, so a run that stored no result would fail the assertion. Each thread
    // writes only its own element, and they are read after the join.
    engine::sync::SyncResult<PassOutcome> outcomes[2] = {std::unexpected(engine::sync::SyncError::not_set_up()),
                                                         std::unexpected(engine::sync::SyncError::not_set_up())};
    std::thread other([&] { outcomes[1] = run_pass(*ada.engine); });
    outcomes[0] = run_pass(*ada.engine);
    other.join();
    for (const auto& outcome : outcomes) {
      ASSERT_TRUE(outcome) << outcome.error().text();
      // The message is evaluated only when the check fails, so the empty `refused` of a good
      // outcome is not dereferenced.
      EXPECT_FALSE(outcome->refused) << outcome->refused->text();
    }
    const std::string next = own_stream(ada, world.repo, "main", {{"refs/quorvell/streams/", first}, {"refs/quorvell/heads/", first}});
    streams.push_back(next);
  }
}

TEST_F(SnapshotMirror, TheRemoteIsMadeOnlyFromAnHttpAddressAndAStreamId) {
  const std::string id = "0190f5c2-7d3a-7c1e-9b2f-3f4e5a6b7c8d";
  struct Case {
    std::string server, stream;
    std::optional<std::string> remote;  // none: refused
  };
  // Trailing slashes are dropped, while the scheme's case, a port and a path are kept. Refused are
  // other schemes, plain paths, an empty host, a space, and a stream that is not exactly an id.
  // Git reads an address starting with "ext::" as a command to run, so such a setting must not
  // reach it.
  const std::vector<Case> cases = {
      {"http://h", id, "http://h/git/" + id + ".git"},
      {"http://h//", id, "http://h/git/" + id + ".git"},
      {"HTTPS://h:8/team/", id, "HTTPS://h:8/team/git/" + id + ".git"},
      {"ftp://h", id, std::nullopt},
      {"ext::sh -c x", id, std::nullopt},
      {"/srv/team", id, std::nullopt},
      {"http://", id, std::nullopt},
      {"http://h x", id, std::nullopt},
      {"http://h", "nope", std::nullopt},
      {"http://h", "../" + id, std::nullopt},
  };
  for (const Case& c : cases) {
    // A refusal is turned into an empty optional, so both kinds of case share one comparison; the
    // error's text is not looked at.
    auto remote = remote_of({.server = c.server, .token = "t"}, c.stream);
    EXPECT_EQ(remote ? std::optional(*remote) : std::nullopt, c.remote) << c.server << " " << c.stream;
  }
}

// Adds the teammate's side: bo follows a stream that ada pushed, and fetches its refs into a
// checkout of his own.
class SnapshotFetch : public SnapshotMirror {
 protected:
  // Ada's stream pushed with its events and refs, bo invited and following it.
  std::string shared_with_bo(TeamComputer& ada, TeamComputer& bo) {
    const std::string id =
        own_stream(ada, world.repo, "main", {{"refs/quorvell/streams/", second}, {"refs/quorvell/heads/", first}});
    // The pass has to come before the invitation, since the server knows the stream only once its
    // events have arrived. It also makes the branches ref from main, so the stream ends up with
    // three refs although only two are set here.
    if (!sync_all(*ada.engine)) throw std::runtime_error("ada's pass");
    ada.invite(id, bo.account);
    follow(bo, id);
    return id;
  }
  static void follow(TeamComputer& computer, const std::string& stream) {
    // The engine's lock is held only for this statement and is released before sync_one is given
    // the engine itself.
    if (!sync::follow(*computer.engine->lock(), stream)) throw std::runtime_error("follow");
    if (!sync_one(*computer.engine, stream)) throw std::runtime_error("sync_one");
  }
  // A plain clone copies branches and tags but not refs under refs/quorvell, so any such ref found
  // in the folder later was brought by a fetch.
  fs::path clone(const std::string& name) {
    fs::path folder = world.home.path() / name;
    git(world.home.path(), {"clone", "-q", world.repo.string(), folder.string()});
    return folder;
  }
};

TEST_F(SnapshotFetch, GettingOrUsingACheckoutBringsTheStreamsRefsIntoIt) {
  TeamComputer ada(server, "ada", server.options().admin.password);
  struct Case {
    const char* what;
    // Makes or adopts bo's checkout and returns its folder. Failures inside are reported with
    // ADD_FAILURE, because ASSERT cannot leave a lambda that returns a value.
    std::function<fs::path(TeamComputer&, const std::string&)> checkout;
  };
  const std::vector<Case> cases = {
      {"a folder already here",
       [&](TeamComputer& bo, const std::string& id) {
         const fs::path mine = clone("used");
         auto used = track::checkout::use_checkout(*bo.engine, id, mine.string());
         if (!used) ADD_FAILURE() << used.error().text();
         return mine;
       }},
      {"a new clone",
       [&](TeamComputer& bo, const std::string& id) {
         const fs::path mine = world.home.path() / "got";
         auto got = track::checkout::get_project(*bo.engine, id, world.repo.string(), mine.string(), false, true,
                                          [](const std::string&) {});
         if (!got) ADD_FAILURE() << got.error().text();
         return mine;
       }},
  };
  for (const Case& c : cases) {
    // A new computer for each case, so the checkout of the first case cannot serve the second.
    TeamComputer bo(server, "bo", "bo-password-1");
    const std::string id = shared_with_bo(ada, bo);
    const fs::path mine = c.checkout(bo, id);
    EXPECT_EQ(refs_in(mine, id), refs_in(world.repo, id)) << c.what;
    // The comparison above would also hold if both sides lacked the branches ref, or had no refs
    // at all.
    EXPECT_NE(refs_in(mine, id).find("refs/quorvell/branches/"), std::string::npos) << c.what;

    auto again = fetch_snapshots(*bo.engine, id);
    ASSERT_TRUE(again) << again.error().text();
    // The fetch returns the folder it fetched into with symbolic links resolved, so the expected
    // path is made canonical too.
    EXPECT_EQ(*again, fs::canonical(mine).string()) << c.what;
  }
}

TEST_F(SnapshotFetch, OlderNamesAreFetchedIntoTheCurrentRefs) {
  TeamComputer ada(server, "ada", server.options().admin.password);
  TeamComputer bo(server, "bo", "bo-password-1");
  const std::string id = shared_with_bo(ada, bo);
  const fs::path bare = server.data() / "git" / (id + ".git");
  for (const char* kind : {"streams", "heads"}) {
    const std::string current = std::string("refs/quorvell/") + kind + "/" + id;
    // The older name is made from the current one, so this must run before the current ref is
    // deleted.
    git(bare, {"update-ref", std::string("refs/driftlane/") + kind + "/" + id, current});
    git(bare, {"update-ref", "-d", current});
  }
  git(bare, {"update-ref", "-d", "refs/quorvell/branches/" + id});
  const fs::path mine = clone("bo-checkout");
  ASSERT_TRUE(track::checkout::use_checkout(*bo.engine, id, mine.string()));
  // Both refs arrive under their current names with their ids unchanged: heads at `first`, streams
  // at `second`. The branches ref was deleted without an older twin, and its absence does not fail
  // the fetch.
  EXPECT_EQ(refs_in(mine, id), "refs/quorvell/heads/" + id + " " + first + "\nrefs/quorvell/streams/" + id + " " + second);
}

TEST_F(SnapshotFetch, EveryFailureHasItsText) {
  TeamComputer ada(server, "ada", server.options().admin.password);
  TeamComputer bo(server, "bo", "bo-password-1");
  const std::string id = shared_with_bo(ada, bo);
  const std::string bare_id = own_stream(ada, std::nullopt, std::nullopt, {});  // events only, no git copy
  ASSERT_TRUE(sync_all(*ada.engine));
  ada.invite(bare_id, bo.account);
  follow(bo, bare_id);

  auto text = [&](const std::string& stream) {
    auto fetched = fetch_snapshots(*bo.engine, stream);
    return fetched ? std::string("fetched") : fetched.error().text();
  };
  // Must be checked before bo takes a checkout: he follows the stream but has no folder to fetch
  // into.
  EXPECT_EQ(text(id), "open a checkout of this stream's project to see its changes");
  EXPECT_EQ(text("nope"), "unknown stream nope");
  ASSERT_TRUE(track::checkout::use_checkout(*bo.engine, id, clone("bo-checkout").string()));
  EXPECT_EQ(text(id), "fetched");
  // This stream is in the same project, so the checkout just taken serves it too. The fetch
  // therefore gets as far as running git, which fails because the server has no copy.
  const std::string missing = text(bare_id);
  EXPECT_TRUE(missing.starts_with("the team server refused: snapshot mirror: git fetch failed")) << missing;
  EXPECT_EQ(missing.find(bo.token), std::string::npos) << missing;
}

TEST_F(SnapshotFetch, SignedOutRunsNoGitAndTheTokenIsNeverAnArgument) {
  TeamComputer ada(server, "ada", server.options().admin.password);
  TeamComputer bo(server, "bo", "bo-password-1");
  const std::string id = shared_with_bo(ada, bo);
  ASSERT_TRUE(track::checkout::use_checkout(*bo.engine, id, clone("bo-checkout").string()));

  // A git first on PATH that notes every argument list and runs the real one.
  const fs::path bin = world.home.path() / "bin", noted = world.home.path() / "git-args";
  // The full path to the real git. Calling plain `git` from the script would find the script
  // itself again through PATH and loop.
  const std::string real = git(world.repo, {"--exec-path"}) + "/git";
  qv_testing::write_file(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + noted.string() + "'\nexec '" + real +
                                          "' \"$@\"\n");
  // A file without the execute permission would be passed over in the PATH lookup, and the real
  // git would run unnoted.
  fs::permissions(bin / "git", fs::perms::owner_all);
  qv_testing::ScopedEnv env;
  env.set("PATH", bin.string() + ":" + ::getenv("PATH"));

  // Moves the ref away from its mark; with unchanged refs the pass would not push and no push
  // arguments would be noted.
  git(world.repo, {"update-ref", "refs/quorvell/streams/" + id, first});
  ASSERT_TRUE(sync_all(*ada.engine));
  auto fetched = fetch_snapshots(*bo.engine, id);
  ASSERT_TRUE(fetched) << fetched.error().text();
  const std::string args = qv_testing::read_file(noted);
  // Finding both commands shows that the script was really used. Without that, the token checks
  // below would pass on an empty record.
  EXPECT_NE(args.find("fetch"), std::string::npos) << args;
  EXPECT_NE(args.find("push"), std::string::npos) << args;
  for (const std::string& token : {ada.token, bo.token}) EXPECT_EQ(args.find(token), std::string::npos) << args;

  // Cleared so that the file's mere existence afterwards means git was run.
  fs::remove(noted);
  ASSERT_TRUE(bo.engine->lock()->store().set_setting("account_signed_out", "1"));
  auto signed_out = fetch_snapshots(*bo.engine, id);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().text(), "the team server is not set up");
  EXPECT_FALSE(fs::exists(noted)) << "no git ran";
}

}  // namespace
}  // namespace qv_client_core::sync
