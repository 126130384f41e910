#pragma once
// The records of the team server's accounts: signing up, signing in, the
// account itself (also as this computer keeps it) and a page of the team.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_sync::wire {

struct AccountView {
  std::string id;  // opaque; stream owners and members are compared with it as texts
  std::string email;
  std::string handle;  // the author name of events while signed in here
  std::string name;
  bool admin = false;
  bool disabled = false;  // deactivated by an administrator

  nlohmann::ordered_json to_json() const;
  // The one text form, for the window and the store alike.
  std::string to_text() const;
  static std::expected<AccountView, std::string> from_text(std::string_view text);
  static std::expected<AccountView, std::string> from_body(std::string_view body);
  // A value parsed already, whose repeated keys are gone.
  static std::expected<AccountView, std::string> from_value(const nlohmann::json& value);
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// Passed on as the sign-up form gave them, untrimmed and unchecked.
struct SignUpRequest {
  std::string email;
  std::string handle;
  std::string name;
  std::string password;
  std::string invite;  // the code the team's administrator handed out
  nlohmann::ordered_json to_json() const;
};

struct SignInRequest {
  std::string login;  // e-mail or handle, trimmed by the caller
  std::string password;
  std::string device;  // this installation's device id
  std::optional<std::string> local_name;
  std::optional<std::string> label;  // how the server lists this device
  nlohmann::ordered_json to_json() const;
};

struct SignInResponse {
  std::string token;
  AccountView account;
  static std::expected<SignInResponse, std::string> from_body(std::string_view body);
};

// One page of the team listing.
struct Team {
  std::vector<AccountView> accounts;  // in the server's order
  std::uint64_t total = 0;            // how many match the query over all pages
  nlohmann::ordered_json to_json() const;
  std::string to_text() const;
  static std::expected<Team, std::string> from_body(std::string_view body);
};

}  // namespace qv_sync::wire
