// New streams and the stream page's reads through the page's commands.

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "commands/streams.hpp"
#include "commands/commands_fixture.hpp"
#include "qv_client_core/history/branch_steps.hpp"
#include "test_files.hpp"
#include "qv_client_core/agent/hub_core.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
using qv_testing::git;
namespace fs = std::filesystem;

class CommandsStreams : public CommandsFixture {};

TEST_F(CommandsStreams, CreateStreamMakesAStreamWithOrWithoutTheRepositorysProject) {
  struct Case {
    std::string title;
    Json repo;  // null: the key is sent as null; a missing key is covered by `leave_out`
    bool leave_out;
    bool in_repo;
    std::string shown_title;
  };
  const std::vector<Case> cases = {
      {"  Fix the parser ", repo_.string(), false, true, "Fix the parser"},
      {"", repo_.string(), false, true, ""},
      {"Loose", nullptr, false, false, "Loose"},
      {"Blank", "   ", false, false, "Blank"},
      {"Left out", nullptr, true, false, "Left out"},
  };
  for (const Case& c : cases) {
    Json arguments = {{"title", c.title}};
    if (!c.leave_out) arguments["repo"] = c.repo;
    Json made = answer("create_stream", arguments);
    ASSERT_TRUE(made.is_object()) << c.title;
    EXPECT_EQ(made["title"], c.shown_title) << c.title;
    EXPECT_EQ(made["repo"].is_string(), c.in_repo) << c.title;
    if (c.in_repo) {
      EXPECT_EQ(made["repo"], repo_.string()) << c.title;
    }
    EXPECT_EQ(made["own"], true) << c.title;
  }
}

