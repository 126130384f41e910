/*
 * Reads stream listings from JSON text and writes single streams and access changes back as JSON.
 * StreamListing::from_body goes through read_text, and the tables below tie each key to its
 * member. RemoteStream has both directions here, so its table and its to_json must agree on the
 * key names.
 */
#include "qv_sync/wire_streams.hpp"

#include <array>

#include "wire_json.hpp"

namespace qv_sync::wire {

Status read_record(const Json& json, StreamListing& record);

Status read_record(const Json& json, RemoteStream& record) {
  // Only id, title, head and updatedMs are marked required; the other ten are defaulted. The size
  // must grow with the table, since more than 14 initialisers do not compile.
  static constexpr std::array<Field<RemoteStream>, 14> fields{{
      required<&RemoteStream::id>("id"),
      required<&RemoteStream::title>("title"),
      defaulted<&RemoteStream::project>("project"),
      required<&RemoteStream::head>("head"),
      required<&RemoteStream::updated_ms>("updatedMs"),
      defaulted<&RemoteStream::owner>("owner"),
      defaulted<&RemoteStream::owner_handle>("ownerHandle"),
      defaulted<&RemoteStream::visibility>("visibility"),
      defaulted<&RemoteStream::members>("members"),
      defaulted<&RemoteStream::branch>("branch"),
      defaulted<&RemoteStream::target>("target"),
      defaulted<&RemoteStream::landed>("landed"),
      defaulted<&RemoteStream::review>("review"),
      defaulted<&RemoteStream::hidden>("hidden"),
  }};
  return read_object<RemoteStream>(json, record, fields, "struct RemoteStream");
}

Status read_record(const Json& json, StreamListing& record) {
  static constexpr std::array<Field<StreamListing>, 1> fields{{required<&StreamListing::streams>("streams")}};
  return read_object<StreamListing>(json, record, fields, "struct StreamListing");
}

nlohmann::ordered_json RemoteStream::to_json() const {
  Json json = Json::object();
  json["id"] = id;
  json["title"] = title;
  json["project"] = or_null(project);
  json["head"] = head;
  json["updatedMs"] = updated_ms;
  json["owner"] = or_null(owner);
  json["ownerHandle"] = or_null(owner_handle);
  // Visibility, members, landed and hidden are defaulted when read but written as they are,
  // without or_null.
  json["visibility"] = visibility;
  json["members"] = members;
  json["branch"] = or_null(branch);
  json["target"] = or_null(target);
  json["landed"] = landed;
  json["review"] = or_null(review);
  json["hidden"] = hidden;
  return json;
}

std::expected<StreamListing, std::string> StreamListing::from_body(std::string_view body) {
  return read_text<StreamListing>(body);
}

nlohmann::ordered_json AccessChange::to_json() const {
  // All three keys are written for every change; visibility goes through or_null, while the two
  // lists are written directly.
  Json json = Json::object();
  json["visibility"] = or_null(visibility);
  json["invite"] = invite;
  json["uninvite"] = uninvite;
  return json;
}

}  // namespace qv_sync::wire
