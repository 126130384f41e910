#pragma once
// One run of a check by the stream's agent, in a turn of its own, and the
// prompt that turn is given: a policy check, the landing or a conflict
// resolution. The agent answers with the tool server's `report_check`.

#include <cstdint>
#include <optional>
#include <string>

#include "qv_client_core/review/policy.hpp"

namespace qv_client_core::review {

// The author's personal copy of a check's skill.
struct OwnSkill {
  std::string path;  // where the file is
  std::string text;  // the file's text
  friend bool operator==(const OwnSkill&, const OwnSkill&) = default;
};

struct CheckRun {
  CheckRule rule;        // the check; the landing has run "land", a conflict resolution run "resolve"
  std::string head;      // the commit to look at (a queue check: the candidate)
  std::string branch;    // that commit's branch (a queue check: the candidate branch)
  std::string target;    // the branch the stream lands on
  std::optional<std::uint64_t> due_ms;  // for a look again: since when it is due
  bool again = false;                   // looks again after an earlier report
  std::optional<std::string> earlier;   // that report's summary, when not empty
  std::optional<std::string> queue_branch;  // a queue check: the stream's own branch
  std::optional<std::string> note;      // words added by whoever builds the run
  bool by_hand = false;                 // started with "Run now"
  // The `[crap]` of the policy the run came from, which judges it whatever the checkout holds now.
  CrapRules crap;

  // The prompt of the run's turn; never fails.
  std::string prompt_with(const std::optional<OwnSkill>& own) const;

  friend bool operator==(const CheckRun&, const CheckRun&) = default;
};

}  // namespace qv_client_core::review
