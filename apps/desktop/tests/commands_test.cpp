/*
 * Checks the command dispatcher from the outside: a name, an argument text and an origin go in,
 * and a JSON text or an error text comes out. The first group calls the program's own table; later
 * groups mostly swap in a small table of test bodies that show how arguments are decoded and
 * answers written. The last group passes an executor as well, to see which commands answer inside
 * the call and what becomes of a failure in a body or in starting it. Some tests rely on
 * process-wide values, namely the environment, the kept relay path and a counter of bodies run.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app_state.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_testing/temp_dir.hpp"
#include "startup.hpp"
#include "worker_pools.hpp"

namespace quorvell::commands {
namespace {

using command_authority::CallOrigin;

// Leaves the origin at its default, which the gate lets through; the test of calls from another
// page sets it afterwards.
Call call_of(std::string name, std::string arguments = "{}") {
  return {.name = std::move(name), .arguments = std::move(arguments)};
}

// ---- The program's table ------------------------------------------------------------

TEST(CommandsTable, HoldsTheCommandsWhoseBodiesAreBuilt) {
  // The whole list is compared, order included, so adding a command to the program means adding
  // its name here at its sorted place. The order is by bytes, in which an underscore comes before
  // the small letters: queue_listing stands before queued_messages.
  Dispatcher dispatcher(App{"1.1.0"});
  EXPECT_EQ(dispatcher.names(),
            (std::vector<std::string>{"add_agent", "add_comment", "add_ignores", "add_own_agent", "added_agents",
                                      "agent_activity", "agent_registry", "agent_session",
                                      "answer_permission", "answer_questions", "app_version", "architecture_progress", "ask_about_comment", "branch_commits", "browse_streams", "cancel_turn", "change_password", "checkout_architecture", "checkout_architecture_code", "checkout_architecture_crap", "checkout_architecture_file", "checkout_architecture_inside",
                                      "checkout_place", "clear_notices", "clipboard_files", "compress_stream",
                                      "create_stream", "current_account", "decline_request", "delete_comment", "disk_file", "download_installer", "drop_queued", "edit_comment", "enqueue_stream",
                                      "explain_change", "file_bytes", "file_change", "file_hunks", "file_text",
                                      "fold_turns", "follow_stream", "follow_up", "forget_project", "forget_workspace", "get_project",
                                      "git_action", "git_amend", "git_change", "git_check", "git_commit", "git_commit_repos", "git_commit_view", "git_last_commit",
                                      "git_other_branch", "git_push_repos", "git_rebase", "git_squash", "git_undo_amend", "git_update_submodules", "history_page", "ignore_preview", "install_language_pack", "join_steps",
                                      "land_plan", "land_stream", "land_when_ready", "language_packs", "languages", "latest_release", "leave_queue", "list_comments",
                                      "list_projects", "list_streams", "local_user_name", "move_stream", "new_branch_problem", "new_files",
                                      "new_stream_from", "next_step", "open_url", "open_workspace", "personal_policy", "post_chat",
                                      "post_request", "prefill_architecture", "project_source", "prompt_agent", "queue_help", "queue_listing", "queued_messages", "rebase_stream", "redo_detour", "relabel_detour",
                                      "relay_path_of", "remote_streams", "remove_agent", "remove_personal_policy", "remove_stream", "rename_stream", "reply_comment", "resolve_comment",
                                      "resolve_conflicts", "restart_app", "review_status", "review_stream", "run_check",
                                      "save_edits", "send_request", "session_preview", "set_agent", "set_agent_option", "set_hidden",
                                      "set_projects_dir", "set_queue_help", "set_reviewers",
                                      "share_preview", "show_notice", "sign_in", "sign_in_agent", "sign_out", "sign_up", "start_landing", "start_project", "start_stream",
                                      "start_stream_in_checkout", "start_stream_in_folder", "startup_problems",
                                      "stream_agents", "stream_architecture", "stream_architecture_code", "stream_architecture_crap", "stream_architecture_file", "stream_architecture_inside", "stream_busy", "stream_commits", "stream_diff", "stream_events", "stream_page",
                                      "stream_removal", "stream_steps", "stream_submodule_branches", "sync_status", "take_branch", "team_accounts", "team_call", "team_downloads", "try_agent", "undo_turn", "undoable_turn",
                                      "unfold_detour", "updated_by", "use_checkout", "uses_outside", "why_line",
                                      "workspace_diff", "workspace_state",
                                      "workspace_status"}));
}

TEST(CommandsTable, AppVersionAnswersTheShellsPackageVersion) {
  Dispatcher dispatcher(App{"1.1.0"});
  // An answer is JSON text, so a string comes back with its quotes.
  EXPECT_EQ(dispatcher.call(call_of("app_version")), Reply("\"1.1.0\""));
}

TEST(CommandsTable, RelayPathOfAnswersNullUntilSetUpKeepsAPathThenItsTextWithBadBytesReplaced) {
  Dispatcher dispatcher(App{"1.1.0"});
  // The path is kept for the whole process rather than in a dispatcher, so null can be seen only
  // while nothing in this process has called keep_relay.
  EXPECT_EQ(dispatcher.call(call_of("relay_path_of")), Reply("null"));
  // Byte 0xff cannot occur in UTF-8 and so cannot stand in JSON text; the answer holds U+FFFD, the
  // bytes EF BF BD, in its place.
  startup::keep_relay(std::filesystem::path("/opt/q\xffv/quorvell-acp"));
  startup::keep_relay(std::filesystem::path("/elsewhere/quorvell-acp"));  // only the first is kept
  EXPECT_EQ(dispatcher.call(call_of("relay_path_of")), Reply("\"/opt/q\xEF\xBF\xBDv/quorvell-acp\""));
}

TEST(CommandsTable, RestartAppAsksTheShellAndAnswersOnlyWhyItCouldNot) {
  int asked = 0;
  // The shell's function returns only a reason for failure, and that text becomes the error of the
  // call.
  Dispatcher dispatcher(App{"1.1.0", [&] {
                              ++asked;
                              return std::string("cannot start /proc/self/exe: No such file or directory");
                            }});
  EXPECT_EQ(dispatcher.call(call_of("restart_app")),
            std::unexpected(std::string("cannot start /proc/self/exe: No such file or directory")));
  EXPECT_EQ(asked, 1);
  // With no function given, the call still ends in an error text rather than a silent success.
  EXPECT_EQ(Dispatcher(App{"1.1.0"}).call(call_of("restart_app")),
            std::unexpected(std::string("this window cannot restart the app")));
}

// Only the data folder of the state is needed here.
std::shared_ptr<AppState> state_in(const std::filesystem::path& folder) {
  // The other members keep their defaults, so this state serves only commands that stay away from
  // the engine and the hub.
  return std::make_shared<AppState>(AppState{.data_folder = folder});
}

TEST(CommandsTable, AddedAgentsListsTheAgentsOfTheStatesDataFolder) {
  qv_testing::TempDir folder;
  Dispatcher dispatcher(App{"1.1.0"});
  // A command that takes the state fails before set_state, while app_version above answers without
  // it.
  EXPECT_EQ(dispatcher.call(call_of("added_agents")),
            std::unexpected(std::string("the application state is not ready yet for command `added_agents`")));
  dispatcher.set_state(state_in(folder.path()));
  EXPECT_EQ(dispatcher.call(call_of("added_agents")), Reply("[]"));

  // The agent is added straight to the folder, after set_state and after a first answer, so the
  // command has to look at the folder again at the next call to find it.
  qv_agent::AgentCatalog catalog{folder.path()};
  ASSERT_TRUE(catalog.add_own({.name = "Mine", .program = "/bin/true"}));
  auto reply = dispatcher.call(call_of("added_agents"));
  ASSERT_TRUE(reply) << reply.error().text();
  Json answer = Json::parse(*reply);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["name"], "Mine");
  EXPECT_EQ(answer[0]["source"], "own");
}

TEST(CommandsTable, StartupProblemsAnswersWhatStartUpWentOnWithInItsOrder) {
  struct Case {
    std::vector<std::string> problems;
    std::string answer;
  };
  // An empty list answers [] and not null; two problems keep the order in which the state holds
  // them.
  const Case cases[] = {
      {{}, "[]"},
      {{"cannot write /d/quorvell.sqlite3: nothing new will be kept",
        "a stored stream was left out and kept as it is (unreadable id): malformed stored value in events.stream"},
       R"(["cannot write /d/quorvell.sqlite3: nothing new will be kept","a stored stream was left out and kept as it is (unreadable id): malformed stored value in events.stream"])"},
  };
  for (const Case& c : cases) {
    Dispatcher dispatcher(App{"1.1.0"});
    dispatcher.set_state(std::make_shared<AppState>(AppState{.startup_problems = c.problems}));
    EXPECT_EQ(dispatcher.call(call_of("startup_problems")), Reply(c.answer));
  }
}

// Keeps both Snap variables as they were and puts them back, since the environment is shared by
// all tests of the process and the test run may itself be inside a snap.
class CommandsUpdatedBy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"SNAP_NAME", "SNAP"}) {
      const char* value = std::getenv(name);
      // getenv returns null for an unset variable; nullopt keeps that apart from a variable set to
      // the empty string, so set can unset it again. The text is copied, because a later setenv
      // may overwrite what getenv points to.
      kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // GoogleTest runs this even after a failed assertion in the body, so the changed variables do
  // not leak into later tests.
  void TearDown() override {
    for (const auto& [name, value] : kept_) set(name, value);
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(CommandsUpdatedBy, AnswersSnapOnlyWhenBothSnapVariablesSayIt) {
  struct Case {
    std::optional<std::string> snap_name;
    std::optional<std::string> snap;
    std::string answer;
  };
  // The name has to be there, non-empty and valid UTF-8, while for SNAP being set is enough: an
  // empty SNAP with the name quorvell still answers "snap", but an empty name with a full SNAP
  // answers null.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "null"},
      {"quorvell", std::nullopt, "null"},
      {"", "/snap/quorvell/12", "null"},
      {std::nullopt, "/snap/quorvell/12", "null"},
      {"\xff", "/snap/quorvell/12", "null"},
      {"quorvell", "", "\"snap\""},
      {"quorvell", "/snap/quorvell/12", "\"snap\""},
  };
  // One dispatcher serves all the cases, so the command must read the environment at the time of
  // the call, not when the dispatcher is built.
  Dispatcher dispatcher(App{"1.1.0"});
  for (const Case& c : cases) {
    set("SNAP_NAME", c.snap_name);
    set("SNAP", c.snap);
    EXPECT_EQ(dispatcher.call(call_of("updated_by")), Reply(c.answer))
        << c.snap_name.value_or("(unset)") << " / " << c.snap.value_or("(unset)");
  }
}

// ---- Names and the gate -------------------------------------------------------------

TEST(CommandsDispatch, NamesMatchWholeAndExactly) {
  Dispatcher dispatcher(App{"1.1.0"});
  // Absent bodies answer exactly as names that never existed.
  for (std::string name : {"App_version", "app_version ", " app_version", "app_versio", ""}) {
    EXPECT_FALSE(dispatcher.knows(name));
    // The name goes into the error exactly as given, blanks and case included; the empty name
    // therefore leaves two blanks in a row, "Command  not found".
    EXPECT_EQ(dispatcher.call(call_of(name)), std::unexpected("Command " + name + " not found")) << name;
  }
}

TEST(CommandsDispatch, CallsFromAnotherPageAreRefused) {
  Dispatcher dispatcher(App{"1.1.0"});
  Call call = call_of("app_version");
  call.origin = CallOrigin::remote("https://elsewhere.example/");
  // app_version answers a call of the default origin, so the origin alone makes the difference
  // here.
  EXPECT_EQ(dispatcher.call(call), std::unexpected(std::string("Command app_version not allowed by ACL")));
  call.name = "list_streams";
  EXPECT_EQ(dispatcher.call(call), std::unexpected(std::string("Command list_streams not allowed by ACL")));
}

TEST(CommandsDispatch, ShellCommandsAreTestedAndLeftToTheShell) {
  Dispatcher dispatcher(App{"1.1.0"});
  // Two different ends: set_title is stopped by the gate, while listen passes it and then finds no
  // body in this table. The second error gives the bare name, without the "plugin:event|" part.
  EXPECT_EQ(dispatcher.call(call_of("plugin:window|set_title")),
            std::unexpected(std::string("Command plugin:window|set_title not allowed by ACL")));
  EXPECT_EQ(dispatcher.call(call_of("plugin:event|listen")), std::unexpected(std::string("Command listen not found")));
}

// ---- Argument decoding ----------------------------------------------------------------

// A record that reads itself, as the records of other layers do.
struct Anchor {
  std::string path;
  std::uint32_t line = 0;
  static std::expected<Anchor, std::string> from_value(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected struct Anchor"));
    if (!value.contains("path")) return std::unexpected(std::string("missing field `path`"));
    return Anchor{value["path"].get<std::string>(), value.value("line", 0u)};
  }
};

// Tells a call that failed in decoding from one whose body ran. rename_stream, shapes and
// with_state raise it; fails and ordered do not.
int bodies_run = 0;

Answer rename_stream(std::string stream, std::string title) {
  ++bodies_run;
  return Json{{"stream", stream}, {"title", title}};
}

// One parameter for each kind of decoding: an optional that may be absent or null, a number with a
// range, a boolean, a floating point number, a sequence, a record that reads itself, and raw JSON
// that is passed on unread. The answer gives each back, so that a test sees what the body
// received.
Answer shapes(std::optional<std::string> note, std::uint32_t line, bool on, double weight,
              std::vector<std::string> paths, Anchor anchor, Json raw) {
  ++bodies_run;
  Json answer = Json::object();
  answer["note"] = note ? Json(*note) : Json(nullptr);
  answer["line"] = line;
  answer["on"] = on;
  answer["weight"] = weight;
  answer["paths"] = paths;
  answer["anchor"] = anchor.path + ":" + std::to_string(anchor.line);
  answer["raw"] = raw;
  return answer;
}

// The state is the first parameter and comes from the dispatcher, so the table lists only the key
// stream for this body.
Answer with_state(AppState& state, std::string stream) {
  ++bodies_run;
  return Json{{"state", state.data_folder.string()}, {"stream", stream}};
}

Answer fails(std::string stream) { return std::unexpected("unknown stream " + stream); }

Answer ordered() {
  Json answer = Json::object();
  // zebra goes in before apple, so a JSON type that sorts its keys would change the answer.
  answer["zebra"] = 1;
  // The default dump of nlohmann::json throws on broken UTF-8, so whoever writes the answer has to
  // ask for replacement instead.
  answer["apple"] = "caf\xc3";  // cut inside a character
  return answer;
}

// Each list of keys matches the parameters of its function by position, the state left out, and
// also fixes the order in which they are decoded. The Runs values differ so that tests can see
// where a command is run: rename_stream as a task, fails in the pool, the rest at once.
CommandTable test_table() {
  CommandTable table;
  table.add("rename_stream", Runs::task, {"stream", "title"}, &rename_stream);
  table.add("shapes", Runs::at_once, {"note", "line", "on", "weight", "paths", "anchor", "raw"}, &shapes);
  table.add("with_state", Runs::at_once, {"stream"}, &with_state);
  table.add("fails", Runs::pool, {"stream"}, &fails);
  table.add("ordered", Runs::at_once, {}, &ordered);
  return table;
}

class CommandsArguments : public ::testing::Test {
 protected:
  // The counter is global while the dispatcher is new for each test, so the counter has to be
  // reset by hand.
  void SetUp() override { bodies_run = 0; }
  Dispatcher dispatcher{App{"1.1.0"}, test_table()};
};

// Takes the key first and the command second, the order in which the error text names them; the
// reason follows after the colon.
std::string invalid(std::string key, std::string command, std::string reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST_F(CommandsArguments, TheFirstFailingArgumentEndsTheCallBeforeTheBody) {
  struct Case {
    std::string arguments;
    std::string error;
  };
  // Arguments are read in the order of the table's keys, not of the text. In {"stream":5} both
  // keys are bad, as title is absent, but the error is about stream, the first. Keys match with
  // their case, null is no string, and an argument text of null or [] counts as having no keys at
  // all.
  const std::vector<Case> cases = {
      {R"({"stream":"s"})", invalid("title", "rename_stream", "command rename_stream missing required key title")},
      {R"({"stream":5})", invalid("stream", "rename_stream", "invalid type: integer `5`, expected a string")},
      {R"({"stream":null,"title":"t"})", invalid("stream", "rename_stream", "invalid type: null, expected a string")},
      {R"({"title":"t"})", invalid("stream", "rename_stream", "command rename_stream missing required key stream")},
      {R"({"stream":"s","title":["t"]})",
       invalid("title", "rename_stream", "invalid type: sequence, expected a string")},
      {R"({"stream":"s","title":{}})", invalid("title", "rename_stream", "invalid type: map, expected a string")},
      {R"({"Stream":"s","title":"t"})",
       invalid("stream", "rename_stream", "command rename_stream missing required key stream")},
      {"null", invalid("stream", "rename_stream", "command rename_stream missing required key stream")},
      {"[]", invalid("stream", "rename_stream", "command rename_stream missing required key stream")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatcher.call(call_of("rename_stream", c.arguments)), std::unexpected(c.error)) << c.arguments;
  }
  EXPECT_EQ(bodies_run, 0);
}

TEST_F(CommandsArguments, ExtraKeysAreIgnored) {
  // The text gives title before stream, yet each value reaches its own parameter: they are matched
  // by key.
  EXPECT_EQ(dispatcher.call(call_of("rename_stream", R"({"title":"t","extra":[1],"stream":"s"})")),
            Reply(R"({"stream":"s","title":"t"})"));
  EXPECT_EQ(bodies_run, 1);
}

TEST_F(CommandsArguments, ValuesDecodeIntoTheirParametersTypes) {
  // The arguments that stay the same in the three calls; only note varies, being absent, null or a
  // text.
  const std::string rest =
      R"("on":true,"weight":2,"paths":["a","b"],"anchor":{"path":"x.rs","line":3},"raw":{"k":[1]})";
  // The absent note arrives as an empty optional and is answered as null. The integer 2 is
  // accepted for a double and written back as 2.0, since the answer holds a floating point number
  // by then.
  EXPECT_EQ(
      dispatcher.call(call_of("shapes", "{\"line\":7," + rest + "}")),
      Reply(R"({"note":null,"line":7,"on":true,"weight":2.0,"paths":["a","b"],"anchor":"x.rs:3","raw":{"k":[1]}})"));
  // Twelve characters reach just to the end of the value: {"note":null is twelve long. value()
  // throws if the call failed, which fails the test as well.
  EXPECT_EQ(dispatcher.call(call_of("shapes", "{\"note\":null,\"line\":7," + rest + "}")).value().substr(0, 12),
            R"({"note":null)");
  EXPECT_EQ(dispatcher.call(call_of("shapes", "{\"note\":\"n\",\"line\":7," + rest + "}")).value().substr(0, 12),
            R"({"note":"n",)");
}

TEST_F(CommandsArguments, MismatchesAreWordedAsTheReadersOwn) {
  struct Case {
    std::string replaced;  // one key of the good arguments
    std::string key;
    std::string reason;
  };
  // A number of the right kind but out of range is an invalid value, the wrong kind an invalid
  // type: 4294967296 is one more than a u32 holds, while 1.5 is no integer at all. For a list the
  // error is about the element, here the 2 in ["a",2], and for the anchor the reason is the
  // record's own text.
  const std::vector<Case> cases = {
      {R"("note":3)", "note", "invalid type: integer `3`, expected a string"},
      {R"("line":-1)", "line", "invalid value: integer `-1`, expected u32"},
      {R"("line":4294967296)", "line", "invalid value: integer `4294967296`, expected u32"},
      {R"("line":1.5)", "line", "invalid type: floating point `1.5`, expected u32"},
      {R"("line":"7")", "line", "invalid type: string \"7\", expected u32"},
      {R"("on":"yes")", "on", "invalid type: string \"yes\", expected a boolean"},
      {R"("weight":false)", "weight", "invalid type: boolean `false`, expected f64"},
      {R"("paths":["a",2])", "paths", "invalid type: integer `2`, expected a string"},
      {R"("paths":"a")", "paths", "invalid type: string \"a\", expected a sequence"},
      {R"("anchor":{"line":3})", "anchor", "missing field `path`"},
  };
  // One valid text for each key of shapes. A case swaps out just its own key, so the error can
  // come from nowhere else.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"note", R"("note":"n")"},   {"line", R"("line":7)"},    {"on", R"("on":true)"},
      {"weight", R"("weight":1)"}, {"paths", R"("paths":[])"}, {"anchor", R"("anchor":{"path":"p"})"},
      {"raw", R"("raw":null)"}};
  for (const Case& c : cases) {
    std::string arguments = "{";
    for (const auto& [key, text] : good) {
      // The opening brace alone has size 1, so the comma is left out before the first pair only.
      if (arguments.size() > 1) arguments += ",";
      arguments += key == c.key ? c.replaced : text;
    }
    arguments += "}";
    EXPECT_EQ(dispatcher.call(call_of("shapes", arguments)), std::unexpected(invalid(c.key, "shapes", c.reason)))
        << arguments;
  }
  EXPECT_EQ(bodies_run, 0);
}

TEST_F(CommandsArguments, ArgumentTextThatIsNoJsonFailsTheCall) {
  auto reply = dispatcher.call(call_of("rename_stream", "{\"stream\":"));
  ASSERT_FALSE(reply);
  // Only the beginning is compared, because the rest is the wording of the JSON parser. No key is
  // named, as no argument was reached.
  EXPECT_TRUE(reply.error().text().starts_with("invalid args for command `rename_stream`: ")) << reply.error().text();
  // No text at all is an empty object.
  EXPECT_EQ(dispatcher.call(call_of("ordered", "")).has_value(), true);
}

TEST_F(CommandsArguments, TheStateIsSuppliedFirstOnceItIsHandedOver) {
  // The arguments lack stream as well, but the state is looked for first, so its error wins.
  EXPECT_EQ(dispatcher.call(call_of("with_state", "{}")),
            std::unexpected(std::string("the application state is not ready yet for command `with_state`")));
  // The same dispatcher takes the state later; from here on the same call gets as far as its
  // arguments.
  dispatcher.set_state(state_in("/data"));
  EXPECT_EQ(dispatcher.call(call_of("with_state", "{}")),
            std::unexpected(invalid("stream", "with_state", "command with_state missing required key stream")));
  EXPECT_EQ(dispatcher.call(call_of("with_state", R"({"stream":"s"})")), Reply(R"({"state":"/data","stream":"s"})"));
  EXPECT_EQ(bodies_run, 1);
}

TEST_F(CommandsArguments, AnswersKeepTheirKeyOrderAndBodyErrorsPassAsTheyAre) {
  // The lone lead byte 0xc3 comes out as U+FFFD, the bytes EF BF BD, and zebra stays ahead of
  // apple.
  EXPECT_EQ(dispatcher.call(call_of("ordered")), Reply("{\"zebra\":1,\"apple\":\"caf\xef\xbf\xbd\"}"));
  // An error from a body is passed on bare, without the "invalid args" wording and without the
  // command's name.
  EXPECT_EQ(dispatcher.call(call_of("fails", R"({"stream":"x"})")), std::unexpected(std::string("unknown stream x")));
}

// ---- Ways of running ----------------------------------------------------------------------

// Keeps the jobs until the test runs them, as a real pool would run them later.
class HeldJobs final : public Executor {
 public:
  // Runs nothing itself: a reply is given only when the test calls the stored job. The Runs value
  // is kept beside it, to show which kind of work was asked for.
  void spawn(Runs runs, std::function<void()> job) override { jobs.emplace_back(runs, std::move(job)); }
  std::deque<std::pair<Runs, std::function<void()>>> jobs;
};

// The quotes in the text show whether an error escapes its message.
Answer explodes(std::string) { throw std::runtime_error("disk \"gone\""); }

TEST(CommandsRuns, AtOnceAnswersInsideTheCallAndTheRestFromTheExecutor) {
  auto executor = std::make_shared<HeldJobs>();
  CommandTable table = test_table();
  table.add("explodes", Runs::pool, {"stream"}, &explodes);
  Dispatcher dispatcher(App{"1.1.0"}, std::move(table), executor);
  std::vector<Reply> replies;
  // Adds replies in the order they come, which the indexes below depend on.
  auto keep = [&](Reply reply) { replies.push_back(std::move(reply)); };

  dispatcher.dispatch(call_of("ordered"), keep);
  dispatcher.dispatch(call_of("nope"), keep);
  // ordered runs at once and nope has no entry to run, so both are answered before dispatch
  // returns and neither reaches the executor.
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_TRUE(executor->jobs.empty());

  // Decoding belongs to the job too: a bad call still goes to the executor.
  dispatcher.dispatch(call_of("rename_stream", R"({"stream":"s","title":"t"})"), keep);
  dispatcher.dispatch(call_of("rename_stream", R"({"stream":"s"})"), keep);
  dispatcher.dispatch(call_of("explodes", R"({"stream":"s"})"), keep);
  ASSERT_EQ(executor->jobs.size(), 3u);
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_EQ(executor->jobs[0].first, Runs::task);
  EXPECT_EQ(executor->jobs[2].first, Runs::pool);

  // Run in the order they were spawned, so replies 2, 3 and 4 belong to jobs 0, 1 and 2.
  for (auto& [runs, job] : executor->jobs) job();
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[2], Reply(R"({"stream":"s","title":"t"})"));
  EXPECT_FALSE(replies[3]);
  // A fault in blocking work fails that call only.
  EXPECT_EQ(replies[4], std::unexpected(std::string("task panicked with message \"disk \\\"gone\\\"\"")));
}

// An int has no what(), so the error can only say that the failure is unknown.
Answer throws_oddly(std::string) { throw 42; }

// An executor that cannot start a worker for any job.
class NoWorkers final : public Executor {
 public:
  // what() of a system_error joins the given text and the text of its code, here "no worker:
  // Resource temporarily unavailable".
  void spawn(Runs, std::function<void()>) override {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no worker");
  }
};

TEST(CommandsRuns, ABodyThatThrowsFailsItsOwnCallWhicheverWayItRunsAndTheRestGoOn) {
  struct Case {
    std::string name;
    Runs runs;
    Answer (*body)(std::string);
    std::string answer;
  };
  // At once and as a task, the error names the command and gives the text as it is; in the pool
  // and as reading, it is worded as a panic with the text quoted and its quotes escaped, without
  // the command's name.
  const std::vector<Case> cases = {
      {"breaks_at_once", Runs::at_once, &explodes, "internal error in breaks_at_once: disk \"gone\""},
      {"breaks_as_task", Runs::task, &explodes, "internal error in breaks_as_task: disk \"gone\""},
      {"breaks_oddly", Runs::task, &throws_oddly, "internal error in breaks_oddly: unknown failure"},
      {"breaks_blocking", Runs::pool, &explodes, "task panicked with message \"disk \\\"gone\\\"\""},
      {"breaks_reading", Runs::reading, &explodes, "task panicked with message \"disk \\\"gone\\\"\""},
  };
  CommandTable table = test_table();
  for (const Case& c : cases) table.add(c.name, c.runs, {"stream"}, c.body);
  // Real pools of one worker each: the worker that met the fault serves the next call too.
  Dispatcher dispatcher(App{"1.1.0"}, std::move(table), std::make_shared<worker_pools::WorkerPools>(worker_pools::Sizes{1, 1, 1}));
  // call waits for each answer in turn. Two of the cases run as tasks, so the second already needs
  // a worker that outlived the first one's exception, and rename_stream below is a third.
  for (const Case& c : cases) {
    EXPECT_EQ(dispatcher.call(call_of(c.name, R"({"stream":"s"})")), std::unexpected(c.answer)) << c.name;
  }
  EXPECT_EQ(dispatcher.call(call_of("rename_stream", R"({"stream":"s","title":"t"})")), Reply(R"({"stream":"s","title":"t"})"));
  EXPECT_EQ(dispatcher.call(call_of("ordered")), Reply("{\"zebra\":1,\"apple\":\"caf\xef\xbf\xbd\"}"));

  // Here spawn itself throws and no job is ever run, so the exception has to become the answer, or
  // the caller would get no reply.
  Dispatcher stranded(App{"1.1.0"}, test_table(), std::make_shared<NoWorkers>());
  EXPECT_EQ(stranded.call(call_of("rename_stream", R"({"stream":"s","title":"t"})")),
            std::unexpected(std::string("internal error in rename_stream: no worker: Resource temporarily unavailable")));
}

TEST(CommandsRuns, AJobOutlivesItsDispatcher) {
  auto executor = std::make_shared<HeldJobs>();
  std::optional<Reply> reply;
  {
    // The dispatcher is destroyed with the job still waiting, so the job has to own or share what
    // it uses, the table's entry included. reply is declared outside the block because the
    // callback writes to it later.
    Dispatcher dispatcher(App{"1.1.0"}, test_table(), executor);
    dispatcher.dispatch(call_of("rename_stream", R"({"stream":"s","title":"t"})"),
                        [&](Reply answer) { reply = std::move(answer); });
  }
  ASSERT_EQ(executor->jobs.size(), 1u);
  executor->jobs.front().second();
  EXPECT_EQ(reply, Reply(R"({"stream":"s","title":"t"})"));
}

TEST(CommandsRuns, ANameRegisteredTwiceIsRefused) {
  CommandTable table;
  table.add("ordered", Runs::at_once, {}, &ordered);
  // A repeated name is refused even though the second entry asks for another way of running.
  EXPECT_THROW(table.add("ordered", Runs::task, {}, &ordered), std::logic_error);
  // rename_stream takes two arguments and only one key is given. The mismatch throws while the
  // table is built, not later in a call.
  EXPECT_THROW(table.add("short_of_keys", Runs::task, {"stream"}, &rename_stream), std::logic_error);
}

}  // namespace
}  // namespace quorvell::commands