TEST_F(CommandsStreams, CreateStreamInAFolderThatIsNoCheckoutAnswersTheEnginesText) {
  fs::path plain = world_.home.path() / "plain";
  fs::create_directories(plain);
  auto reply = call("create_stream", {{"title", "x"}, {"repo", plain.string()}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with(plain.string() + " is not a git worktree: ")) << reply.error().text();
  EXPECT_EQ(call("create_stream", {{"repo", repo_.string()}}),
            std::unexpected(std::string(
                "invalid args `title` for command `create_stream`: command create_stream missing required key title")));
}

TEST(StreamStartNamed, TakesTheThreeNamesExactlyAndANewBranchOnlyWithBothParts) {
  using qv_client_core::engine::track::StreamStart;
  struct Case {
    std::string start;
    std::optional<std::string> branch, from;
    std::expected<StreamStart, std::string> named;
  };
  const std::vector<Case> cases = {
      {"later", "ignored", "main", StreamStart{StreamStart::Later{}}},
      {"current-branch", std::nullopt, std::nullopt, StreamStart{StreamStart::CurrentBranch{}}},
      {"new-branch", "fix", "origin/main", StreamStart{StreamStart::NewBranch{"fix", "origin/main"}}},
      {"new-branch", "", "", StreamStart{StreamStart::NewBranch{"", ""}}},
      {"new-branch", "fix", std::nullopt, std::unexpected("unknown start new-branch")},
      {"new-branch", std::nullopt, "main", std::unexpected("unknown start new-branch")},
      {"Later", std::nullopt, std::nullopt, std::unexpected("unknown start Later")},
      {"later ", std::nullopt, std::nullopt, std::unexpected("unknown start later ")},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_start_named(c.start, c.branch, c.from), c.named) << c.start;
}

TEST_F(CommandsStreams, StartStreamMakesTheStreamOnTheBranchItsStartNames) {
  answer("open_workspace", {{"path", repo_.string()}});
  Json made = answer("start_stream", {{"workspace", repo_.string()}, {"title", "Fix"}, {"start", "new-branch"},
                                      {"branch", "fix"}, {"from", "main"}});
  ASSERT_TRUE(made.is_object());
  EXPECT_EQ(made["title"], "Fix");
  EXPECT_EQ(made["repo"], repo_.string());
  EXPECT_EQ(made["branch"], "fix");
  EXPECT_EQ(made["target"], "main");
  EXPECT_EQ(qv_testing::git(repo_, {"branch", "--show-current"}), "fix");

  struct Case {
    Json arguments;
    std::string error;
  };
  const std::vector<Case> refused = {
      {{{"workspace", repo_.string()}, {"title", ""}, {"start", "current-branch"}},
       "fix already has a stream; start on a new branch"},
      {{{"workspace", repo_.string()}, {"title", ""}, {"start", "new-branch"}, {"branch", "other"}, {"from", nullptr}},
       "unknown start new-branch"},
      {{{"workspace", "/no/such/checkout"}, {"title", ""}, {"start", "Later"}}, "unknown start Later"},
      {{{"workspace", repo_.string()}, {"title", ""}},
       "invalid args `start` for command `start_stream`: command start_stream missing required key start"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(call("start_stream", c.arguments), std::unexpected(c.error)) << c.arguments.dump();
  }
  // A start point is ignored where none is needed.
  Json later = answer("start_stream", {{"workspace", repo_.string()}, {"title", ""}, {"start", "later"},
                                       {"branch", "ignored"}, {"from", "main"}});
  EXPECT_EQ(later["branch"], nullptr);
  EXPECT_EQ(answer("list_streams", Json::object()).size(), 2u);
}

TEST_F(CommandsStreams, NewBranchProblemSaysWhatIsWrongWithANameInTheCheckoutOrAnywhere) {
  answer("open_workspace", {{"path", repo_.string()}});
  qv_testing::git(repo_, {"branch", "taken"});
  struct Case {
    Json workspace;
    std::string branch;
    Json problem;
  };
  const std::vector<Case> cases = {
      {repo_.string(), "feature/ui", nullptr},
      {repo_.string(), "my branch", "A branch name cannot hold spaces."},
      {repo_.string(), "main", "main is where work lands; give the new branch a name of its own."},
      {repo_.string(), "taken", "A branch named taken exists already; pick another name."},
      {nullptr, "taken", nullptr},
      {nullptr, "a..b", "A branch name cannot hold “..”."},
  };
  for (const Case& c : cases) {
    const Json expected = {{"problem", c.problem}};
    EXPECT_EQ(answer("new_branch_problem", {{"workspace", c.workspace}, {"branch", c.branch}}), expected) << c.branch;
  }
  EXPECT_EQ(call("new_branch_problem", {{"workspace", "/no/such/checkout"}, {"branch", "x"}}),
            std::unexpected(std::string("/no/such/checkout is not a checkout of a project this program knows; open it first")));
}

TEST_F(CommandsStreams, StartStreamInCheckoutAnswersTheStreamWithTheCheckoutItWaitsFor) {
  answer("open_workspace", {{"path", repo_.string()}});
  std::string project = "git:" + qv_testing::git(repo_, {"rev-list", "--max-parents=0", "HEAD"});
  fs::path app = world_.home.path() / "projects" / "app";
  Json made = answer("start_stream_in_checkout",
                     {{"project", project}, {"path", app.string()}, {"title", "Clone it"}, {"branch", nullptr}});
  ASSERT_TRUE(made.is_object());
  EXPECT_EQ(made["project"], project);
  EXPECT_EQ(made["repo"], app.string());
  EXPECT_EQ(made["checkout"], R"({"path":")" + app.string() + R"(","branch":null})");
  EXPECT_EQ(answer("list_streams", Json::object())[0]["checkout"], made["checkout"]);
  EXPECT_EQ(call("start_stream_in_checkout", {{"project", project}, {"path", "app"}, {"title", ""}}),
            std::unexpected(std::string("app is not a full path")));
  // The branch it will follow there is judged as any new branch's name.
  EXPECT_EQ(call("start_stream_in_checkout",
                 {{"project", project}, {"path", (app.parent_path() / "app-2").string()}, {"title", ""}, {"branch", "-f"}}),
            std::unexpected(std::string("git: A branch name cannot start with “-”.")));
  EXPECT_EQ(answer("list_streams", Json::object()).size(), 1u);
}

TEST_F(CommandsStreams, TheScriptedAgentMakesTheNewCheckoutTheDialogAsksForAndTheStreamMovesIn) {
  // The open checkout has no remote and is on another stream's branch.
  answer("open_workspace", {{"path", repo_.string()}});
  qv_testing::git(repo_, {"switch", "-q", "-c", "feature/math"});
  std::string project = "git:" + qv_testing::git(repo_, {"rev-list", "--max-parents=0", "HEAD"});
  fs::path app = fs::canonical(world_.home.path()) / "projects" / "app-2";
  Json made = answer("start_stream_in_checkout",
                     {{"project", project}, {"path", app.string()}, {"title", ""}, {"branch", "feature/ui"}});
  ASSERT_TRUE(made.is_object());
  const std::string stream = made["id"];
  // The request as the new-stream dialog words it, with the open checkout's folder as the address.
  const std::string request = "Check out " + repo_.string() + " into " + app.string() +
                              ", with its submodules. Then create the branch feature/ui from main and switch to it. "
                              "Tell me when the checkout is ready.";
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", request}, {"attachments", Json::array()}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes()[0].error, std::nullopt);

  Json listed = answer("list_streams", Json::object())[0];
  EXPECT_EQ(listed["title"], "") << "the program's request names no stream";
  EXPECT_EQ(listed["repo"], app.string());
  EXPECT_EQ(listed["checkout"], nullptr);
  EXPECT_EQ(listed["branch"], "feature/ui");
  EXPECT_EQ(listed["target"], "origin/main") << "the project's target, not the branch the other checkout is on";

  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "hello"}, {"attachments", Json::array()}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  EXPECT_EQ(answer("list_streams", Json::object())[0]["title"], "hello") << "the user's first prompt names it";
}

TEST_F(CommandsStreams, StartStreamInFolderTellsWhatTheFirstCommitLeftOut) {
  fs::path plain = fs::canonical(world_.home.path()) / "plain";
  qv_testing::write_file(plain / "main.py", "print(1)\n");
  qv_testing::write_file(plain / ".env", "TOKEN=1\n");
  struct Case {
    fs::path path;
    Json branch;
    Json left_out;
    Json followed;
  };
  const std::vector<Case> cases = {
      {plain, "", Json::array({".env"}), nullptr},
      {repo_, "topic", Json::array(), "topic"},
  };
  for (const Case& c : cases) {
    Json started = answer("start_stream_in_folder", {{"path", c.path.string()}, {"title", "Try"}, {"branch", c.branch}});
    ASSERT_TRUE(started.is_object()) << c.path;
    EXPECT_EQ(started.begin().key(), "stream");
    EXPECT_EQ(started["leftOut"], c.left_out) << c.path;
    EXPECT_EQ(started["stream"]["repo"], c.path.string()) << c.path;
    EXPECT_EQ(started["stream"]["branch"], c.followed) << c.path;
  }
  fs::path file = world_.home.path() / "notes.txt";
  qv_testing::write_file(file, "x");
  EXPECT_EQ(call("start_stream_in_folder", {{"path", file.string()}, {"title", ""}}),
            std::unexpected(file.string() + " is not a folder"));
}

TEST_F(CommandsStreams, NewStreamFromAnswersTheUntitledStreamThatGoesOnFromTheSummary) {
  Json old = answer("create_stream", {{"title", "Parser"}, {"repo", repo_.string()}});
  std::string id = old["id"];
  EXPECT_EQ(call("new_stream_from", {{"stream", id}, {"workspace", repo_.string()}}),
            std::unexpected(std::string("there is no history to summarize yet")));

  ASSERT_TRUE(hub_->core().record(id, qv_model::ContextSummary{.text = "What was done", .through = {}, .model = std::nullopt},
                           qv_model::TxnId::new_()));
  Json made = answer("new_stream_from", {{"stream", id}, {"workspace", repo_.string()}});
  ASSERT_TRUE(made.is_object()) << made.dump();
  EXPECT_NE(made["id"], id);
  EXPECT_EQ(made["title"], "");
  EXPECT_EQ(made["repo"], repo_.string());
}

TEST_F(CommandsStreams, TheEventCommandsNameAnUnknownStream) {
  const std::vector<std::pair<std::string, Json>> calls = {
      {"stream_events", {{"stream", "nope"}}},
      {"stream_page", {{"stream", "nope"}, {"query", Json::object()}}},
  };
  for (const auto& [name, arguments] : calls) {
    EXPECT_EQ(call(name, arguments), std::unexpected(std::string("unknown stream nope"))) << name;
  }
  EXPECT_EQ(answer("stream_busy", {{"stream", "nope"}}), Json(false));
}

TEST_F(CommandsStreams, ThePageHoldsTheNewStreamAndLeavesOutAnOutlineThePageHolds) {
  std::string stream = new_stream();
  Json events = answer("stream_events", {{"stream", stream}});
  ASSERT_TRUE(events.is_array());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["kind"], "stream_meta");

  Json page = answer("stream_page", {{"stream", stream}, {"query", Json::object()}});
  ASSERT_TRUE(page.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : page.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"events", "earlier", "earlierKey", "from", "total"}));
  EXPECT_EQ(page["events"], events);
  EXPECT_EQ(page["earlier"], Json::array());
  EXPECT_EQ(page["from"], 0);
  EXPECT_EQ(page["total"], events.size());

  // With count 0 every event lies before the page; the outline is sent once.
  Json cut = answer("stream_page", {{"stream", stream}, {"query", {{"count", 0}}}});
  EXPECT_EQ(cut["events"], Json::array());
  EXPECT_EQ(cut["from"], events.size());
  EXPECT_FALSE(cut["earlier"].empty());
  Json again = answer("stream_page", {{"stream", stream}, {"query", {{"count", 0}, {"known", cut["earlierKey"]}}}});
  EXPECT_EQ(again["earlier"], nullptr);
  EXPECT_EQ(again["earlierKey"], cut["earlierKey"]);
}

