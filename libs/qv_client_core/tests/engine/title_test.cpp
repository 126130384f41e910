// The title a stream takes from its first prompt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/engine/project.hpp"

namespace qv_client_core::testing {
namespace {

TEST(AutoTitle, TakesTheFirstLineWithItsSecretsMaskedBeforeItIsCut) {
  const std::string token = "ghp_" + std::string(36, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"the first non-blank line", "\n  \r\n  Fix the login  \r\nmore", "Fix the login"},
      {"nothing but blanks", " \n\t\n", "Untitled"},
      {"a token in the line", "push with " + token + " please", "push with [secret] please"},
      {"masked before counting: 58 characters stay whole",
       std::string(40, 'a') + " password=" + std::string(30, 'p'), std::string(40, 'a') + " [secret]"},
      {"a long line is cut at a late blank", std::string(35, 'a') + " " + std::string(30, 'b'), std::string(35, 'a') + "…"},
      {"a long line without a late blank keeps 60", "ab " + std::string(70, 'c'), "ab " + std::string(57, 'c') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::project::auto_title(c.text), c.title) << c.what;
}

class TitleTest : public EngineFixture {};

TEST_F(TitleTest, AnUntitledStreamTakesTheMaskedTitleOnce) {
  std::string stream = new_stream("");
  ASSERT_TRUE(engine().title_if_untitled(stream, "use AKIAIOSFODNN7EXAMPLE here", 2000));
  ASSERT_TRUE(engine().title_if_untitled(stream, "second prompt", 3000));
  EXPECT_EQ(engine().meta(stream)->title, "use [secret] here");
}

}  // namespace
}  // namespace qv_client_core::testing
