// What a session run through the relay program is given: the tool server's
// entry bound to its checkout's stream, the briefing and the stream context.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/context/context.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/agent/relayed.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core::testing {
namespace {

using Json = nlohmann::ordered_json;

// Entries that name their key, and the bindings made.
class RelayTools : public ToolServer {
 public:
  // This entry names the stream and the relay one below names the key, so a session handed the
  // wrong kind shows up as a differing JSON key in the comparison.
  nlohmann::json server_for(const std::string& stream) override { return {{"stream", stream}}; }
  nlohmann::json server_for_relay(const std::string& key) override { return {{"key", key}}; }
  // Appends without looking for duplicates, so a key bound twice shows up as a second pair and
  // fails the comparisons of the whole list.
  void bind_relay(const std::string& key, const std::string& stream) override { bound.emplace_back(key, stream); }
  void set_sink(std::shared_ptr<Sink>) override {}
  std::vector<std::pair<std::string, std::string>> bound;
};

// The paragraphs are spelled out in full here, not taken from the code that writes them, so any
// change to their wording has to be made in both places.
const std::string kZed =
    "You are working in Zed. Quorvell records this session: each prompt goes to the Quorvell stream of the branch "
    "the checkout has checked out, where teammates can follow and review the work.";
const std::string kAnother =
    "You are working in another editor. Quorvell records this session: each prompt goes to the Quorvell stream of "
    "the branch the checkout has checked out, where teammates can follow and review the work.";
const std::string kCommits =
    "Commits on the branch are linked to its stream automatically: write ordinary commit messages without stream ids.";
const std::string kTools =
    "The quorvell MCP server tells you about the stream (stream_info) and where its review stands (review_status), "
    "reads and searches the project's other streams (list_streams, read_stream, search_streams), tells which stream "
    "made some lines of a file and why (why), and shows or changes the merge queue when asked (merge_queue).";
// Expected only where the briefing goes in front of a prompt; a briefing given as a system prompt
// ends with kTools.
const std::string kGuide =
    "Its guide tool holds Quorvell's instructions: read guide(commit-message) before writing a commit message, "
    "guide(quorvell-help) when asked how Quorvell works, and guide(quorvell-policy) before writing a review policy, "
    "the repository's or the author's own.";

// Puts one space between paragraphs and none before the first, so {"a", "b"} gives "a b" and an
// empty list gives "". This is the form the briefing takes as one prompt block or one system
// prompt.
std::string joined(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& paragraph : paragraphs) text += (text.empty() ? "" : " ") + paragraph;
  return text;
}

