#pragma once
// Text put into a team-server request's path and query.

#include <string>
#include <string_view>

namespace qv_client_core {

// The text's UTF-8 bytes, all but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

}  // namespace qv_client_core
