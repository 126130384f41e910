/*
 * Drives an Observer with the JSON-RPC lines an editor and an agent exchange, and checks what it
 * emits and what it changes on the way. Editor lines go in through client_sent, whose result is
 * the rewritten message or nothing when the line passes unchanged; agent lines go in through
 * agent_sent. Answers are paired with earlier requests by id, so the order of calls matters:
 * initialize first, then a session, then prompts. FakeHost supplies the add-ons and records the
 * questions, while Watched collects the observations. Tests on folders and snapshots use real git
 * checkouts.
 */
#include "qv_client_core/relay/observer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "qv_model/ids.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::relay {
namespace {

namespace fs = std::filesystem;

Message parse(std::string_view text) { return Message::parse(text); }

// The desktop program as the observer meets it: it keeps each question and
// gives the answers it was set up with.
class FakeHost final : public Host {
 public:
  // No value means the host gave no answer; an engaged but empty SessionAddOns is an answer, and
  // still makes the observer rewrite a session request.
  std::optional<SessionAddOns> session_answer;
  std::optional<PromptAddOns> prompt_answer;
  std::vector<SessionAsk> session_asks;
  std::vector<PromptAsk> prompt_asks;

  std::optional<SessionAddOns> session(const SessionAsk& ask) override {
    session_asks.push_back(ask);
    return session_answer;
  }
  std::optional<PromptAddOns> prompt(const PromptAsk& ask) override {
    prompt_asks.push_back(ask);
    return prompt_answer;
  }
};

// One relay's observer with what it emitted, and the host it asks when given one.
struct Watched {
  // Declared ahead of observer, whose callback uses the lock and the list: members are destroyed
  // in reverse order, so both outlive it.
  std::mutex lock;
  std::vector<Observation> seen;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  Observer observer{[this](Observation observation) {
    std::lock_guard hold(lock);
    seen.push_back(std::move(observation));
  }};

  // Without a host there is nobody to ask, and the tests that pass false look at the observations
  // alone.
  explicit Watched(bool with_host = true) {
    if (with_host) observer.with_host(host);
  }
  // The message to forward in place of the line, or no value when the line goes on as it came.
  std::optional<Message> editor(std::string_view line) { return observer.client_sent(parse(line)); }
  void agent(std::string_view line) { observer.agent_sent(parse(line)); }
  template <class Kind>
  std::vector<Kind> kinds() {
    // Copies the matches out under the lock, in the order they were emitted, so a test can index
    // them without holding it.
    std::lock_guard hold(lock);
    std::vector<Kind> found;
    for (const auto& observation : seen) {
      if (auto* kind = std::get_if<Kind>(&observation.kind)) found.push_back(*kind);
    }
    return found;
  }
  // The agent's initialize answer with `result`, after the editor's initialize.
  void introduce(std::string_view result, std::string_view id = "0") {
    // The id is pasted in as raw JSON, so "0" here becomes the number 0. A second introduce on the
    // same observer passes another id.
    editor(R"({"jsonrpc":"2.0","id":)" + std::string(id) +
           R"(,"method":"initialize","params":{"clientInfo":{"name":"test-editor","title":"Test Editor"}}})");
    // Carries the id of the request above, by which the observer knows this as the answer to
    // initialize.
    agent(R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":)" + std::string(result) + "}");
  }
  // A session "s1" opened in `cwd`, answered by the agent.
  void open_session(const std::string& cwd, std::string_view session = "s1") {
    // The folder is pasted between quotes as it is, so it must hold nothing that JSON would need
    // escaped. With a host set, this line also adds one entry to session_asks.
    editor(R"({"jsonrpc":"2.0","id":"open","method":"session/new","params":{"cwd":")" + cwd + R"("}})");
    agent(R"({"jsonrpc":"2.0","id":"open","result":{"sessionId":")" + std::string(session) + R"("}})");
  }
};

std::string prompt_line(std::string_view id, std::string_view session, std::string_view blocks) {
  // The id and the blocks are raw JSON while the session gets its quotes here: an id of 7 is a
  // number, and a string id must bring its own quotes.
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"session/prompt","params":{"sessionId":")" +
         std::string(session) + R"(","prompt":)" + std::string(blocks) + "}}";
}