TEST_F(CommandsStreams, AQueryThatDoesNotReadIsRefusedNamingItsKey) {
  std::string stream = new_stream();
  for (Json query : {Json("all"), Json({{"earlier", "many"}})}) {
    auto reply = call("stream_page", {{"stream", stream}, {"query", query}});
    ASSERT_FALSE(reply) << query.dump();
    EXPECT_TRUE(reply.error().text().starts_with("invalid args `query` for command `stream_page`: ")) << reply.error().text();
  }
}

TEST_F(CommandsStreams, ListStreamsAnswersEveryStreamNewestFirst) {
  EXPECT_EQ(answer("list_streams", Json::object()), Json::array());
  std::string older = new_stream();
  std::string newer = new_stream();
  // The newer stream is updated last once it is renamed.
  answer("rename_stream", {{"stream", newer}, {"title", "Later"}});
  Json listed = answer("list_streams", Json::object());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], newer);
  EXPECT_EQ(listed[0]["title"], "Later");
  EXPECT_EQ(listed[1]["id"], older);
}

TEST_F(CommandsStreams, RenameStreamTrimsTheTitleAndABlankOneLeavesItUntitled) {
  struct Case {
    std::string title;
    std::string shown;
  };
  const std::vector<Case> cases = {{"  Fix the parser ", "Fix the parser"}, {" \t ", ""}};
  std::string stream = new_stream();
  for (const Case& c : cases) {
    Json renamed = answer("rename_stream", {{"stream", stream}, {"title", c.title}});
    EXPECT_EQ(renamed["id"], stream) << c.title;
    EXPECT_EQ(renamed["title"], c.shown) << c.title;
  }
  EXPECT_EQ(call("rename_stream", {{"stream", "nope"}, {"title", "x"}}),
            std::unexpected(std::string("unknown stream nope")));
  std::size_t before = answer("stream_events", {{"stream", stream}}).size();
  EXPECT_EQ(call("rename_stream", {{"stream", stream}}),
            std::unexpected(std::string(
                "invalid args `title` for command `rename_stream`: command rename_stream missing required key title")));
  EXPECT_EQ(answer("stream_events", {{"stream", stream}}).size(), before);
}

