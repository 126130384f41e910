/*
 * Converts account, sign-in and team records between structs and JSON. Replies enter through
 * from_body or from_text, which parse the text and pass it to the matching read_record, where a
 * table of fields drives the shared object reader. Outgoing records are built key by key in
 * to_json, and to_text turns that into compact text.
 */
#include "qv_sync/wire_account.hpp"

#include <array>

#include "wire_json.hpp"

namespace qv_sync::wire {

// Declared before any use because read_text and the nested field readers accept a type only if its
// read_record can be found, and the answer to that concept must not change partway through the
// file.
Status read_record(const Json& json, AccountView& record);
Status read_record(const Json& json, SignInResponse& record);
Status read_record(const Json& json, Team& record);

Status read_record(const Json& json, AccountView& record) {
  // A reply without "disabled" is still accepted; any other key missing here fails the record.
  static constexpr std::array<Field<AccountView>, 6> fields{{
      required<&AccountView::id>("id"),
      required<&AccountView::email>("email"),
      required<&AccountView::handle>("handle"),
      required<&AccountView::name>("name"),
      required<&AccountView::admin>("admin"),
      defaulted<&AccountView::disabled>("disabled"),
  }};
  return read_object<AccountView>(json, record, fields, "struct AccountView");
}

// The account is read by the AccountView reader above, so a fault inside it fails the whole
// sign-in reply.
Status read_record(const Json& json, SignInResponse& record) {
  static constexpr std::array<Field<SignInResponse>, 2> fields{{
      required<&SignInResponse::token>("token"),
      required<&SignInResponse::account>("account"),
  }};
  return read_object<SignInResponse>(json, record, fields, "struct SignInResponse");
}

Status read_record(const Json& json, Team& record) {
  static constexpr std::array<Field<Team>, 2> fields{{
      required<&Team::accounts>("accounts"),
      required<&Team::total>("total"),
  }};
  return read_object<Team>(json, record, fields, "struct Team");
}

nlohmann::ordered_json AccountView::to_json() const {
  Json json = Json::object();
  json["id"] = id;
  json["email"] = email;
  json["handle"] = handle;
  json["name"] = name;
  json["admin"] = admin;
  json["disabled"] = disabled;
  return json;
}

std::string AccountView::to_text() const { return compact(to_json()); }

std::expected<AccountView, std::string> AccountView::from_text(std::string_view text) {
  return read_text<AccountView>(text);
}
std::expected<AccountView, std::string> AccountView::from_body(std::string_view body) {
  return read_text<AccountView>(body);
}
std::expected<AccountView, std::string> AccountView::from_value(const nlohmann::json& value) {
  // The readers take the ordered JSON type, hence the conversion. A nlohmann::json object holds
  // each key once, so no repeats can arrive by this route, unlike from text.
  return read_value<AccountView>(Json(value));
}

nlohmann::ordered_json SignUpRequest::to_json() const {
  Json json = Json::object();
  json["email"] = email;
  json["handle"] = handle;
  json["name"] = name;
  json["password"] = password;
  json["invite"] = invite;
  return json;
}

nlohmann::ordered_json SignInRequest::to_json() const {
  Json json = Json::object();
  json["login"] = login;
  json["password"] = password;
  json["device"] = device;
  // An absent value is written as null, so the key is present either way.
  json["localName"] = or_null(local_name);
  json["label"] = or_null(label);
  return json;
}

std::expected<SignInResponse, std::string> SignInResponse::from_body(std::string_view body) {
  return read_text<SignInResponse>(body);
}

nlohmann::ordered_json Team::to_json() const {
  Json list = Json::array();
  for (const AccountView& account : accounts) list.push_back(account.to_json());
  Json json = Json::object();
  json["accounts"] = std::move(list);
  // Written from its own field, not counted from the list, so whoever fills a Team must set both.
  json["total"] = total;
  return json;
}

std::string Team::to_text() const { return compact(to_json()); }

std::expected<Team, std::string> Team::from_body(std::string_view body) { return read_text<Team>(body); }

}  // namespace qv_sync::wire
