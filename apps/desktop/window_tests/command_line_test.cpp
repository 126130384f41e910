// The real program's command line: its help and its version are answered
// without a window, an unknown option is refused with the usage, and with no
// display it says how to start it without one. No display is given to any of
// them, so a program that tried to open its window would fail instead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_config.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell {
namespace {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

Ran run_program(const std::vector<std::string>& arguments, const qv_testing::TempDir& home) {
  qv_git::process::Command command{.program = qv_testing::build::program, .args = arguments};
  command.remove_env("DISPLAY").remove_env("WAYLAND_DISPLAY");
  command.set_env("HOME", home.path().string()).set_env("QUORVELL_DATA_DIR", (home.path() / "data").string());
  command.set_env("QUORVELL_LOGIN_SHELL", "off").set_env("QUORVELL_UPDATE_CHECK", "off");
  auto output = qv_git::process::run(command);
  if (!output) throw std::runtime_error("the program did not run");
  return {output->status.code.value_or(-1), std::string(output->out.begin(), output->out.end()),
          std::string(output->err.begin(), output->err.end())};
}

TEST(CommandLine, HelpVersionAndUnknownOptionsAreAnsweredWithoutAWindow) {
  const std::string version = "Quorvell " + std::string(config::version_text) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> out_has;
    std::vector<std::string> err_has;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, {"Usage: quorvell", "--automation", "--version", "QUORVELL_DATA_DIR", "QUORVELL_AGENT=fake"}, {}},
      {{"-h"}, 0, {"Usage: quorvell", "Environment:"}, {}},
      {{"--version"}, 0, {version}, {}},
      {{"--automation", "--version"}, 0, {version}, {}},
      {{"--frobnicate"}, 2, {}, {"quorvell: unknown option --frobnicate\n", "Usage: quorvell"}},
      {{"--automation", "stray"}, 2, {}, {"unknown option stray", "Usage: quorvell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments.back() : ""));
    qv_testing::TempDir home;
    const Ran ran = run_program(c.arguments, home);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    for (const std::string& text : c.out_has) EXPECT_NE(ran.out.find(text), std::string::npos) << ran.out;
    for (const std::string& text : c.err_has) EXPECT_NE(ran.err.find(text), std::string::npos) << ran.err;
    if (c.status == 0) EXPECT_EQ(ran.err, "");
    if (c.arguments == std::vector<std::string>{"--version"}) EXPECT_EQ(ran.out, version);
    // Nothing was started: no data folder was made.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
  }
}

TEST(CommandLine, WithoutADisplayTheProgramSaysHowToStartItWithoutOne) {
  qv_testing::TempDir home;
  const Ran ran = run_program({}, home);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("Quorvell cannot open its window: there is no display"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("xvfb-run -a quorvell"), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace quorvell
