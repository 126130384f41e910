/*
 * Keeps each stream's background tasks as JSON text in a store setting of its own, written and
 * read under the same key.
 */
#include "qv_client_core/background/kept.hpp"

namespace qv_client_core::background {

namespace {
std::string background_key(std::string_view stream) { return "background:" + std::string(stream); }
}  // namespace

EngineResult<void> keep_background(Engine& engine, std::string_view stream, const std::vector<BackgroundTask>& tasks) {
  std::optional<std::string> value;
  // An empty list passes no value instead of the text "[]".
  if (!tasks.empty()) value = tasks_json(tasks);
  auto written = engine.store().set_setting(background_key(stream), value);
  if (!written) return std::unexpected(EngineError::store(written.error()));
  return {};
}

std::vector<BackgroundTask> kept_background(Engine& engine, std::string_view stream) {
  auto value = engine.store().setting(background_key(stream));
  // A failed read, an absent setting and text that read_tasks refuses all come back as no tasks.
  if (!value || !*value) return {};
  auto tasks = read_tasks(**value);
  if (!tasks) return {};
  return std::move(*tasks);
}

}  // namespace qv_client_core::background
