/*
 * Runs the whole test program with one GitEnvironment registered for all suites.
 */
#include <gtest/gtest.h>

#include "git_fixture.hpp"

// InitGoogleTest strips the flags it knows, and gtest takes ownership of the environment, so it is
// never deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qv_git::testing::GitEnvironment);
  return RUN_ALL_TESTS();
}
