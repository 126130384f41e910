#pragma once
// The name an event is shown under. A computer seals its events under the
// local user name until someone signs in there; the account that then claims
// the stream for sharing stands for every event that computer recorded before,
// wherever they are shown. The sealed events keep the name they were sealed
// with, as the team server and every peer hold them.

#include <cstdint>
#include <optional>
#include <string>

#include "qv_log/stream_log.hpp"
#include "qv_model/event.hpp"
#include "qv_model/ids.hpp"

namespace qv_client_core {

class Authors {
 public:
  // Each event under its header's author.
  Authors() = default;
  explicit Authors(const qv_log::StreamLog& log);

  // The header's author, or the claiming account's handle for an event its
  // device recorded before the claim.
  const std::string& of(const qv_model::Header& header) const;

  friend bool operator==(const Authors&, const Authors&) = default;

 private:
  std::optional<qv_model::DeviceId> device_;  // the device that made the stream and claimed it
  std::uint64_t claim_seq_ = 0;               // the device_seq of its first stream meta naming an owner
  std::string handle_;                        // that stream meta's author
};

}  // namespace qv_client_core
