/*
 * Reads and writes a page of browse results: the streams listed, the places found, and the paging
 * values beside them. from_body parses a whole reply and the field tables steer each nested
 * element to its own reader, so one bad element fails the page.
 */
#include "qv_sync/wire_browse.hpp"

#include <array>

#include "wire_json.hpp"

namespace qv_sync::wire {

Status read_record(const Json& json, BrowseFound& record);
Status read_record(const Json& json, BrowsePage& record);

Status read_record(const Json& json, BrowseFound& record) {
  static constexpr std::array<Field<BrowseFound>, 3> fields{{
      required<&BrowseFound::stream>("stream"),
      required<&BrowseFound::kind>("kind"),
      required<&BrowseFound::snippet>("snippet"),
  }};
  return read_object<BrowseFound>(json, record, fields, "struct BrowseFound");
}

Status read_record(const Json& json, BrowsePage& record) {
  // "found" may be missing from a reply, while the other three keys must be there.
  static constexpr std::array<Field<BrowsePage>, 4> fields{{
      required<&BrowsePage::streams>("streams"),
      required<&BrowsePage::total>("total"),
      required<&BrowsePage::more>("more"),
      defaulted<&BrowsePage::found>("found"),
  }};
  return read_object<BrowsePage>(json, record, fields, "struct BrowsePage");
}

nlohmann::ordered_json BrowseFound::to_json() const {
  Json json = Json::object();
  json["stream"] = stream;
  json["kind"] = kind;
  json["snippet"] = snippet;
  return json;
}

nlohmann::ordered_json BrowsePage::to_json() const {
  // Both lists keep their order. Keys go out in the order they are added, since the JSON type is
  // an ordered one.
  Json list = Json::array();
  for (const RemoteStream& stream : streams) list.push_back(stream.to_json());
  Json places = Json::array();
  for (const BrowseFound& place : found) places.push_back(place.to_json());
  Json json = Json::object();
  json["streams"] = std::move(list);
  json["total"] = total;
  json["more"] = more;
  json["found"] = std::move(places);
  return json;
}

std::expected<BrowsePage, std::string> BrowsePage::from_body(std::string_view body) {
  return read_text<BrowsePage>(body);
}

}  // namespace qv_sync::wire
