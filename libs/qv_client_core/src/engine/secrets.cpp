#include "qv_client_core/engine/secrets.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

#include "qv_model/utf8.hpp"

extern char** environ;

namespace qv_client_core {

namespace engine::redact {
namespace {

using pattern::Search;

NamedPattern named(std::string label, std::string_view expression, bool ignore_case = false) {
  auto compiled = pattern::Pattern::compile(expression, ignore_case);
  // The table is fixed: a pattern that does not compile is a fault of this program.
  if (!compiled) throw std::logic_error("secret pattern " + label + ": " + compiled.error());
  return {std::move(label), std::string(expression), ignore_case, std::move(*compiled)};
}

// Each match of the pattern, leftmost first and without overlaps. A search that
// reaches the match limits cannot say the rest is clean, so the rest counts as one match.
template <typename Each>
void each_match(const pattern::Pattern& pattern, std::string_view text, Each&& each) {
  for (std::size_t from = 0; from <= text.size();) {
    Search search = pattern.find(text, from);
    if (search.outcome == Search::Outcome::none) return;
    if (search.outcome == Search::Outcome::limit) {
      each(from, text.size());
      return;
    }
    if (!each(search.begin, search.end)) return;
    from = search.end > search.begin ? search.end : search.end + 1;
  }
}

std::string replaced(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> spans) {
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (auto [begin, end] : spans) {
    out.append(text.substr(at, begin - at));
    out.append(kMask);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

namespace patterns {

const std::vector<NamedPattern>& PATTERNS() {
  static const std::vector<NamedPattern> table = [] {
    std::vector<NamedPattern> built;
    built.push_back(named("private key", "-----BEGIN [A-Z ]*PRIVATE KEY-----"));
    built.push_back(named("GitLab token", R"(\bglpat-[A-Za-z0-9_-]{20,})"));
    built.push_back(named("GitHub token", R"(\bgh[pousr]_[A-Za-z0-9]{30,})"));
    built.push_back(named("AWS access key", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)"));
    // The secret key has no prefix of its own: its name (as a variable, a
    // credentials file or a JSON key gives it) says what the 40 characters are.
    // The name stays readable; only the key is masked.
    built.push_back(named("AWS secret access key",
                          R"((?i:secret[_-]?access[_-]?key)["']?\s*[:=]\s*["']?\K[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=]))"));
    built.push_back(named("Slack token", R"(\bxox[baprs]-[A-Za-z0-9-]{10,})"));
    built.push_back(named("Anthropic API key", R"(\bsk-ant-[A-Za-z0-9_-]{20,})"));
    built.push_back(named("OpenAI API key", R"(\bsk-(?:proj-)?[A-Za-z0-9_-]{32,})"));
    built.push_back(named("JSON web token", R"(\beyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})"));
    // A password word also ends longer names (db_password, userPwd); the
    // shell's own PWD and OLDPWD hold the working folder, not a password.
    built.push_back(named("password or secret assignment",
                          R"((?:\b(?:secret|api[_-]?key|access[_-]?token|auth[_-]?token)|)"
                          R"((?!(?-i:(?:(?<!\w)|(?<=(?<!\w)OLD))PWD\s*=\s*/))(?:password|passwd|pwd)))"
                          R"(\s*[:=]\s*["']?[^\s"'`]{8,})",
                          /*ignore_case=*/true));
    return built;
  }();
  return table;
}

}  // namespace patterns

namespace environment_secrets {

std::vector<std::string> from_entries(const char* const* entries) {
  static const pattern::Pattern secret_name = [] {
    auto compiled = pattern::Pattern::compile("token|secret|password|passwd|api_?key|private_?key|credential",
                                              /*ignore_case=*/true);
    if (!compiled) throw std::logic_error("secret variable pattern: " + compiled.error());
    return std::move(*compiled);
  }();
  std::vector<std::string> values;
  for (; entries && *entries; ++entries) {
    std::string_view entry(*entries);
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, equals), value = entry.substr(equals + 1);
    if (!qv_model::utf8::valid(name) || !qv_model::utf8::valid(value)) continue;
    if (value.size() < 8 || value.find('/') != std::string_view::npos) continue;
    if (secret_name.find(name).outcome != Search::Outcome::found) continue;
    values.emplace_back(value);
  }
  return values;
}

const std::vector<std::string>& SECRETS() {
  static const std::vector<std::string> values = from_entries(environ);
  return values;
}

}  // namespace environment_secrets

std::string mask(std::string_view secret) {
  std::string text = qv_model::utf8::valid(secret) ? std::string(secret) : qv_model::utf8::lossy(secret);
  return fmt::format("{}…({} characters)", qv_model::utf8::first(text, 4), qv_model::utf8::length(text));
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& environment) {
  std::string current(text);
  for (const NamedPattern& named : patterns::PATTERNS()) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    each_match(named.pattern, current, [&](std::size_t begin, std::size_t end) {
      spans.emplace_back(begin, end);
      return true;
    });
    if (!spans.empty()) current = replaced(current, std::move(spans));
  }
  for (const std::string& value : environment) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t at = current.find(value); at != std::string::npos; at = current.find(value, at + value.size())) {
      spans.emplace_back(at, at + value.size());
    }
    if (!spans.empty()) current = replaced(current, std::move(spans));
  }
  return current;
}

std::vector<SecretFound> scan(std::string_view text, const std::vector<std::string>& environment) {
  std::vector<SecretFound> found;
  for (const NamedPattern& named : patterns::PATTERNS()) {
    each_match(named.pattern, text, [&](std::size_t begin, std::size_t end) {
      found.push_back({named.label, mask(text.substr(begin, end - begin))});
      return false;
    });
  }
  for (const std::string& value : environment) {
    if (text.find(value) != std::string_view::npos) found.push_back({std::string(kEnvironmentLabel), mask(value)});
  }
  return found;
}

std::string mask_secrets(std::string_view text) { return mask_secrets(text, environment_secrets::SECRETS()); }
std::vector<SecretFound> scan(std::string_view text) { return scan(text, environment_secrets::SECRETS()); }

}  // namespace engine::redact
}  // namespace qv_client_core