TEST_F(CommandsStreams, LocalUserNameIsTheEnginesAuthor) { EXPECT_EQ(answer("local_user_name", Json::object()), "me"); }

TEST_F(CommandsStreams, PostChatAnswersTheMessageAsTheStreamShowsIt) {
  std::string stream = new_stream();
  Json posted = answer("post_chat", {{"stream", stream}, {"body", "  anyone there?\n"}});
  EXPECT_EQ(posted["kind"], "chat");
  EXPECT_EQ(posted["text"], "anyone there?");
  EXPECT_EQ(posted["author"], "me");
  EXPECT_EQ(answer("stream_events", {{"stream", stream}}).back(), posted);
  EXPECT_TRUE(sink_->lines().empty()) << "the page reloads the stream itself";

  struct Case {
    std::string stream, body, error;
  };
  const std::vector<Case> refused = {{stream, " \n ", "message is empty"}, {"nope", "hi", "unknown stream nope"}};
  for (const Case& c : refused) {
    EXPECT_EQ(call("post_chat", {{"stream", c.stream}, {"body", c.body}}), std::unexpected(c.error)) << c.error;
  }
}

TEST_F(CommandsStreams, HiddenStreamsAreMarkedAndRemovalShowsWhatItTouchesFirst) {
  std::string stream = new_stream();
  git(repo_, {"update-ref", "refs/quorvell/streams/" + stream, "HEAD"});
  EXPECT_EQ(answer("set_hidden", {{"stream", stream}, {"hidden", true}}), Json(nullptr));
  EXPECT_EQ(answer("list_streams", Json::object())[0]["hidden"], true);
  EXPECT_EQ(answer("set_hidden", {{"stream", stream}, {"hidden", false}}), Json(nullptr));
  EXPECT_EQ(answer("list_streams", Json::object())[0]["hidden"], false);

  const Json expected = {{"stream", stream}, {"onServer", false}, {"shared", false},
                         {"unsynced", 1},    {"withheld", 0},     {"branchGone", false}};
  EXPECT_EQ(answer("stream_removal", {{"stream", stream}}), expected);
  EXPECT_EQ(answer("list_streams", Json::object()).size(), 1u) << "the view changes nothing";
  EXPECT_EQ(answer("remove_stream", {{"stream", stream}}), expected);
  EXPECT_EQ(answer("list_streams", Json::object()), Json::array());
  EXPECT_EQ(git(repo_, {"for-each-ref", "refs/quorvell/"}), "");

  for (std::string name : {"set_hidden", "stream_removal", "remove_stream"}) {
    EXPECT_EQ(call(name, {{"stream", "abc"}, {"hidden", true}}), std::unexpected(std::string("unknown stream abc")))
        << name;
  }
  EXPECT_EQ(call("stream_removal", {{"stream", stream}}), std::unexpected("unknown stream " + stream));
}