// Asks the hub what a relayed session or prompt should be given, without sending it any
// observations. Each case makes its own hub through relay_hub, while the engine and the checkout
// are shared by the whole test.
class RelayedAddOns : public HubFixture {
 protected:
  // Replaces tools_ at each call, so tools_->bound holds the bindings of the newest hub alone.
  // With `tools` false the recorder is still made but not handed over, which keeps `bound` empty
  // and readable, and `plugin` is dropped with it.
  std::shared_ptr<AgentHub> relay_hub(bool tools, std::optional<fs::path> plugin = std::nullopt) {
    auto hub = make_hub();
    tools_ = std::make_shared<RelayTools>();
    if (tools) hub->give_agents(tools_, std::move(plugin));
    return hub;
  }
  // A stream made on a new branch of the checkout, which is left on it.
  std::string stream_on(const std::string& branch) {
    // The guard from lock() is a temporary that lives to the end of this statement, so the lock is
    // held for the whole call and is free again before the result is looked at.
    auto made = track::create_stream_on(*engine_->lock(), repo_.string(), branch,
                                        {engine::track::StreamStart::NewBranch{branch, "main"}}, 2000);
    // Throws because the ASSERT macros can be used only in functions that return void.
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }
  std::string stream_with(const qv_model::StreamMeta& meta) {
    // One guard spans both calls, so nothing else can take the engine between making the stream
    // and recording its meta.
    auto engine = engine_->lock();
    auto made = engine->new_stream("a stream", std::nullopt, std::nullopt, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    if (!engine->record(made->id, meta, TxnId::new_(), 2000)) throw std::runtime_error("meta not recorded");
    return made->id;
  }
  // A failed plan and a plan with nothing to tell both come back as nullopt; a test that needs a
  // text has to assert that it got one.
  std::optional<std::string> context(const std::string& stream, const std::string& session) {
    // The session is named with the prefix "relay:", the same form in which a relayed turn's start
    // records it, as "relay:s" for session "s".
    auto plan = context::context_for(*engine_->lock(), stream, "relay:" + session);
    return plan ? plan->text : std::nullopt;
  }

  std::shared_ptr<RelayTools> tools_;
};

TEST_F(RelayedAddOns, TheBriefingsParagraphsByCase) {
  // Three streams that differ only in which of branch and target their meta names. The briefing
  // names the two together or not at all, so a stream with just one of them gets the short
  // sentence with its id alone.
  std::string both = stream_with({.title = "s", .repo = "/src/app", .branch = "feat/x", .target = "origin/main"});
  std::string branch_only = stream_with({.title = "s", .repo = "/src/app", .branch = "feat/x"});
  std::string target_only = stream_with({.title = "s", .repo = "/src/app", .target = "origin/main"});
  // A well-formed id that was never made in this engine. The briefing must leave out the stream's
  // sentence for it instead of failing or naming it.
  const std::string unlisted = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6";
  struct Case {
    std::string name;
    bool tools;
    std::optional<std::string> stream;
    std::optional<std::string> editor;
    bool system_prompt;
    std::vector<std::string> paragraphs;
  };
  // Two flags decide the last paragraphs: without a tool server both kTools and kGuide go, and
  // with one, kGuide stays only if the briefing is not a system prompt. For example, tools with a
  // first prompt gives four paragraphs, and tools with a system prompt gives three.
  const Case cases[] = {
      {"no stream, a first prompt", true, std::nullopt, "Zed", false, {kZed, kCommits, kTools, kGuide}},
      {"no stream, a system prompt", true, std::nullopt, "Zed", true, {kZed, kCommits, kTools}},
      {"no editor named", true, std::nullopt, std::nullopt, true, {kAnother, kCommits, kTools}},
      {"a stream with branch and target", true, both, "Zed", true,
       {kZed, "Now that is stream " + both + ", on branch feat/x, which lands on origin/main.", kCommits, kTools}},
      {"a stream with a branch and no target", true, branch_only, "Zed", true,
       {kZed, "Now that is stream " + branch_only + ".", kCommits, kTools}},
      {"a stream with a target and no branch", false, target_only, "Zed", false,
       {kZed, "Now that is stream " + target_only + ".", kCommits}},
      {"a stream the engine does not list", true, unlisted, "Zed", false, {kZed, kCommits, kTools, kGuide}},
      {"no tool server", false, both, "Zed", false,
       {kZed, "Now that is stream " + both + ", on branch feat/x, which lands on origin/main.", kCommits}},
  };
  for (const Case& c : cases) {
    // The paragraphs are compared as a list, so their order and the borders between them count,
    // which a comparison of the joined text would not show.
    EXPECT_EQ(relay_hub(c.tools)->relayed_turns().relayed_briefing(c.stream, c.editor, c.system_prompt), c.paragraphs) << c.name;
  }
}

TEST_F(RelayedAddOns, AStreamIsFoundByTheCheckoutsBranchOrItsWaitingStream) {
  auto hub = relay_hub(true);
  EXPECT_EQ(hub->relayed_turns().relayed_existing_stream(folder_.path().string()), std::nullopt) << "not a repository";
  EXPECT_EQ(hub->relayed_turns().relayed_existing_stream(repo_.string()), std::nullopt) << "a branch no stream follows";
  // Leaves the checkout on feature-x, which the lookups below rely on.
  std::string feature = stream_on("feature-x");
  EXPECT_EQ(hub->relayed_turns().relayed_existing_stream(repo_.string()), feature);
  // The path is asked about before the folder exists, and it gets no stream even though its parent
  // lies in the checkout. Creating the folder is all that changes before the next lookup finds the
  // stream.
  EXPECT_EQ(hub->relayed_turns().relayed_existing_stream((repo_ / "sub").string()), std::nullopt) << "a folder not there";
  fs::create_directories(repo_ / "sub");
  EXPECT_EQ(hub->relayed_turns().relayed_existing_stream((repo_ / "sub").string()), feature) << "a folder inside the checkout";

  // With HEAD detached there is no branch to look up, so feature-x's stream is no longer found
  // although it still exists.
  git(repo_, {"checkout", "-q", "--detach"});
  EXPECT_EQ(hub->relayed_turns().relayed_existing_stream(repo_.string()), std::nullopt) << "detached, nothing waiting";
  // The fixture's own stream is set as the one waiting in this checkout, so the answer can be told
  // apart from feature-x's stream.
  ASSERT_TRUE(track::set_pending(*engine_->lock(), repo_.string(), stream_));
  EXPECT_EQ(hub->relayed_turns().relayed_existing_stream(repo_.string()), stream_) << "detached, a stream waiting for a branch";
}

TEST_F(RelayedAddOns, SessionAnswersBindTheKeyAndBriefClaudeInItsSystemPrompt) {
  fs::path plugin = folder_.path() / "plugin";
  std::string feature = stream_on("feature-x");
  const std::string on_stream =
      joined({kZed, "Now that is stream " + feature + ", on branch feature-x, which lands on main.", kCommits, kTools});
  // A binding's key is the relay's id, a colon and the session's folder, so with relay "r" it
  // reads "r:" followed by the checkout's path.
  const std::string key = "r:" + repo_.string();
  const std::string elsewhere = folder_.path().string();
  struct Case {
    std::string name;
    bool tools;
    std::optional<fs::path> plugin;
    relay::SessionAsk ask;
    Json written;
    std::vector<std::pair<std::string, std::string>> bound;
  };
  // Builds the expected meta in the order the answer is written in: systemPrompt first, then
  // claudeCode. With no plugin to offer, claudeCode is an empty object and not left out.
  auto meta = [](const std::string& briefing, Json claude_code) {
    Json meta = Json::object();
    meta["systemPrompt"] = Json{{"append", briefing}};
    meta["claudeCode"] = std::move(claude_code);
    return meta;
  };
  // Without an entry, mcp_servers is an empty array, not null or absent.
  auto answer = [](const std::optional<std::string>& entry, Json meta) {
    Json servers = Json::array();
    if (entry) servers.push_back(Json{{"key", *entry}});
    return Json{{"mcp_servers", servers}, {"meta", std::move(meta)}};
  };
  Json plugins = Json::object();
  plugins["options"]["plugins"] = Json::array({Json{{"type", "local"}, {"path", plugin.string()}}});
  const std::string no_tools =
      joined({kZed, "Now that is stream " + feature + ", on branch feature-x, which lands on main.", kCommits});
  // The ask's last flag decides about the meta: where it is false, as for codex, the meta is null.
  // A folder outside a repository still gets a tool server entry but no binding, as there is no
  // stream to bind its key to. Without the tool server the plugin is missing too, because
  // relay_hub then hands over neither.
  const Case cases[] = {
      {"claude on a stream's checkout", true, plugin, {"r", repo_.string(), "Zed", "claude-code", true},
       answer(key, meta(on_stream, plugins)), {{key, feature}}},
      {"another agent", true, plugin, {"r", repo_.string(), "Zed", "codex", false}, answer(key, nullptr),
       {{key, feature}}},
      {"not a repository, no editor, no plugin folder", true, std::nullopt,
       {"r", elsewhere, std::nullopt, std::nullopt, true},
       answer("r:" + elsewhere, meta(joined({kAnother, kCommits, kTools}), Json::object())), {}},
      {"no tool server", false, plugin, {"r", repo_.string(), "Zed", "claude-code", true},
       answer(std::nullopt, meta(no_tools, Json::object())), {}},
  };
  for (const Case& c : cases) {
    auto hub = relay_hub(c.tools, c.plugin);
    // ordered_json keeps the order in which keys were inserted, so comparing the dumped text
    // checks key order as well as values, and a failure prints both texts in full.
    EXPECT_EQ(relay::to_json(hub->relayed_session_addons(c.ask)).dump(), c.written.dump()) << c.name;
    EXPECT_EQ(tools_->bound, c.bound) << c.name;
  }
}

TEST_F(RelayedAddOns, PromptsGetTheBriefingOnlyFirstAndOnlyForAnotherAgentThenTheContext) {
  std::string feature = stream_on("feature-x");
  // Gives the stream some history from before the session; the cases below need a context that is
  // not empty.
  ASSERT_TRUE(engine_->lock()->record(feature, qv_model::Prompt{.turn_id = "t0", .text = "earlier work"}, TxnId::new_(), 3000));
  // Read once, before any hub answers. The three cases in the repository expect this same text
  // although they share one engine and one session id, so handing out the context must not use it
  // up.
  std::optional<std::string> told = context(feature, "s");
  ASSERT_TRUE(told) << "the stream has something to tell";
  const std::string briefing = joined(
      {kZed, "Now that is stream " + feature + ", on branch feature-x, which lands on main.", kCommits, kTools, kGuide});
  const std::string key = "r:" + repo_.string();
  struct Case {
    std::string name;
    relay::PromptAsk ask;
    std::vector<std::string> blocks;
    std::vector<std::pair<std::string, std::string>> bound;
  };
  // The two flags at the end of each ask say whether this is the session's first prompt and
  // whether the briefing already went into the system prompt. Only true and false together bring
  // the briefing as a block, which then comes before the context. Outside a repository there is no
  // stream, so no context and no binding either.
  const Case cases[] = {
      {"another agent's first prompt", {"r", "s", repo_.string(), "Zed", true, false}, {briefing, *told}, {{key, feature}}},
      {"claude's first prompt", {"r", "s", repo_.string(), "Zed", true, true}, {*told}, {{key, feature}}},
      {"a later prompt", {"r", "s", repo_.string(), "Zed", false, false}, {*told}, {{key, feature}}},
      {"a first prompt outside a repository",
       {"r", "s", folder_.path().string(), std::nullopt, true, false},
       {joined({kAnother, kCommits, kTools, kGuide})},
       {}},
  };
  for (const Case& c : cases) {
    auto hub = relay_hub(true);
    EXPECT_EQ(hub->relayed_prompt_addons(c.ask).blocks, c.blocks) << c.name;
    EXPECT_EQ(tools_->bound, c.bound) << c.name;
  }
}

// Observations as the relay program reports them, for one relay run.
struct Relay {
  std::string id;
  // The version is fixed at "1.0", which a turn's start is later expected to carry as
  // agent_version.
  relay::Observation hello(std::string client, std::string agent) const {
    return {relay::seen::Hello{id, std::move(client), std::move(agent), "1.0"}};
  }
  relay::Observation session(const std::string& session, const fs::path& cwd) const {
    return {relay::seen::Session{id, session, cwd.string()}};
  }
  // Leave out `snapshot` to have the start recorded without one from the relay; pass an id to have
  // the hub adopt that snapshot.
  relay::Observation prompt(const std::string& session, const std::string& turn, const std::string& text,
                            std::optional<std::string> snapshot = std::nullopt) const {
    return {relay::seen::Prompt{id, session, turn, text, std::move(snapshot)}};
  }
  // Has the shape of an agent's session update with one chunk of text. Several chunks in a turn
  // are expected to be put together as one message.
  relay::Observation says(const std::string& session, const std::string& text) const {
    return {relay::seen::Update{id, session,
                                {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}};
  }
  relay::Observation wrote(const std::string& session, const fs::path& path) const {
    return {relay::seen::Write{id, session, path.string()}};
  }
  // The stop reason is "end_turn" even when an error is given, so a test of a failed turn should
  // look at the error and not at the stop reason.
  relay::Observation end(const std::string& session, const std::string& turn,
                         std::optional<std::string> snapshot = std::nullopt,
                         std::optional<std::string> error = std::nullopt) const {
    return {relay::seen::End{id, session, turn, "end_turn", std::move(error), std::move(snapshot)}};
  }
};

// Plays the relay program by feeding observations to one hub in the order a test chooses, then
// reads back what the engine recorded and what the sink heard. Order matters: a session has to be
// told before its prompts, and a turn has to be open for updates, writes and ends to count.
class RelayedTurns : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    hub_ = make_hub();
    tools_ = std::make_shared<RelayTools>();
    hub_->give_agents(tools_, std::nullopt);
    // A new branch that no stream follows yet, so the first relayed prompt has to make the stream.
    git(repo_, {"checkout", "-q", "-b", "feature-x"});
  }
  // Fails the test if the hub refuses the observation. One that is passed over still counts as
  // taken, so tests that expect a refusal call hub_->relayed themselves. The ASSERT leaves only
  // this helper; the test goes on after it.
  void observe(const relay::Observation& observation) {
    auto done = hub_->relayed(observation);
    ASSERT_TRUE(done) << done.error().text();
  }
  // The stream that follows `branch` in the checkout, made by a relayed prompt.
  std::string stream_of(const std::string& branch) {
    auto identity = qv_git::Repo::open(repo_)->identity();
    auto found = track::stream_of_branch(*engine_->lock(), identity->key, repo_.string(), branch);
    // An empty string stands for no stream, so tests check for it before they use the id.
    return found.value_or("");
  }
  // Also points stream_ at this stream and leaves it there. The tests read records<>() after
  // calling this or after setting stream_ themselves; without either they would still be on the
  // stream used before.
  std::vector<std::string> kinds_of(const std::string& stream) {
    stream_ = stream;
    return kinds_since("turn_start");
  }
  // Compared with a count taken earlier in the same test, not with a fixed number.
  std::size_t stream_count() { return engine_->lock()->streams().size(); }

