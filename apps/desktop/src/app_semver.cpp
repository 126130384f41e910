/*
 * Parses a semantic version strictly and writes it back as text. One position runs through the
 * whole parse: each helper reads from it and moves it past what it took, so the helpers must be
 * called in the order of the text. The first problem ends the parse with a message that names the
 * part and the zero-based position.
 */
#include "app_semver.hpp"

#include <limits>

#include <fmt/format.h>

namespace quorvell::semver {

std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  // An empty part stands for an absent one, so no lone '-' or '+' is written; the parser refuses
  // empty parts.
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build_metadata.empty()) out += "+" + build_metadata;
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

VersionError fail(std::string_view what, std::size_t at) {
  return VersionError(fmt::format("{} at position {}", what, at));
}

// One number of the core, read from `at`, which is moved past it.
std::expected<std::uint64_t, VersionError> number(std::string_view text, std::size_t& at, std::string_view part) {
  // Kept so that errors about the number as a whole point to its first digit.
  const std::size_t start = at;
  if (at >= text.size()) return std::unexpected(fail(fmt::format("missing {} version number", part), at));
  if (!is_digit(text[at])) return std::unexpected(fail(fmt::format("unexpected character in {} version number", part), at));
  std::uint64_t value = 0;
  while (at < text.size() && is_digit(text[at])) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    // Tested before multiplying, so the value can't wrap. The largest accepted number is
    // 18446744073709551615: with 1844674407370955161 read, a final 5 passes and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(fail(fmt::format("{} version number is too large", part), start));
    }
    value = value * 10 + digit;
    ++at;
  }
  // A single "0" is fine, "01" is not.
  if (text[start] == '0' && at - start > 1) {
    return std::unexpected(fail(fmt::format("leading zero in {} version number", part), start));
  }
  return value;
}

// Dot-separated identifiers up to the end or to `stop`; numeric ones may not
// have leading zeros when `numeric_strict` (pre-release) is set.
std::expected<std::string, VersionError> identifiers(std::string_view text, std::size_t& at, char stop,
                                                     bool numeric_strict, std::string_view part) {
  const std::size_t start = at;
  std::size_t identifier_start = at;
  while (true) {
    const bool at_end = at == text.size() || text[at] == stop;
    if (at_end || text[at] == '.') {
      const auto identifier = text.substr(identifier_start, at - identifier_start);
      // Catches a part with nothing in it, such as "1.0.0-", as well as doubled and trailing dots.
      if (identifier.empty()) return std::unexpected(fail(fmt::format("empty identifier in {}", part), at));
      bool all_digits = true;
      for (const char c : identifier) all_digits = all_digits && is_digit(c);
      // In a pre-release "0" and "01a" pass, but "01" fails.
      if (numeric_strict && all_digits && identifier.size() > 1 && identifier.front() == '0') {
        return std::unexpected(fail(fmt::format("leading zero in {} identifier", part), identifier_start));
      }
      if (at_end) break;
      // Steps over the dot; if the text ends there, the next round finds an empty identifier.
      identifier_start = ++at;
      continue;
    }
    if (!is_identifier_char(text[at])) return std::unexpected(fail(fmt::format("unexpected character in {}", part), at));
    ++at;
  }
  return std::string(text.substr(start, at - start));
}

}  // namespace

std::expected<SemanticVersion, VersionError> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(VersionError("empty version text"));
  SemanticVersion version;
  std::size_t at = 0;
  const auto dot = [&](std::string_view after) -> std::expected<void, VersionError> {
    if (at >= text.size() || text[at] != '.') {
      return std::unexpected(fail(fmt::format("expected '.' after {} version number", after), at));
    }
    ++at;
    return {};
  };

  auto major = number(text, at, "major");
  if (!major) return std::unexpected(major.error());
  if (auto ok = dot("major"); !ok) return std::unexpected(ok.error());
  auto minor = number(text, at, "minor");
  if (!minor) return std::unexpected(minor.error());
  if (auto ok = dot("minor"); !ok) return std::unexpected(ok.error());
  auto patch = number(text, at, "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  // Checked before '+', so in "1.0.0+a-b" the hyphen belongs to the metadata. "1.0.0-rc.1+5" gives
  // "rc.1" and "5".
  if (at < text.size() && text[at] == '-') {
    ++at;
    auto pre = identifiers(text, at, '+', true, "pre-release");
    if (!pre) return std::unexpected(pre.error());
    version.pre_release = std::move(*pre);
  }
  if (at < text.size() && text[at] == '+') {
    ++at;
    // No '+' ends this part, so a second one is refused as an unexpected character.
    auto build = identifiers(text, at, '\0', false, "build metadata");
    if (!build) return std::unexpected(build.error());
    version.build_metadata = std::move(*build);
  }
  if (at != text.size()) return std::unexpected(fail("unexpected character after patch version number", at));
  return version;
}

}  // namespace quorvell::semver
