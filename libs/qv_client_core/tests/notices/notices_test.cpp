// What the notifier tells of a stream it looks at: review states that change,
// events and comments it has not seen, and nothing from before it was made.

#include "qv_client_core/notices/notices.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"

namespace qv_client_core::notices {
namespace {

using nlohmann::json;
using namespace qv_model::payload;
using namespace qv_client_core::testing;

// Checks what a Notifier tells, first by passing hand-built Read values to tell, then by reading
// streams of a real engine through look_in. The helpers build input around kSince, the start time,
// with "me" as the reader; titles cuts the result down to kind and title. Tests often look twice
// with one notifier, because its reviews and seen carry state from one look to the next. In the
// engine tests, recording comes before the first locked() call, which moves the engine away.
constexpr std::uint64_t kSince = 1000;
const std::string kStream = "0190a000-0000-7000-8000-0000000000aa";

// Owner, review state, events and comments are left unset, so a test fills in just what it is
// about. The `me` here has to match the author "me" that the event and comment helpers use, or
// nothing would count as the reader's own.
Read read_of(bool own, std::string title = "Work") {
  return {.summary = {.id = kStream, .title = std::move(title), .own = own}, .me = "me"};
}

// The body has bold marks and a line break so that a notice's body shows the shortening: "Look
// here please". The default time is the start itself, the earliest moment that still counts as
// new.
engine::comments::CommentView comment(std::string id, std::string author,
                                      std::optional<std::string> parent = std::nullopt, std::uint64_t at = kSince) {
  return {.id = std::move(id), .author = std::move(author), .body = "**Look** here\nplease", .created_ms = at,
          .parent = std::move(parent)};
}
// An agent's answer carries the author "me", just like a comment the reader wrote, so `agent` and
// `asked_by` are what tell the two apart. Its parent "c1" is absent from the lists that use this
// helper without it, so an answer is told even when its thread's first comment is not in the read.
engine::comments::CommentView answer(std::string id, std::optional<std::string> asked_by) {
  engine::comments::CommentView view = comment(std::move(id), "me", "c1");
  view.agent = true;
  view.asked_by = std::move(asked_by);
  return view;
}

EventView finished(std::string id, std::uint64_t at) {
  return {.id = std::move(id), .kind = "turn_end", .author = "me", .wall_ms = at, .turn = "t1",
          .data = json{{"stopReason", "end_turn"}}};
}

// Keeps order and duplicates, so comparing the result also checks the sequence of notices and that
// two equal ones are both told.
std::vector<std::pair<std::string, std::string>> titles(const std::vector<Notice>& notices) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Notice& notice : notices) out.emplace_back(notice.kind, notice.title);
  return out;
}

using Titles = std::vector<std::pair<std::string, std::string>>;

