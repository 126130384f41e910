#include "qv_client_core/background/task.hpp"
#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core {

namespace {
std::string background_key(std::string_view stream) { return "background:" + std::string(stream); }
}  // namespace

EngineResult<void> Engine::keep_background(std::string_view stream,
                                           const std::vector<background::BackgroundTask>& tasks) {
  std::optional<std::string> value;
  if (!tasks.empty()) value = background::tasks_json(tasks);
  auto written = store().set_setting(background_key(stream), value);
  if (!written) return std::unexpected(EngineError::store(written.error()));
  return {};
}

std::vector<background::BackgroundTask> Engine::kept_background(std::string_view stream) {
  auto value = store().setting(background_key(stream));
  if (!value || !*value) return {};
  auto tasks = background::read_tasks(**value);
  if (!tasks) return {};
  return std::move(*tasks);
}

}  // namespace qv_client_core
