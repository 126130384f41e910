#include "qv_client_core/review/check_run.hpp"

namespace qv_client_core::review {

std::string CheckRun::prompt_with(const std::optional<OwnSkill>& own) const {
  (void)own;
  return {};
}

}  // namespace qv_client_core::review