  std::shared_ptr<AgentHub> hub_;
  std::shared_ptr<RelayTools> tools_;
  Relay zed_{"relay-1"};
};

TEST_F(RelayedTurns, APromptBecomesATurnOfTheBranchsNewStreamAndItsEndClosesIt) {
  const std::size_t streams = stream_count();
  // The relay has not yet said which folder session "s" works in, so there is no checkout to
  // record the prompt for. It is passed over without an error.
  observe(zed_.prompt("s", "t1", "too early"));
  EXPECT_EQ(stream_count(), streams) << "a prompt before its session records nothing";

  observe(zed_.hello("Zed", "scripted"));
  observe(zed_.session("s", repo_));
  observe(zed_.says("s", "before any turn"));
  // Two lines on purpose: the stream's title is expected to be the first one only.
  observe(zed_.prompt("s", "t1", "write notes\nplease"));
  const std::string stream = stream_of("feature-x");
  ASSERT_FALSE(stream.empty()) << "a stream now follows the branch";
  EXPECT_EQ(tools_->bound, (std::vector<std::pair<std::string, std::string>>{{"relay-1:" + repo_.string(), stream}}));

  observe(zed_.says("s", "Writing it."));
  write_file(repo_ / "notes.txt", "Hello\n");
  observe(zed_.wrote("s", repo_ / "notes.txt"));
  // The same file is reported twice, and then a path that leaves the checkout through "..". One
  // file_change, for notes.txt, must come of the three reports.
  observe(zed_.wrote("s", repo_ / "notes.txt"));
  observe(zed_.wrote("s", repo_ / ".." / "elsewhere.txt"));
  // The id does not match the open turn, so this end must not close it.
  observe(zed_.end("s", "another turn"));
  observe(zed_.session("s", repo_));  // told again: only the folder is kept, the turn stays open
  observe(zed_.says("s", " Done."));
  observe(zed_.end("s", "t1"));
  // The turn is closed by now, so this text must not appear in its message, and the second end
  // must not add another turn_end or outcome.
  observe(zed_.says("s", "after the end"));
  observe(zed_.end("s", "t1"));

  // The whole list is compared, so any extra event fails here. The message comes before the file
  // change although its second chunk was reported after the write, because both chunks make one
  // event.
  EXPECT_EQ(kinds_of(stream), (std::vector<std::string>{"turn_start", "prompt", "stream_meta", "agent_message",
                                                        "file_change", "turn_end"}));
  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].agent, "scripted");
  EXPECT_EQ(starts[0].agent_version, "1.0");
  EXPECT_EQ(starts[0].session, "relay:s");
  EXPECT_EQ(starts[0].branch, "feature-x");
  auto prompts = records<qv_model::Prompt>();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].via, "Zed");
  // Compared with the id of the recorded start, which ties the two events together without saying
  // what became of the relay's "t1".
  EXPECT_EQ(prompts[0].turn_id, starts[0].turn_id);
  auto messages = records<qv_model::AgentMessage>();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Writing it. Done.");
  auto changes = records<qv_model::FileChange>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "notes.txt");
  auto ends = records<qv_model::TurnEnd>();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].stop_reason, "end_turn");
  EXPECT_EQ(ends[0].error, std::nullopt);
  auto outcomes = sink_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].stream, stream);
  EXPECT_EQ(outcomes[0].changed_files, 1u);
  std::string title;
  for (const StreamSummary& listed : engine_->lock()->streams()) {
    if (listed.id == stream) title = listed.title;
  }
  EXPECT_EQ(title, "write notes") << "titled from the prompt";
  auto ref = qv_git::Repo::open(repo_)->resolve(qv_git::snapshot::stream_ref(stream));
  // Two layers are checked: that the lookup worked, and that the ref exists.
  ASSERT_TRUE(ref && *ref);
  // The stream's ref must end on the very commit that the turn's end names as its snapshot.
  EXPECT_EQ(std::optional((*ref)->text()), ends[0].snapshot_after);
}

