// Where the include folders of a checkout's C and C++ build come from: its
// compilation database, at the top or one folder down, and never from a file
// that could hold the reading up or fill the memory.

#include "qv_client_core/architecture/hints.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::architecture {
namespace {

namespace fs = std::filesystem;

// A database whose one entry names the folder `include`, relative to the checkout.
std::string naming(const fs::path& checkout, const std::string& include) {
  return R"([{"directory": ")" + checkout.string() + R"(", "arguments": ["cc", "-I)" + include + R"(", "a.c"]}])";
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(IncludeHints, TheFirstReadableDatabaseAtTheTopOrOneFolderDownGivesTheFolders) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> hints;
  };
  const std::vector<Case> cases = {
      {"none", [](const fs::path&) {}, {}},
      {"at the top", [](const fs::path& at) { write(at / "compile_commands.json", naming(at, "top")); }, {"top"}},
      {"one folder down", [](const fs::path& at) { write(at / "build/compile_commands.json", naming(at, "down")); },
       {"down"}},
      {"two folders down is not looked at",
       [](const fs::path& at) { write(at / "build/debug/compile_commands.json", naming(at, "deep")); }, {}},
      {"the top's wins",
       [](const fs::path& at) {
         write(at / "compile_commands.json", naming(at, "top"));
         write(at / "build/compile_commands.json", naming(at, "down"));
       },
       {"top"}},
      {"a readable text that is no database gives none and ends the search",
       [](const fs::path& at) {
         write(at / "compile_commands.json", "not json");
         write(at / "build/compile_commands.json", naming(at, "down"));
       },
       {}},
      {"through a link",
       [](const fs::path& at) {
         write(at / "out/db.json", naming(at, "linked"));
         fs::create_symlink(at / "out/db.json", at / "compile_commands.json");
       },
       {"linked"}},
      {"a dangling link is passed over",
       [](const fs::path& at) {
         fs::create_symlink(at / "gone.json", at / "compile_commands.json");
         write(at / "build/compile_commands.json", naming(at, "down"));
       },
       {"down"}},
      {"a folder of that name is passed over",
       [](const fs::path& at) {
         fs::create_directories(at / "compile_commands.json");
         write(at / "build/compile_commands.json", naming(at, "down"));
       },
       {"down"}},
      {"a FIFO is never opened",
       [](const fs::path& at) {
         ASSERT_EQ(::mkfifo((at / "compile_commands.json").c_str(), 0600), 0);
         write(at / "build/compile_commands.json", naming(at, "down"));
       },
       {"down"}},
      {"a database over the limit is passed over",
       [](const fs::path& at) {
         write(at / "compile_commands.json", naming(at, "huge"));
         fs::resize_file(at / "compile_commands.json", kHintsFileLimit + 1);
         write(at / "build/compile_commands.json", naming(at, "down"));
       },
       {"down"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    qv_testing::TempDir checkout;
    test.make(checkout.path());
    EXPECT_EQ(include_hints(checkout.path()), test.hints);
  }
}

// The window asks on every poll; a database is parsed again only once its
// file changed. Seen by a same-size rewrite whose time is put back: the hints
// stay those of the first text until the time moves.
TEST(IncludeHints, ADatabaseIsReadAgainOnlyOnceItsFileChanged) {
  qv_testing::TempDir checkout;
  const fs::path database = checkout.path() / "compile_commands.json";
  write(database, naming(checkout.path(), "one"));
  const std::vector<std::string> first{"one"};
  ASSERT_EQ(include_hints(checkout.path()), first);
  struct stat before{};
  ASSERT_EQ(::stat(database.c_str(), &before), 0);

  write(database, naming(checkout.path(), "two"));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, database.c_str(), times, 0), 0);
  EXPECT_EQ(include_hints(checkout.path()), first);

  const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, database.c_str(), later, 0), 0);
  EXPECT_EQ(include_hints(checkout.path()), std::vector<std::string>{"two"});
}

TEST(IncludeHints, AFolderThatCannotBeListedGivesNone) {
  qv_testing::TempDir checkout;
  EXPECT_TRUE(include_hints(checkout.path() / "missing").empty());
}

}  // namespace
}  // namespace qv_client_core::architecture