// The id is kept as JSON text, so the number 7 and the string "7" stay different keys. A null id,
// a missing one and a message that is not an object all give no id.
TEST(RelayObserver, TheIdTextKeepsAStringsQuotesAndANumbersNotation) {
  struct Case {
    const char* message;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {R"({"id":7})", "7"},
      {R"({"id":"7"})", R"("7")"},
      {R"({"id":"a\"b"})", R"("a\"b")"},
      {R"({"id":-1.5})", "-1.5"},
      {R"({"id":null})", std::nullopt},
      {R"({"method":"session/cancel"})", std::nullopt},
      {R"([7])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(id_of(parse(c.message)), c.id) << c.message;
}

TEST(RelayObserver, PromptsWithIds7AndQuoted7AreTwoTurns) {
  Watched watched(false);
  watched.editor(prompt_line("7", "a", R"([{"type":"text","text":"one"}])"));
  watched.editor(prompt_line(R"("7")", "b", R"([{"type":"text","text":"two"}])"));
  // Answered in reverse order on purpose: the quoted 7 came second but ends first, so pairing by
  // order, or by the id without its quotes, would end the wrong turn.
  watched.agent(R"({"jsonrpc":"2.0","id":"7","result":{"stopReason":"cancelled"}})");
  watched.agent(R"({"jsonrpc":"2.0","id":7,"result":{"stopReason":"end_turn"}})");
  auto prompts = watched.kinds<seen::Prompt>();
  auto ends = watched.kinds<seen::End>();
  ASSERT_EQ(prompts.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  // Turn ids are the observer's own and differ even where the editor's request ids look alike.
  EXPECT_NE(prompts[0].turn, prompts[1].turn);
  EXPECT_EQ(ends[0].session, "b");
  EXPECT_EQ(ends[0].turn, prompts[1].turn);
  EXPECT_EQ(ends[0].stop_reason, "cancelled");
  EXPECT_EQ(ends[1].session, "a");
  EXPECT_EQ(ends[1].turn, prompts[0].turn);
  EXPECT_EQ(ends[1].stop_reason, "end_turn");
}

TEST(RelayObserver, RelayAndTurnIdsAreFreshVersion7Uuids) {
  Watched one(false), two(false);
  EXPECT_NE(one.observer.id(), two.observer.id());
  one.editor(prompt_line("1", "s", "[]"));
  // One relay id and one turn id are checked, as both are made by the observer.
  for (const std::string& id : {one.observer.id(), one.kinds<seen::Prompt>().at(0).turn}) {
    auto uuid = qv_model::ids::Uuid::parse(id);
    ASSERT_TRUE(uuid) << id;
    EXPECT_EQ(uuid->version(), 7);
    // Parsing and printing gives back the same text, so the id is already in the canonical
    // spelling.
    EXPECT_EQ(uuid->to_string(), id);
  }
}

TEST(RelayObserver, ClaudeFollowsTheAgentsLatestInitializeAnswer) {
  Watched watched;
  EXPECT_FALSE(watched.observer.claude());
  watched.introduce(R"({"agentInfo":{"name":"claude-code-acp","title":"Claude Code","version":"0.85.1"}})");
  EXPECT_TRUE(watched.observer.claude());
  // This answer has no agentInfo, and the earlier one must not linger: a repeated initialize
  // replaces what was known of the agent.
  watched.introduce(R"({"protocolVersion":1})", "1");
  EXPECT_FALSE(watched.observer.claude());
}

TEST(RelayObserver, InitializeAnswersGiveHello) {
  // The agent's title is preferred and its name is the fallback, as in the second case. A version
  // that is not a string, such as the number 2, counts as none.
  struct Case {
    const char* result;
    std::optional<std::string> agent;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {R"({"agentInfo":{"name":"fake-acp-agent","title":"Fake Agent","version":"1.0.0"}})", "Fake Agent", "1.0.0"},
      {R"({"agentInfo":{"name":"fake-acp-agent","version":2}})", "fake-acp-agent", std::nullopt},
      {R"({"protocolVersion":1})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Watched watched;
    watched.introduce(c.result);
    EXPECT_EQ(watched.kinds<seen::Hello>(),
              (std::vector<seen::Hello>{{watched.observer.id(), "Test Editor", c.agent, c.version}}))
        << c.result;
    // Every member is written, null for none.
    EXPECT_TRUE(to_json(watched.seen.at(0)).contains("agent_version"));
  }
}

TEST(RelayObserver, MessagesThatAreNotRequestsPassUnrecorded) {
  Watched watched;
  // In turn: a notification without an id, a request whose id is null, the editor's answer to some
  // request of the agent, and JSON that is not an object.
  for (const char* line : {R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})",
                           R"({"jsonrpc":"2.0","id":null,"method":"session/new","params":{"cwd":"/x"}})",
                           R"({"jsonrpc":"2.0","id":4,"result":{"outcome":{"outcome":"cancelled"}}})", R"([1,2])"}) {
    EXPECT_EQ(watched.editor(line), std::nullopt) << line;
  }
  EXPECT_TRUE(watched.host->session_asks.empty());
  // The agent's own request with an id the editor used never takes the editor's pending entry.
  watched.editor(R"({"jsonrpc":"2.0","id":3,"method":"session/new","params":{"cwd":"/x"}})");
  // Both sides number their requests on their own, so id 3 can be in use twice. This line has a
  // method and is therefore a request, not the answer to the editor's 3.
  watched.agent(R"({"jsonrpc":"2.0","id":3,"method":"session/request_permission","params":{"sessionId":"s1"}})");
  watched.agent(R"({"jsonrpc":"2.0","id":3,"result":{"sessionId":"s1"}})");
  // A second answer to the same id, and one to an id never asked.
  watched.agent(R"({"jsonrpc":"2.0","id":3,"result":{"sessionId":"s2"}})");
  watched.agent(R"({"jsonrpc":"2.0","id":9,"result":{"sessionId":"s3"}})");
  // Exactly one session: the first answer used up the pending entry for id 3, so "s2" finds
  // nothing to pair with, and neither does "s3". The folder comes from the request, as the answer
  // does not carry it.
  EXPECT_EQ(watched.kinds<seen::Session>(), (std::vector<seen::Session>{{watched.observer.id(), "s1", "/x"}}));
}

TEST(RelayObserver, SessionRequestsGetTheHostsServersAndMeta) {
  const std::string stdio = R"({"name":"quorvell","command":"/bin/q","args":[],"env":[]})";
  const std::string http = R"({"type":"http","name":"quorvell-http","url":"http://127.0.0.1:1/mcp","headers":[]})";
  const std::string own_http = R"({"type":"http","name":"mine","url":"http://127.0.0.1:2/mcp","headers":[]})";
  struct Case {
    const char* name;
    std::string initialize;  // the agent's answer
    std::string params;
    std::optional<SessionAddOns> answer;
    std::optional<std::string> forwarded_params;  // none: the line passes unchanged
  };
  // Ordered JSON keeps the members of each server entry in the order they were written.
  auto servers = [](std::vector<std::string> entries) {
    std::vector<nlohmann::ordered_json> list;
    for (const auto& entry : entries) list.push_back(nlohmann::ordered_json::parse(entry));
    return list;
  };
  // Says nothing about http, which counts as having it: the first case forwards the http server to
  // such an agent.
  const std::string plain = R"({"protocolVersion":1})";
  const std::string no_http = R"({"agentCapabilities":{"mcpCapabilities":{"http":false}}})";
  // The host's servers follow the editor's. In the case without http, the editor's own http entry
  // stays, the host's http entry is dropped and stdio is appended, giving own_http then stdio.
  // Meta is merged member by member: k is in both and keeps "editor", m is new and becomes "host".
  // A null meta adds no _meta at all.
  const std::vector<Case> cases = {
      {"two servers, none of the editor's", plain, R"({"cwd":"/w"})", SessionAddOns{servers({stdio, http}), nullptr},
       R"({"cwd":"/w","mcpServers":[)" + stdio + "," + http + "]}"},
      {"an empty answer keeps the editor's list", plain, R"({"cwd":"/w","mcpServers":[)" + own_http + "]}",
       SessionAddOns{}, R"({"cwd":"/w","mcpServers":[)" + own_http + "]}"},
      {"an empty answer and no list", plain, R"({"cwd":"/w"})", SessionAddOns{}, R"({"cwd":"/w","mcpServers":[]})"},
      {"http dropped for an agent without it", no_http, R"({"cwd":"/w","mcpServers":[)" + own_http + "]}",
       SessionAddOns{servers({http, stdio}), nullptr}, R"({"cwd":"/w","mcpServers":[)" + own_http + "," + stdio + "]}"},
      {"http kept for an agent that has it", R"({"agentCapabilities":{"mcpCapabilities":{"http":true}}})",
       R"({"cwd":"/w"})", SessionAddOns{servers({http}), nullptr}, R"({"cwd":"/w","mcpServers":[)" + http + "]}"},
      {"the editor's meta member wins", plain, R"({"cwd":"/w","_meta":{"k":"editor"}})",
       SessionAddOns{{}, {{"k", "host"}, {"m", "host"}}},
       R"({"cwd":"/w","mcpServers":[],"_meta":{"k":"editor","m":"host"}})"},
      {"a meta that is not an object is replaced", plain, R"({"cwd":"/w","_meta":"text"})",
       SessionAddOns{{}, {{"systemPrompt", {{"append", "You are working in Test Editor."}}}}},
       R"({"cwd":"/w","mcpServers":[],"_meta":{"systemPrompt":{"append":"You are working in Test Editor."}}})"},
      {"an answer's meta that is not an object is left out", plain, R"({"cwd":"/w","_meta":{"k":1}})",
       SessionAddOns{{}, "text"}, R"({"cwd":"/w","mcpServers":[],"_meta":{"k":1}})"},
      {"no answer", plain, R"({"cwd":"/w"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Watched watched;
    watched.host->session_answer = c.answer;
    watched.introduce(c.initialize);
    // The same observer takes all three requests in turn, each treated alike although load and
    // resume normally name an existing session.
    for (const char* method : {"session/new", "session/load", "session/resume"}) {
      std::string line = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":)" + c.params + "}";
      auto forwarded = watched.editor(line);
      // A host without an answer leaves the line alone, not even adding an empty mcpServers,
      // unlike the empty answer above.
      if (!c.forwarded_params) {
        EXPECT_EQ(forwarded, std::nullopt) << c.name;
        continue;
      }
      ASSERT_TRUE(forwarded) << c.name;
      // Built from the line itself with the params swapped, so the comparison also proves that id,
      // method and version are untouched.
      Message expected = parse(line);
      expected["params"] = parse(*c.forwarded_params);
      EXPECT_EQ(*forwarded, expected) << c.name << " " << method;
    }
    // Holds for the case without an answer too: the host was asked each time and merely said
    // nothing.
    ASSERT_EQ(watched.host->session_asks.size(), 3u) << c.name;
    // The client comes from the editor's initialize. The agent is none because no initialize
    // answer in the table has an agentInfo.
    EXPECT_EQ(watched.host->session_asks[0],
              (SessionAsk{.relay = watched.observer.id(), .cwd = "/w", .client = "Test Editor", .agent = std::nullopt}));
  }
}

TEST(RelayObserver, ASessionRequestWithoutAFolderIsNotAskedAbout) {
  Watched watched;
  // An answer is ready, so an unchanged line can only mean that the host was not asked. The first
  // request lacks cwd, the second has params that are not an object.
  watched.host->session_answer = SessionAddOns{};
  EXPECT_EQ(watched.editor(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"mcpServers":[]}})"), std::nullopt);
  EXPECT_EQ(watched.editor(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":"/w"})"), std::nullopt);
  EXPECT_TRUE(watched.host->session_asks.empty());
}

// The desktop program's choice between the briefing as the first block and
// the same words in the agent's system prompt follows the "claude" the relay asks with.
TEST(RelayObserver, AClaudeAgentIsAskedAsSuchAndOthersGetTheBriefingBlockFirst) {
  struct Case {
    const char* agent_info;
    bool claude;
  };
  for (const Case& c : std::vector<Case>{{R"({"name":"claude-agent-acp","title":"Claude Agent"})", true},
                                         {R"({"name":"fake-acp-agent"})", false}}) {
    Watched watched;
    // The fake gives the same answers to both agents; the real choice lies with the host, so what
    // differs between the cases is the claude flag it is asked with.
    watched.host->session_answer = SessionAddOns{{}, {{"systemPrompt", {{"append", "briefing"}}}}};
    watched.host->prompt_answer = PromptAddOns{{"briefing"}};
    watched.introduce(std::string(R"({"agentInfo":)") + c.agent_info + "}");
    // Must come before the prompt: the observer learns the session's folder here, and a prompt of
    // an unknown session is not asked about.
    watched.open_session("/w");
    auto prompt = watched.editor(prompt_line("2", "s1", R"([{"type":"text","text":"hello"}])"));
    ASSERT_EQ(watched.host->session_asks.size(), 1u);
    ASSERT_EQ(watched.host->prompt_asks.size(), 1u);
    EXPECT_EQ(watched.host->session_asks[0].claude, c.claude) << c.agent_info;
    // The session's first prompt, so first is true, and cwd is the one remembered from
    // session/new.
    EXPECT_EQ(watched.host->prompt_asks[0],
              (PromptAsk{.relay = watched.observer.id(), .session = "s1", .cwd = "/w", .client = "Test Editor",
                         .first = true, .claude = c.claude}));
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["params"]["prompt"],
              parse(R"([{"type":"text","text":"briefing"},{"type":"text","text":"hello"}])"));
  }
}

