/*
 * Reads search pages and commit links from JSON text and writes the key list of a commit lookup.
 * Each from_body passes its text to read_text, and the read_record overload for the record type
 * says how the JSON maps to members. All but one of these overloads do so with a table of fields,
 * all of them required.
 */
#include "qv_sync/wire_search.hpp"

#include <array>

#include "wire_json.hpp"

namespace qv_sync::wire {

Status read_record(const Json& json, SearchHit& record);
Status read_record(const Json& json, SearchPage& record);
Status read_record(const Json& json, CommitLink& record);
Status read_record(const Json& json, CommitLinks& record);

Status read_record(const Json& json, SearchHit& record) {
  static constexpr std::array<Field<SearchHit>, 6> fields{{
      required<&SearchHit::stream>("stream"),
      required<&SearchHit::kind>("kind"),
      required<&SearchHit::snippet>("snippet"),
      required<&SearchHit::at_ms>("atMs"),
      required<&SearchHit::matches>("matches"),
      required<&SearchHit::commits>("commits"),
  }};
  return read_object<SearchHit>(json, record, fields, "struct SearchHit");
}

Status read_record(const Json& json, SearchPage& record) {
  static constexpr std::array<Field<SearchPage>, 2> fields{{
      required<&SearchPage::hits>("hits"),
      required<&SearchPage::total>("total"),
  }};
  return read_object<SearchPage>(json, record, fields, "struct SearchPage");
}

Status read_record(const Json& json, CommitLink& record) {
  static constexpr std::array<Field<CommitLink>, 3> fields{{
      required<&CommitLink::key>("key"),
      required<&CommitLink::stream>("stream"),
      required<&CommitLink::title>("title"),
  }};
  return read_object<CommitLink>(json, record, fields, "struct CommitLink");
}

// The JSON value is itself the list of links, with no object around it, so there is no field
// table: the whole value is read straight into links. A SearchPage, in contrast, expects an object
// with hits and total.
Status read_record(const Json& json, CommitLinks& record) {
  return strict::Value<std::vector<CommitLink>>::read(json, record.links);
}

std::expected<SearchPage, std::string> SearchPage::from_body(std::string_view body) {
  return read_text<SearchPage>(body);
}

std::expected<CommitLinks, std::string> CommitLinks::from_body(std::string_view body) {
  return read_text<CommitLinks>(body);
}

nlohmann::ordered_json CommitKeys::to_json() const {
  Json json = Json::object();
  // The keys are wrapped in an object, unlike the bare list that CommitLinks reads.
  json["keys"] = keys;
  return json;
}

}  // namespace qv_sync::wire