TEST_F(CommandsStreams, AStreamWhoseAgentWorksIsNotRemoved) {
  std::string stream = new_stream();
  // The scripted agent waits on a permission request until the turn is cancelled.
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "ask"}, {"attachments", Json::array()}}),
            Reply("null"));
  ASSERT_TRUE(sink_->wait_for_permissions(1));
  EXPECT_EQ(call("remove_stream", {{"stream", stream}}),
            std::unexpected(std::string("the agent is already working on this stream")));
  EXPECT_EQ(call("cancel_turn", {{"stream", stream}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(answer("list_streams", Json::object()).size(), 1u);
}

TEST_F(CommandsStreams, MoveStreamAnswersTheStreamInItsNewCheckout) {
  std::string stream = new_stream();
  fs::path clone = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  answer("open_workspace", {{"path", clone.string()}});
  Json moved = answer("move_stream", {{"stream", stream}, {"workspace", clone.string()}});
  EXPECT_EQ(moved["id"], stream);
  EXPECT_EQ(moved["repo"], clone.string());
  fs::path plain = world_.home.path() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(call("move_stream", {{"stream", stream}, {"workspace", plain.string()}}),
            std::unexpected(plain.string() + " is not a checkout of a project this program knows; open it first"));
}

TEST_F(CommandsStreams, ANextStepTakesTheBranchAndEitherStepCanTakeItBack) {
  std::string first = new_stream();
  auto meta = engine_->lock()->meta(first);
  meta->branch = "feature";
  ASSERT_TRUE(engine_->lock()->write_meta(first, *meta, 2000));
  Json next = answer("next_step", {{"stream", first}, {"title", "next"}, {"summary", false}});
  ASSERT_TRUE(next.is_object());
  EXPECT_EQ(next["branch"], "feature");
  EXPECT_EQ(qv_client_core::engine::branch_steps::later_step(*engine_->lock(), first), next["id"]);

  EXPECT_EQ(answer("take_branch", {{"stream", first}}), nullptr);
  EXPECT_EQ(qv_client_core::engine::branch_steps::later_step(*engine_->lock(), next["id"].get<std::string>()), first);

  struct Case {
    std::string name;
    Json arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"take_branch", {{"stream", "no-such"}}, "unknown stream no-such"},
      {"next_step", {{"stream", next["id"]}, {"title", "again"}, {"summary", false}},
       "a later step has the branch; start the next step from that one"},
      {"join_steps", {{"earlier", first}, {"later", first}}, "the two streams do not follow the same branch"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.arguments), std::unexpected(c.refusal)) << c.name;
}

// While it lives no thread can start: every new thread asks for a stack larger than any machine has.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&kept_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&kept_);
    pthread_attr_destroy(&kept_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t kept_;
};

// Once the window hears of the new step, no thread can start any more.
class ThreadsEndWithTheNewStep final : public Emitter {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json&) override {
    if (event == "stream-changed" && ++changes == 2) held.emplace();
  }
  int changes = 0;
  std::optional<NoNewThreads> held;
};