TEST(RelayObserver, PromptBlocksGoAheadOfTheEditorsAndOnlyTheEditorsTextIsReported) {
  Watched watched;
  watched.introduce(R"({})");
  watched.open_session("/w");
  // Each string becomes a text block of its own, in this order, before the editor's blocks.
  watched.host->prompt_answer = PromptAddOns{{"first", "second"}};
  auto forwarded = watched.editor(prompt_line("2", "s1", R"([{"type":"text","text":"mine"}])"));
  ASSERT_TRUE(forwarded);
  EXPECT_EQ((*forwarded)["params"]["prompt"],
            parse(R"([{"type":"text","text":"first"},{"type":"text","text":"second"},{"type":"text","text":"mine"}])"));
  EXPECT_EQ((*forwarded)["params"]["sessionId"], "s1");
  // The observation holds what the user wrote, without the blocks the host put in front.
  EXPECT_EQ(watched.kinds<seen::Prompt>().at(0).text, "mine");

  // Asked again with first false; an empty answer changes nothing.
  watched.host->prompt_answer = PromptAddOns{};
  // Unlike for a session request, an empty answer here means no rewrite, so the result is no
  // value.
  EXPECT_EQ(watched.editor(prompt_line("3", "s1", R"([{"type":"text","text":"again"}])")), std::nullopt);
  ASSERT_EQ(watched.host->prompt_asks.size(), 2u);
  EXPECT_TRUE(watched.host->prompt_asks[0].first);
  EXPECT_FALSE(watched.host->prompt_asks[1].first);
}

