/*
 * Fixes the exact text of errors made by five of AgentError's factories.
 */
#include "qv_agent/error.hpp"

#include <gtest/gtest.h>

namespace qv_agent {
namespace {

TEST(AgentError, EveryKindsText) {
  EXPECT_EQ(AgentError::spawn("No such file or directory (os error 2)").text(),
            "cannot start the agent: No such file or directory (os error 2)");
  EXPECT_EQ(AgentError::closed().text(), "connection to the agent is closed");
  EXPECT_EQ(AgentError::exited("line 1\nline 2").text(), "the agent exited; last output:\nline 1\nline 2");
  // Empty output still gets the heading and its line break, so exited("") does not turn into the
  // "left no output" wording that the client gives.
  EXPECT_EQ(AgentError::exited("").text(), "the agent exited; last output:\n");
  EXPECT_EQ(AgentError::rejected("session/prompt", -32000, "quota").text(), "agent rejected session/prompt (-32000): quota");
  EXPECT_EQ(AgentError::protocol("bad answer").text(), "agent protocol error: bad answer");
}

}  // namespace
}  // namespace qv_agent
