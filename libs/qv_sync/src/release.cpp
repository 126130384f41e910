/*
 * Fetches a short text over HTTP and accepts it as a version only after the transport, status,
 * body, UTF-8 and dotted-number checks have passed in that order. latest_published picks the
 * address from a setting or a built-in fallback and hands it to latest_published_at, whose
 * failures come back as messages that start with the address. Whether checks are wanted at all is
 * answered separately by checks_enabled; the fetch does not consult it, so callers must ask first.
 */
#include "qv_sync/release.hpp"

#include <charconv>
#include <cstdint>

#include "qv_model/utf8.hpp"
#include "qv_sync/http.hpp"
#include "qv_sync/setting.hpp"

namespace qv_sync::release {

namespace {

constexpr std::size_t kVersionBytes = 64;
constexpr std::chrono::seconds kLimit{15};

// from_chars takes no leading plus, so one is dropped first: "+7" passes, "++7" does not. Digits
// too large for 64 bits fail as well.
bool is_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  return error == std::errc() && end == part.data() + part.size();
}

}  // namespace

// "1.20.3" is tested as 1, 20 and 3; "1.2." fails because its last part is empty, and a lone "7"
// passes.
bool is_version(std::string_view text) {
  if (text.empty()) return false;
  for (;;) {
    auto dot = text.find('.');
    if (!is_part(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool checks_enabled_by(const std::optional<std::string>& value) {
  // Only the four listed words switch checks off, so an unset or empty value leaves them on.
  if (!value) return true;
  std::string folded(qv_model::utf8::trim(*value));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded != "0" && folded != "no" && folded != "off" && folded != "false";
}

bool checks_enabled() { return checks_enabled_by(setting("UPDATE_CHECK")); }

std::expected<std::string, std::string> latest_published_at(const std::string& address) {
  http::Agent agent(http::Options{.limit = kLimit, .follow_redirects = true, .body_limit = kVersionBytes});
  auto reply = agent.send(http::Request{.method = "GET", .url = address});
  if (!reply) return std::unexpected(address + ": " + reply.error().text);
  if (reply->status < 200 || reply->status > 299) return std::unexpected(address + " answered " + http::status_text(reply->status));
  if (reply->body_error) return std::unexpected(address + ": " + reply->body_error->text);
  if (!qv_model::utf8::valid(reply->body)) return std::unexpected(address + ": the answer is not text");
  std::string version(qv_model::utf8::trim(reply->body));
  if (!is_version(version)) return std::unexpected(address + " does not hold a version");
  return version;
}

std::expected<std::string, std::string> latest_published() {
  auto named = setting("UPDATE_URL");
  if (named && !qv_model::utf8::trim(*named).empty()) return latest_published_at(*named);
  return latest_published_at(std::string(kVersionFile));
}

}  // namespace qv_sync::release