TEST(RelayObserver, AHostSilentAtTheFirstPromptStillMakesTheNextOneNotFirst) {
  Watched watched;
  watched.open_session("/w");
  // The host has no prompt_answer yet, but this prompt is still counted as the session's first.
  EXPECT_EQ(watched.editor(prompt_line("2", "s1", "[]")), std::nullopt);
  watched.host->prompt_answer = PromptAddOns{{"context"}};
  EXPECT_TRUE(watched.editor(prompt_line("3", "s1", "[]")));
  ASSERT_EQ(watched.host->prompt_asks.size(), 2u);
  EXPECT_FALSE(watched.host->prompt_asks[1].first);
}

TEST(RelayObserver, APromptsTextIsItsTextBlocksJoinedByABlankLine) {
  // Texts are joined by a blank line: "one", an image and "two" give "one\n\ntwo". A text that is
  // not a string, other kinds of block and a prompt that is not an array add nothing.
  struct Case {
    const char* prompt;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"([{"type":"text","text":"one"},{"type":"image","data":"AA==","mimeType":"image/png"},{"type":"text","text":"two"}])",
       "one\n\ntwo"},
      {R"([{"type":"text","text":7},{"type":"resource_link","uri":"file:///a"}])", ""},
      {R"("just text")", ""},
      {"null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_text(parse(c.prompt)), c.text) << c.prompt;
}

TEST(RelayObserver, APromptOfASessionNeverOpenedPassesUnchangedWithoutSnapshot) {
  Watched watched;
  watched.host->prompt_answer = PromptAddOns{{"context"}};
  // The session's folder is unknown, so the ready answer is not used and there is nothing to
  // snapshot. The prompt is still recorded as a turn.
  EXPECT_EQ(watched.editor(prompt_line("2", "unseen", R"([{"type":"text","text":"hi"}])")), std::nullopt);
  EXPECT_TRUE(watched.host->prompt_asks.empty());
  // The turn id is new in each run, so the expected value borrows the recorded one and the
  // comparison is about the other fields.
  EXPECT_EQ(watched.kinds<seen::Prompt>(),
            (std::vector<seen::Prompt>{{watched.observer.id(), "unseen", watched.kinds<seen::Prompt>().at(0).turn, "hi",
                                        std::nullopt}}));
}

TEST(RelayObserver, SessionAnswersRecordTheFolderEvenWhenALoadFails) {
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
    std::optional<seen::Session> session;
  };
  // The answer's session id wins over the request's: resuming "old" answered with "new" records
  // "new". A refused load has no id in its answer, so the request's "old" is used. Without an id
  // on either side, or with a cwd that is not a string, nothing is recorded.
  const std::vector<Case> cases = {
      {"new", R"({"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})", R"({"result":{"sessionId":"s1"}})",
       seen::Session{"", "s1", "/w"}},
      {"load refused", R"({"method":"session/load","params":{"sessionId":"old","cwd":"/w"}})",
       R"({"error":{"code":-32002,"message":"session not found"}})", seen::Session{"", "old", "/w"}},
      {"resume answered with another id", R"({"method":"session/resume","params":{"sessionId":"old","cwd":"/w"}})",
       R"({"result":{"sessionId":"new"}})", seen::Session{"", "new", "/w"}},
      {"no session id", R"({"method":"session/new","params":{"cwd":"/w"}})", R"({"result":{}})", std::nullopt},
      {"no folder", R"({"method":"session/new","params":{"cwd":7}})", R"({"result":{"sessionId":"s1"}})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    Watched watched(false);
    Message request = parse(c.request), answer = parse(c.answer);
    // Both get the same id, as the table leaves it out and the observer pairs by it.
    request["id"] = answer["id"] = 5;
    watched.observer.client_sent(request);
    watched.observer.agent_sent(answer);
    std::vector<seen::Session> expected;
    // The relay id differs for each observer, so the table leaves that field blank and it is
    // filled in here.
    if (c.session) expected.push_back({watched.observer.id(), c.session->session, c.session->cwd});
    EXPECT_EQ(watched.kinds<seen::Session>(), expected) << c.name;
  }
}

