#pragma once
// Base64 in the standard alphabet with padding, as events travel to the team
// server: written padded, read only in its one canonical form, so that the
// same bytes never arrive under two spellings.

#include <optional>
#include <string>
#include <string_view>

#include "qv_model/ids.hpp"

namespace qv_sync::base64 {

std::string encode(qv_model::ByteView bytes);

// None unless the text is a multiple of four long, holds exactly the padding
// needed and nothing outside the alphabet (no white space or line breaks),
// and leaves no set bit over in its last character.
std::optional<qv_model::Bytes> decode_canonical(std::string_view text);

}  // namespace qv_sync::base64
