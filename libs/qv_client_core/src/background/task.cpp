/*
 * Turns background tasks into JSON text and back. Writing makes one object for each task; reading
 * also takes a short array form, and both forms go through the same checks of type and range.
 * Errors come back as text, and the first one ends the reading.
 */
#include "qv_client_core/background/task.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "qv_model/strict_json.hpp"

namespace qv_client_core::background {

namespace {

using Json = nlohmann::ordered_json;

// Gives a non-negative integer of at most `most`. Negative numbers, fractions and numbers in
// quotes are refused, and so is a pid of 4294967296, one over the 32-bit limit.
std::expected<std::uint64_t, std::string> whole(const Json& value, const char* key, std::uint64_t most) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most) {
    return std::unexpected(std::string("invalid `") + key + "`: " + qv_model::strict_json::describe(value));
  }
  return value.get<std::uint64_t>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json* value, const char* key) {
  // An absent field and a JSON null both mean no value, which is a success; only a value of
  // another type is an error.
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    return std::unexpected(std::string("invalid `") + key + "`: " + qv_model::strict_json::describe(*value));
  }
  return value->get<std::string>();
}

std::expected<BackgroundTask, std::string> read_task(const Json& item) {
  const Json *pid = nullptr, *command = nullptr, *since = nullptr, *turn = nullptr, *started = nullptr;
  if (item.is_array()) {
    // The array form is pid, command, sinceMs and an optional turn. It has no place for a start
    // stamp, so started stays empty and leftover_processes passes over such a task.
    if (item.size() < 3 || item.size() > 4) return std::unexpected("a task array holds 3 or 4 values");
    pid = &item[0];
    command = &item[1];
    since = &item[2];
    if (item.size() == 4) turn = &item[3];
  } else if (item.is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto at = item.find(key);
      return at == item.end() ? nullptr : &*at;
    };
    pid = find("pid");
    command = find("command");
    since = find("sinceMs");
    turn = find("turn");
    started = find("started");
    // These three are dereferenced below without another check, so a missing one must return here.
    // The array form is covered by its size check.
    for (auto [value, key] : {std::pair{pid, "pid"}, {command, "command"}, {since, "sinceMs"}}) {
      if (value == nullptr) return std::unexpected(std::string("missing field `") + key + "`");
    }
  } else {
    return std::unexpected("a task is an object or an array, not " + qv_model::strict_json::describe(item));
  }
  BackgroundTask task;
  auto pid_value = whole(*pid, "pid", std::numeric_limits<std::uint32_t>::max());
  if (!pid_value) return std::unexpected(pid_value.error());
  // The limit given to whole() makes this narrowing lossless.
  task.pid = static_cast<std::uint32_t>(*pid_value);
  if (!command->is_string()) return std::unexpected("invalid `command`: " + qv_model::strict_json::describe(*command));
  task.command = command->get<std::string>();
  auto since_value = whole(*since, "sinceMs", std::numeric_limits<std::uint64_t>::max());
  if (!since_value) return std::unexpected(since_value.error());
  task.since_ms = *since_value;
  auto turn_value = optional_text(turn, "turn");
  if (!turn_value) return std::unexpected(turn_value.error());
  task.turn = std::move(*turn_value);
  auto started_value = optional_text(started, "started");
  if (!started_value) return std::unexpected(started_value.error());
  task.started = std::move(*started_value);
  return task;
}

}  // namespace

std::string tasks_json(const std::vector<BackgroundTask>& tasks) {
  Json list = Json::array();
  for (const BackgroundTask& task : tasks) {
    Json item = {{"pid", task.pid}, {"command", task.command}, {"sinceMs", task.since_ms}};
    // A task without a turn is written with a null, while one without a stamp gets no "started"
    // key at all; optional_text reads both as no value.
    item["turn"] = task.turn ? Json(*task.turn) : Json(nullptr);
    if (task.started) item["started"] = *task.started;
    list.push_back(std::move(item));
  }
  // A command may hold bytes that are not UTF-8. With the replace handler they become replacement
  // characters; the default handler would throw. Such a command reads back changed.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::vector<BackgroundTask>, std::string> read_tasks(std::string_view text) {
  auto parsed = qv_model::strict_json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected("the tasks are an array, not " + qv_model::strict_json::describe(*parsed));
  std::vector<BackgroundTask> tasks;
  for (const Json& item : *parsed) {
    auto task = read_task(item);
    // One bad task refuses the whole list, so a caller does not get part of it.
    if (!task) return std::unexpected(task.error());
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

}  // namespace qv_client_core::background