TEST_F(RelayedTurns, AnAgentThatNeverSaidHelloAndTwoRelaysWithOneSessionId) {
  Relay other{"relay-2"};
  // No hello comes first, so neither agent nor editor is known. The turn must still be recorded,
  // with "agent" for the agent, no version, and "another editor" for where the prompt came from.
  observe(zed_.session("s", repo_));
  observe(zed_.prompt("s", "t1", "first"));
  // Relay-2 was never told of a session "s". Sessions belong to their relay, so this must not land
  // in relay-1's session of the same name.
  observe(other.prompt("s", "t1", "not its session"));
  const std::string stream = stream_of("feature-x");
  ASSERT_FALSE(stream.empty());
  // Both session and turn id match relay-1's open turn; only the relay's id differs, and that has
  // to be enough to leave the turn open.
  observe(other.end("s", "t1"));
  EXPECT_TRUE(sink_->outcomes().empty()) << "the other relay's session has no turn";
  observe(zed_.end("s", "t1"));
  EXPECT_EQ(kinds_of(stream), (std::vector<std::string>{"turn_start", "prompt", "stream_meta", "turn_end"}));
  EXPECT_EQ(records<qv_model::TurnStart>()[0].agent, "agent");
  EXPECT_EQ(records<qv_model::TurnStart>()[0].agent_version, std::nullopt);
  EXPECT_EQ(records<qv_model::Prompt>()[0].via, "another editor");
}

TEST_F(RelayedTurns, SnapshotIdsMustBeObjectIdsTheRepositoryHas) {
  observe(zed_.session("s", repo_));
  // Has the form of an object id, forty hex digits, but names nothing in this repository, so a
  // check of the form alone would let it through.
  const std::string missing(40, '0');
  // The first would read as an option on a git command line. The next two are names git looks up
  // rather than object ids, and feature-x does exist here, so being resolvable is not enough to be
  // accepted.
  for (const std::string& id : {std::string("--output=x"), std::string("HEAD~3"), std::string("feature-x"), missing}) {
    auto done = hub_->relayed(zed_.prompt("s", "t1", "hi", id));
    EXPECT_FALSE(done) << id;
  }
  // The refused prompts have already made the branch's stream: it holds no events yet, and the
  // turn started below is recorded in it.
  const std::string stream = stream_of("feature-x");
  EXPECT_TRUE(kinds_of(stream).empty()) << "no event of a turn whose start cannot be adopted";

  // The relay program's own snapshot of the start is adopted.
  auto head = git(repo_, {"rev-parse", "HEAD"});
  // Uses the turn id "t1" that was refused four times above, so a refused start must leave no open
  // turn behind.
  observe(zed_.prompt("s", "t1", "hi", head));
  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(starts.size(), 1u);
  // Trees are compared and not commits, so the test holds whether or not the start is recorded as
  // a commit of its own around the same files.
  auto adopted_tree = git(repo_, {"rev-parse", *starts[0].snapshot_before + "^{tree}"});
  EXPECT_EQ(adopted_tree, git(repo_, {"rev-parse", head + "^{tree}"}));

  // The end is refused for its snapshot, yet the turn does not stay open: the text sent next is
  // accepted and recorded nowhere.
  auto failed = hub_->relayed(zed_.end("s", "t1", missing));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().text().empty());
  observe(zed_.says("s", "later"));
  EXPECT_EQ(kinds_of(stream), (std::vector<std::string>{"turn_start", "prompt", "stream_meta"}))
      << "no TurnEnd, and the turn's later updates are dropped";
  EXPECT_TRUE(sink_->outcomes().empty());
}

