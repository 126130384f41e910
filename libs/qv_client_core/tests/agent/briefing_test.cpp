// What an agent session is told once about its stream, by where the stream
// stands, whether the tool server runs and which agent listens.

#include <gtest/gtest.h>

#include <memory>

#include "agent/quiet_sink.hpp"
#include "engine/engine_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/briefing.hpp"
#include "qv_client_core/agent/hub_core.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;
using namespace qv_model;

using testing::QuietSink;

// Its answers are empty and its setters do nothing, because the briefing tests need only its
// presence: a hub that was given any tool server adds the tool sentences.
class NoTools : public ToolServer {
 public:
  nlohmann::json server_for(const std::string&) override { return nlohmann::json::object(); }
  nlohmann::json server_for_relay(const std::string&) override { return nlohmann::json::object(); }
  void bind_relay(const std::string&, const std::string&) override {}
  void set_sink(std::shared_ptr<Sink>) override {}
};

// Each test gets a fresh engine over a store in its own temporary folder. The tests ask
// agent::briefing for its lines through a hub's core and start no turn, so what is checked depends
// only on the recorded meta, the tool server and the agent's name.
class BriefingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_store::Store store = testing::open_store(folder_.path() / "quorvell.sqlite3");
    // The store is moved into the engine, so from here on it is reached only through engine_.
    engine_ = std::make_shared<qv_model::Locked<Engine>>("engine lock", Engine(std::move(store), "me", std::nullopt, {}));
    // The scratch path expected in the first test, data/scratch/<stream id>, lies beside this
    // folder.
    engine_->lock()->set_personal_root(folder_.path() / "data" / "personal");
  }

  std::shared_ptr<AgentHub> hub(bool tools) {
    auto made = AgentHub::new_(engine_, std::make_shared<QuietSink>(), false);
    // The tool server is handed over before the hub is returned, so a briefing made from the hub
    // already knows of it. With false the hub is left without one.
    if (tools) made->give_agents(std::make_shared<NoTools>(), std::nullopt);
    return made;
  }

  // A stream whose latest meta is `meta`.
  std::string stream_with(const StreamMeta& meta) {
    // One guard covers both the creation and the meta, and it is released on return, before the
    // test builds its hub.
    auto engine = engine_->lock();
    // Created at 1000 and given its meta at 2000, so `meta` is the later entry.
    auto made = engine->new_stream("a stream", std::nullopt, std::nullopt, std::nullopt, 1000);
    // Failures throw because the ASSERT macros can only be used in functions that return void.
    if (!made) throw std::runtime_error(made.error().text());
    if (!engine->record(made->id, meta, TxnId::new_(), 2000)) throw std::runtime_error("meta not recorded");
    return made->id;
  }

  // Members are destroyed in reverse order, so engine_ lets go of the database before the folder
  // that holds it goes away.
  qv_testing::TempDir folder_;
  SharedEngine engine_;
};

// A plain substring search within single lines: text split over two lines is not found, and an
// empty list gives false.
bool mentions(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(BriefingTest, WhereTheStreamStandsIsTheSecondSentence) {
  std::string both = stream_with({.title = "s", .repo = "/src/app", .branch = "feat/x", .target = "origin/main"});
  std::string branch = stream_with({.title = "s", .repo = "/src/app", .branch = "feat/x"});
  std::string empty_target = stream_with({.title = "s", .repo = "/src/app", .branch = "feat/x", .target = ""});
  std::string repo_only = stream_with({.title = "s", .repo = "/src/app"});
  std::string nothing = stream_with({.title = "s"});
  // The folder is named after the stream's id, so the path can only be built once the stream
  // exists.
  fs::path scratch = folder_.path() / "data" / "scratch" / nothing;

  struct Case {
    std::string stream;
    std::string where;
  };
  const Case cases[] = {
      {both, "The stream follows branch feat/x, which lands on origin/main."},
      {branch, "The stream follows branch feat/x."},
      {empty_target, "The stream follows branch feat/x, which lands on ."},
      {repo_only, "The stream has no branch yet; it follows the first branch this checkout moves to."},
      {nothing, "The stream has no project yet. You work in " + scratch.string() +
                    ", a folder of its own where nothing is committed or reviewed; talk, look things up and try "
                    "things out there. When the work has a home, the author gives the stream a checkout. If the "
                    "author asks you to clone or create a project, make it and then call the quorvell tool "
                    "work_in_checkout with its path: the stream moves there with its history from the next turn "
                    "on."},
  };
  // Without tools the briefing has the same length for each case, which lets one hub and one count
  // serve them all.
  auto briefed = hub(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto lines = agent::briefing(briefed->core(), c.stream, "codex");
    // Five sentences come without tools in any case, as the next test shows for an unlisted
    // stream; the sentence on where the stream stands makes six.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "You are working in Quorvell stream " + c.stream +
                            ", a recorded stream of work that teammates can follow and review.");
    EXPECT_EQ(lines[1], c.where);
    EXPECT_TRUE(lines[2].starts_with("Commits on the stream's branch are linked to it automatically"));
  }
  // Checked after the loop, when the briefing that names the folder has been made.
  EXPECT_FALSE(fs::exists(scratch)) << "the briefing only names the scratch folder";
}

TEST_F(BriefingTest, TheToolSentencesFollowTheToolServerAndTheAgent) {
  // A well-formed id for which this test makes no stream, so the engine has nothing to say about
  // it.
  const std::string unlisted = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6";
  struct Case {
    bool tools;
    std::string agent;
    std::size_t count;
    bool guide;
  };
  // The counts add up from five: a tool server brings three more sentences for either agent, and
  // codex gets one on the guide, so 5 + 3 = 8 for claude and 5 + 3 + 1 = 9 for codex.
  const Case cases[] = {
      {false, "claude", 5, false},
      {false, "codex", 5, false},
      {true, "claude", 8, false},
      {true, "codex", 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.agent << (c.tools ? " with tools" : " without tools"));
    // The temporary hub lives until the end of this statement, long enough for the core it hands
    // out; the lines are the test's own strings.
    auto lines = agent::briefing(hub(c.tools)->core(), unlisted, c.agent);
    ASSERT_EQ(lines.size(), c.count) << "a stream the engine does not list has no second sentence";
    EXPECT_TRUE(lines[1].starts_with("Commits on the stream's branch"));
    // Index 4 is the last line of a briefing without tools, so this also checks that the tool
    // sentences are added after the common ones and not between them.
    EXPECT_TRUE(lines[4].starts_with("A build's or test run's output goes to a log file"));
    for (std::string_view tool : {"stream_info", "review_status", "review_comments", "report_check", "list_streams",
                                  "read_stream", "search_streams", "branch_streams", "mark_detour", "post_questions"}) {
      // Checked both ways: with tools each name must appear somewhere, and without them none may,
      // so an agent is not told of a tool it cannot call.
      EXPECT_EQ(mentions(lines, tool), c.tools) << tool;
    }
    EXPECT_EQ(mentions(lines, "guide(commit-message)"), c.guide);
    if (c.guide) EXPECT_TRUE(lines.back().starts_with("Its guide tool holds Quorvell's instructions"));
    for (const std::string& line : lines) {
      // This has to stop the test, since front() and back() on an empty string are undefined.
      ASSERT_FALSE(line.empty());
      EXPECT_NE(line.front(), ' ');
      EXPECT_NE(line.back(), ' ') << "joined with one space, sentences carry none of their own";
    }
  }
}

}  // namespace
}  // namespace qv_client_core
