/*
 * Keeps permission requests until they are answered: add hands the asker a future, and answer or
 * cancel_stream fulfils it and removes the entry under the same lock, so an entry gets one outcome
 * at most. Each entry carries its stream, so that everything a stream still waits for can be
 * cancelled at once. The to_json functions turn a request and its options into JSON objects with
 * fixed keys.
 */
#include "qv_client_core/agent/permissions.hpp"

#include <utility>

namespace qv_client_core {

namespace {

using qv_agent::acp::PermissionOutcome;
using OrderedJson = nlohmann::ordered_json;

// An absent value becomes a JSON null, so the key is there either way.
OrderedJson or_null(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson to_json(const PermissionOptionView& option) {
  OrderedJson json = OrderedJson::object();
  json["optionId"] = option.option_id;
  json["name"] = option.name;
  json["kind"] = option.kind;
  return json;
}

OrderedJson to_json(const PermissionView& view) {
  OrderedJson options = OrderedJson::array();
  for (const PermissionOptionView& option : view.options) options.push_back(to_json(option));
  OrderedJson json = OrderedJson::object();
  json["id"] = view.id;
  json["stream"] = view.stream;
  json["turn"] = view.turn;
  json["callId"] = view.call_id;
  json["title"] = view.title;
  json["toolKind"] = or_null(view.tool_kind);
  json["options"] = std::move(options);
  json["plan"] = or_null(view.plan);
  return json;
}

// The future is taken before the entry moves into the map. An id used again replaces its entry,
// and a future still waiting on the old one then fails with a broken promise.
std::future<PermissionOutcome> Permissions::add(const std::string& id, std::string stream) {
  Entry entry{.stream = std::move(stream)};
  auto answer = entry.answer.get_future();
  auto entries = entries_.lock();
  (*entries)[id] = std::move(entry);
  return answer;
}

// No option means cancelled. An id already answered or cancelled is gone from the map, so a second
// answer does nothing; setting the same promise twice would throw.
void Permissions::answer(const std::string& id, std::optional<std::string> option) {
  auto entries = entries_.lock();
  auto found = entries->find(id);
  if (found == entries->end()) return;
  PermissionOutcome outcome{PermissionOutcome::Cancelled{}};
  if (option) outcome.value = PermissionOutcome::Selected{std::move(*option)};
  found->second.answer.set_value(std::move(outcome));
  entries->erase(found);
}

void Permissions::cancel_stream(const std::string& stream) {
  auto entries = entries_.lock();
  for (auto entry = entries->begin(); entry != entries->end();) {
    if (entry->second.stream != stream) {
      ++entry;
      continue;
    }
    entry->second.answer.set_value(PermissionOutcome{PermissionOutcome::Cancelled{}});
    // erase returns the next entry, since the erased iterator can no longer be advanced.
    entry = entries->erase(entry);
  }
}

std::vector<std::string> Permissions::pending(const std::string& stream) {
  std::vector<std::string> ids;
  auto entries = entries_.lock();
  for (const auto& [id, entry] : *entries) {
    if (entry.stream == stream) ids.push_back(id);
  }
  return ids;
}

}  // namespace qv_client_core
