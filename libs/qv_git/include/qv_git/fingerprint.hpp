#pragma once
// A name for the content of a change set wherever it sits in history: the
// paths, modes and changed lines with their context, never the commits' ids or
// the hunks' line numbers, so a rebased or squashed change keeps its name.

#include <string>
#include <string_view>

#include "blake3.h"
#include "qv_git/repo.hpp"
#include "qv_model/ids.hpp"

namespace qv_git::fingerprint {

// `Fingerprint` (declared beside `Repo`) is the BLAKE3 digest of the fed fields,
// shown as its 64 hexadecimal digits.

// The version every fingerprint starts with; a change of the fields needs a new one.
inline constexpr std::string_view kVersion = "driftlane-fingerprint-v1";

// BLAKE3 over many small fields: they are gathered and hashed in large pieces,
// of which BLAKE3 takes several chunks at a time.
class Hasher {
 public:
  Hasher();
  void update(std::string_view bytes);
  Fingerprint finish();

 private:
  blake3_hasher state_;
  std::string pending_;
};

// Hashes the tag and the value, each after its byte length as 64-bit little-endian.
void feed(Hasher& hasher, std::string_view tag, std::string_view value);

}  // namespace qv_git::fingerprint
