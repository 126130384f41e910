/*
 * Checks the parts of the folder dialog that need no window: reading prepared answers from a file,
 * turning the page's JSON arguments into a request, and turning the chosen paths back into JSON.
 */
#include "file_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_testing/temp_dir.hpp"
#include "test_files.hpp"

namespace quorvell::file_dialog {
namespace {

namespace fs = std::filesystem;

TEST(FileDialogAnswers, AreTheLinesOfTheFileWithoutBlankOnes) {
  struct Case {
    std::string file;
    bool several;
    std::vector<fs::path> expected;
  };
  // A line of spaces counts as blank, but a space inside a path is kept, and the last line needs
  // no newline. Without several, only the first path that is left counts.
  const Case cases[] = {
      {"/repo/a.txt\n\n/repo/with space.txt\n", true, {"/repo/a.txt", "/repo/with space.txt"}},
      {"/repo/a.txt\n/repo/b.txt\n", false, {"/repo/a.txt"}},
      {"\n  \n/repo/b.txt", false, {"/repo/b.txt"}},
      {"", true, {}},
  };
  qv_testing::TempDir dir;
  for (const auto& c : cases) {
    testing::write(dir.path() / "answers", c.file);
    EXPECT_EQ(given_answers(dir.path() / "answers", c.several), c.expected) << c.file;
  }
  // A file that does not exist gives no answers, the same as an empty one.
  EXPECT_EQ(given_answers(dir.path() / "none", true), std::vector<fs::path>{});
}

TEST(FileDialogFolderRequest, PicksOneFolderWithTheTitleAndRefusesAnythingElse) {
  struct Case {
    std::string arguments;
    std::expected<std::string, std::string> title;
  };
  // directory must be true and multiple must not be; a missing or null multiple is accepted, and
  // so is a missing or null title. Unknown keys are ignored.
  const Case cases[] = {
      {R"({"title": "Open a git checkout", "directory": true, "multiple": false})", "Open a git checkout"},
      {R"({"directory": true, "extra": 1})", ""},
      {R"({"title": null, "directory": true, "multiple": null})", ""},
      {R"({"title": "Files", "multiple": true, "directory": true})",
       std::unexpected(std::string("the file dialog here picks one folder only"))},
      {R"({"title": "Files"})", std::unexpected(std::string("the file dialog here picks one folder only"))},
      {R"({"directory": false})", std::unexpected(std::string("the file dialog here picks one folder only"))},
      {R"({"title": 5, "directory": true})",
       std::unexpected(std::string("invalid args `title` for command `open`: invalid type: integer `5`, expected a string"))},
  };
  for (const auto& c : cases) {
    auto request = folder_request(nlohmann::json::parse(c.arguments));
    // Both sides must agree on success first, since the branches below read the value or the error
    // of each.
    ASSERT_EQ(request.has_value(), c.title.has_value()) << c.arguments;
    if (request) {
      EXPECT_EQ(request->title, *c.title);
      EXPECT_TRUE(request->folder);
      EXPECT_FALSE(request->multiple);
    } else {
      EXPECT_EQ(request.error(), c.title.error());
    }
  }
}

TEST(FileDialogFolderAnswer, IsThePathOrNullWhenCancelled) {
  EXPECT_EQ(folder_answer({}), nlohmann::json(nullptr));
  EXPECT_EQ(folder_answer({"/work/repo"}), nlohmann::json("/work/repo"));
}

}  // namespace
}  // namespace quorvell::file_dialog