TEST(RelayObserver, TheAgentsUpdatesAndWritesAreReported) {
  qv_testing::GitWorld world;
  const fs::path root = world.repo.parent_path();  // the checkout is root/work
  fs::create_directories(root / "work" / "src");
  fs::create_directories(root / "elsewhere");
  // A link inside the checkout that leads out of it, so that a path can look inside by its text
  // and still end up outside.
  fs::create_directory_symlink(root / "elsewhere", root / "work" / "out");
  Watched watched(false);
  // A session in a folder of the checkout: its writes anywhere in the checkout count.
  watched.open_session((root / "work" / "src").string());
  struct Case {
    std::string path;
    bool reported;
  };
  // A file in a folder not yet made counts, as src/new does not exist. Not reported are a relative
  // path, one that leaves through "..", one that leaves through the link, the checkout folder
  // itself and a path elsewhere.
  const std::vector<Case> cases = {
      {(root / "work" / "notes.txt").string(), true},
      {(root / "work" / "src" / "new" / "a.txt").string(), true},
      {"src/b.txt", false},
      {(root / "work" / ".." / "elsewhere" / "c.txt").string(), false},
      {(root / "work" / "out" / "d.txt").string(), false},
      {(root / "work").string(), false},
      {"/etc/passwd", false},
  };
  std::vector<seen::Write> expected;
  for (const auto& c : cases) {
    Message write = parse(R"({"jsonrpc":"2.0","id":1,"method":"fs/write_text_file","params":{"sessionId":"s1","content":"x"}})");
    // Set through the JSON object instead of pasted into the text, so the path needs no escaping.
    write["params"]["path"] = c.path;
    watched.observer.agent_sent(write);
    // The path is expected as the agent wrote it, and in the order of the cases.
    if (c.reported) expected.push_back({watched.observer.id(), "s1", c.path});
  }
  // A session whose folder is unknown has no checkout for a path to be in.
  watched.agent(R"({"jsonrpc":"2.0","id":2,"method":"fs/write_text_file","params":{"sessionId":"s9","path":"/w/a"}})");
  EXPECT_EQ(watched.kinds<seen::Write>(), expected);

  watched.agent(
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}}})");
  // An update without params is still reported, with no session name and a null update.
  watched.agent(R"({"jsonrpc":"2.0","method":"session/update"})");
  auto updates = watched.kinds<seen::Update>();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].session, "s1");
  // Converted to plain json, which sorts its members, so their order does not affect the
  // comparison.
  EXPECT_EQ(nlohmann::json(updates[0].update),
            nlohmann::json::parse(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}})"));
  EXPECT_EQ(updates[1], (seen::Update{watched.observer.id(), "", nullptr}));
}

