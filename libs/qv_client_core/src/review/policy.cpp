#include "qv_client_core/review/policy.hpp"

namespace qv_client_core::review {

std::expected<Policy, PolicyError> Policy::parse(std::optional<std::string_view> text) {
  (void)text;
  return Policy{};
}

PolicyReport Policy::report(std::string_view text) {
  (void)text;
  return {};
}

std::optional<CheckRule> Policy::land_rule() const { return std::nullopt; }

QueueRules Policy::queue_rules() const { return queue.value_or(QueueRules{}); }

bool Policy::uses_queue() const { return false; }

std::string review_run() { return "review"; }

}  // namespace qv_client_core::review
