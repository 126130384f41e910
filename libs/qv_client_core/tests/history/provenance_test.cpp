/*
 * Checks how a line of a file is traced back to the commit, stream, turn and prompt behind it. The
 * plain functions run over hand-built event lists in tables of cases. The repository tests share a
 * fixture that makes real git history and records matching events through an engine, so a lookup
 * has to join blame results with stored events. Replies from the team server come from an exchange
 * function passed in, which lets a test choose between a failure, a refusal and an answer. The
 * fixture records the branch head last, because the lookups report that commit as their base.
 */
#include "qv_client_core/history/provenance.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qv_client_core/history/why.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/payload.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::history::provenance {
namespace {

using namespace qv_model;
using qv_testing::git;
using qv_testing::write_file;

// A stream the team server knows and this computer does not.
const std::string kFarAway = "0b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// Leaves detail unset; with_detail fills it for the event kinds whose words are read from there
// instead of from text.
EventView event(std::string kind, std::optional<std::string> text = std::nullopt,
                std::optional<std::string> turn = std::nullopt, std::optional<nlohmann::json> data = std::nullopt) {
  return {.kind = std::move(kind), .text = std::move(text), .turn = std::move(turn), .data = std::move(data)};
}
// The relation decides whether the event counts: turn_behind accepts "created" and passes over the
// same sha recorded as "inherited".
EventView created(const std::string& sha, const std::string& relation = "created") {
  return event("commit_observed", "Committed", std::nullopt, nlohmann::json{{"sha", sha}, {"relation", relation}});
}
// A nudge is marked in data. An ordinary prompt carries no data at all rather than a false flag,
// so readers must cope with both shapes.
EventView prompt(const std::string& text, const std::string& turn, bool nudge = false) {
  return event("prompt", text, turn, nudge ? std::optional(nlohmann::json{{"nudged", true}}) : std::nullopt);
}
// The text is optional so that a case can hold a message without any, which turn_behind treats as
// the turn having no answer.
EventView said(std::optional<std::string> text, const std::string& turn) { return event("agent_message", text, turn); }
EventView with_detail(std::string kind, std::optional<std::string> detail) {
  EventView view = event(std::move(kind));
  view.detail = std::move(detail);
  return view;
}

// The limit counts characters, not bytes: "éééé" takes eight bytes in UTF-8, and a limit of 3
// keeps three whole letters. Trimming comes first, so 600 letters with four blanks around them
// still fit a limit of 600.
TEST(ProvenanceTest, ClipCountsCharactersAfterTrimming) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string six_hundred(600, 'p');
  // The ellipsis comes on top of the limit: 601 letters become 600 plus "…". A text exactly at the
  // limit gets none, and one of blanks alone becomes empty.
  std::vector<Case> cases = {
      {six_hundred, 600, six_hundred},
      {six_hundred + "q", 600, six_hundred + "…"},
      {"  " + six_hundred + "\n\t", 600, six_hundred},
      {"éééé", 3, "ééé…"},
      {"   ", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.text, c.limit), c.expected) << c.text.substr(0, 10);
}