TEST(RelayObserver, APromptsAnswerEndsItsTurnWithTheStopReasonOrTheErrorAndItsUsage) {
  struct Case {
    const char* answer;
    std::optional<std::string> stop_reason;
    std::optional<std::string> error;
    // The usage as JSON text, "null" where the answer has none. An error without a message ends
    // the turn with neither a stop reason nor an error text.
    const char* usage;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":2,"result":{"stopReason":"end_turn"}})", "end_turn", std::nullopt, "null"},
      {R"({"jsonrpc":"2.0","id":2,"result":{"stopReason":"end_turn","usage":{"totalTokens":150}}})", "end_turn",
       std::nullopt, R"({"totalTokens":150})"},
      {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"Authentication required"}})", std::nullopt,
       "Authentication required", "null"},
      {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603}})", std::nullopt, std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    Watched watched(false);
    // The session was not opened here, so its folder is unknown and the end has no snapshot.
    watched.editor(prompt_line("2", "s1", "[]"));
    watched.agent(c.answer);
    watched.agent(c.answer);  // a second answer ends nothing more
    const std::string turn = watched.kinds<seen::Prompt>().at(0).turn;
    EXPECT_EQ(watched.kinds<seen::End>(),
              (std::vector<seen::End>{{watched.observer.id(), "s1", turn, c.stop_reason, c.error, std::nullopt,
                                       nlohmann::ordered_json::parse(c.usage)}}))
        << c.answer;
  }
}

