#pragma once
// The two halves of the check for a newer published release: whether checks
// are wanted, and the latest version the publisher's version file names.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv_sync::release {

// The publisher's version file, unless `UPDATE_URL` names another.
inline constexpr std::string_view kVersionFile = "https://quorvell.app/download/VERSION";

// One or more parts joined by ".", each an unsigned decimal number of 64 bits,
// with one "+" allowed in front of its digits.
bool is_version(std::string_view text);

// Off for "0", "no", "off" and "false", trimmed and in any letter case; on otherwise and when unset.
bool checks_enabled_by(const std::optional<std::string>& value);
bool checks_enabled();  // `UPDATE_CHECK`

// The trimmed version text, or an error text that begins with the address.
// One plain GET, within 15 s, of at most 64 bytes of body.
std::expected<std::string, std::string> latest_published_at(const std::string& address);
std::expected<std::string, std::string> latest_published();  // `UPDATE_URL`

}  // namespace qv_sync::release
