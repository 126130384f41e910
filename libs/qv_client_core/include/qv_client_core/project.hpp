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

}  // namespace qv_client_core::project