TEST_F(RelayedTurns, AnEndSnapshotThatSkipped25FilesListsTwentyAndTheRest) {
  observe(zed_.session("s", repo_));
  observe(zed_.prompt("s", "t1", "make keys"));
  // Pads to two digits, so the names run from k00.key to k24.key.
  for (int n = 0; n < 25; ++n) write_file(repo_ / ("k" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".key"), "secret");
  observe(zed_.end("s", "t1", std::nullopt, "the agent stopped"));
  stream_ = stream_of("feature-x");
  auto ends = records<qv_model::TurnEnd>();
  ASSERT_EQ(ends.size(), 1u);
  // Twenty names and one line for the rest: 25 - 20 = 5 files are summed up, which makes 21
  // entries.
  ASSERT_EQ(ends[0].skipped.size(), 21u);
  EXPECT_EQ(ends[0].skipped.back(), "… and 5 more");
  EXPECT_EQ(ends[0].error, "the agent stopped");
  ASSERT_EQ(sink_->outcomes().size(), 1u);
  EXPECT_EQ(sink_->outcomes()[0].skipped, ends[0].skipped);
  EXPECT_EQ(sink_->outcomes()[0].error, "the agent stopped");
}

TEST_F(RelayedTurns, OnTheTargetBranchOrADetachedHeadTheTurnGoesToAStreamWaitingForABranch) {
  git(repo_, {"checkout", "-q", "main"});
  observe(zed_.session("s", repo_));
  const std::size_t streams = stream_count();
  observe(zed_.prompt("s", "t1", "on main"));
  // The outer star unwraps the lookup's result; what is left is an optional that is empty when no
  // stream waits in this checkout.
  std::optional<std::string> waiting = *track::pending(*engine_->lock(), repo_.string());
  ASSERT_TRUE(waiting) << "a stream made to wait for a branch";
  EXPECT_EQ(stream_count(), streams + 1);
  EXPECT_EQ(kinds_of(*waiting), (std::vector<std::string>{"turn_start", "prompt", "stream_meta"}));
  observe(zed_.end("s", "t1"));

  git(repo_, {"checkout", "-q", "--detach"});
  // The session is not told again: it outlives its first turn, and only HEAD has changed since.
  observe(zed_.prompt("s", "t2", "detached"));
  EXPECT_EQ(stream_count(), streams + 1) << "the waiting stream takes it";
  // stream_ is still the waiting stream, set by kinds_of above, so a count of two shows that both
  // turns went into it.
  EXPECT_EQ(records<qv_model::TurnStart>().size(), 2u);
  EXPECT_EQ(records<qv_model::TurnStart>()[1].branch, std::nullopt);
}

TEST_F(RelayedTurns, ALaterTurnRecordsTheHeadMovedAndTheAuthorsEditsBeforeItStarts) {
  observe(zed_.session("s", repo_));
  observe(zed_.prompt("s", "t1", "first"));
  observe(zed_.end("s", "t1"));
  stream_ = stream_of("feature-x");
  // The number of events up to the end of the first turn, used below to cut them off and leave
  // those that the second prompt brought.
  const std::size_t first_turn = kinds_since("turn_start").size();

  // Changes README.md and commits it with -a, which takes files git already tracks. draft.txt is
  // written afterwards and stays untracked, so the author leaves one commit and one loose edit.
  write_file(repo_ / "README.md", "changed by the author\n");
  git(repo_, {"commit", "-q", "-am", "the author's commit"});
  write_file(repo_ / "draft.txt", "not committed\n");
  observe(zed_.prompt("s", "t2", "second"));
  std::vector<std::string> kinds = kinds_since("turn_start");
  kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(first_turn));
  // Makes sure there are enough events for the front and the last two to be different ones before
  // they are read.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "head_moved");
  // Only the first and the last two events are fixed. The author's file changes lie between them,
  // and their number is left open.
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()), (std::vector<std::string>{"turn_start", "prompt"}));
  auto moved = records<qv_model::HeadMoved>();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].branch, "feature-x");
  ASSERT_EQ(moved[0].commits.size(), 1u);
  // Only the end of the line is compared, because what stands before the subject depends on the
  // commit made in this run.
  EXPECT_TRUE(moved[0].commits[0].ends_with(" the author's commit"));
  bool authors_draft = false;
  for (const qv_model::FileChange& change : records<qv_model::FileChange>()) {
    // A file change without a turn id belongs to no turn, which is how an edit of the author's is
    // told from the agent's.
    authors_draft = authors_draft || (change.path == "draft.txt" && !change.turn_id);
  }
  EXPECT_TRUE(authors_draft) << "the author's own edit since the last turn";
}

