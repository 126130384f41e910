#include "qv_client_core/queue_service/help.hpp"

namespace qv_client_core::queue_service {

namespace {
// Any value counts as off, so only whether the key is there is read.
constexpr std::string_view kQueueHelpOff = "queue_help_off";
}  // namespace

bool helps_queue(Engine& engine) {
  auto off = engine.store().setting(kQueueHelpOff);
  // A store that does not read leaves this computer helping, as a fresh one does.
  return !off || !*off;
}

EngineResult<void> set_helps_queue(Engine& engine, bool helps) {
  std::optional<std::string_view> value;
  if (!helps) value = "1";
  if (auto written = engine.store().set_setting(kQueueHelpOff, value); !written) {
    return std::unexpected(EngineError::store(written.error()));
  }
  return {};
}

}  // namespace qv_client_core::queue_service