TEST_F(CommandsStreams, ANextStepMadeIsAnsweredAsMadeWhenItsReviewersCannotBeCarriedOver) {
  std::string first = new_stream();
  auto meta = engine_->lock()->meta(first);
  meta->branch = "feature";
  ASSERT_TRUE(engine_->lock()->write_meta(first, *meta, 2000));
  auto window = std::make_shared<ThreadsEndWithTheNewStep>();
  dispatcher_.set_state(std::make_shared<AppState>(AppState{
      .data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = std::make_shared<WindowSink>(window)}));

  Reply made = call("next_step", {{"stream", first}, {"title", "next"}, {"summary", false}});
  ASSERT_TRUE(window->held) << "the window never heard of the new step";
  EXPECT_THROW(std::thread([] {}).detach(), std::system_error);
  window->held.reset();
  ASSERT_TRUE(made) << made.error().text();
  Json next = Json::parse(*made);
  EXPECT_EQ(next["branch"], "feature");
  EXPECT_EQ(qv_client_core::engine::branch_steps::later_step(*engine_->lock(), first), next["id"]);
}

TEST_F(CommandsStreams, ExplainChangeAnswersTheExplainersTextOrWhyNot) {
  std::string stream = new_stream();
  EXPECT_EQ(answer("explain_change", {{"stream", stream}, {"target", "why:a.c:1f"}, {"question", "Say why this change was made"}}),
            "fake reason: the turn asked for it");
  EXPECT_EQ(call("explain_change", {{"stream", stream}, {"target", "a.c"}, {"question", "Say why"}}),
            std::unexpected(std::string("a question about a change is needed")));
}

