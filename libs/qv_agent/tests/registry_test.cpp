// The registry's records: reading its list with the faults named where they
// stand, writing it back, choosing a launch and the lines shown for it.

#include "qv_agent/registry.hpp"

#include <gtest/gtest.h>

#include "qv_model/strict_json.hpp"

namespace qv_agent::registry {
namespace {

using catalog::Npx;
using catalog::Uvx;

const std::string kPrefix = "the ACP registry's list does not read: ";

// The text before the entry is 25 characters long, so an entry starts at column 26, the column
// that the faults below name.
std::string with_agent(const std::string& agent) { return R"({"version":"1","agents":[)" + agent + "]}"; }

TEST(RegistryTest, AListReadsWithDefaultsAndIsWrittenBackWithEveryKeyInOrder) {
  // The input mixes what reading has to level out: an explicit null for npx, keys the records do
  // not know (extensions, extra), fields left out, and an environment whose names are not in
  // order.
  auto read = Registry::parse(R"({"version":"2.0","extensions":[],"agents":[
    {"id":"a","name":"A","version":"1","license":"MIT","extra":{"x":1},"distribution":{
      "npx":null,"binary":{"linux-x86_64":{"archive":"https://x/a.tgz","cmd":"./a",
        "env":{"B":"2","A":"1"}}}}},
    {"id":"b","name":"B","version":"2","authors":["Bo"],"distribution":{
      "uvx":{"package":"b@2","args":["acp"]},
      "binary":{"linux-x86_64":{"archive":"u","cmd":"b","args":["x"],"sha256":"AB"}}}}]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->agents.size(), 2u);
  EXPECT_FALSE(read->agents[0].distribution.npx.has_value());
  // Comparing the dumped text pins the order of the keys too. Unknown keys are gone, B and A come
  // out as A and B, and missing optional fields are written as null or empty. The archive's sha256
  // differs: it appears only where it was given.
  EXPECT_EQ(to_json(*read).dump(),
            R"({"version":"2.0","agents":[)"
            R"({"id":"a","name":"A","version":"1","description":"","repository":null,"website":null,"authors":[],)"
            R"("license":"MIT","icon":null,"distribution":{"npx":null,"uvx":null,"binary":{"linux-x86_64":)"
            R"({"archive":"https://x/a.tgz","cmd":"./a","args":[],"env":{"A":"1","B":"2"}}}}},)"
            R"({"id":"b","name":"B","version":"2","description":"","repository":null,"website":null,"authors":["Bo"],)"
            R"("license":null,"icon":null,"distribution":{"npx":null,"uvx":{"package":"b@2","args":["acp"],"env":{}},)"
            R"("binary":{"linux-x86_64":{"archive":"u","cmd":"b","args":["x"],"env":{},"sha256":"AB"}}}}]})");
  // What it writes reads back the same.
  EXPECT_EQ(Registry::parse(to_json(*read).dump()), read);
}

TEST(RegistryTest, AFaultFailsTheWholeListAndSaysWhereItsRecordStands) {
  struct Case {
    std::string what;
    std::string text;
    std::string message;  // after the prefix
  };
  const std::string dist = R"("distribution":{})";
  const Case cases[] = {
      {"no agents", R"({"version":"1"})", "missing field `agents` at line 1 column 1"},
      {"not an object", "\"x\"", "invalid type: string \"x\", expected struct Registry at line 1 column 1"},
      {"an entry without id", with_agent(R"({"name":"A","version":"1",)" + dist + "}"),
       "missing field `id` at line 1 column 26"},
      {"id twice", with_agent(R"({"id":"a","id":"b","name":"A","version":"1",)" + dist + "}"),
       "duplicate field `id`"},
      {"second entry, second line", R"({"version":"1","agents":[{"id":"a","name":"A","version":"1",)" + dist +
                                        "},\n  {\"id\":\"b\",\"name\":\"B\"," + dist + "}]}",
       "missing field `version` at line 2 column 3"},
      {"a package without its name", with_agent(R"({"id":"a","name":"A","version":"1","distribution":{"npx":{}}})"),
       "missing field `package` at line 1 column 26"},
      {"an archive that is not a record",
       with_agent(R"({"id":"a","name":"A","version":"1","distribution":{"binary":{"linux-x86_64":3}}})"),
       "invalid type: integer `3`, expected struct Binary at line 1 column 26"},
      {"authors not a list", with_agent(R"({"id":"a","name":"A","version":"1","authors":"me",)" + dist + "}"),
       "invalid type: string \"me\", expected a sequence at line 1 column 26"},
      {"text after the document", R"({"version":"1","agents":[]} x)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = Registry::parse(c.text);
    ASSERT_FALSE(read.has_value());
    // Only the beginning is compared, so a case may leave the rest open: the duplicate id gives no
    // position, and the text after the document checks just the prefix.
    EXPECT_TRUE(read.error().starts_with(kPrefix + c.message)) << read.error();
  }
}

TEST(RegistryTest, NestingPastTheReadersLimitFailsTheListBeforeItIsWalked) {
  const std::size_t limit = qv_model::strict_json::kDepthLimit;
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto with_extra = [](const std::string& extra) { return R"({"version":"1","agents":[],"extra":)" + extra + "}"; };
  // The enclosing object is a level too, so limit - 1 arrays reach the limit exactly and limit
  // arrays go one past it. The key holding them is unknown to the records, but its depth counts
  // all the same.
  auto at = Registry::parse(with_extra(arrays(limit - 1)));
  EXPECT_TRUE(at.has_value()) << at.error();
  EXPECT_EQ(Registry::parse(with_extra(arrays(limit))).error(), kPrefix + "nesting deeper than 256 levels");
  // At this depth a reader that recursed without a limit could exhaust the stack; what is expected
  // is the same ordinary error as for one level too many.
  EXPECT_EQ(Registry::parse(with_extra(arrays(200000))).error(), kPrefix + "nesting deeper than 256 levels");
}

TEST(RegistryTest, TheLaunchPrefersNpxThenUvxThenThisPlatformsArchive) {
  const Package npx{"n@1", {"--acp"}, {{"K", "v"}}};
  const Package uvx{"u@1", {}, {}};
  const catalog::Binary here{"https://x/a.zip", "./a", {}, {}, "ab"};
  struct Case {
    std::string what;
    Distribution distribution;
    std::optional<std::string> platform;
    std::optional<Launch> expected;
  };
  // The platform matters only once npx and uvx are both absent. An archive then needs an exact
  // match: one for darwin-aarch64 does not serve linux-x86_64, and with no platform known none is
  // chosen.
  const Case cases[] = {
      {"npx over an archive", {npx, uvx, {{"linux-x86_64", here}}}, "linux-x86_64",
       Launch{Npx{"n@1", {"--acp"}, {{"K", "v"}}}}},
      {"uvx over an archive", {std::nullopt, uvx, {{"linux-x86_64", here}}}, "linux-x86_64",
       Launch{Uvx{"u@1", {}, {}}}},
      {"this platform's archive", {std::nullopt, std::nullopt, {{"linux-x86_64", here}}}, "linux-x86_64",
       Launch{here}},
      {"only other platforms", {std::nullopt, std::nullopt, {{"darwin-aarch64", here}}}, "linux-x86_64",
       std::nullopt},
      {"archives without a platform", {std::nullopt, std::nullopt, {{"linux-x86_64", here}}}, std::nullopt,
       std::nullopt},
      {"nothing at all", {}, "linux-x86_64", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryEntry entry{.id = "x", .name = "X", .version = "3", .distribution = c.distribution};
    EXPECT_EQ(entry.launch(c.platform), c.expected);
    // An agent can be added exactly when a launch was found, and it carries the entry's id, name
    // and version along with that launch.
    auto added = AddedAgent::from_registry(entry, c.platform);
    EXPECT_EQ(added.has_value(), c.expected.has_value());
    if (added) EXPECT_EQ(*added, (AddedAgent{"x", "X", "3", *c.expected}));
  }
}

TEST(RegistryTest, CommandLinesQuoteOnlyWhatWouldRunTogether) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Blanks, quotes of either kind and an empty argument bring on double quotes, and a double quote
  // inside them gets a backslash. A tab, a dollar sign or a backslash does not, so the line is for
  // reading and not for pasting into a shell. A byte that is not valid UTF-8 is shown as U+FFFD.
  const Case cases[] = {
      {{"--acp", "a b"}, R"(npx --yes p --acp "a b")"},
      {{""}, R"(npx --yes p "")"},
      {{"it's"}, R"(npx --yes p "it's")"},
      {{"a\"b"}, R"(npx --yes p "a\"b")"},
      {{"tab\there", "$HOME", "back\\slash"}, "npx --yes p tab\there $HOME back\\slash"},
      {{"bad\xff"}, "npx --yes p bad\xEF\xBF\xBD"},
      {{}, "npx --yes p"},
  };
  // The package's own argument, "own", appears in none of the expected lines: the arguments passed
  // to command_line are shown in its place, even when that list is empty.
  const Launch npx{Npx{"p", {"own"}, {}}};
  for (const auto& c : cases) EXPECT_EQ(npx.command_line(std::nullopt, c.args), c.expected);
  // The program's path follows the same quoting rule as an argument.
  EXPECT_EQ((Launch{catalog::Command{"/opt/my agent", {}, {}}}).command_line(std::nullopt), "\"/opt/my agent\"");
}

TEST(RegistryTest, OnlyTheThreeRegistryIdsStandForBuiltInAgents) {
  // The match is exact and respects case. It also runs one way: "claude" is the built-in name that
  // claude-acp leads to, but is not itself a registry id, while gemini is the same on both sides.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"claude-acp", "claude"}, {"codex-acp", "codex"}, {"gemini", "gemini"},
      {"Claude-acp", std::nullopt}, {"claude", std::nullopt}, {"", std::nullopt}};
  for (const auto& [id, built_in] : cases) EXPECT_EQ(built_in_for(id), built_in) << id;
  // This holds only where the tests are built for Linux on x86-64.
  EXPECT_EQ(platform(), std::optional<std::string>("linux-x86_64"));
}

}  // namespace
}  // namespace qv_agent::registry