// Two editors on one checkout, each relay taking its own snapshots: the
// first's turn ends after the second's has started and ended on the same ref.
TEST_F(RelayedTurns, TwoEditorsTurnsThatOverlapOnOneCheckoutAreBothRecordedWhole) {
  Relay other{"relay-2"};
  // Takes a snapshot of the checkout the way a relay would and returns its commit id. It has to be
  // called at the moment in question, since it captures the files as they are then.
  const auto taken = [&](const std::string& message) {
    return qv_git::Repo::open(repo_)->snapshot({}, std::nullopt, message)->commit.text();
  };
  observe(zed_.session("s", repo_));
  observe(other.session("s", repo_));
  observe(zed_.prompt("s", "t1", "first", taken("relayed turn start")));
  // Both turns are open before either file is written, so neither start holds first.txt or
  // second.txt.
  observe(other.prompt("s", "t2", "second", taken("relayed turn start")));
  write_file(repo_ / "second.txt", "two\n");
  observe(other.end("s", "t2", taken("relayed turn end")));
  write_file(repo_ / "first.txt", "one\n");
  // By now the checkout holds both files, so the first turn's end snapshot includes second.txt,
  // which was written during the other turn.
  observe(zed_.end("s", "t1", taken("relayed turn end")));

  stream_ = stream_of("feature-x");
  const std::string ref = qv_git::snapshot::stream_ref(stream_);
  auto ends = records<qv_model::TurnEnd>();
  ASSERT_EQ(ends.size(), 2u);
  for (const qv_model::TurnEnd& end : ends) {
    EXPECT_EQ(end.error, std::nullopt) << end.turn_id;
    ASSERT_TRUE(end.snapshot_after) << end.turn_id;
  }
  // Every snapshot either turn recorded is kept by the ref, which ends on the last end.
  std::vector<std::string> recorded;
  for (const qv_model::TurnStart& start : records<qv_model::TurnStart>()) recorded.push_back(*start.snapshot_before);
  for (const qv_model::TurnEnd& end : ends) recorded.push_back(*end.snapshot_after);
  ASSERT_EQ(recorded.size(), 4u);
  for (const std::string& commit : recorded) {
    // A commit that no ref reaches can be pruned by git, and a recorded id would then lead
    // nowhere. The last end is the ref's own commit and has to pass too. A failed check counts as
    // not reachable.
    EXPECT_TRUE(qv_git::Repo::open(repo_)->is_ancestor(commit, ref).value_or(false)) << commit;
  }
  EXPECT_EQ(git(repo_, {"rev-parse", ref}), *ends[1].snapshot_after);
  // The file was written as "two" with a newline; the helper's output is compared without it.
  EXPECT_EQ(git(repo_, {"show", ref + ":second.txt"}), "two");
  auto changes = records<qv_model::FileChange>();
  std::vector<std::pair<std::string, std::string>> changed;
  for (const qv_model::FileChange& change : changes) changed.emplace_back(change.turn_id.value_or(""), change.path);
  // ends[0] is t2, which ended first, with second.txt alone. The turn that ended last gets both
  // files, since each turn's changes run from its own start to its own end, and overlapping work
  // is counted in both.
  EXPECT_EQ(changed, (std::vector<std::pair<std::string, std::string>>{{ends[0].turn_id, "second.txt"},
                                                                         {ends[1].turn_id, "first.txt"},
                                                                         {ends[1].turn_id, "second.txt"}}));
}

TEST_F(RelayedTurns, APromptOutsideARepositoryIsPassedOverAndOneInARepositoryWithNoCommitIsRecorded) {
  const std::size_t streams = stream_count();
  observe(zed_.session("outside", folder_.path()));
  observe(zed_.prompt("outside", "t1", "hi"));
  EXPECT_EQ(stream_count(), streams);

  // Resolves symbolic links in the temporary folder's path, so that it matches the path git
  // reports for the repository.
  fs::path empty = fs::canonical(home_.path()) / "empty";
  fs::create_directories(empty);
  // HEAD names main here, but main has no commit, so there is a branch and no head to record.
  git(empty, {"init", "-q", "-b", "main"});
  observe(zed_.session("empty", empty));
  observe(zed_.prompt("empty", "t1", "hi"));
  write_file(empty / "first.txt", "made in the turn\n");
  observe(zed_.end("empty", "t1"));
  ASSERT_EQ(sink_->outcomes().size(), 1u) << "a repository with no commit records the turn";
  // The outcome tells which stream took the turn, so the test need not look the stream up by
  // branch.
  stream_ = sink_->outcomes()[0].stream;
  EXPECT_EQ(records<qv_model::TurnStart>().at(0).head, std::nullopt);
  EXPECT_EQ(records<qv_model::FileChange>().at(0).path, "first.txt");
}

TEST_F(RelayedTurns, AStreamRemovedWhileItsTurnIsOpenEndsWithAnErrorAndOtherSessionsGoOn) {
  git(repo_, {"checkout", "-q", "main"});
  observe(zed_.session("s", repo_));
  observe(zed_.prompt("s", "t1", "soon removed"));
  std::optional<std::string> waiting = *track::pending(*engine_->lock(), repo_.string());
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(engine_->lock()->remove_stream(*waiting));
  // Called directly because a refusal is expected: the stream that the end would be recorded in is
  // gone.
  auto ended = hub_->relayed(zed_.end("s", "t1"));
  EXPECT_FALSE(ended) << "said, and not recorded";
  EXPECT_TRUE(sink_->outcomes().empty());

  git(repo_, {"checkout", "-q", "feature-x"});
  // The same session goes on without being told again, so the failed end must have cleared the old
  // turn without taking the session with it.
  observe(zed_.prompt("s", "t2", "goes on"));
  observe(zed_.end("s", "t2"));
  EXPECT_EQ(sink_->outcomes().size(), 1u);
}

// Gives the observation its place in its relay's count. Observations made without this have no
// number and are taken as they come.
relay::Observation counted(relay::Observation observation, std::uint64_t seq) {
  observation.seq = seq;
  return observation;
}

// A post that timed out while the desktop program was paused, and its copy
// from the spool: each observation of a relay run is taken once, in whatever
// order the two come.
TEST_F(RelayedTurns, AnObservationTakenTwiceIsRecordedOnce) {
  // Made up front so that the very same observations can be sent a second time in another order.
  const std::vector<relay::Observation> sent = {
      counted(zed_.hello("Zed", "scripted"), 1), counted(zed_.session("s", repo_), 2),
      counted(zed_.prompt("s", "t1", "write two.txt"), 3), counted(zed_.says("s", "Writing."), 4),
      counted(zed_.end("s", "t1"), 5)};
  observe(sent[0]);
  observe(sent[1]);
  observe(sent[2]);
  observe(sent[2]);  // the post that timed out, then its spooled copy
  observe(sent[4]);  // one past a gap
  // Number 4 comes after number 5. It is new, so it is taken, but the turn has already ended and
  // its text is dropped; that is why no agent_message is expected below.
  observe(sent[3]);
  observe(sent[3]);
  observe(sent[4]);
  // Another relay run counts from 1 as well.
  Relay other{"relay-2"};
  // Numbers 1 to 3 were already used by relay-1. They must count as new here, so the numbers taken
  // are kept for each relay on its own.
  observe(counted(other.session("s", repo_), 1));
  observe(counted(other.prompt("s", "t1", "its own"), 2));
  observe(counted(other.end("s", "t1"), 3));
  // An older relay counts nothing: each is taken as it comes.
  observe(zed_.prompt("s", "t2", "uncounted"));
  observe(zed_.end("s", "t2"));
  // With no number to go by, the second end is harmless only because the turn is no longer open.
  observe(zed_.end("s", "t2"));

  // Three turns in one stream: the counted one, the other relay's and the uncounted one. Only the
  // first brings a stream_meta, as the stream is made once.
  EXPECT_EQ(kinds_of(stream_of("feature-x")),
            (std::vector<std::string>{"turn_start", "prompt", "stream_meta", "turn_end", "turn_start", "prompt",
                                      "turn_end", "turn_start", "prompt", "turn_end"}));
  EXPECT_EQ(sink_->outcomes().size(), 3u);
}

