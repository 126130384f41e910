#pragma once
// The engine's hashes use the model's SipHash, which the code readers below share.

#include "qv_model/siphash.hpp"

namespace qv_client_core {
namespace siphash = qv_model::siphash;
}  // namespace qv_client_core
