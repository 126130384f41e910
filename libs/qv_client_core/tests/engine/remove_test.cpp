// What removing a stream touches, the removal itself with its refs in a real
// repository, and the marks kept beside a stream.

#include <gtest/gtest.h>

#include "engine/checkout_fixture.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_client_core::testing {
namespace {

using namespace qv_model;

class RemoveTest : public CheckoutFixture {
 protected:
  // A stream of this computer in the repository, with its snapshot and reviewed-head refs.
  std::string stream_with_refs() {
    auto made = engine().create_stream("Work", repo_.string(), 1000);
    if (!made) throw std::runtime_error(made.error().text());
    // HEAD is just a commit that exists; the tests look only at the names of the refs.
    git(repo_, {"update-ref", qv_git::snapshot::stream_ref(made->id), "HEAD"});
    git(repo_, {"update-ref", qv_git::snapshot::heads_ref(made->id), "HEAD"});
    return made->id;
  }
  // Lists all refs under the prefix and keeps those that end with the stream's id, so refs of
  // other streams in the same repository do not disturb a count.
  std::vector<std::string> refs_of(const std::string& stream) {
    std::string listed = git(repo_, {"for-each-ref", "--format=%(refname)", "refs/quorvell/"});
    std::vector<std::string> refs;
    std::size_t start = 0;
    while (start < listed.size()) {
      std::size_t end = listed.find('\n', start);
      // The last line may come without a line break; it then ends where the text ends.
      if (end == std::string::npos) end = listed.size();
      std::string ref = listed.substr(start, end - start);
      if (ref.ends_with(stream)) refs.push_back(ref);
      start = end + 1;
    }
    return refs;
  }
  // Whether the store still holds the stream, as the next start finds it.
  bool stored(const std::string& stream) {
    // This replaces the running engine, so whatever was cached in memory is gone and only the
    // store answers. The tests call it last, after their checks on the engine that did the work.
    start();
    return engine().log(stream).has_value();
  }
  // The id must be well-formed, as the parsed value is dereferenced unchecked. A failed `ASSERT`
  // leaves only this helper, not the test that called it.
  void share(const std::string& stream) { ASSERT_TRUE(engine().store().share_stream(*StreamId::parse(stream))); }
  void chats(const std::string& stream, int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(engine().post_chat(stream, "note " + std::to_string(i), 2000 + i));
  }
  // Makes the store refuse to delete events, as a failing disk would.
  void refuse_deletions() {
    // A trigger is kept in the database file, so one made over this second connection also stops
    // the deletes that the engine sends over its own. ABORT undoes the statement and hands the
    // message to the caller.
    auto connection = qv_store::open_file(file());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TRIGGER refuse BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'the disk refused'); END;"));
  }
};

TEST_F(RemoveTest, TheViewWeighsOwnEventsAgainstWhatTheServerAcknowledged) {
  struct Case {
    bool shared;
    std::optional<std::string> acked;  // the stored setting
    std::uint64_t unsynced;
    bool on_server;
  };
  // The metadata and six chats bring the own sequence to 7. Acknowledged up to 5 leaves 2
  // unsynced; 9 is beyond the sequence and gives 0 rather than wrapping around. A missing or
  // unreadable setting counts as nothing acknowledged. A stream that was never shared is not on
  // the server even with 0 unsynced.
  const std::vector<Case> cases = {
      {true, "5", 2, false},       {true, "9", 0, true},  {true, "7", 0, true},
      {false, "9", 0, false},      {true, std::nullopt, 7, false},
      {true, "not a number", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acked.value_or("none"));
    std::string stream = new_stream();
    chats(stream, 6);  // with its metadata, own sequence 7
    if (c.shared) share(stream);
    if (c.acked) ASSERT_TRUE(engine().store().set_setting("acked:" + stream, *c.acked));
    auto view = engine().removal(stream);
    ASSERT_TRUE(view) << view.error().text();
    EXPECT_EQ(*view, (RemovalView{.stream = stream, .on_server = c.on_server, .shared = c.shared,
                                  .unsynced = c.unsynced, .withheld = 0, .branch_gone = false}));
  }
}

TEST_F(RemoveTest, OnlyThisComputersWithheldEventsAreCounted) {
  std::string stream = new_stream();
  auto mine = engine().post_chat(stream, "token=abc", 2000);
  ASSERT_TRUE(mine);
  const Event theirs = teammate_event(stream, Chat{.body = "token=def"});
  const StreamLog& log = **engine().log(stream);
  std::string my_hash;
  // Posting a chat gives back the event's id, but a redact names the payload's hash, so the hash
  // is looked up in the log by that id.
  for (const Event* event : log.ordered()) {
    if (event->id().to_hex() == mine->id) my_hash = event->header().payload_hash.to_hex();
  }
  ASSERT_FALSE(my_hash.empty());
  // Both payloads are redacted, yet the view counts 1, because the teammate's event is not this
  // computer's own.
  for (const std::string& hash : {my_hash, theirs.header().payload_hash.to_hex()}) {
    ASSERT_TRUE(engine().record(stream, Redact{.payload_hash = hash, .reason = "secret"}, TxnId::new_(), 3000));
  }
  ASSERT_TRUE(engine().set_branch_gone(stream, true));
  auto view = engine().removal(stream);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->withheld, 1u);
  EXPECT_TRUE(view->branch_gone);
  // The four unsynced events are the metadata, the chat and the two redacts; the teammate's chat
  // is not among them.
  EXPECT_EQ(to_json(*view).dump(),
            R"({"stream":")" + stream +
                R"(","onServer":false,"shared":false,"unsynced":4,"withheld":1,"branchGone":true})");
}

