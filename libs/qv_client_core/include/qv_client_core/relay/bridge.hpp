#pragma once
// What the relay program finds in the data folder: the bridge file that says
// where to post and with which token, and the spool of what it could not post.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/mcp/server.hpp"

namespace qv_client_core::relay {

inline constexpr std::string_view kBridgeFile = "relay.json";
inline constexpr std::string_view kSpoolFile = "relay-spool.jsonl";

// Writes "relay.json" in `data_folder` as {"url":…,"token":…} on one line,
// readable by its owner only: a new file renamed into place, so an older file
// with other bits, or a link of that name, is replaced and not written
// through; the file system's error otherwise. The folder is not made here.
std::expected<void, std::string> publish(const mcp::Bridge& bridge, const std::filesystem::path& data_folder);

// Takes over the spool by renaming it, reads its lines and deletes it; the
// observations in line order, lines that do not read as one left out. No
// spool gives none and touches nothing.
std::vector<nlohmann::json> take_spool(const std::filesystem::path& data_folder);

}  // namespace qv_client_core::relay