// The turn ran on edge-a; by the time the spool is taken the checkout is on edge-b.
TEST_F(RelayedTurns, ATurnIsRecordedOnTheStreamOfTheBranchItRanOn) {
  // Read before the commit on edge-a, so it tells the head at the prompt from the branch's later
  // tip.
  const std::string ran_at = git(repo_, {"rev-parse", "HEAD"});
  git(repo_, {"checkout", "-q", "-b", "edge-a"});
  relay::Observation prompt = zed_.prompt("s", "t1", "write edge.txt");
  // The prompt carries the branch and head as they were when it was sent. Without this the hub
  // would have only the checkout's present state to go by, which is edge-b.
  std::get<relay::seen::Prompt>(prompt.kind).checkout = relay::seen::Checkout{"edge-a", ran_at};
  write_file(repo_ / "edge.txt", "edge\n");
  git(repo_, {"add", "edge.txt"});
  git(repo_, {"commit", "-q", "-m", "edge"});
  // Starts from main, so edge.txt is no longer in the checkout when the hub first hears of the
  // turn.
  git(repo_, {"checkout", "-q", "-b", "edge-b", "main"});

  observe(zed_.session("s", repo_));
  observe(prompt);
  observe(zed_.end("s", "t1"));
  EXPECT_EQ(stream_of("edge-b"), "") << "no stream on the branch checked out now";
  const std::string stream = stream_of("edge-a");
  ASSERT_FALSE(stream.empty());
  // No file_change is expected although the turn wrote edge.txt: the hub hears of the turn only
  // after the checkout has moved to edge-b, where the file is absent.
  EXPECT_EQ(kinds_of(stream), (std::vector<std::string>{"turn_start", "prompt", "stream_meta", "turn_end"}));
  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].branch, "edge-a");
  EXPECT_EQ(starts[0].head, ran_at);

  // A turn that ran on a detached head waits for a branch, wherever the checkout is now.
  relay::Observation detached = zed_.prompt("s", "t2", "detached");
  // A checkout given without a branch means a detached head, which is not the same as giving no
  // checkout at all.
  std::get<relay::seen::Prompt>(detached.kind).checkout = relay::seen::Checkout{std::nullopt, ran_at};
  observe(detached);
  std::optional<std::string> waiting = *track::pending(*engine_->lock(), repo_.string());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(kinds_of(*waiting), (std::vector<std::string>{"turn_start", "prompt", "stream_meta"}));
  EXPECT_EQ(stream_of("edge-b"), "");
}

TEST_F(RelayedTurns, AnEndCountsTheTokensOfTheAgentsAnswerAndTheSessionsLastUsage) {
  observe(zed_.session("s", repo_));
  observe(zed_.prompt("s", "t1", "count"));
  // As read from a post or the spool.
  observe({relay::seen::Update{
      "relay-1", "s",
      Json::parse(R"({"sessionUpdate":"usage_update","used":1000,"size":200000,"cost":{"amount":0.01,"currency":"USD"}})")}});
  relay::Observation end = zed_.end("s", "t1");
  // The token counts come with the turn's end, while the context used and the currency come from
  // the usage update sent during the turn. The recorded usage must combine both: 150, 100 and 50
  // from here, 1000 and USD from the update.
  std::get<relay::seen::End>(end.kind).usage = Json::parse(R"({"totalTokens":150,"inputTokens":100,"outputTokens":50})");
  observe(end);
  stream_ = stream_of("feature-x");
  auto ends = records<qv_model::TurnEnd>();
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].usage);
  EXPECT_EQ(ends[0].usage->total_tokens, 150u);
  EXPECT_EQ(ends[0].usage->input_tokens, 100u);
  EXPECT_EQ(ends[0].usage->output_tokens, 50u);
  EXPECT_EQ(ends[0].usage->context_used, 1000u);
  EXPECT_EQ(ends[0].usage->currency, "USD");
}

// The desktop program was killed during a relayed turn and started again:
// the relay names the turn again and goes on, and only the relayed turns
// nothing takes up end as interrupted.
TEST_F(RelayedTurns, ATurnUnderWayWhenTheProgramRestartsIsTakenUpAgainAndEndsAsTheRelaySays) {
  // Real UUIDs instead of "t1": the relay's own turn id has to survive the restart, and it also
  // names the lock file.
  const std::string going_on = qv_model::ids::Uuid::new_().to_string();
  const std::string forgotten = qv_model::ids::Uuid::new_().to_string();
  const std::string still_running = qv_model::ids::Uuid::new_().to_string();
  Relay other{"relay-2"}, third{"relay-3"};
  // Opens three turns in the same checkout and leaves each with some text and no end, as a killed
  // program would.
  for (const auto& [relay, session, turn] : {std::tuple{&zed_, "s", going_on}, std::tuple{&other, "s2", forgotten},
                                              std::tuple{&third, "s3", still_running}}) {
    observe(relay->hello("Zed", "scripted"));
    observe(relay->session(session, repo_));
    observe(relay->prompt(session, turn, "turn " + std::string(session)));
    observe(relay->says(session, "Part of it."));
  }
  stream_ = stream_of("feature-x");
  // A lock that the third relay still holds on its turn.
  fs::create_directories(folder_.path() / "relay-turns");
  // The file is named after the turn. Holding a lock on it is how a relay shows that its turn is
  // still alive.
  int held = ::open((folder_.path() / "relay-turns" / still_running).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file and not to the process, so the hub's own attempt on the
  // same path conflicts with this one even though both run in this test.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The next start leaves the relayed turns to the relay intake.
  ASSERT_EQ(engine_->lock()->close_interrupted_turns(
                3000, [](std::string_view, const qv_model::TurnStart& start) { return agent::is_relayed(start); }),
            std::size_t{0});
  // The new hub has no memory of sessions or open turns, so the relay has to say hello and name
  // its session again before the prompt.
  hub_ = make_hub();
  observe(zed_.hello("Zed", "scripted"));
  observe(zed_.session("s", repo_));
  observe(zed_.prompt("s", going_on, "turn s"));  // said again: it is under way
  observe(zed_.says("s", " The rest."));
  // Of the three open turns, one was taken up by the prompt above and one is still locked. Only
  // `forgotten` is left, so the count is 1.
  ASSERT_EQ(hub_->end_relayed_turns_left_open(folder_.path()), std::size_t{1}) << "the one nothing took up";
  relay::Observation end = zed_.end("s", going_on);
  observe(end);
  // The end is already recorded, so this must neither open the turn again nor write a second
  // start.
  observe(zed_.prompt("s", going_on, "turn s"));  // said once more after its end: nothing new

  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(starts.size(), 3u) << "no turn recorded twice";
  EXPECT_EQ(starts[0].turn_id, going_on) << "the relay's turn id";
  // Keyed by turn id, so the checks below do not depend on the order in which the ends were
  // written.
  std::map<std::string, qv_model::TurnEnd> ends;
  for (const qv_model::TurnEnd& turn_end : records<qv_model::TurnEnd>()) ends[turn_end.turn_id] = turn_end;
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[going_on].stop_reason, "end_turn");
  EXPECT_EQ(ends[going_on].error, std::nullopt);
  EXPECT_EQ(ends[forgotten].error, "interrupted: Quorvell stopped during this turn");
  // Uses contains because operator[] would add an empty end for the id and hide that there is
  // none.
  EXPECT_FALSE(ends.contains(still_running)) << "its relay still holds it";
  std::vector<std::string> said;
  for (const auto& message : records<qv_model::AgentMessage>()) said.push_back(message.text);
  // Either form is right: the text from before the restart may have been recorded as a message of
  // its own, or the two parts may have been joined into one.
  EXPECT_TRUE(std::ranges::find(said, " The rest.") != said.end() || std::ranges::find(said, "Part of it. The rest.") != said.end())
      << "what the agent said after the restart is its turn's";

  // Once the relay has let go, the next take ends it as well.
  ::close(held);
  // Closing the descriptor dropped the lock, so the same call that passed this turn over now ends
  // it.
  EXPECT_EQ(hub_->end_relayed_turns_left_open(folder_.path()), std::size_t{1});
  EXPECT_FALSE(fs::exists(folder_.path() / "relay-turns" / still_running)) << "the file it left is removed";
}

