/*
 * Words a sync failure by its kind: an engine failure hands on the text of the engine error it
 * holds, and the others give a fixed lead, the stored detail or both.
 */
#include "qv_client_core/engine/sync_error.hpp"

namespace qv_client_core::engine::sync {

std::string SyncError::text() const {
  switch (kind_) {
    case Kind::EngineFailure: return engine_->text();
    case Kind::NotSetUp: return "the team server is not set up";
    case Kind::Unreachable:
      return (reached_ ? "the team server sent a reply that cannot be read: " : "cannot reach the team server: ") + detail_;
    case Kind::Refused: return "the team server refused: " + detail_;
    case Kind::SignedOut: return "the team server signed this computer out: " + detail_;
    case Kind::Message: return detail_;
  }
  return detail_;
}

}  // namespace qv_client_core::engine::sync
