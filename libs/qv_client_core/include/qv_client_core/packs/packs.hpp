#pragma once
// Language packs: the publisher's offers, the install of one after its
// minisign signature holds, and the packs installed in the data folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/sync_error.hpp"

namespace qv_client_core::packs {

// One pack of the index, as the interface shows and sends it back.
struct PackOffer {
  std::string language;  // as the languages list names it
  std::string version;
  std::string file;      // the pack's file name on the pack service
  std::uint64_t size = 0;  // bytes, only shown

  nlohmann::ordered_json to_json() const;
  // All four keys are required; an array of the four values in order is read too.
  static std::expected<PackOffer, std::string> from_value(const nlohmann::json& json);
  bool operator==(const PackOffer&) const = default;
};

// An installed pack's "pack.toml", and the answer of an install.
struct PackView {
  std::string language;
  std::string version;
  std::string grammar;  // relative to the pack's folder

  nlohmann::ordered_json to_json() const;
  bool operator==(const PackView&) const = default;
};

// Packs are downloaded whole into memory, signature and all, up to this size.
inline constexpr std::uint64_t DOWNLOAD_LIMIT = 1ull << 30;

// "packs" in the data folder.
std::filesystem::path packs_dir(const std::filesystem::path& data_folder);

// The folder name of a language's pack: lower-cased, its runs of ASCII letters
// and digits joined by "-" ("C#" and "C++" are both "c").
std::string slug(const std::string& language);

// The offers in the index's order; nothing is published when the index is missing.
engine::sync::SyncResult<std::vector<PackOffer>> offered(const std::string& base_address);

// Downloads the pack and its signature, checks them against `public_key`
// (base64 of a minisign public key file) and only then unpacks the pack into
// its language's folder, replacing the pack installed before.
engine::sync::SyncResult<PackView> install(const std::string& base_address, const PackOffer& offer,
                                           const std::filesystem::path& packs_folder,
                                           const std::optional<std::string>& public_key);

std::expected<PackView, std::string> manifest(const std::filesystem::path& pack_folder);

// Every installed pack whose manifest reads, sorted by language; none when the folder is missing.
std::vector<PackView> installed(const std::filesystem::path& packs_folder);

}  // namespace qv_client_core::packs