// The prompt is looked for before the commit, but the answer is the last message of that prompt's
// turn anywhere in the list, also after the commit. In the first case the nudge next to the commit
// is skipped, "lexer fixed" is taken from after it, and the still later message of t2 is ignored.
TEST(ProvenanceTest, TurnBehindFindsTheAskingPromptAndTheTurnsLastMessage) {
  struct Case {
    std::string name;
    std::vector<EventView> events;
    TurnBehind expected;
  };
  // An expected {} means neither prompt nor answer. Without a prompt before the commit there is no
  // turn to search, so even a message of t1 is not returned. The last case shows two limits, 600
  // characters for the prompt and 900 for the answer.
  std::vector<Case> cases = {
      {"the author's prompt past a nudge, and the turn's last message",
       {prompt("fix the lexer", "t1"), said("looking", "t1"), prompt("keep going", "t1", true), created("abc"),
        said("other turn", "t2"), said("lexer fixed", "t1"), said("later", "t2")},
       {"fix the lexer", "lexer fixed"}},
      {"the commit is the first event", {created("abc"), prompt("late", "t1")}, {}},
      {"observed with another relation only", {prompt("p", "t1"), created("abc", "inherited")}, {}},
      {"another commit", {prompt("p", "t1"), created("def")}, {}},
      {"no prompt before the commit", {said("hi", "t1"), created("abc")}, {}},
      {"the last message has no text: no answer, earlier ones are not tried",
       {prompt("p", "t1"), created("abc"), said("first", "t1"), said(std::nullopt, "t1")},
       {"p", std::nullopt}},
      {"a prompt without a turn takes messages without one",
       {event("prompt", "bare"), created("abc"), said("turned", "t1"), event("agent_message", "unturned")},
       {"bare", "unturned"}},
      {"long texts are clipped",
       {prompt(std::string(601, 'a'), "t1"), created("abc"), said(std::string(901, 'b'), "t1")},
       {std::string(600, 'a') + "…", std::string(900, 'b') + "…"}},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_behind(c.events, "abc"), c.expected) << c.name;
}

