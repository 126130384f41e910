/*
 * Checks on a real file system who can reach the folders and files that the private_files
 * functions make, by reading back their modes, owners and contents. Each test works in a temporary
 * directory of its own, puts in place whatever should already be there, calls the function and
 * then inspects the result. make_folder leaves a folder that exists as it is, while write_file and
 * own_temporary_folder bring what they accept down to the owner's own bits.
 */
#include "qv_model/private_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "qv_testing/file_modes.hpp"
#include "qv_testing/scoped_env.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_model::private_files {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFiles, FoldersAndFilesMadeUnderAnyUmaskAreTheOwnersAlone) {
  struct Case {
    const char* name;
    mode_t umask;
  };
  // A umask clears bits from the mode asked for at creation. With 0277, a folder asked for as 0700
  // would come out as 0500 and a file asked for as 0600 as 0400, so the expected modes hold only
  // if they are set regardless of the mask.
  const Case cases[] = {{"the usual umask", 022}, {"none at all", 0}, {"one that takes the owner's own bits", 0277}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::TempDir home;
    const fs::path folder = home.path() / "share" / "app";
    std::error_code made, written;
    {
      qv_testing::Umask mask(c.umask);
      made = make_folder(folder);
      if (!made) written = write_file(folder / "store", "prompts");
    }
    ASSERT_FALSE(made) << made.message();
    ASSERT_FALSE(written) << written.message();
    EXPECT_EQ(qv_testing::mode_of(home.path() / "share"), 0700u) << "a missing parent too";
    EXPECT_EQ(qv_testing::mode_of(folder), 0700u);
    EXPECT_EQ(qv_testing::mode_of(folder / "store"), 0600u);
  }
}

TEST(PrivateFiles, AFolderThatIsThereIsLeftAsItIsAndAFileInTheWayIsNamed) {
  qv_testing::TempDir home;
  fs::create_directories(home.path() / "shared");
  fs::permissions(home.path() / "shared", fs::perms(0755));
  EXPECT_FALSE(make_folder(home.path() / "shared"));
  EXPECT_EQ(qv_testing::mode_of(home.path() / "shared"), 0755u);
  std::ofstream(home.path() / "file") << "x";
  // The file is first a parent of the wanted folder and then the target itself; both must give the
  // same error.
  EXPECT_EQ(make_folder(home.path() / "file" / "data"), std::errc::not_a_directory);
  EXPECT_EQ(make_folder(home.path() / "file"), std::errc::not_a_directory);
}

TEST(PrivateFiles, AFileWrittenAgainIsTheOwnersAloneAndHoldsOnlyTheNewBytes) {
  qv_testing::TempDir home;
  const fs::path file = home.path() / "agents.json";
  // The old text is longer than the new "[]", so any bytes left over from it would show in the
  // comparison. The wider mode 0644 set next shows that rewriting tightens an existing file too.
  std::ofstream(file) << "an older and longer list";
  fs::permissions(file, fs::perms(0644));
  ASSERT_FALSE(write_file(file, "[]"));
  EXPECT_EQ(qv_testing::mode_of(file), 0600u);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
  ASSERT_FALSE(write_file(home.path() / "program", "#!/bin/sh\n", kProgramMode));
  EXPECT_EQ(qv_testing::mode_of(home.path() / "program"), 0700u);
}


// An agent works in this folder and reads what is there: one another user
// made first, a link or a file in its place, is never taken.
TEST(PrivateFiles, ATemporaryFolderIsTheUsersOwnOrAFreshOneBesideIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& named)> plant;
    bool same;  // the named folder is taken
    bool foreign = false;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, true},
      {"the user's own, open to all", [](const fs::path& named) {
         fs::create_directory(named);
         fs::permissions(named, fs::perms(0777));
       }, true},
      {"another user's, open to all", [](const fs::path& named) {
         fs::create_directory(named);
         fs::permissions(named, fs::perms(0777));
         ASSERT_TRUE(qv_testing::give_to_another_user(named));
       }, false, true},
      {"a link to a folder of the user's", [](const fs::path& named) {
         fs::create_directory(named.parent_path() / "elsewhere");
         fs::create_directory_symlink(named.parent_path() / "elsewhere", named);
       }, false},
      {"a file in its place", [](const fs::path& named) { std::ofstream(named) << "x"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign && ::geteuid() != 0) continue;  // only root can give a folder to another user
    qv_testing::TempDir temporary;
    qv_testing::ScopedEnv in_it;
    in_it.set("TMPDIR", temporary.path().string());
    // Has to match the name own_temporary_folder builds, prefix, hyphen and user id; otherwise the
    // planted entry would not be in its way.
    const fs::path named = temporary.path() / ("quorvell-summarizer-" + std::to_string(::getuid()));
    c.plant(named);
    auto folder = own_temporary_folder("quorvell-summarizer");
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder == named, c.same) << *folder;
    EXPECT_EQ(folder->parent_path(), temporary.path());
    struct stat info {};
    // lstat looks at the entry itself. stat would follow a link and report the folder behind it.
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

}  // namespace
}  // namespace qv_model::private_files