// The agent was killed, or the editor went, while turns waited for their answers.
TEST(RelayObserver, TurnsStillOpenWhenTheRelayEndsEndWithTheReasonGiven) {
  qv_testing::GitWorld world;
  Watched watched(false);
  // A real checkout, so that the end forced below has something to snapshot.
  watched.open_session(world.repo.string());
  watched.editor(prompt_line("2", "s1", "[]"));
  watched.editor(prompt_line("3", "s1", "[]"));
  // Ends the turn of request 2 in the normal way, leaving only request 3 open for end_open_turns.
  watched.agent(R"({"jsonrpc":"2.0","id":2,"result":{"stopReason":"end_turn"}})");
  watched.observer.end_open_turns("the relay went");
  watched.observer.end_open_turns("the relay went");  // once only
  auto prompts = watched.kinds<seen::Prompt>();
  auto ends = watched.kinds<seen::End>();
  // One end from the answer and one from the first end_open_turns; the second call found no turn
  // left to end.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].turn, prompts.at(0).turn);
  EXPECT_EQ(ends[0].error, std::nullopt);
  EXPECT_EQ(ends[1].turn, prompts.at(1).turn);
  EXPECT_EQ(ends[1].stop_reason, std::nullopt);
  // The reason given is recorded as the error, with no stop reason, since the agent did not
  // answer.
  EXPECT_EQ(ends[1].error, "the relay went");
  ASSERT_TRUE(ends[1].snapshot) << "the checkout as the turn left it";
  // A late answer to request 3, whose turn has already been ended.
  watched.agent(R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})");
  EXPECT_EQ(watched.kinds<seen::End>().size(), 2u) << "an answer after that ends nothing more";
}

TEST(RelayObserver, AnAgentWithoutHttpLaterSayingNothingGetsHttpServersAgain) {
  const std::string http = R"({"type":"http","name":"q","url":"http://127.0.0.1:1/mcp","headers":[]})";
  Watched watched;
  watched.host->session_answer = SessionAddOns{{nlohmann::ordered_json::parse(http)}, nullptr};
  const std::string open = R"({"jsonrpc":"2.0","id":9,"method":"session/new","params":{"cwd":"/w"}})";
  watched.introduce(R"({"agentCapabilities":{"mcpCapabilities":{"http":false}}})");
  // The host's only server is http and is dropped, yet the answer still counts, so the list is
  // present and empty. Were there no rewrite, the dereference would have no value to read.
  EXPECT_EQ((*watched.editor(open))["params"]["mcpServers"], Message::array());
  // An mcpCapabilities without http replaces the earlier false; the old value must not be kept.
  watched.introduce(R"({"agentCapabilities":{"mcpCapabilities":{}}})", "1");
  EXPECT_EQ((*watched.editor(open))["params"]["mcpServers"], parse("[" + http + "]"));
}