TEST(NotifierTell, AReviewIsAskedEachTimeATeammatesStreamMovesIntoNeedingOne) {
  struct Case {
    const char* name;
    // Three situations fit in here: nothing at all (no entry), an entry holding no state, and an
    // entry holding a state. The inner empty optional in "from no state" gives the second one.
    std::optional<std::optional<std::string>> known;  // the notifier's entry, when it has one
    bool own;
    bool landed;
    std::optional<std::string> owner;
    Titles expected;
  };
  const Case cases[] = {
      {"a stream new since the start", std::nullopt, false, false, "ada", {{"reviewing", "ada asks you to review Work"}}},
      {"without a known owner", std::nullopt, false, false, std::nullopt,
       {{"reviewing", "Someone asks you to review Work"}}},
      {"from no state", std::optional<std::string>(), false, false, "ada", {{"reviewing", "ada asks you to review Work"}}},
      {"after approving", "approved", false, false, "ada", {{"reviewing", "Work changed since you approved it"}}},
      {"after asking for changes", "changes_requested", false, false, "ada",
       {{"reviewing", "Work changed since you asked for changes"}}},
      {"still needing one", "needs_you", false, false, "ada", {}},
      {"landed", std::nullopt, false, true, "ada", {}},
      {"the author's own stream", std::nullopt, true, false, "ada", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notifier notifier{.since = kSince};
    // An unset `known` must leave the key out of the map; storing an empty state instead would
    // turn the first case into the third.
    if (c.known) notifier.reviews.emplace(kStream, *c.known);
    Read read = read_of(c.own);
    read.summary.review = "needs_you";
    read.summary.landed = c.landed;
    read.owner = c.owner;

    std::vector<Notice> told = notifier.tell(kStream, read);

    EXPECT_EQ(titles(told), c.expected);
    for (const Notice& notice : told) {
      EXPECT_EQ(notice.stream, kStream);
      EXPECT_EQ(notice.body, "");
    }
    // Holds for the silent cases too: a landed stream or the author's own tells nothing, yet its
    // state is stored. That stored state is what keeps the second look quiet.
    EXPECT_EQ(notifier.reviews.at(kStream), "needs_you");
    EXPECT_TRUE(notifier.tell(kStream, read).empty()) << "a second look tells nothing new";
  }
}

// With kSince at 1000 the events lie at 999, 1000 and 1005, so the start is inclusive and two of
// the three turn ends are told. The empty title makes the notices say "Untitled stream".
TEST(NotifierTell, EventsAreToldOnceAndOnlyFromTheStartOnAndOnlyOnTheAuthorsOwnStream) {
  Notifier notifier{.since = kSince};
  Read read = read_of(true, "");
  read.events = {finished("before", kSince - 1), finished("at", kSince), finished("after", kSince + 5),
                 {.id = "chat", .kind = "chat", .author = "bo", .wall_ms = kSince}};

  EXPECT_EQ(titles(notifier.tell(kStream, read)), (Titles{{"agent", "Your agent finished: Untitled stream"},
                                                          {"agent", "Your agent finished: Untitled stream"}}));
  // "chat" is marked although it tells nothing, while "before" is left out: an event older than
  // the start is skipped without being remembered.
  EXPECT_EQ(notifier.seen, (std::unordered_set<std::string>{"at", "after", "chat"}));
  EXPECT_TRUE(notifier.tell(kStream, read).empty());

  // A teammate's stream: its events are marked seen, and none is told.
  Notifier other{.since = kSince};
  Read theirs = read_of(false);
  theirs.events = read.events;
  EXPECT_TRUE(other.tell(kStream, theirs).empty());
  EXPECT_EQ(other.seen.size(), 3u);
}

TEST(NotifierTell, CommentsTellWhatIsForTheAuthor) {
  struct Case {
    const char* name;
    bool own;
    std::vector<engine::comments::CommentView> comments;
    Titles expected;
  };
  // The kind follows whose stream it is: "review" on the author's own, "reviewing" on a
  // teammate's. On a teammate's stream a comment is told only in a thread the author wrote in, and
  // comments from before the start still count for that: c1 at 999 is not told itself, but c2
  // under it makes c3 worth telling. An agent's answer does not count as the author's writing,
  // though its author field says "me".
  const Case cases[] = {
      {"a teammate's comment on the author's stream", true, {comment("c1", "bo")}, {{"review", "bo commented on Work"}}},
      {"the author's own comment", true, {comment("c1", "me"), comment("c2", "me", "c1")}, {}},
      {"written before the start", true, {comment("c1", "bo", std::nullopt, kSince - 1)}, {}},
      {"a reply in a thread the author started", false, {comment("c1", "me"), comment("c2", "bo", "c1")},
       {{"reviewing", "bo replied on Work"}}},
      {"a reply in a thread the author replied in", false,
       {comment("c1", "cy", std::nullopt, kSince - 1), comment("c2", "me", "c1"), comment("c3", "bo", "c1")},
       {{"reviewing", "bo replied on Work"}}},
      {"a thread the author never wrote in", false, {comment("c1", "cy"), comment("c2", "bo", "c1")}, {}},
      {"the agent answering the author on their stream", true, {answer("c2", "me")},
       {{"review", "The agent answered you on Work"}}},
      {"the agent answering the author on a teammate's stream", false, {answer("c2", "me")},
       {{"reviewing", "The agent answered you on Work"}}},
      {"the agent answering someone else", true, {answer("c2", "bo")}, {}},
      {"an answer the agent wrote opens no thread of the author's", false,
       {answer("c2", "bo"), comment("c3", "bo", "c2")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notifier notifier{.since = kSince};
    Read read = read_of(c.own);
    read.comments = c.comments;

    std::vector<Notice> told = notifier.tell(kStream, read);

    EXPECT_EQ(titles(told), c.expected);
    for (const Notice& notice : told) EXPECT_EQ(notice.body, "Look here please");
    EXPECT_TRUE(notifier.tell(kStream, read).empty()) << "each comment is looked at once";
  }
}

TEST(NotifierTell, TellsReviewThenEventsThenComments) {
  Notifier notifier{.since = kSince};
  Read read = read_of(true);
  read.events = {finished("e1", kSince)};
  read.comments = {comment("c1", "bo")};
  // An entry without a state, so the later move to "needs_you" is a change from a known entry and
  // not a stream seen for the first time.
  notifier.reviews.emplace(kStream, std::nullopt);
  EXPECT_EQ(titles(notifier.tell(kStream, read)),
            (Titles{{"agent", "Your agent finished: Work"}, {"review", "bo commented on Work"}}));

  // Same notifier and same stream id as above, so the comments need new ids: c1 has been looked at
  // already. The first read shows events before comments, this one the review before comments.
  Read theirs = read_of(false);
  theirs.summary.review = "needs_you";
  theirs.comments = {comment("c5", "me"), comment("c6", "bo", "c5")};
  EXPECT_EQ(titles(notifier.tell(kStream, theirs)),
            (Titles{{"reviewing", "Someone asks you to review Work"}, {"reviewing", "bo replied on Work"}}));
}

// Comparing the dumped text fixes the key order as well. A plain nlohmann::json object sorts its
// keys and would put body first, so the result has to keep them in the order they were added.
TEST(NoticeJson, IsAListOfStreamKindTitleAndBody) {
  EXPECT_EQ(to_json(std::vector<Notice>{{"s1", "check", "Work left the queue", "why"}}).dump(),
            R"([{"stream":"s1","kind":"check","title":"Work left the queue","body":"why"}])");
  EXPECT_EQ(to_json(std::vector<Notice>{}).dump(), "[]");
}

// The notifier over a real engine, as the notices thread uses it.
class NotifierLook : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    stream_ = new_stream("Work", 100);
  }
  // Moves the engine behind its lock; the fixture's own is gone then.
  qv_model::Locked<Engine>& locked() {
    // The move happens on the first call alone; later calls return the same lock, so one test can
    // look several times. The moved-from engine is dropped right after, and from then on a test
    // reaches the engine through this lock.
    if (!locked_) {
      locked_.emplace("engine lock", std::move(*engine_));
      engine_.reset();
    }
    return *locked_;
  }
  template <qv_model::WritableBody R>
  void record(const R& body, std::uint64_t at) {
    // A failed ASSERT leaves only this function, not the test that called it, so the test runs on
    // after a failed record.
    ASSERT_TRUE(engine().record(stream_, body, qv_model::TxnId::new_(), at));
  }

  std::string stream_;
  std::optional<qv_model::Locked<Engine>> locked_;
};

// Turn t0 ends at kNow - 5, before the notifier's start, and is not told. Of t1's three events
// only the end makes a notice; the agent's message supplies its body, with the bold marks gone.
TEST_F(NotifierLook, ReadsTheStreamAndTellsWhatHappenedAfterTheStart) {
  record(Prompt{.turn_id = "t0", .text = "old"}, kNow - 10);
  record(TurnEnd{.turn_id = "t0", .stop_reason = "end_turn"}, kNow - 5);
  Notifier notifier = Notifier::new_(engine(), kNow);
  record(Prompt{.turn_id = "t1", .text = "go"}, kNow);
  record(AgentMessage{.turn_id = "t1", .text = "**All** done"}, kNow + 1);
  record(TurnEnd{.turn_id = "t1", .stop_reason = "end_turn"}, kNow + 2);

  auto told = notifier.look_in(locked(), stream_);

  ASSERT_TRUE(told);
  EXPECT_EQ(*told, (std::vector<Notice>{{stream_, "agent", "Your agent finished: Work", "All done"}}));
  EXPECT_EQ(notifier.look_in(locked(), stream_), std::vector<Notice>{});
}

TEST_F(NotifierLook, AStreamThatIsNotThereTellsNothingAndChangesNothing) {
  Notifier notifier = Notifier::new_(engine(), kNow);
  // One id is well formed but belongs to no stream, the other cannot be read as an id. Both give
  // an empty list and not an error.
  for (const char* id : {"0190a000-0000-7000-8000-00000000beef", "not an id"}) {
    EXPECT_EQ(notifier.look_in(locked(), id), std::vector<Notice>{});
  }
  // The single entry is for the "Work" stream from SetUp, taken when the notifier was made; the
  // two failed looks add none.
  EXPECT_EQ(notifier.reviews.size(), 1u);
  EXPECT_TRUE(notifier.seen.empty());
}

TEST_F(NotifierLook, ATeammatesStreamNamesItsOwnerAndAStateHeldAtTheStartIsKnown) {
  qv_log::StreamLog theirs(qv_model::StreamId::new_());
  qv_model::DeviceId elsewhere = qv_model::DeviceId::new_();
  // Writes an event as another device would: sealed on a separate log, then saved in the engine's
  // store. The log ingests it too, so that the next event is sealed on top of it. The decay_t is
  // needed because decltype(body) is a const reference, which has no KIND to name.
  auto add = [&](const auto& body, std::string author) {
    auto sealed = theirs.seal_next(elsewhere, *qv_model::to_payload(body), std::decay_t<decltype(body)>::KIND, author,
                                   qv_model::TxnId::new_(), kNow);
    ASSERT_TRUE(engine().store().save(sealed->first, &sealed->second));
    ASSERT_TRUE(theirs.ingest(sealed->first, sealed->second));
  };
  // The owner is an account id while the author is "ada"; the notice shows the latter.
  add(StreamMeta{.title = "Theirs", .owner = "acct-ada"}, "ada");
  add(BranchHead{.branch = "b", .target = "main", .head = "h", .base = "b0", .head_tree = "t1", .base_tree = "t0",
                 .fingerprint = "f"},
      "ada");
  start();
  const std::string id = theirs.stream().to_string();

  // Made without looking at the engine, so it has no entry for the stream and the review it needs
  // counts as new.
  Notifier fresh{.since = kNow};
  EXPECT_EQ(fresh.look_in(locked(), id),
            (std::vector<Notice>{{id, "reviewing", "ada asks you to review Theirs", ""}}));
  // The temporary lock guard ends with this statement, so it is released before look_in is handed
  // the same lock.
  Notifier at_start = Notifier::new_(*locked().lock(), kNow);
  EXPECT_EQ(at_start.look_in(locked(), id), std::vector<Notice>{}) << "it needed a review when the notifier was made";
}

}  // namespace
}  // namespace qv_client_core::notices
