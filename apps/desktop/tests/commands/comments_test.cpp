// Review comments through the page's commands: the anchor argument's
// refusals, threads answered and resolved, deletes, and which commands tell
// the window that the stream changed.

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;

// Runs review comments through the page's commands and looks for their effect in the reply, in the
// listed comments, in the stream's recorded events and in the lines the sink kept. Each test makes
// its own stream and passes the ids from earlier replies on to later calls. This anchor is the
// accepted form; a test that needs another one changes a copy.
const Json kAnchor = {{"path", "src/a.cpp"}, {"side", "new"}, {"line", 12}, {"lineText", "int a = 1;"}};

class CommandsComments : public CommandsFixture {
 protected:
  // A refusal is reported by answer() as a failure and comes back as null, so callers that read
  // the id depend on success.
  Json add(const std::string& stream, const std::string& body = "Why this?") {
    return answer("add_comment", {{"stream", stream}, {"anchor", kAnchor}, {"body", body}});
  }
  // Whole lines are compared, so notices about other streams are not counted.
  std::size_t changed_count(const std::string& stream) {
    auto lines = sink_->lines();
    return static_cast<std::size_t>(std::ranges::count(lines, "stream-changed " + stream));
  }
};

TEST_F(CommandsComments, TheAnchorNeedsItsLineButNotTheDiffItWasShownIn) {
  const std::string stream = new_stream();
  struct Case {
    std::string name;
    Json anchor;
    std::optional<std::string> refused;  // a part of the refusal; none: accepted
  };
  Json without_text = kAnchor;
  without_text.erase("lineText");
  // The copy adds what a diff knows, one null among it, and a key the command does not know. None
  // of these may cause a refusal.
  Json with_diff = kAnchor;
  with_diff["turn"] = "t1";
  with_diff["fromSnapshot"] = nullptr;
  with_diff["toSnapshot"] = "abc";
  with_diff["shade"] = "ignored";
  // A number sent as text is refused, not converted.
  Json line_as_text = kAnchor;
  line_as_text["line"] = "12";
  const std::vector<Case> cases = {
      {"only the line", kAnchor, std::nullopt},
      {"with the diff and an unknown key", with_diff, std::nullopt},
      {"no line text", without_text, "lineText"},
      {"line as text", line_as_text, "invalid type"},
  };
  for (const Case& c : cases) {
    Reply reply = call("add_comment", {{"stream", stream}, {"anchor", c.anchor}, {"body", "Look"}});
    if (!c.refused) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().text();
      Json anchor = Json::parse(*reply)["anchor"];
      EXPECT_EQ(anchor["lineText"], "int a = 1;") << c.name;
      // A key the request left out must come back as null: the plain anchor gives null for both,
      // the one with the diff gives t1 and abc.
      EXPECT_EQ(anchor["turn"], c.anchor.value("turn", Json(nullptr))) << c.name;
      EXPECT_EQ(anchor["toSnapshot"], c.anchor.value("toSnapshot", Json(nullptr))) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_NE(reply.error().text().find(*c.refused), std::string::npos) << c.name << ": " << reply.error().text();
    }
  }
  // Two of the four cases are accepted, so two comments show that the refused ones left nothing
  // behind.
  EXPECT_EQ(answer("list_comments", {{"stream", stream}}).size(), 2u);
}

TEST_F(CommandsComments, AThreadIsAnsweredOnItsFirstCommentAndResolvedWhole) {
  const std::string stream = new_stream();
  EXPECT_EQ(answer("list_comments", {{"stream", stream}}), Json::array());
  Json first = add(stream);
  Json reply = answer("reply_comment", {{"stream", stream}, {"parent", first["id"]}, {"body", " Because. "}});
  // The parent named here is itself a reply. The new comment still hangs on the first one and
  // takes its anchor, so a thread stays one level deep.
  Json again = answer("reply_comment", {{"stream", stream}, {"parent", reply["id"]}, {"body", "Really?"}});
  // Blanks around a body are cut before it is kept.
  EXPECT_EQ(reply["body"], "Because.");
  EXPECT_EQ(again["parent"], first["id"]);
  EXPECT_EQ(again["anchor"], first["anchor"]);

  // Resolving names the last reply and gets that comment back, yet the loop below finds the
  // resolver on each comment of the thread. The name is the one the fixture gave the engine.
  Json resolved = answer("resolve_comment", {{"stream", stream}, {"id", again["id"]}, {"resolved", true}});
  EXPECT_EQ(resolved["id"], again["id"]);
  EXPECT_EQ(resolved["resolvedBy"], "me");
  for (const Json& comment : answer("list_comments", {{"stream", stream}})) {
    EXPECT_EQ(comment["resolvedBy"], "me") << comment.dump();
  }
  // Reopening works from another comment of the thread than the one that resolved it, and clears
  // the resolver to null.
  Json reopened = answer("resolve_comment", {{"stream", stream}, {"id", first["id"]}, {"resolved", false}});
  EXPECT_EQ(reopened["resolvedBy"], nullptr);
}