// A relay killed in the middle of a turn lets go of its lock and leaves its
// turn's file: looked at once it has gone quiet, the turn ends as ended by the
// relay. One whose relay still holds it, one whose relay let go having handed
// its end on, and one heard from since go on.
TEST_F(RelayedTurns, ATurnWhoseRelayEndedWithoutAWordEndsAsEndedByTheRelayOnceLookedAt) {
  // Asked before any turn is open, when there is no time to name.
  EXPECT_EQ(hub_->relayed_quiet_at(agent::kRelayQuiet), std::nullopt) << "no relayed turn under way: nothing to look at";
  Relay killed{"relay-k"}, running{"relay-r"}, let_go{"relay-l"}, lately{"relay-n"};
  std::map<std::string, std::string> turns;
  for (Relay* relay : {&killed, &running, &let_go, &lately}) {
    turns[relay->id] = qv_model::ids::Uuid::new_().to_string();
    observe(relay->hello("Zed", "scripted"));
    observe(relay->session("s-" + relay->id, repo_));
    observe(relay->prompt("s-" + relay->id, turns[relay->id], "turn of " + relay->id));
  }
  stream_ = stream_of("feature-x");
  const fs::path folder = folder_.path() / "relay-turns";
  fs::create_directories(folder);
  // Creates the turn's file, locks it and returns the descriptor, which the caller has to close.
  // Closing it at once leaves the file without a lock, as a killed relay does. O_CLOEXEC keeps the
  // descriptor out of started programs such as git, which could otherwise hold the lock on after
  // the close.
  auto lock = [&](const Relay& relay) {
    int fd = ::open((folder / turns[relay.id]).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  };
  ::close(lock(killed));
  ::close(lock(lately));
  // This lock is kept until the end of the test. No file is made for let_go at all, which stands
  // for a relay that finished properly and removed its own.
  int held = lock(running);
  // Taken after all four prompts and before the next update, so `lately` is the only one heard
  // from after this moment.
  const auto quiet_since = std::chrono::steady_clock::now();
  observe(lately.says("s-" + lately.id, "still here"));
  ASSERT_TRUE(hub_->relayed_quiet_at(agent::kRelayQuiet));

  // Only `killed` meets every condition: quiet since then, its file present and its lock free.
  // `running` is locked, `let_go` has no file and `lately` has spoken since, so the count is 1.
  EXPECT_EQ(hub_->end_relayed_turns_of_ended_relays(folder_.path(), quiet_since), std::size_t{1});
  std::map<std::string, qv_model::TurnEnd> ends;
  for (const qv_model::TurnEnd& turn_end : records<qv_model::TurnEnd>()) ends[turn_end.turn_id] = turn_end;
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends.contains(turns[killed.id]));
  EXPECT_EQ(ends[turns[killed.id]].error, "interrupted: quorvell-acp ended during this turn");
  // The agent never said why it stopped, so the stop reason stays empty and only the error tells
  // what happened.
  EXPECT_EQ(ends[turns[killed.id]].stop_reason, std::nullopt);
  EXPECT_TRUE(ends[turns[killed.id]].snapshot_after) << "the checkout as the relay left it";
  ASSERT_EQ(sink_->outcomes().size(), 1u);
  EXPECT_EQ(sink_->outcomes()[0].error, "interrupted: quorvell-acp ended during this turn");
  EXPECT_FALSE(fs::exists(folder / turns[killed.id])) << "the file it left is removed";

  // Looked at whenever it was heard from: the turn heard from lately ends too.
  EXPECT_EQ(hub_->end_relayed_turns_of_ended_relays(folder_.path(), std::chrono::steady_clock::time_point::max()),
            std::size_t{1});
  // One from the first look and one from the second, where a limit of time_point::max() makes any
  // turn count as quiet. `lately` had kept its unlocked file, so it could still be ended.
  EXPECT_EQ(records<qv_model::TurnEnd>().size(), 2u);
  // `running` and `let_go` are still open, so there is still a time at which to look again.
  EXPECT_TRUE(hub_->relayed_quiet_at(agent::kRelayQuiet)) << "two go on";
  ::close(held);
}

}  // namespace
}  // namespace qv_client_core::testing
