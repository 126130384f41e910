// The built-in agents' sign-in lines and the quoting of words for the shell
// that a terminal runs them with.

#include "qv_agent/sign_in.hpp"

#include <gtest/gtest.h>

namespace qv_agent::sign_in {
namespace {

TEST(SignInTest, OnlyTheBuiltInIdsHaveALineExactlyAsWritten) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"codex", "npx -y @openai/codex login"},
      {"claude", "npx -y @anthropic-ai/claude-code /login"},
      {"gemini", "npx -y @google/gemini-cli@0.61.0"},
      {"Codex", std::nullopt},
      {"claude-code", std::nullopt},
      {"claude-acp", std::nullopt},
  };
  for (const auto& [id, line] : cases) EXPECT_EQ(sign_in_command(id), line) << id;
}

TEST(SignInTest, AWordThatTheShellWouldReadIsSingleQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"login", "login"},
      {"/opt/a-b/agent_1.2", "/opt/a-b/agent_1.2"},
      {"--key=v@x:1,2", "--key=v@x:1,2"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"a b", "'a b'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"`x`;|&<>*?\"\\\n", "'`x`;|&<>*?\"\\\n'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(shell_word(word), quoted) << word;
}

}  // namespace
}  // namespace qv_agent::sign_in
