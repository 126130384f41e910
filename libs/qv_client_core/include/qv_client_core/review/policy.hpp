#pragma once
// The project's review policy, read from ".quorvell/policy.toml" (or an
// author's personal policy of the same form): how many approvals a stream
// needs, its checks, how it lands, the architecture layers and the CRAP
// settings. Every record is a plain value; nothing here is cached.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_client_core::review {

// `[review]`.
struct ReviewRules {
  std::uint32_t approvals = 1;   // approving reviews needed; 0 needs none
  bool resolved_comments = true; // every comment resolved before the stream is ready
  friend bool operator==(const ReviewRules&, const ReviewRules&) = default;
};

// One `[[check]]`, or one of the runs Quorvell makes itself ("landing", "conflicts").
struct CheckRule {
  std::string name;
  std::optional<std::string> skill;         // a skill the check's agent follows
  std::optional<std::string> instructions;  // words for the check's agent
  std::string run = "review";               // "review", "approved", "manual", "queue"; built in: "land", "resolve"
  bool required = true;                     // blocks landing until it passes
  bool fix = false;                         // the check's agent may push fixes
  std::optional<std::string> after;         // an earlier check this one waits to pass
  std::optional<std::string> poll;          // the check's own script, run in the checkout
  std::optional<std::vector<std::string>> architecture;  // finding kinds judged by Quorvell; empty: any
  friend bool operator==(const CheckRule&, const CheckRule&) = default;
};

// `[queue]`.
struct QueueRules {
  std::string branch_prefix = "quorvell/queue/";  // of the merge queue's candidate branches
  friend bool operator==(const QueueRules&, const QueueRules&) = default;
};

// `[land]`: the stream's own agent lands it, following these.
struct LandRule {
  std::optional<std::string> skill;
  std::optional<std::string> instructions;
  friend bool operator==(const LandRule&, const LandRule&) = default;
};

// One architecture layer, by module name or path; an entry ending in "/*"
// takes every module at or below the path before it.
struct Layer {
  std::string name;
  std::vector<std::string> modules;
  friend bool operator==(const Layer&, const Layer&) = default;
};

// `[architecture]`.
struct ArchitectureRules {
  std::vector<Layer> layers;  // from the top layer to the bottom one
  friend bool operator==(const ArchitectureRules&, const ArchitectureRules&) = default;
};

// `[crap]`; the CRAP scores fill in their own defaults for absent numbers.
struct CrapRules {
  std::vector<std::string> reports;   // coverage reports to read
  std::optional<std::string> command; // writes those reports
  std::optional<double> threshold;
  std::optional<double> sigma;
  std::optional<double> limit;        // a flat limit; threshold and sigma then unused
  friend bool operator==(const CrapRules&, const CrapRules&) = default;
};

// What `Policy::report` tells an agent about a policy text.
struct PolicyReport {
  std::optional<std::string> error;       // why the text is no valid policy
  std::vector<std::string> unknown_keys;  // keys the policy ignores, as paths
  std::vector<std::string> rules;         // the policy in plain lines; empty with an error
  friend bool operator==(const PolicyReport&, const PolicyReport&) = default;
};

// Why a policy text was refused; the text is shown unchanged.
class PolicyError {
 public:
  explicit PolicyError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  friend bool operator==(const PolicyError&, const PolicyError&) = default;

 private:
  std::string text_;
};

struct Policy {
  ReviewRules review;
  std::vector<CheckRule> check;          // in file order
  std::optional<QueueRules> queue;
  std::optional<LandRule> land;
  ArchitectureRules architecture;
  CrapRules crap;

  // No text gives the default policy. A text is read as TOML and validated;
  // the first problem found is the error, and nothing of the policy is kept.
  static std::expected<Policy, PolicyError> parse(std::optional<std::string_view> text);

  // The policy, its unknown keys and its error told for an agent; never fails.
  static PolicyReport report(std::string_view text);

  // The built-in landing check ("landing", run "land") when there is a `[land]`.
  std::optional<CheckRule> land_rule() const;

  // The `[queue]` table, or its defaults without one.
  QueueRules queue_rules() const;

  // A `[queue]` table or any check that runs in the queue.
  bool uses_queue() const;

  friend bool operator==(const Policy&, const Policy&) = default;
};

// The `run` of a check that does not name one.
std::string review_run();

}  // namespace qv_client_core::review
