// The texts of the team server's errors as the user reads them, and which
// of them count as being out of reach.

#include "qv_client_core/engine/sync_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv_client_core::engine::sync {
namespace {

TEST(SyncError, Texts) {
  struct Case {
    SyncError error;
    std::string text;
    bool offline;
  };
  const Case cases[] = {
      {SyncError::engine_failure(EngineError::unknown_stream("s1")), EngineError::unknown_stream("s1").text(), false},
      {SyncError::not_set_up(), "the team server is not set up", false},
      {SyncError::unreachable("timed out"), "cannot reach the team server: timed out", true},
      {SyncError::unreadable("missing field `x`"), "the team server sent a reply that cannot be read: missing field `x`",
       true},
      {SyncError::refused("409 Conflict: x"), "the team server refused: 409 Conflict: x", false},
      {SyncError::signed_out("token revoked"), "the team server signed this computer out: token revoked", true},
      {SyncError::message("an address begins with http:// or https://"), "an address begins with http:// or https://",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.offline(), c.offline) << c.text;
  }
}

}  // namespace
}  // namespace qv_client_core::engine::sync
