/*
 * Turns live messages into JSON text and back, with a "type" key telling the two kinds apart.
 * Reading goes in two passes over the same object: tag_of finds the type, then the field table for
 * that type reads the rest.
 */
#include "qv_sync/wire_live.hpp"

#include <array>

#include "wire_json.hpp"

namespace qv_sync::wire {
namespace {

constexpr std::string_view kExpecting = "internally tagged enum LiveMessage";
constexpr std::array<std::string_view, 2> kTypes = {"subscribe", "changed"};

// The tag is found first, wherever it stands among the keys.
std::expected<std::string, std::string> tag_of(const Json& json) {
  // The loop runs on after the tag is found, since only a full pass can notice a second "type".
  std::optional<std::string> tag;
  for (const auto& [key, value] : json.items()) {
    if (key != "type") continue;
    if (tag) return std::unexpected(std::string("duplicate field `type`"));
    if (!value.is_string()) return strict::invalid_type(value, "variant identifier");
    tag = value.get<std::string>();
  }
  if (!tag) return std::unexpected(std::string("missing field `type`"));
  return *tag;
}

}  // namespace

std::string LiveMessage::to_text() const {
  Json json = Json::object();
  if (const auto* subscribe = std::get_if<Subscribe>(&message)) {
    json["type"] = "subscribe";
    json["streams"] = subscribe->streams;
  } else {
    // With any alternative other than these two, std::get would throw.
    const auto& changed = std::get<Changed>(message);
    json["type"] = "changed";
    json["stream"] = changed.stream;
    json["head"] = changed.head;
  }
  return compact(json);
}

std::expected<LiveMessage, std::string> LiveMessage::from_text(std::string_view text) {
  // A parser that merged repeated keys would hide a second "type" from tag_of.
  auto json = qv_model::strict_json::parse_keeping_repeats(text);
  if (!json) return std::unexpected(std::move(json.error()));
  if (!json->is_object()) return strict::invalid_type(*json, kExpecting);
  auto tag = tag_of(*json);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (*tag == "subscribe") {
    static constexpr std::array<Field<Subscribe>, 1> fields{{required<&Subscribe::streams>("streams")}};
    Subscribe subscribe;
    // The whole object is passed again, tag included; "type" is not in the table and is passed
    // over like any unknown key.
    if (auto status = read_object<Subscribe>(*json, subscribe, fields, kExpecting); !status) {
      return std::unexpected(std::move(status.error()));
    }
    return LiveMessage{std::move(subscribe)};
  }
  if (*tag == "changed") {
    static constexpr std::array<Field<Changed>, 2> fields{{
        required<&Changed::stream>("stream"),
        required<&Changed::head>("head"),
    }};
    Changed changed;
    if (auto status = read_object<Changed>(*json, changed, fields, kExpecting); !status) {
      return std::unexpected(std::move(status.error()));
    }
    return LiveMessage{std::move(changed)};
  }
  // Reached only by a tag that is a string but neither known type; the error is given the accepted
  // names.
  return std::unexpected(strict::unknown_variant(*tag, kTypes));
}

}  // namespace qv_sync::wire
