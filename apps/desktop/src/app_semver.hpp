#pragma once
// Semantic versions (semver.org 2.0.0): the package version of the program.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvell::semver {

// Why a version text did not parse; the text names the part and the offence.
class VersionError {
 public:
  explicit VersionError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool operator==(const VersionError&) const = default;

 private:
  std::string text_;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // dot-separated identifiers after '-', empty when none
  std::string build_metadata;  // dot-separated identifiers after '+', empty when none

  // "1.1.0", "1.0.0-rc.1+build.5".
  std::string text() const;

  bool operator==(const SemanticVersion&) const = default;
};

// The whole text must be one version: no leading 'v', no spaces, no leading
// zeros in numbers, no empty identifiers.
std::expected<SemanticVersion, VersionError> parse_semantic_version(std::string_view text);

}  // namespace quorvell::semver
