// The release check's two halves: the switch that turns checks off, and the
// publisher's version file read from a local server.

#include "qv_sync/release.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_testing/http_server.hpp"

namespace qv_sync::release {
namespace {

// The value is compared whole, after trimming white space and ignoring case, with off, false, 0
// and no. Anything else leaves checks on, including an unset or empty value, "n" and "00".
TEST(ReleaseSwitch, OnlyFourWordsTurnChecksOff) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true}, {"", true},      {" OFF ", false}, {"False", false}, {"0", false},
      {"NO", false},        {" no\n", false}, {"disabled", true}, {"n", true},     {"00", true},
  };
  for (const Case& c : cases) EXPECT_EQ(checks_enabled_by(c.value), c.on) << c.value.value_or("(none)");
}

TEST(ReleaseVersionFile, AVersionIsTakenTrimmedAndAnythingElseIsAFailureNamingTheAddress) {
  // One server and one address serve all cases; each case replaces the answer at the same path.
  qv_testing::HttpServer server;
  const std::string address = server.url("/download/VERSION");
  struct Case {
    int status;
    std::string body;
    // An expected error starts with a space and a version does not. The checks below rely on that
    // first character, so an answer must not be empty.
    std::string answer;  // the version, or the error's text after the address
  };
  const std::vector<Case> cases = {
      {200, "1.4.2\n", "1.4.2"},
      {200, "\n2.0\n\n", "2.0"},
      {200, "+1.04", "+1.04"},
      {200, "v1.4.2", " does not hold a version"},
      {200, "1.4.", " does not hold a version"},
      {200, "1..4", " does not hold a version"},
      {200, "1.4-beta", " does not hold a version"},
      {200, "-1", " does not hold a version"},
      {200, "1." + std::string(21, '9'), " does not hold a version"},
      {200, "", " does not hold a version"},
      {404, "gone", " answered 404 Not Found"},
  };
  for (const Case& c : cases) {
    server.set("/download/VERSION", {.status = c.status, .body = c.body});
    auto found = latest_published_at(address);
    const std::string shown = found ? *found : found.error();
    // A version is compared alone, an error with the address in front, so the message must name
    // where the file was read.
    EXPECT_EQ(shown, found ? c.answer : address + c.answer) << c.body;
    EXPECT_EQ(found.has_value(), c.answer.front() != ' ') << c.body;
  }
  // One byte over the limit of 64: this fails before the text is judged as a version, with the
  // address followed by a colon.
  server.set("/download/VERSION", {.body = std::string(65, '1')});
  auto long_file = latest_published_at(address);
  ASSERT_FALSE(long_file);
  EXPECT_TRUE(long_file.error().starts_with(address + ": ")) << long_file.error();
  // Grows by two from one character to 63 (1 + 31 × 2); the newline makes it 64 bytes, showing
  // that the limit counts the file before trimming.
  std::string longest = "1";
  while (longest.size() < 63) longest += ".1";
  server.set("/download/VERSION", {.body = longest + "\n"});
  EXPECT_EQ(latest_published_at(address), longest) << "64 bytes still fit";
}

}  // namespace
}  // namespace qv_sync::release
