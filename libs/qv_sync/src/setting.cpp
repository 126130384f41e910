/*
 * Looks a setting up under its current prefixed name, then under an older one, with the lookup and
 * the notice passed in so that setting can bind them to the environment and standard error.
 */
#include "qv_sync/setting.hpp"

#include <cstdio>
#include <cstdlib>

#include "qv_model/utf8.hpp"

namespace qv_sync {

std::optional<std::string> setting_from(std::string_view name, const Lookup& get, const Notice& notice) {
  std::string current = "QUORVELL_" + std::string(name);
  // A value that is not valid UTF-8 counts as unset, so the older name is still tried.
  if (auto value = get(current); value && qv_model::utf8::valid(*value)) return std::string(*value);
  std::string older = "DRIFTLANE_" + std::string(name);
  auto value = get(older);
  if (!value || !qv_model::utf8::valid(*value)) return std::nullopt;
  notice(older + " is the old name of " + current + "; it still works for now\n");
  return std::string(*value);
}

std::optional<std::string_view> process_variable(std::string_view name) {
  // getenv needs a terminated string, which a view does not promise.
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string_view(value);
  return std::nullopt;
}

void to_standard_error(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

std::optional<std::string> setting(std::string_view name) {
  return setting_from(name, process_variable, to_standard_error);
}

}  // namespace qv_sync
