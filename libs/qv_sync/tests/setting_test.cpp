// Settings under the current name, the older one with its notice, and values
// that are not UTF-8.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "qv_sync/setting.hpp"
#include "qv_testing/scoped_env.hpp"

namespace {

// Looks up a setting by its short name and checks which of two prefixed variables answers. The
// table feeds setting_from a getter over a map and a sink that collects notices, so it needs
// neither the environment nor standard error. The last test goes through setting, with a ScopedEnv
// holding both names of each setting it reads.
const std::string kNotice = "DRIFTLANE_UPDATE_URL is the old name of QUORVELL_UPDATE_URL; it still works for now\n";

TEST(Setting, CurrentNameThenOlderName) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    // The lookups share one notices string, so 3 reads of an older name must leave three copies of
    // the notice, not one.
    int reads;
    std::optional<std::string> expected;
    std::string notices;
  };
  const Case cases[] = {
      {"the current name, untrimmed", {{"QUORVELL_UPDATE_URL", " http://x "}}, 1, " http://x ", ""},
      {"an empty current value wins over the older one",
       {{"QUORVELL_UPDATE_URL", ""}, {"DRIFTLANE_UPDATE_URL", "off"}},
       1,
       "",
       ""},
      {"the older name, with a notice at every read", {{"DRIFTLANE_UPDATE_URL", "fake"}}, 3, "fake",
       kNotice + kNotice + kNotice},
      {"a current value that is not UTF-8 gives way to the older one",
       {{"QUORVELL_UPDATE_URL", "/bad\xff"}, {"DRIFTLANE_UPDATE_URL", "/old"}},
       1,
       "/old",
       kNotice},
      {"neither valid", {{"QUORVELL_UPDATE_URL", "\xc3"}, {"DRIFTLANE_UPDATE_URL", "\xff"}}, 1, std::nullopt, ""},
      {"another setting's variable is not this one", {{"QUORVELL_UPDATE_CHECK", "off"}}, 1, std::nullopt, ""},
      {"nothing set", {}, 1, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string notices;
    // An absent variable gives nullopt and an empty one an empty view, which lets an empty current
    // value win. The view points into the case's map, which outlives the read.
    auto get = [&](std::string_view variable) -> std::optional<std::string_view> {
      auto found = c.variables.find(std::string(variable));
      if (found == c.variables.end()) return std::nullopt;
      return std::string_view(found->second);
    };
    for (int read = 0; read < c.reads; ++read) {
      EXPECT_EQ(qv_sync::setting_from("UPDATE_URL", get, [&](std::string_view line) { notices += line; }), c.expected);
    }
    EXPECT_EQ(notices, c.notices);
  }
}

TEST(Setting, ProcessEnvironmentWithTheNoticeOnStandardError) {
  qv_testing::ScopedEnv env;
  env.set("QUORVELL_AGENT", std::nullopt).set("DRIFTLANE_AGENT", "fake");
  env.set("QUORVELL_SUMMARIES", "off").set("DRIFTLANE_SUMMARIES", "on");
  // Capture has to start before the reads. The single line expected later also shows that
  // SUMMARIES gave no notice, though its older name is set.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qv_sync::setting("AGENT"), "fake");
  EXPECT_EQ(qv_sync::setting("SUMMARIES"), "off");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DRIFTLANE_AGENT is the old name of QUORVELL_AGENT; it still works for now\n");
}

}  // namespace
