/*
 * Talks to the team server for the signed-in account: lists members, passes on account, admin and
 * group requests, and changes the password. TeamQuery is read from JSON and turned into a request
 * path by team_path(). Calls whose path comes from the caller go through account_request() first,
 * which lets through only a few route prefixes written in plain form. After some successful
 * answers the local store is brought up to date, so the order is server first, store second.
 */
#include "qv_client_core/account/team.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv_client_core/account/verifier.hpp"
#include "qv_client_core/engine/percent.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/listing.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_client_core::account {

namespace {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;

strict::Status read_record(const Json& json, TeamQuery& record) {
  static constexpr std::array<strict::Field<TeamQuery, Json>, 5> fields{{
      strict::defaulted<&TeamQuery::query, Json>("query"),
      strict::defaulted<&TeamQuery::ids, Json>("ids"),
      strict::defaulted<&TeamQuery::admins, Json>("admins"),
      strict::defaulted<&TeamQuery::offset, Json>("offset"),
      strict::defaulted<&TeamQuery::limit, Json>("limit"),
  }};
  return strict::read_object<TeamQuery, Json>(json, record, fields, "struct TeamQuery");
}

bool starts_with_one_of(std::string_view path) {
  if (path.starts_with("/v1/me/") || path.starts_with("/v1/admin/")) return true;
  if (!path.starts_with("/v1/groups")) return false;
  // "/v1/groups" is ten characters long, so rest is what follows it. "/v1/groups/7" and
  // "/v1/groups?x=1" pass, while "/v1/groupsx" leaves "x" and is refused.
  std::string_view rest = path.substr(10);
  return rest.empty() || rest.front() == '/' || rest.front() == '?';
}

// A segment the server would read as "." or "..", however it is written.
bool dot_segment(std::string_view segment) {
  std::string decoded;
  for (std::size_t at = 0; at < segment.size(); ++at) {
    // Only the encoded dot is decoded, in either case. "%2e." becomes ".." and counts, while
    // "%2e%2ex" becomes "..x" and does not.
    if (segment.substr(at, 3) == "%2e" || segment.substr(at, 3) == "%2E") {
      decoded += '.';
      at += 2;
    } else {
      decoded += segment[at];
    }
  }
  return decoded == "." || decoded == "..";
}

// Whether the part before "?" names one route as it stands, with nothing that a
// server normalising the path would take as another.
bool plain_route(std::string_view path) {
  // The query is left out of the checks, since dots and slashes there do not change the route.
  // Without a "?" the whole path is the route.
  std::string_view route = path.substr(0, path.find('?'));
  for (unsigned char c : route) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  // An encoded slash may be decoded into a separator further on, which would split one segment
  // into two that were not checked here.
  if (route.find("%2f") != std::string_view::npos || route.find("%2F") != std::string_view::npos) return false;
  if (route.find("//") != std::string_view::npos) return false;
  // Starts after the leading slash and looks at each segment in turn. In "/v1/me/../admin" the
  // segments "v1" and "me" pass and ".." is refused. A trailing slash gives one last empty
  // segment, which passes, and start then moves past the end and stops the loop.
  for (std::size_t start = 1; start <= route.size();) {
    std::size_t end = std::min(route.find('/', start), route.size());
    if (dot_segment(route.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::expected<TeamQuery, std::string> TeamQuery::from_json(const Json& value) {
  TeamQuery query;
  if (auto status = read_record(value, query); !status) return std::unexpected(std::move(status.error()));
  return query;
}

std::expected<TeamQuery, std::string> TeamQuery::from_text(std::string_view text) {
  auto parsed = qv_model::strict_json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return from_json(*parsed);
}

std::string team_path(const TeamQuery& query) {
  // The ids are joined first, so the commas between them travel encoded.
  std::string path = "/v1/team?q=" + percent_encode(query.query) + "&ids=" + percent_encode(fmt::format("{}", fmt::join(query.ids, ","))) +
                     "&offset=" + std::to_string(query.offset);
  if (query.admins) path += "&admins=true";
  // Tests whether a limit was given, not its value, so a limit of 0 is sent while an unset one
  // leaves the choice to the server.
  if (query.limit) path += "&limit=" + std::to_string(*query.limit);
  return path;
}

engine::sync::SyncResult<qv_sync::wire::Team> team(qv_model::Locked<Engine>& engine, const TeamQuery& query) {
  auto client = sync::configured_client(engine);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::string path = team_path(query);
  return sync::exchange<qv_sync::wire::Team>([&] { return client->transport.send(client->get(path)); });
}

engine::sync::SyncResult<void> account_request(std::string_view path) {
  if (starts_with_one_of(path) && plain_route(path)) return {};
  return std::unexpected(engine::sync::SyncError::refused(std::string(path) + " is not an account request"));
}

engine::sync::SyncResult<nlohmann::json> team_call(qv_model::Locked<Engine>& engine, std::string_view method,
                                                   std::string_view path, std::optional<nlohmann::json> body) {
  // The gate comes before the client is made, so a refused path causes no request.
  if (auto gate = account_request(path); !gate) return std::unexpected(std::move(gate.error()));
  auto client = sync::configured_client(engine);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = client->call(method, path, std::move(body));
  // A failed answer, and an answer to any path but exactly this one, goes back as it is. With a
  // query added, the path no longer matches and the stored account is not touched.
  if (!answer || path != "/v1/me/profile") return answer;
  // The signed-in account shows the new profile at once; an answer that is no account changes nothing here.
  if (auto account = qv_sync::wire::AccountView::from_value(*answer)) {
    // The server has already answered at this point, so a failed write is reported as an engine
    // failure and does not undo the request.
    auto written = engine.lock()->store().set_setting("account", account->to_text());
    if (!written) return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::store(written.error())));
  }
  return answer;
}

engine::sync::SyncResult<std::uint64_t> change_password(qv_model::Locked<Engine>& engine, const std::string& current,
                                                        const std::string& replacement, bool sign_out_others) {
  const std::string path = "/v1/me/password";
  auto client = sync::configured_client(engine);
  if (!client) return std::unexpected(std::move(client.error()));
  nlohmann::json body = nlohmann::ordered_json{{"current", current}, {"new", replacement}, {"signOutOthers", sign_out_others}};
  // The server decides first. If it refuses, the function returns with the stored verifier
  // untouched, so that verifier still matches the old password.
  auto answer = client->call("POST", path, std::move(body), sync::Client::Refusal::with_status, {current, replacement});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Hashing is slow by design, so it is done before the engine is locked for the write.
  auto phc = verifier(replacement);
  if (!phc) return std::unexpected(engine::sync::SyncError::refused(std::move(phc.error())));
  if (auto written = engine.lock()->store().set_setting("account_verifier", *phc); !written) {
    return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::store(written.error())));
  }
  // The count is optional in the answer: {"signedOut": 2} gives 2, while a missing, negative or
  // non-numeric value gives 0 and the change still counts as done.
  std::uint64_t signed_out = 0;
  if (answer->is_object()) {
    auto count = answer->find("signedOut");
    if (count != answer->end() && count->is_number_unsigned()) signed_out = count->get<std::uint64_t>();
  }
  return signed_out;
}

}  // namespace qv_client_core::account
