// The History tab's command: a page of the checkout's commits through the
// dispatcher, and a query the window got wrong.

#include <gtest/gtest.h>

#include <string>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using testing::OpenedCheckoutFixture;
using qv_testing::git;

using CommandsHistory = OpenedCheckoutFixture;

// A second commit and a limit of 1 make sure a page ends before the history does, so "next" has a
// value to check.
TEST_F(CommandsHistory, AnswersAPageOrWhyNot) {
  git(repo_, {"commit", "-q", "--allow-empty", "-m", "second"});
  Json page = answer("history_page", {{"workspace", repo_.string()}, {"query", {{"limit", 1}}}});
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["commits"].size(), 1u);
  EXPECT_EQ(page["commits"][0]["subject"], "second");
  EXPECT_EQ(page["commits"][0]["streams"], Json::array());
  EXPECT_EQ(page["next"], 1);
  EXPECT_EQ(page["read"], 1);
  EXPECT_EQ(page["streams"], Json::array());
  EXPECT_EQ(page["offline"], false);

  // A string where a boolean belongs must fail the whole call. Only part of the text is compared,
  // which leaves room for words around the message that names the field.
  Reply wrong = call("history_page", {{"workspace", repo_.string()}, {"query", {{"onlyStreams", "yes"}}}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().text().find("invalid type for `onlyStreams`: expected a boolean"), std::string::npos) << wrong.error().text();
  Reply nowhere = call("history_page", {{"workspace", (data_.path() / "none").string()}, {"query", Json::object()}});
  EXPECT_FALSE(nowhere);
}

// README.md's single line comes from the fixture's first commit. No stream recorded that commit,
// so "streams" is empty and "asked" is null.
TEST_F(CommandsHistory, WhyLineAnswersTheLineWhyRecordOrWhyNot) {
  std::string stream = new_stream();
  Json why = answer("why_line", {{"stream", stream}, {"path", "README.md"}, {"line", 1}, {"text", "hello"}});
  ASSERT_TRUE(why.is_object()) << why.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : why.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"commit", "base", "offline", "asked"}));
  EXPECT_EQ(why["commit"]["subject"], "first");
  EXPECT_EQ(why["commit"]["streams"], Json::array());
  EXPECT_EQ(why["base"], "HEAD");
  EXPECT_EQ(why["asked"], nullptr);

  // The text is not what the file holds, so no commit is found; that is still an answer and not an
  // error. An explicit null submodule is accepted just like one left out.
  Json absent = answer("why_line", {{"stream", stream}, {"path", "README.md"}, {"line", 1}, {"text", "gone"},
                                    {"submodule", nullptr}});
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(absent, (Json{{"commit", nullptr}, {"base", "HEAD"}, {"offline", false}, {"asked", nullptr}}));
  Reply unknown = call("why_line", {{"stream", "nobody"}, {"path", "a"}, {"line", 1}, {"text", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream nobody");
}

}  // namespace
}  // namespace quorvell::commands