TEST_F(CommandsStreams, SharePreviewListsTheSecretsANoteHoldsAndNamesAnUnknownStream) {
  std::string stream = new_stream();
  EXPECT_EQ(answer("share_preview", {{"stream", stream}}), Json::array());
  Json note = answer("post_chat", {{"stream", stream}, {"body", "the key is AKIAIOSFODNN7EXAMPLE"}});
  Json expected = Json::array(
      {{{"event", note["id"]}, {"kind", "chat"}, {"what", "AWS access key"}, {"sample", "AKIA…(20 characters)"}}});
  EXPECT_EQ(answer("share_preview", {{"stream", stream}}).dump(), expected.dump());
  EXPECT_EQ(call("share_preview", {{"stream", "nope"}}), std::unexpected(std::string("unknown stream nope")));
}

// The opener the program starts, found on PATH: a stand-in that writes the
// arguments it was given, one a line after their count, or none at all.
class CommandsOpenUrl : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    const char* path = std::getenv("PATH");
    kept_path_ = path ? path : "";
    fs::create_directories(bin_);
  }
  void TearDown() override { ::setenv("PATH", kept_path_.c_str(), 1); }

  void with_opener() {
    quorvell::testing::write(bin_ / "xdg-open",
                             "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.args\"\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin_.string() + ":" + kept_path_).c_str(), 1);
  }
  void without_opener() { ::setenv("PATH", bin_.string().c_str(), 1); }

  // What the opener was given, once it has written it.
  std::string opened() {
    fs::path args = bin_ / "xdg-open.args";
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !fs::exists(args) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = quorvell::testing::read(args);
    fs::remove(args);
    return text;
  }

  // Children of this process that ended and were not reaped.
  static int zombies() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string pid = entry.path().filename().string();
      if (!std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
      // A process may end between the listing and the read: its file then reads as nothing.
      std::ifstream file(entry.path() / "stat");
      std::string stat;
      if (!std::getline(file, stat)) continue;
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid() && state == 'Z') {
        ++count;
      }
    }
    return count;
  }

  fs::path bin_ = data_.path() / "bin";
  std::string kept_path_;
};

TEST_F(CommandsOpenUrl, OnlyWebLinksOpenEachAsTheOpenersOneArgument) {
  with_opener();
  struct Case {
    std::string url;
    Reply reply;
  };
  const std::vector<Case> refused = {
      {"mailto:ann@example.org", std::unexpected(std::string("only web links open"))},
      {"file:///etc/passwd", std::unexpected(std::string("only web links open"))},
      {"HTTPS://example.org", std::unexpected(std::string("only web links open"))},
      {" https://example.org", std::unexpected(std::string("only web links open"))},
      {"javascript:alert(1)", std::unexpected(std::string("only web links open"))},
      {"", std::unexpected(std::string("only web links open"))},
  };
  for (const Case& c : refused) EXPECT_EQ(call("open_url", {{"url", c.url}}), c.reply) << c.url;
  EXPECT_FALSE(fs::exists(bin_ / "xdg-open.args")) << "a refused link starts nothing";

  // No shell reads the link: its spaces, quotes and substitutions reach the opener as they are.
  for (std::string url : {"http://", "https://example.org/a b?q='x'&y=$(touch pwned);`id`"}) {
    EXPECT_EQ(call("open_url", {{"url", url}}), Reply("null")) << url;
    EXPECT_EQ(opened(), "1\n" + url + "\n");
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  // The openers ended on their own; none stays behind as a zombie.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (zombies() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(zombies(), 0);
}

TEST_F(CommandsOpenUrl, WithoutAnOpenerTheLinkIsNamedWithTheSystemsError) {
  without_opener();
  EXPECT_EQ(call("open_url", {{"url", "https://example.org"}}),
            std::unexpected(std::string("cannot open https://example.org: No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace quorvell::commands
