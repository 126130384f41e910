#pragma once
// The kinds of repository a reader of git's own files meets, each a small real
// repository made by git, for tests that compare a reader's answer with git's
// over every kind:
//
//   INSTANTIATE_TEST_SUITE_P(Kinds, ReadsTest, ::testing::ValuesIn(qv_testing::git_kinds()),
//                            qv_testing::git_kind_name);
//
// A kind is made under a private HOME holding a git identity (GitWorld, or the
// test binary's own environment that sets one), in a folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"

namespace qv_testing {

struct GitKind {
  // A name fit for a test's name: letters, digits and underscores.
  std::string name;
  // Makes one repository of this kind under `folder` (made if missing) and
  // gives the checkout a reader opens; what else it needs (origins, the main
  // checkout of a linked one) sits beside it under `folder`.
  std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
};

inline void PrintTo(const GitKind& kind, std::ostream* out) { *out << kind.name; }

inline std::string git_kind_name(const ::testing::TestParamInfo<GitKind>& info) { return info.param.name; }

namespace git_kinds_detail {

namespace fs = std::filesystem;

// Local submodule URLs are refused by default since git 2.38.1.
inline std::vector<std::string> with_file_protocol(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return args;
}

// A commit of `file` holding `text` on the checked-out branch.
inline void commit_file(const fs::path& repo, const std::string& file, const std::string& text) {
  write_file(repo / file, text);
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "change " + file});
}

// A repository at `repo` whose main holds three commits, the first with a
// file of every mode git records but the submodule link (an executable, a
// symbolic link), and a branch `topic`, an annotated tag `v1` (peeled in a
// packed-refs file) and a plain tag `light`.
inline void small_history(const fs::path& repo, const std::vector<std::string>& init_args = {}) {
  fs::create_directories(repo);
  std::vector<std::string> init = {"init", "-q", "-b", "main"};
  init.insert(init.end(), init_args.begin(), init_args.end());
  git(repo, init);
  write_file(repo / "README.md", "hello\n");
  write_file(repo / "run.sh", "#!/bin/sh\necho run\n");
  fs::permissions(repo / "run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::create_symlink("README.md", repo / "link");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "first"});
  git(repo, {"tag", "-a", "-m", "version one", "v1"});
  commit_file(repo, "a.txt", "a\n");
  git(repo, {"branch", "topic"});
  git(repo, {"tag", "light"});
  commit_file(repo, "b.txt", "b\n");
}

// `small_history` at folder/work, pushed with its tags to the bare origin
// folder/origin.git that main tracks, and `topic` too; the refs stay loose.
inline fs::path pushed_history(const fs::path& folder) {
  const fs::path origin = folder / "origin.git";
  fs::create_directories(origin);
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  const fs::path work = folder / "work";
  small_history(work);
  git(work, {"remote", "add", "origin", origin.string()});
  git(work, {"push", "-q", "-u", "origin", "main", "topic", "--tags"});
  return work;
}

inline fs::path nested_submodules(const fs::path& folder) {
  const fs::path inner = folder / "inner";
  small_history(inner);
  const fs::path middle = folder / "middle";
  small_history(middle);
  git(middle, with_file_protocol({"submodule", "add", "-q", inner.string(), "inner"}));
  git(middle, {"commit", "-q", "-m", "add inner"});
  const fs::path top = folder / "top";
  small_history(top);
  git(top, with_file_protocol({"submodule", "add", "-q", middle.string(), "middle"}));
  git(top, {"commit", "-q", "-m", "add middle"});
  const fs::path checkout = folder / "checkout";
  git(folder, with_file_protocol({"clone", "-q", "--recurse-submodules", top.string(), checkout.string()}));
  return checkout;
}

inline fs::path packed_refs(const fs::path& folder) {
  const fs::path work = pushed_history(folder);
  git(work, {"pack-refs", "--all", "--prune"});
  return work;
}

inline fs::path loose_refs(const fs::path& folder) { return pushed_history(folder); }

// Packed refs, loose refs made after them, and `topic` both packed and loose,
// the loose one newer; refs/remotes/origin/HEAD is a symbolic ref.
inline fs::path loose_and_packed_refs(const fs::path& folder) {
  const fs::path work = pushed_history(folder);
  git(work, {"pack-refs", "--all", "--prune"});
  git(work, {"update-ref", "refs/heads/topic", "main"});
  git(work, {"branch", "late"});
  git(work, {"tag", "late-tag"});
  git(work, {"remote", "set-head", "origin", "main"});
  return work;
}

inline fs::path shallow_clone(const fs::path& folder) {
  const fs::path origin = folder / "origin";
  small_history(origin);
  const fs::path checkout = folder / "checkout";
  // Only a URL makes a local clone honour --depth.
  git(folder, {"clone", "-q", "--depth", "1", "--no-single-branch", "file://" + origin.string(), checkout.string()});
  return checkout;
}

inline fs::path linked_worktree(const fs::path& folder) {
  const fs::path main = folder / "main";
  small_history(main);
  const fs::path linked = folder / "linked";
  git(main, {"worktree", "add", "-q", "-b", "side", linked.string(), "topic"});
  commit_file(linked, "side.txt", "side\n");
  return linked;
}

// The key set once and removed again, as a user turning the monitor off leaves it.
inline fs::path fsmonitor_unset(const fs::path& folder) {
  const fs::path work = folder / "work";
  small_history(work);
  git(work, {"config", "core.fsmonitor", "true"});
  git(work, {"config", "--unset", "core.fsmonitor"});
  write_file(work / "README.md", "changed\n");
  return work;
}

// An index holding a filled untracked cache, and an untracked file.
inline fs::path untracked_cache(const fs::path& folder) {
  const fs::path work = folder / "work";
  small_history(work);
  git(work, {"config", "core.untrackedCache", "true"});
  git(work, {"update-index", "--untracked-cache"});
  write_file(work / "untracked.txt", "new\n");
  git(work, {"status", "--porcelain"});
  return work;
}

inline fs::path sha256(const fs::path& folder) {
  const fs::path work = folder / "work";
  small_history(work, {"--object-format=sha256"});
  return work;
}

}  // namespace git_kinds_detail

inline const std::vector<GitKind>& git_kinds() {
  namespace detail = git_kinds_detail;
  static const std::vector<GitKind> kinds = {
      {"nested_submodules", detail::nested_submodules},
      {"packed_refs", detail::packed_refs},
      {"loose_refs", detail::loose_refs},
      {"loose_and_packed_refs", detail::loose_and_packed_refs},
      {"shallow_clone", detail::shallow_clone},
      {"linked_worktree", detail::linked_worktree},
      {"fsmonitor_unset", detail::fsmonitor_unset},
      {"untracked_cache", detail::untracked_cache},
      {"sha256", detail::sha256},
  };
  return kinds;
}

}  // namespace qv_testing
