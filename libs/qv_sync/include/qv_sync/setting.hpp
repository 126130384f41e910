#pragma once
// The one reader of the settings both programs take from their environment:
// `QUORVELL_` and the short name, failing that the older `DRIFTLANE_` one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv_sync {

// The variable's value by its full name, or none.
using Lookup = std::function<std::optional<std::string_view>(std::string_view)>;
// Takes one line meant for standard error, its line end included.
using Notice = std::function<void(std::string_view)>;

// The value as it stands, neither trimmed nor checked beyond being valid UTF-8;
// a value that is not valid UTF-8 counts as absent. Every read that falls back
// to the older name says so through `notice`.
std::optional<std::string> setting_from(std::string_view name, const Lookup& get, const Notice& notice);

// A variable of this process's environment, and a line to its standard error.
std::optional<std::string_view> process_variable(std::string_view name);
void to_standard_error(std::string_view line);

// The same over this process's environment, the notice on standard error.
std::optional<std::string> setting(std::string_view name);

}  // namespace qv_sync
