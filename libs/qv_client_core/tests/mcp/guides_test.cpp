// The guides an agent asks for, and the plugin folder that carries them to
// every agent session.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mcp/tools_fixture.hpp"
#include "qv_client_core/mcp/guides.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using qv_testing::read_file;

// Checks the guides in both forms in which they reach an agent: as the answer of the guide tool,
// which strips the front matter, and as skill files in a plugin folder, which keep it. The tool is
// called through the fixture on a new stream, while guide_body and agent_plugin_folder are called
// directly. Folder tests work below the fixture's own folder, on content they put there first.
class Guides : public testing::ToolsFixture {};

TEST_F(Guides, EachTopicAnswersItsBodyWithoutFrontMatter) {
  std::string stream = new_stream();
  struct Case {
    std::string topic;
    std::string first_line;
  };
  // Five topics answer, although the refusal below and the schema's enum offer three. The other
  // two can be had by a caller who knows their names.
  const Case cases[] = {
      {"commit-message", "# Commit messages in an Quorvell stream"},
      {"quorvell-help", "# Answering questions about Quorvell"},
      {"quorvell-policy", "# Writing `.quorvell/policy.toml`"},
      {"quorvell-crap-setup", "# Setting up CRAP"},
      {"quorvell-mutation", "# Checking tests by mutation"},
  };
  for (const Case& c : cases) {
    ToolOutcome outcome = held(guide, stream, {{"topic", c.topic}});
    ASSERT_TRUE(outcome.ok) << c.topic << ": " << outcome.text;
    // Without a line break find gives npos, and substr then takes the whole text, so a body of one
    // line would compare as well.
    EXPECT_EQ(outcome.text.substr(0, outcome.text.find('\n')), c.first_line);
    EXPECT_FALSE(outcome.text.contains("\nname: " + c.topic + "\n")) << c.topic;
    EXPECT_FALSE(outcome.text.ends_with("\n")) << c.topic;
  }
}

TEST_F(Guides, AnUnknownTopicNamesTheThreeOffered) {
  std::string stream = new_stream();
  struct Case {
    json args;
    std::string shown;
  };
  // Topics match by exact case. A topic that is missing or not text is shown as nothing, which
  // leaves "no guide ; there are" at the start.
  const Case cases[] = {
      {{{"topic", "Commit-Message"}}, "Commit-Message"},
      {{{"topic", "landing"}}, "landing"},
      {{{"topic", 3}}, ""},
      {json::object(), ""},
      {json("commit-message"), ""},
  };
  for (const Case& c : cases) {
    ToolOutcome outcome = held(guide, stream, c.args);
    EXPECT_EQ(outcome, ToolOutcome::failure("no guide " + c.shown +
                                            "; there are commit-message, quorvell-help, quorvell-policy"));
  }
}

TEST(GuideBody, CutsAtTheFirstEndOfFrontMatterOnly) {
  struct Case {
    std::string text;
    std::string body;
  };
  // The second row of dashes ends the front matter. The third is a rule inside the body and stays,
  // so the body keeps "---" and "more". White space at both ends is trimmed, with or without front
  // matter.
  const Case cases[] = {
      {"---\nname: x\n---\n\n# Body\n\n---\nmore\n", "# Body\n\n---\nmore"},
      {"  no front matter  \n", "no front matter"},
  };
  for (const Case& c : cases) EXPECT_EQ(guide_body(c.text), c.body);
}

TEST_F(Guides, ThePluginFolderIsWrittenAfreshAndLeavesOtherFilesAlone) {
  fs::path data = folder_.path() / "data";
  fs::path plugin = data / "agent-plugin";
  // One folder belongs to no current skill and the next to a current one with changed text, so the
  // write has both something to keep and something to replace.
  fs::create_directories(plugin / "skills" / "old-skill");
  std::ofstream(plugin / "skills" / "old-skill" / "SKILL.md") << "kept";
  fs::create_directories(plugin / "skills" / "commit-message");
  std::ofstream(plugin / "skills" / "commit-message" / "SKILL.md") << "edited by hand";

  auto written = agent_plugin_folder(data);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, plugin);
  std::string manifest = read_file(plugin / ".claude-plugin" / "plugin.json");
  // The size is in bytes and pins the exact spacing of the manifest, which parsing would not
  // notice. A change to its text needs a new number here.
  EXPECT_EQ(manifest.size(), 112u);
  EXPECT_EQ(json::parse(manifest),
            json({{"name", "quorvell"}, {"version", "1.0.0"},
                  {"description", "Skills for working inside an Quorvell stream"}}));
  for (const GuideSkill& skill : guide_skills()) {
    std::string text = read_file(plugin / "skills" / skill.topic / "SKILL.md");
    EXPECT_EQ(text, skill.text);
    // The name in the front matter must equal the folder's name, since both come from the topic.
    EXPECT_TRUE(text.starts_with("---\nname: " + std::string(skill.topic) + "\ndescription: ")) << skill.topic;
  }
  // The count also shows that the hand-edited text is gone and not just partly overwritten. It
  // changes with an edit to the guide.
  EXPECT_EQ(read_file(plugin / "skills" / "commit-message" / "SKILL.md").size(), 827u);
  EXPECT_EQ(read_file(plugin / "skills" / "old-skill" / "SKILL.md"), "kept");
}

TEST_F(Guides, AReadOnlyDataFolderFailsTheWrite) {
  // Permission bits do not stop root, so the write would succeed and the test would fail for no
  // good reason.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::path data = folder_.path() / "locked";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  auto written = agent_plugin_folder(data);
  // Write permission comes back before the first ASSERT, because a failing ASSERT leaves the test
  // at once and the folder would stay locked.
  fs::permissions(data, fs::perms::owner_all);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("cannot create ")) << written.error();
}

}  // namespace
}  // namespace qv_client_core::mcp
