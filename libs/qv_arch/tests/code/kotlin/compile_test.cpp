// The whole-file fixtures of the Kotlin reader's tests are real Kotlin: Debian's
// compiler takes them all, in one call, as its start is slow.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "code/kotlin/fixtures.hpp"

namespace qv_arch::code::kotlin {
namespace {

namespace fs = std::filesystem;

TEST(KotlinFixtures, DebiansCompilerTakesThemAll) {
  ASSERT_TRUE(fs::exists("/usr/bin/kotlinc")) << "scripts/setup installs Debian's kotlin";
  const fs::path folder = fs::temp_directory_path() / ("kotlin-fixtures-" + std::to_string(::getpid()));
  fs::create_directories(folder / "out");
  std::string command = "/usr/bin/kotlinc -nowarn -d '" + (folder / "out").string() + "'";
  for (const auto& fixture : fixtures::ALL) {
    std::ofstream(folder / fixture.name, std::ios::binary) << fixture.text;
    command += " '" + (folder / fixture.name).string() + "'";
  }
  command += " > '" + (folder / "log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream log(folder / "log");
  const std::string said{std::istreambuf_iterator<char>(log), {}};
  fs::remove_all(folder);
  EXPECT_EQ(status, 0) << said;
}

}  // namespace
}  // namespace qv_arch::code::kotlin
