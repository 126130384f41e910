#pragma once
// Where the build put the programs and files that the tests run and read.
// The paths are compiled into one small source of the build folder, so that
// the tests' own sources read the same in every checkout and a compiler
// cache serves them wherever the checkout is.

namespace qv_testing::build {

// Programs of this build.
extern const char* const program;           // the desktop program
extern const char* const relay;             // the relay program, beside it
extern const char* const test_key_program;  // the same, with the tests' release key
extern const char* const fake_agent;
extern const char* const stub_agent;
extern const char* const clipboard_owner;
extern const char* const embed_files_tool;
extern const char* const git_version_probe;
extern const char* const commit_until_killed;
extern const char* const record_until_killed;
extern const char* const agent_until_killed;
extern const char* const prompt_until_killed;
extern const char* const hold_exclusive;
extern const char* const read_facts;  // empty where the build has no such tool

// Files of this build and of the checkout.
extern const char* const test_release_secret;
extern const char* const screenshots;
extern const char* const on_display;
extern const char* const fixture_dist;
extern const char* const corpora;
extern const char* const arch_goldens;
extern const char* const rows_checker;
extern const char* const mcp_client;
extern const char* const c8;  // c8's command, which scripts/setup installs from its lock file

// Programs of the machine that the tests hold the program's readings to.
extern const char* const node;
extern const char* const minisign;
extern const char* const debian_go;
extern const char* const debian_cargo;
extern const char* const debian_mvn;
extern const char* const debian_cmake;     // the cmake of this build, Debian's
extern const char* const googletest_tree;  // the CMake tree Debian's googletest package installs
extern const char* const cmake_corpora;    // CMake source packages testing/arch/cmake_corpora.sh fetches
extern const char* const maven_corpora;    // the Maven source package it fetches
extern const char* const gradle_corpora;   // the Gradle source package the same script fetches
extern const char* const msbuild_corpora;  // the C# source packages the same script fetches
extern const char* const debian_qmake;
extern const char* const debian_gradle;
extern const char* const debian_xmllint;
extern const char* const cargo_registry;

}  // namespace qv_testing::build
