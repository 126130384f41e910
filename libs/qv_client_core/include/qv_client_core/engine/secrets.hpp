#pragma once
// Secrets in text: matches of a fixed table of named patterns, and the values
// of this process's secret-looking environment variables. Masking replaces
// them with "[secret]"; scanning names the kinds a text holds, each with a
// preview that does not give the secret away.

#include <string>
#include <string_view>
#include <vector>

#include "qv_model/pattern.hpp"

namespace qv_client_core {

namespace pattern = qv_model::pattern;

namespace engine::redact {

inline constexpr std::string_view kMask = "[secret]";
inline constexpr std::string_view kEnvironmentLabel = "value of a secret environment variable";

struct NamedPattern {
  std::string label;
  std::string expression;  // as compiled, for whoever measures the table
  bool ignore_case = false;
  pattern::Pattern pattern;
};

// One kind of secret a text holds.
struct SecretFound {
  std::string label;    // a pattern's label, or kEnvironmentLabel
  std::string preview;  // of the first occurrence
  friend bool operator==(const SecretFound&, const SecretFound&) = default;
};

namespace patterns {
// In the order masking applies them; compiled once, on first use.
const std::vector<NamedPattern>& PATTERNS();
}  // namespace patterns

namespace environment_secrets {
// The values taken from entries "NAME=value": a name that holds token, secret,
// password, passwd, api key, private key or credential in any case, a value of
// 8 bytes or more without "/", both valid UTF-8; in the entries' order.
std::vector<std::string> from_entries(const char* const* entries);
// This process's, read once on first use and never again.
const std::vector<std::string>& SECRETS();
}  // namespace environment_secrets

std::string mask_secrets(std::string_view text);
std::vector<SecretFound> scan(std::string_view text);
// The preview of one secret: its first four characters, "…(", its length in
// characters and " characters)".
std::string mask(std::string_view secret);

// The same, against the given environment values in place of the process's.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& environment);
std::vector<SecretFound> scan(std::string_view text, const std::vector<std::string>& environment);

}  // namespace engine::redact
}  // namespace qv_client_core
