// The release check in the real window, signed out: the publisher's version
// file, served on this machine, names a newer version, and the sidebar tells
// of it; a second start within the week asks nothing and still tells of it.

#include <gtest/gtest.h>

#include <string>

#include "qv_testing/http_server.hpp"
#include "team_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using AccountReleases = testing::TeamWindows;

TEST_F(AccountReleases, ANewerReleaseShowsInTheSidebarAndASecondStartAsksNothing) {
  qv_testing::HttpServer publisher;
  publisher.set("/latest-version", {.body = "9.9.9\n"});
  testing::ComputerSetup setup = testing::ada_setup();
  setup.env = {{"QUORVELL_UPDATE_CHECK", "on"}, {"QUORVELL_UPDATE_URL", publisher.url("/latest-version")}};
  testing::Computer& computer = add_computer(setup);
  const std::string note = "Quorvell 9.9.9 is out";
  computer.page().find("button.update-note", note, "has", 30s);
  EXPECT_EQ(publisher.hits("/latest-version"), 1);

  // The answer was kept with the time it came; the next start finds it not due yet.
  computer.restart();
  computer.page().find("button.update-note", note, "has", 30s);
  EXPECT_EQ(publisher.hits("/latest-version"), 1);
  EXPECT_EQ(publisher.requests().size(), 1u);
}

}  // namespace
}  // namespace quorvell
