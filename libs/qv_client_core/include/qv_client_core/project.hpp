#pragma once
// Which project a checkout belongs to.

#include <expected>
#include <string>
#include <string_view>

#include "qv_git/repo.hpp"

namespace qv_client_core {
class EngineError;
}

namespace qv_client_core::project {

struct Inspected {
  qv_git::repo::RepoIdentity identity;
  std::string top;  // the checkout's top folder
};

// Opens the repository at the (trimmed) folder and reads who it is.
std::expected<Inspected, EngineError> inspect(std::string_view folder);

// A stream's title made from a prompt: its first non-blank line, secrets
// masked, cut to about 60 characters at a word where one is near.
std::string auto_title(std::string_view text);

}  // namespace qv_client_core::project