TEST(RelayObserver, EachTurnIsSnapshottedAtItsStartAndEndWithoutTouchingTheCheckout) {
  qv_testing::GitWorld world;
  qv_testing::write_file(world.repo / "draft.txt", "before\n");
  // Taken before the observer does anything, to be compared at the end: snapshots must leave both
  // the status and the refs as they were.
  const std::string status = qv_testing::git(world.repo, {"status", "--porcelain"});
  const std::string refs = qv_testing::git(world.repo, {"for-each-ref"});
  Watched watched(false);
  watched.open_session((world.repo / "sub").string());  // a folder inside the checkout
  fs::create_directories(world.repo / "sub");
  watched.editor(prompt_line("2", "s1", "[]"));
  // The change falls between the prompt and its answer, so the start snapshot must hold "before"
  // and the end snapshot "after".
  qv_testing::write_file(world.repo / "draft.txt", "after\n");
  watched.agent(R"({"jsonrpc":"2.0","id":2,"result":{"stopReason":"end_turn"}})");

  auto start = watched.kinds<seen::Prompt>().at(0).snapshot;
  auto end = watched.kinds<seen::End>().at(0).snapshot;
  // Where the checkout stood, so that the turn goes to its branch wherever the checkout is when it is taken in.
  EXPECT_EQ(watched.kinds<seen::Prompt>().at(0).checkout,
            (seen::Checkout{qv_testing::git(world.repo, {"branch", "--show-current"}),
                            qv_testing::git(world.repo, {"rev-parse", "HEAD"})}));
  // Both commits are dereferenced below, so the test stops here if either is missing.
  ASSERT_TRUE(start && end);
  for (const std::string& commit : {*start, *end}) {
    EXPECT_EQ(commit.size(), 40u);
    // With --parents git prints the commit followed by its parents; the commit alone shows that
    // the snapshot has none and is not joined to the branch's history.
    EXPECT_EQ(qv_testing::git(world.repo, {"rev-list", "--parents", "-n", "1", commit}), commit);
  }
  EXPECT_EQ(qv_testing::git(world.repo, {"show", *start + ":draft.txt"}), "before");
  EXPECT_EQ(qv_testing::git(world.repo, {"show", *end + ":draft.txt"}), "after");
  EXPECT_EQ(qv_testing::git(world.repo, {"log", "-1", "--format=%s", *start}), "relayed turn start");
  EXPECT_EQ(qv_testing::git(world.repo, {"log", "-1", "--format=%s", *end}), "relayed turn end");
  // No branch, tag or other ref was made for the snapshots; they are reached by the recorded hash
  // alone.
  EXPECT_EQ(qv_testing::git(world.repo, {"for-each-ref"}), refs);
  // Puts back the text the file had when the status was taken, so that a difference could come
  // only from the snapshots.
  qv_testing::write_file(world.repo / "draft.txt", "before\n");
  EXPECT_EQ(qv_testing::git(world.repo, {"status", "--porcelain"}), status);

  // A folder that is not a git checkout gives neither a snapshot nor a checkout, rather than an
  // error.
  qv_testing::TempDir plain;
  EXPECT_EQ(snapshot(plain.path().string(), "relayed turn start"), std::nullopt);
  EXPECT_EQ(checkout_of(plain.path().string()), std::nullopt);
  // With a detached HEAD there is no branch to name, but the commit is still given.
  qv_testing::git(world.repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(checkout_of(world.repo.string()),
            (seen::Checkout{std::nullopt, qv_testing::git(world.repo, {"rev-parse", "HEAD"})}));
  // No folder at all is accepted as well and gives no snapshot, as for a turn whose session folder
  // is unknown.
  EXPECT_EQ(snapshot(std::nullopt, "relayed turn start"), std::nullopt);
}

}  // namespace
}  // namespace qv_client_core::relay
