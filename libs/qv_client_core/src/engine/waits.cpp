#include "qv_client_core/engine/waits.hpp"

namespace qv_client_core::waits {

nlohmann::ordered_json to_json(const WaitView& wait) {
  return {{"kind", wait.kind}, {"count", wait.count}, {"detail", wait.detail ? nlohmann::ordered_json(*wait.detail) : nullptr}};
}

std::vector<WaitView> waits_of(const qv_log::StreamLog&, bool, bool, const std::optional<std::string>&) { return {}; }

}  // namespace qv_client_core::waits