// The sources are tried in a fixed order, and a summary or origin supplies its detail, not its
// text. A last summary without detail hands over to the origin; "old" is not revived, since a
// newer summary has replaced it. The chosen detail is trimmed, as " new " shows.
TEST(ProvenanceTest, AboutLooksAtTheLastSummaryThenTheOriginThenTheFirstPrompt) {
  struct Case {
    std::string name;
    std::vector<EventView> events;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {"the last summary",
       {with_detail("context_summary", "old"), with_detail("stream_origin", "origin"),
        with_detail("context_summary", " new ")},
       "new"},
      {"the last summary has no detail: the origin, not an earlier summary",
       {with_detail("context_summary", "old"), with_detail("stream_origin", "origin"),
        with_detail("context_summary", std::nullopt)},
       "origin"},
      {"the first prompt that is not a nudge",
       {prompt("nudge", "t0", true), prompt("build the parser", "t1"), prompt("then the lexer", "t2")},
       "build the parser"},
      {"nothing", {said("hi", "t1")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(about(c.events), c.expected) << c.name;
}

// Three streams edited one file of a real repository: heron's branch was
// rebased before it landed, egret's commit was picked onto main with its
// message changed, and crane committed on main itself.
class ProvenanceRepoTest : public ::testing::Test {
 protected:
  // Leaves main as seed, crane, the picked egret and the rebased heron, in that order. The steps
  // depend on each other: both side branches must start from the seed, before crane commits, or
  // the pick and the rebase would have nothing to rewrite.
  void SetUp() override {
    // The database lives in its own temporary directory, apart from the repository, so the add -A
    // in commit_all does not sweep it into a commit.
    engine_ = std::make_shared<Locked<Engine>>(
        "engine lock", Engine(qv_testing::open_store(data_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
    repo_ = world_.repo;
    std::string lines;
    // Twelve lines leave room for edits at 2, 6 and 10. With git's usual three lines of context,
    // no edit's patch contains a line that another one changes, so the pick and the rebase apply
    // without conflict and the patches stay the same.
    for (int n = 1; n <= 12; ++n) lines += "line " + std::to_string(n) + "\n";
    write_file(repo_ / "src.txt", lines);
    commit_all("seed the file");

    heron_ = stream("heron");
    egret_ = stream("egret");
    crane_ = stream("crane");

    git(repo_, {"checkout", "-q", "-b", "heron"});
    heron_sha_ = turn_that_edits(heron_, "h1", 2, "heron");
    git(repo_, {"checkout", "-q", "main"});
    git(repo_, {"checkout", "-q", "-b", "egret"});
    egret_sha_ = turn_that_edits(egret_, "e1", 6, "egret");
    git(repo_, {"checkout", "-q", "main"});
    // The nudge falls between the prompt and the commit of this turn, so the lookup has to step
    // over it to reach the words that asked for the edit.
    crane_sha_ = turn_that_edits(crane_, "c1", 10, "crane", true);

    // The -x option adds a line to the commit message, so neither the id nor the message hash
    // recorded for egret fits the new commit. What still agrees is the patch.
    git(repo_, {"cherry-pick", "-x", egret_sha_});
    git(repo_, {"checkout", "-q", "heron"});
    // Rebasing gives heron's commit a new parent and so a new id, but keeps its author, author
    // date and message.
    git(repo_, {"rebase", "-q", "main"});
    git(repo_, {"checkout", "-q", "main"});
    // A fast-forward adds no merge commit, so main holds exactly four commits, the number the test
    // of why expects.
    git(repo_, {"merge", "-q", "--ff-only", "heron"});
    git(repo_, {"checkout", "-q", "-b", "crane-next"});
    // Recorded for crane, the stream why_line asks as. Head and base are the same commit here, so
    // results are expected to give the first ten digits of head() as their base.
    record(crane_, BranchHead{.branch = "crane-next", .target = "main", .head = head(), .base = head()});
  }

  // A turn whose prompt asks for line `line` to name `who`, and the commit it makes.
  std::string turn_that_edits(const std::string& stream, const std::string& turn, int line, const std::string& who,
                              bool nudge = false) {
    const std::string number = std::vector<std::string>{"", "", "two", "", "", "", "six", "", "", "", "ten"}[line];
    record(stream, Prompt{.turn_id = turn, .text = "make line " + number + " say " + who});
    if (nudge) record(stream, Prompt{.turn_id = turn, .text = "keep going", .nudged = true});
    // The commit is made and observed before the agent's message is recorded, so the answer has to
    // be found after the commit event. The returned id is the one from before any rebase or pick.
    std::string sha = edit(line, who + " was here", who + " edits line " + number);
    observe(stream, sha);
    record(stream, AgentMessage{.turn_id = turn, .block = 0, .text = "line " + number + " says " + who});
    return sha;
  }
  std::string head() { return git(repo_, {"rev-parse", "HEAD"}); }
  void commit_all(const std::string& message) {
    git(repo_, {"add", "-A"});
    git(repo_, {"commit", "-q", "-m", message});
  }
  std::string edit(int line, const std::string& text, const std::string& message) {
    std::string content = qv_testing::read_file(repo_ / "src.txt");
    std::string from = "line " + std::to_string(line) + "\n";
    content.replace(content.find(from), from.size(), text + "\n");
    write_file(repo_ / "src.txt", content);
    commit_all(message);
    return head();
  }
  // Created at time 1000, ahead of the first event, which now_ms_ puts at 2000.
  std::string stream(const std::string& title) {
    auto made = engine_->lock()->new_stream(title, repo_.string(), std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(made) << made.error().text();
    return made->id;
  }
  template <class R>
  void record(const std::string& stream, const R& body) {
    // Each record takes a fresh transaction id and the next millisecond, so events are timed in
    // the order of the calls. The lock is held for this statement alone, which lets the helpers
    // record one after another.
    auto recorded = engine_->lock()->record(stream, body, TxnId::new_(), now_ms_++);
    ASSERT_TRUE(recorded) << recorded.error().text();
  }
  // As the branch watcher records a stream's own commit: with its authorship and patch.
  void observe(const std::string& stream, const std::string& sha) {
    auto repo = qv_git::Repo::open(repo_);
    ASSERT_TRUE(repo);
    auto info = repo->log(sha, 1);
    auto patch = repo->patch_ids({sha});
    ASSERT_TRUE(info && info->size() == 1 && patch && patch->size() == 1);
    const auto& commit = info->front();
    // The identity is what lets a rewritten commit be recognised later: author, author date and
    // message for a rebase, the patch for a pick that changed the message. Leaving it out would
    // tie the stream to the old id alone.
    record(stream, CommitObserved{.sha = sha,
                                  .subject = commit.subject,
                                  .relation = "created",
                                  .identity = CommitIdentity{.author = commit.email,
                                                             .authored = commit.authored,
                                                             .message = commit.message_hash,
                                                             .patch = patch->front().second}});
  }
  // Tests that skip this have no team server set, and then a commit without a stream is not
  // reported as offline, as the test of why shows.
  void sign_in() {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->store().set_setting("server_url", "http://127.0.0.1:9"));
    ASSERT_TRUE(engine->store().set_setting("server_token", "t"));
  }
  // A failed lookup is noted as a test failure and gives an empty result, so the caller's own
  // checks can go on without reading a missing value.
  history::why::LineWhy why_line(std::uint32_t line, const std::string& text, const history::Exchange& server = sync::json_exchange,
                        const std::string& path = "src.txt") {
    auto got = history::why::why_line(engine_, crane_, path, line, text, std::nullopt, server);
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : history::why::LineWhy{};
  }
  // Porcelain blame output starts with the full commit id, which is 40 hex digits in a SHA-1
  // repository. It serves as an independent answer to compare the lookup with.
  std::string sha_of_line(int line) {
    std::string blamed = git(repo_, {"blame", "--porcelain", "-L", fmt::format("{},{}", line, line), "HEAD", "--", "src.txt"});
    return blamed.substr(0, 40);
  }

  qv_testing::GitWorld world_;
  qv_testing::TempDir data_;
  SharedEngine engine_;
  std::filesystem::path repo_;
  std::uint64_t now_ms_ = 2000;
  std::string heron_, egret_, crane_;
  // Ids as first committed. Those of heron and egret are no longer on main once SetUp is done;
  // crane's is.
  std::string heron_sha_, egret_sha_, crane_sha_;
};

TEST_F(ProvenanceRepoTest, WhyLineNamesTheStreamTurnAndPromptThroughARebaseAndAPick) {
  struct Case {
    std::string name;
    std::uint32_t line;
    std::string text;
    std::string stream;
    std::string prompt;
    std::string answer;
  };
  // One case for each way a commit can be tied to its stream: by authorship, by patch and by its
  // own id. The last text ends in a carriage return that the committed line lacks, so it must be
  // dropped before comparing.
  std::vector<Case> cases = {
      {"rebased: the same authorship under a new id", 2, "heron was here", heron_, "make line two say heron",
       "line two says heron"},
      {"picked with another message: the same patch", 6, "egret was here", egret_, "make line six say egret",
       "line six says egret"},
      {"committed as recorded, past a nudge; a carriage return shown", 10, "crane was here\r", crane_,
       "make line ten say crane", "line ten says crane"},
  };
  for (const auto& c : cases) {
    history::why::LineWhy got = why_line(c.line, c.text);
    ASSERT_TRUE(got.commit) << c.name;
    EXPECT_EQ(got.commit->sha, sha_of_line(static_cast<int>(c.line))) << c.name;
    ASSERT_EQ(got.commit->streams.size(), 1u) << c.name;
    EXPECT_EQ(got.commit->streams[0].id, c.stream) << c.name;
    EXPECT_EQ(got.asked, (history::why::AskedView{c.stream, c.prompt, c.answer})) << c.name;
    EXPECT_EQ(got.base, head().substr(0, 10)) << c.name;
    EXPECT_FALSE(got.offline) << c.name;
  }
  // Proves that the first two cases were not matched by id; if the ids had stayed the same, the
  // test would pass without trying the other ways.
  EXPECT_NE(sha_of_line(2), heron_sha_) << "the rebase gave heron's commit a new id";
  EXPECT_NE(sha_of_line(6), egret_sha_);
}

// Finding nothing is a normal result, not an error: even for a path missing at the base the call
// succeeds and still reports which base it looked at.
TEST_F(ProvenanceRepoTest, WhyLineAnswersOnlyTheBaseOrNoStreamWhenNothingMadeTheLine) {
  struct Case {
    std::string name;
    std::string path;
    std::uint32_t line;
    std::string text;
    bool commit;
  };
  std::vector<Case> cases = {
      {"a commit outside any stream", "src.txt", 1, "line 1", true},
      {"no line has the text", "src.txt", 1, "nowhere", false},
      {"the file is not at the base", "new.txt", 1, "x", false},
  };
  for (const auto& c : cases) {
    history::why::LineWhy got = why_line(c.line, c.text, sync::json_exchange, c.path);
    EXPECT_EQ(got.commit.has_value(), c.commit) << c.name;
    if (got.commit) EXPECT_TRUE(got.commit->streams.empty()) << c.name;
    EXPECT_FALSE(got.asked) << c.name;
    EXPECT_EQ(got.base, head().substr(0, 10)) << c.name;
  }
}

TEST_F(ProvenanceRepoTest, WhyLineIsOfflineOnlyWhenTheTeamServerIsNeededAndOutOfReach) {
  sign_in();
  int asked = 0;
  // Being signed out counts as out of reach. This is the one exchange that counts its calls, which
  // the check on asked below relies on.
  auto signed_out = [&](const SyncConfig&, std::string_view, const std::optional<nlohmann::json>&)
      -> std::expected<nlohmann::json, history::SyncError> {
    ++asked;
    return std::unexpected(history::SyncError::signed_out("x"));
  };
  auto refused = [&](const SyncConfig&, std::string_view, const std::optional<nlohmann::json>&)
      -> std::expected<nlohmann::json, history::SyncError> {
    return std::unexpected(history::SyncError::refused("no"));
  };
  // Sends back the first key it was asked about, so the answer fits the commit without the test
  // knowing how keys are formed.
  auto server = [&](const SyncConfig&, std::string_view path, const std::optional<nlohmann::json>& body)
      -> std::expected<nlohmann::json, history::SyncError> {
    EXPECT_EQ(path, "/v1/commit-streams");
    return nlohmann::json::array({{{"key", (*body)["keys"][0]}, {"stream", kFarAway}, {"title", "ibis"}}});
  };

  EXPECT_TRUE(why_line(1, "line 1", signed_out).offline);
  EXPECT_FALSE(why_line(1, "line 1", refused).offline) << "a refusal is not being out of reach";
  history::why::LineWhy claimed = why_line(2, "heron was here", signed_out);
  EXPECT_FALSE(claimed.offline) << "a commit with a local stream needs no team server";
  EXPECT_EQ(asked, 1);
  history::why::LineWhy far = why_line(1, "line 1", server);
  ASSERT_TRUE(far.commit);
  EXPECT_EQ(far.commit->streams, (std::vector<history::StreamRef>{{kFarAway, "ibis"}}));
  EXPECT_FALSE(far.asked) << "a stream that is not here has no turn to tell";
  // Nothing listens at the stored address.
  EXPECT_TRUE(why_line(1, "line 1").offline);
}

TEST_F(ProvenanceRepoTest, WhyLineRefusesUnknownStreamsAndMissingSubmodules) {
  auto unknown = history::why::why_line(engine_, "no-such-stream", "src.txt", 1, "line 1", std::nullopt, sync::json_exchange);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream no-such-stream");
  // Slashes around the name are dropped before it is looked up and reported, so both spellings
  // give the same message.
  for (std::string submodule : {"lib", "/lib/"}) {
    auto missing = history::why::why_line(engine_, crane_, "lib/a.c", 1, "x", submodule, sync::json_exchange);
    ASSERT_FALSE(missing) << submodule;
    EXPECT_EQ(missing.error().text(), "git: lib is not a submodule in " + head().substr(0, 10));
  }
  // A submodule recorded at the base but not checked out must not be read as the repository around it.
  git(repo_, {"update-index", "--add", "--cacheinfo", "160000," + crane_sha_ + ",vendored"});
  // Commits the index as it stands. The add -A of commit_all would stage the entry as deleted,
  // because its directory does not exist yet.
  git(repo_, {"commit", "-q", "-m", "vendor a submodule"});
  std::filesystem::create_directories(repo_ / "vendored");  // as git leaves a submodule not yet set up
  // The lookup reads the recorded base, so the head has to be recorded again; at the old base
  // vendored would not be a submodule at all.
  record(crane_, BranchHead{.branch = "crane-next", .target = "main", .head = head(), .base = head()});
  auto unopened = history::why::why_line(engine_, crane_, "vendored/src.txt", 10, "crane was here", "vendored/", sync::json_exchange);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().text(), "git: vendored is not checked out");
  // A name made of nothing but slashes is empty once trimmed, and that means the main repository.
  for (std::string submodule : {"", "/", "//"}) {
    auto main = history::why::why_line(engine_, crane_, "src.txt", 10, "crane was here", submodule, sync::json_exchange);
    ASSERT_TRUE(main) << submodule;
    EXPECT_TRUE(main->asked) << "the main repository: " << submodule;
  }
}

TEST(WhyLineTest, TheNearestEqualLineWinsTheLowerOnATie) {
  const std::string file = "a\nb\nx\r\nc\nd\ne\nf\ng\nx\nh";
  struct Case {
    std::string text;
    std::uint32_t line;
    std::optional<std::uint32_t> expected;
  };
  // The x lines are 3 and 9. From 6 both are three away and the lower wins; from 7 the distances
  // are 4 and 2, so 9 wins. A carriage return is ignored in the file as well as in the text, and h
  // shows that a last line without a newline counts.
  std::vector<Case> cases = {
      {"x", 6, 3}, {"x", 7, 9}, {"x\r", 1, 3}, {"h", 1, 10}, {"y", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(history::why::nearest_line(file, c.text, c.line), c.expected) << c.text << c.line;
  // An empty text is a real search: it matches the blank second line.
  EXPECT_EQ(history::why::nearest_line("a\n\nb", "", 1), 2u);
}

TEST_F(ProvenanceRepoTest, WhyCountsLinesPerCommitAndTellsEachStream) {
  write_file(repo_ / "src.txt", qv_testing::read_file(repo_ / "src.txt") + "not yet committed\n");
  // A start of 0 is raised to 1 and the end is cut to 200 lines from there. The file has just 13
  // lines, so the reported range is the one asked for after limiting, not the file's length.
  auto got = why(engine_, crane_, "src.txt", 0, 400, sync::json_exchange);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->lines, "1-200") << "at most 200 lines";
  EXPECT_EQ(got->uncommitted, (std::vector<std::uint32_t>{13}));
  ASSERT_EQ(got->commits.size(), 4u);
  EXPECT_EQ(got->commits[0].subject, "seed the file");
  // Commits with more lines come first. The seed keeps 9 of its 12 lines, the three edits having
  // taken 2, 6 and 10.
  EXPECT_EQ(got->commits[0].lines, (std::vector<std::uint32_t>{1, 3, 4, 5, 7, 8, 9, 11, 12}));
  EXPECT_TRUE(got->commits[0].streams.empty());
  std::vector<std::pair<std::string, std::string>> behind;
  for (std::size_t at = 1; at < got->commits.size(); ++at) {
    ASSERT_EQ(got->commits[at].streams.size(), 1u);
    const auto& stream = got->commits[at].streams[0];
    EXPECT_TRUE(stream.here);
    behind.emplace_back(stream.title, stream.prompt.value_or("(none)"));
  }
  // Among commits with as many lines, the order of their first lines.
  EXPECT_EQ(behind, (std::vector<std::pair<std::string, std::string>>{{"heron", "make line two say heron"},
                                                                      {"egret", "make line six say egret"},
                                                                      {"crane", "make line ten say crane"}}));
  EXPECT_FALSE(got->offline);

  // An end before the start is raised to the start, giving one line rather than an error.
  auto single = why(engine_, crane_, "src.txt", 10, 5, sync::json_exchange);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->lines, "10-10");
  auto json = to_json(*single).dump();
  EXPECT_TRUE(json.starts_with(R"({"commits":[{"author":)")) << "keys in alphabetical order: " << json;
}

TEST_F(ProvenanceRepoTest, StepDigestsOfAStreamInNoChainIsItself) {
  auto digests = step_digests(*engine_->lock(), crane_);
  ASSERT_TRUE(digests);
  ASSERT_EQ(digests->size(), 1u);
  // No summary or origin was recorded, so about falls through to the first prompt that is not a
  // nudge.
  EXPECT_EQ(digests->front(), (StepDigest{.id = crane_, .title = "crane", .active = true, .about = "make line ten say crane"}));
  auto unknown = step_digests(*engine_->lock(), "nobody");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream nobody");
}

}  // namespace
}  // namespace qv_client_core::history::provenance
