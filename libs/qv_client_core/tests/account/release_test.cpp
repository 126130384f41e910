// When the publisher is asked for its latest release, and what is kept of
// the answer: the waits after a success and after a failure, a clock gone
// back, checks switched off, and a stored value that does not read.

#include "qv_client_core/account/release.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "shared_engine_fixture.hpp"

namespace qv_client_core::account {
namespace {

// Checks when a stored release check asks the publisher again, first as a bare decision on a
// ReleaseCheck value and then through latest_release with the engine's store behind it. The
// fixture hands latest_release a lambda that counts its calls, which is how a test tells an answer
// kept in the store from a fresh one. Times are made-up milliseconds passed in by the tests, so
// nothing waits.
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 1'800'000'000'000;

TEST(ReleaseDue, TheWaitsCountFromTheLastAsk) {
  struct Case {
    ReleaseCheck check;
    std::uint64_t now;
    bool due;
  };
  // A success waits seven days and a failure one, and both ends are inclusive: exactly 7 * kDay is
  // due, while a failure 1 ms short of a day is not. The last row counts from a future stamp, from
  // day 3 to day 4, so the full day has passed.
  const std::vector<Case> cases = {
      {{}, kNow, true},
      {{.latest = "1.0", .checked_ms = kNow - 6 * kDay}, kNow, false},
      {{.latest = "1.0", .checked_ms = kNow - 7 * kDay}, kNow, true},
      {{.checked_ms = kNow - 2 * kDay, .failed = true}, kNow, true},
      {{.checked_ms = kNow - kDay + 1, .failed = true}, kNow, false},
      {{.checked_ms = kNow + 3 * kDay}, kNow, false},  // the clock went back
      {{.checked_ms = kNow + 3 * kDay, .failed = true}, kNow + 4 * kDay, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check.due(c.now), c.due) << c.check.checked_ms << " at " << c.now;
}

class ReleaseCheckKept : public testing::SharedEngineFixture {
 protected:
  EngineResult<std::optional<std::string>> ask(std::uint64_t now, std::expected<std::string, std::string> answer,
                                               bool enabled = true) {
    return latest_release(*shared(), now, enabled, [&] {
      ++asked_;
      return answer;
    });
  }
  std::optional<std::string> stored() { return *shared()->lock()->store().setting("release.latest"); }
  int asked_ = 0;
};

TEST_F(ReleaseCheckKept, TheOutcomeIsKeptAndAFailureKeepsTheVersionFoundBefore) {
  EXPECT_EQ(*ask(kNow, std::string("1.4.2")), "1.4.2");
  EXPECT_EQ(stored(), R"({"latest":"1.4.2","checkedMs":1800000000000,"failed":false})");
  EXPECT_EQ(*ask(kNow + 6 * kDay, std::string("9.9.9")), "1.4.2") << "not due: the store answers";
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(*ask(kNow + 8 * kDay, std::unexpected(std::string("offline"))), "1.4.2");
  // The failed ask moves checked_ms to day 8 but leaves latest alone, so the one-day wait runs
  // from the failure, not from the success on day 0.
  EXPECT_EQ(account::release_check(*shared()->lock()),
            (ReleaseCheck{.latest = "1.4.2", .checked_ms = kNow + 8 * kDay, .failed = true}));
  EXPECT_EQ(*ask(kNow + 10 * kDay, std::string("1.5.0")), "1.5.0") << "a day after a failure it is asked again";
  EXPECT_EQ(asked_, 3);
  EXPECT_EQ(*ask(kNow + 30 * kDay, std::string("2.0"), false), "1.5.0") << "switched off: the last known version";
  EXPECT_EQ(asked_, 3);
}

TEST_F(ReleaseCheckKept, AStoredValueThatDoesNotReadIsTheEmptyCheck) {
  // The second and fourth values are valid JSON but lack checkedMs or give it a negative number.
  // The whole value is then dropped, so the "1.0" is not kept either.
  for (const std::string value : {"not json", R"({"latest": "1.0"})", R"([1])", R"({"checkedMs": -1})"}) {
    ASSERT_TRUE(shared()->lock()->store().set_setting("release.latest", value));
    EXPECT_EQ(account::release_check(*shared()->lock()), ReleaseCheck{}) << value;
  }
  EXPECT_EQ(*ask(kNow, std::string("3.1")), "3.1") << "an unreadable check is due at once";
  EXPECT_EQ(*ask(kNow, std::string("3.1"), false), "3.1");
}

}  // namespace
}  // namespace qv_client_core::account