TEST_F(CommandsComments, ADeletedCommentIsGoneForEveryLaterChange) {
  const std::string stream = new_stream();
  Json comment = add(stream);
  const std::string id = comment["id"];
  EXPECT_EQ(answer("edit_comment", {{"stream", stream}, {"id", id}, {"body", "Why that?"}})["edited"], true);
  EXPECT_EQ(answer("delete_comment", {{"stream", stream}, {"id", id}}), nullptr);
  // A second delete is refused like an id that never existed, and so is an edit; neither quietly
  // succeeds.
  EXPECT_EQ(call("delete_comment", {{"stream", stream}, {"id", id}}), Reply(std::unexpected("no comment " + id)));
  EXPECT_EQ(call("edit_comment", {{"stream", stream}, {"id", id}, {"body", "x"}}),
            Reply(std::unexpected("no comment " + id)));
  EXPECT_EQ(answer("list_comments", {{"stream", stream}}), Json::array());
}

TEST_F(CommandsComments, OnlyAnswersAndResolutionsTellTheWindow) {
  const std::string stream = new_stream();
  const std::string first = add(stream)["id"];
  struct Case {
    std::string name;
    Json arguments;
    bool changed;
  };
  // The order matters: the delete comes last because the edit, the reply and the resolution name
  // the same comment and must succeed.
  const std::vector<Case> cases = {
      {"add_comment", {{"stream", stream}, {"anchor", kAnchor}, {"body", "More"}}, false},
      {"edit_comment", {{"stream", stream}, {"id", first}, {"body", "Edited"}}, false},
      {"list_comments", {{"stream", stream}}, false},
      {"post_chat", {{"stream", stream}, {"body", "  hi  "}}, false},
      {"reply_comment", {{"stream", stream}, {"parent", first}, {"body", "Answer"}}, true},
      {"resolve_comment", {{"stream", stream}, {"id", first}, {"resolved", true}}, true},
      {"delete_comment", {{"stream", stream}, {"id", first}}, false},
  };
  for (const Case& c : cases) {
    // Notices add up over the cases, so each is judged by the difference: the reply takes the
    // count from 0 to 1, the resolution from 1 to 2.
    std::size_t before = changed_count(stream);
    Reply reply = call(c.name, c.arguments);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().text();
    EXPECT_EQ(changed_count(stream) - before, c.changed ? 1u : 0u) << c.name;
  }
}

TEST_F(CommandsComments, RefusalsRecordNothingAndTellNothing) {
  const std::string stream = new_stream();
  const std::string first = add(stream)["id"];
  // This has the form of a real id but belongs to no comment here, so the refusal is about the
  // lookup and not about the form.
  const std::string unknown = "0190a6f0-0000-7000-8000-000000000000";
  struct Case {
    std::string name;
    Json arguments;
    std::string refusal;
  };
  // A body of blanks or a lone line break counts as empty, for a new comment and for a reply
  // alike.
  const std::vector<Case> cases = {
      {"add_comment", {{"stream", stream}, {"anchor", kAnchor}, {"body", "   "}}, "message is empty"},
      {"reply_comment", {{"stream", stream}, {"parent", first}, {"body", "\n"}}, "message is empty"},
      {"reply_comment", {{"stream", stream}, {"parent", unknown}, {"body", "Hi"}}, "no comment " + unknown},
      {"resolve_comment", {{"stream", stream}, {"id", unknown}, {"resolved", true}}, "no comment " + unknown},
      {"list_comments", {{"stream", "not-a-stream"}}, "unknown stream not-a-stream"},
  };
  auto events = [&] { return answer("stream_events", {{"stream", stream}}).size(); };
  // Counted after the first comment is in, so only events from the refused calls could change the
  // number.
  const std::size_t recorded = events();
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.name, c.arguments), Reply(std::unexpected(c.refusal))) << c.name;
  }
  EXPECT_EQ(events(), recorded);
  // Zero, not a difference: neither making the stream nor adding the comment sends this notice,
  // and the refusals must not either.
  EXPECT_EQ(changed_count(stream), 0u);
}

}  // namespace
}  // namespace quorvell::commands