TEST_F(RemoveTest, RemovalTakesTheRefsRowsLogAndMarksAndKeepsARemovedMarkOnlyForAShared) {
  // Both rounds set the same refs and marks, so the only difference left afterwards is the removed
  // mark.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "never shared");
    std::string stream = stream_with_refs();
    if (shared) share(stream);
    ASSERT_TRUE(engine().set_hidden(stream, true));
    ASSERT_TRUE(engine().set_branch_gone(stream, true));
    ASSERT_EQ(refs_of(stream).size(), 2u);
    (void)engine().streams();  // its summary cached

    auto removed = engine().remove_stream(stream);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(removed->shared, shared);
    EXPECT_TRUE(removed->branch_gone) << "the view is the one from before the removal";
    EXPECT_EQ(refs_of(stream), std::vector<std::string>());
    EXPECT_EQ(engine().log(stream).error().text(), "unknown stream " + stream);
    // The summary was cached before the removal, so this fails if the removal clears the store but
    // not the cache.
    EXPECT_TRUE(std::ranges::none_of(engine().streams(), [&](const StreamSummary& s) { return s.id == stream; }));
    EXPECT_FALSE(*engine().is_hidden(stream));
    EXPECT_FALSE(*engine().branch_gone(stream));
    // A stream that was never shared leaves no setting at all, not one that says no.
    EXPECT_EQ(setting("removed:" + stream), shared ? std::optional<std::string>("1") : std::nullopt);
    EXPECT_EQ(*engine().is_removed(stream), shared);
    EXPECT_FALSE(stored(stream));
  }
}

TEST_F(RemoveTest, ARefThatWillNotGoLeavesNoStreamInTheStoreBehindIt) {
  std::string stream = stream_with_refs();
  std::string git_dir = git(repo_, {"rev-parse", "--absolute-git-dir"});
  // Git locks a ref by creating a file of its name with ".lock" at the end. One that already
  // exists makes git refuse to delete that ref, while the heads ref beside it stays free.
  write_file(fs::path(git_dir) / (qv_git::snapshot::stream_ref(stream) + ".lock"), "");

  auto removed = engine().remove_stream(stream);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(refs_of(stream), std::vector<std::string>{qv_git::snapshot::stream_ref(stream)})
      << "the locked ref stays, the other goes all the same";
  EXPECT_FALSE(stored(stream)) << "no ref is left of a stream the store still holds";
}

TEST_F(RemoveTest, AStoreThatRefusesTheDeletionLeavesTheStreamWholeRefsIncluded) {
  std::string stream = stream_with_refs();
  // Shared, so that a removal that went through would leave a removed mark; the check below that
  // there is none then means something.
  share(stream);
  refuse_deletions();

  auto removed = engine().remove_stream(stream);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().text().find("the disk refused"), std::string::npos) << removed.error().text();
  // The refs have to outlive a failed deletion, or the store would keep a stream whose snapshots
  // are gone.
  EXPECT_EQ(refs_of(stream).size(), 2u);
  EXPECT_TRUE(engine().log(stream));
  EXPECT_FALSE(*engine().is_removed(stream));
  EXPECT_TRUE(stored(stream));
}

TEST_F(RemoveTest, AStreamWhoseFolderIsGoneOrNoRepositoryIsRemovedAllTheSame) {
  fs::path elsewhere = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", repo_.string(), elsewhere.string()});
  auto made = engine().create_stream("Work", elsewhere.string(), 1000);
  ASSERT_TRUE(made);
  // The folder goes only after the stream was made, so the stream names a repository in which no
  // ref can be deleted any more.
  fs::remove_all(elsewhere);
  auto removed = engine().remove_stream(made->id);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(stored(made->id));
}

TEST_F(RemoveTest, TextsThatNameNoStream) {
  const std::string unknown = "0190a000-0000-7000-8000-000000000099";
  // The first text is no id at all and the second is a well-formed id without a stream; both get
  // the same error.
  for (const std::string& text : {std::string("abc"), unknown}) {
    EXPECT_EQ(engine().removal(text).error().text(), "unknown stream " + text);
    EXPECT_EQ(engine().remove_stream(text).error().text(), "unknown stream " + text);
  }
  EXPECT_EQ(engine().set_hidden("abc", true).error().text(), "unknown stream abc");
  // The refusal comes before anything is written, so no setting is left for a text that is not an
  // id.
  EXPECT_EQ(setting("hidden:abc"), std::nullopt);
  // A well-formed id of no stream is marked all the same, and branch-gone takes any text.
  ASSERT_TRUE(engine().set_hidden(unknown, true));
  EXPECT_TRUE(*engine().is_hidden(unknown));
  ASSERT_TRUE(engine().set_hidden(unknown, false));
  // Taking a mark back deletes its setting instead of storing a "no", so unmarked streams leave no
  // rows behind.
  EXPECT_EQ(setting("hidden:" + unknown), std::nullopt);
  ASSERT_TRUE(engine().set_branch_gone("abc", true));
  EXPECT_EQ(setting("branch_gone:abc"), "1");
  ASSERT_TRUE(engine().set_branch_gone("abc", false));
  EXPECT_FALSE(*engine().branch_gone("abc"));
}

}  // namespace
}  // namespace qv_client_core::testing
