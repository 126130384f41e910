#pragma once
// A checkout "work" with a local bare origin, holding the submodules "lib"
// (with "inner" nested in it) and "ext", each cloned from a bare origin of its
// own; and the teammate's clones that move those origins.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qv_git/repo.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::testing {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

// Local submodule URLs need the file protocol, which only the tests allow.
inline std::vector<std::string> with_file_protocol(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return args;
}

// The text of a result that must have failed, or "(succeeded)".
template <class T>
std::string failure_of(const qv_git::Result<T>& result) {
  return result ? std::string("(succeeded)") : result.error().text();
}

// git where a failure is what the test sets up; its exit status.
inline int git_status(const fs::path& folder, std::vector<std::string> args) {
  qv_git::process::Command command{.program = "git"};
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto output = qv_git::process::run(command);
  return output && output->status.code ? *output->status.code : -1;
}

// Made anew for each case of a table.
struct SubmoduleWorld {
  SubmoduleWorld() {
    inner_ = origin_of("inner", {{"b.txt", "b\n"}});
    lib_ = origin_of("lib", {{"a.txt", "one\ntwo\nthree\n"}});
    ext_ = origin_of("ext", {{"e.txt", "e\n"}});
    fs::path lib_seed = clone_of(lib_, "lib-seed");
    git(lib_seed, with_file_protocol({"submodule", "add", "-q", inner_.string(), "inner"}));
    git(lib_seed, {"commit", "-q", "-m", "inner"});
    git(lib_seed, {"push", "-q", "origin", "main"});
    git(work(), with_file_protocol({"submodule", "add", "-q", lib_.string(), "lib"}));
    git(work(), with_file_protocol({"submodule", "add", "-q", ext_.string(), "ext"}));
    git(work(), with_file_protocol({"submodule", "update", "-q", "--init", "--recursive"}));
    git(work(), {"commit", "-q", "-m", "submodules"});
    top_ = home() / "top.git";
    git(home(), {"init", "-q", "--bare", "-b", "main", top_.string()});
    git(work(), {"remote", "add", "origin", top_.string()});
    git(work(), {"push", "-q", "-u", "origin", "main"});
    for (const char* sub : {"lib", "ext", "lib/inner"}) {
      // Each submodule on a branch of its own that tracks its origin, as after a clone.
      git(work() / sub, {"switch", "-q", "-C", "main", "--track", "origin/main"});
    }
  }

  fs::path home() const { return fs::canonical(world_.home.path()); }
  const fs::path& work() const { return world_.repo; }
  qv_git::Repo open(const fs::path& folder) const {
    auto repo = qv_git::Repo::open(folder);
    EXPECT_TRUE(repo) << repo.error().text();
    return std::move(*repo);
  }
  std::string head_of(const fs::path& folder) const { return git(folder, {"rev-parse", "HEAD"}); }
  std::string recorded(const fs::path& folder, const std::string& path) const {
    return git(folder, {"rev-parse", "HEAD:" + path});
  }

  // A bare origin "name.git" whose one commit holds `files`.
  fs::path origin_of(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path source = home() / ("src-" + name);
    fs::create_directories(source);
    git(source, {"init", "-q", "-b", "main"});
    for (const auto& [file, content] : files) write_file(source / file, content);
    git(source, {"add", "-A"});
    git(source, {"commit", "-q", "-m", "start " + name});
    fs::path bare = home() / (name + ".git");
    git(home(), {"clone", "-q", "--bare", source.string(), bare.string()});
    return bare;
  }
  fs::path clone_of(const fs::path& bare, const std::string& name) {
    fs::path folder = home() / name;
    if (!fs::exists(folder)) git(home(), with_file_protocol({"clone", "-q", bare.string(), folder.string()}));
    else git(folder, {"pull", "-q", "--ff-only"});
    return folder;
  }
  static std::string commit_in(const fs::path& folder, const std::string& file, const std::string& content,
                               const std::string& message) {
    write_file(folder / file, content);
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", message});
    return git(folder, {"rev-parse", "HEAD"});
  }
  // The teammate commits in a submodule's origin and pushes; the new commit.
  std::string mate_moves(const fs::path& bare, const std::string& file, const std::string& content) {
    fs::path mate = clone_of(bare, "mate-" + bare.stem().string());
    std::string made = commit_in(mate, file, content, "mate " + file);
    git(mate, {"push", "-q", "origin", "main"});
    return made;
  }
  // The teammate records the pointers (path, commit) in `bare`'s main and pushes; the new commit.
  std::string mate_records(const fs::path& bare, const std::vector<std::pair<std::string, std::string>>& pointers,
                           const std::string& branch = "main") {
    fs::path mate = clone_of(bare, "mate-" + bare.stem().string());
    for (const auto& [path, commit] : pointers) {
      git(mate, {"update-index", "--cacheinfo", "160000," + commit + "," + path});
    }
    git(mate, {"commit", "-q", "-m", "move pointers"});
    git(mate, {"push", "-q", "origin", "HEAD:" + branch});
    return git(mate, {"rev-parse", "HEAD"});
  }
  // The teammate moves "lib/inner", "lib" and "ext" on and records them up to the top origin's `branch`.
  void mate_moves_all(const std::string& branch = "main") {
    std::string inner = mate_moves(inner_, "b.txt", "b moved\n");
    std::string lib = mate_records(lib_, {{"inner", inner}});
    std::string ext = mate_moves(ext_, "e.txt", "e moved\n");
    mate_records(top_, {{"lib", lib}, {"ext", ext}}, branch);
  }

  qv_testing::GitWorld world_;  // "work" with README.md
  fs::path inner_, lib_, ext_, top_;
};

// A commit in the checkout's submodule `sub` on its branch, recorded by the checkout.
inline std::string work_in(SubmoduleWorld& w, const std::string& sub, const std::string& file, const std::string& content) {
  std::string made = SubmoduleWorld::commit_in(w.work() / sub, file, content, "work in " + sub);
  git(w.work(), {"add", sub});
  git(w.work(), {"commit", "-q", "-m", "move " + sub});
  return made;
}

// The teammate's commit in the submodule's origin, recorded on the top origin's main and fetched here.
inline std::string mate_moves_sub(SubmoduleWorld& w, const fs::path& bare, const std::string& path, const std::string& file,
                           const std::string& content) {
  std::string made = w.mate_moves(bare, file, content);
  w.mate_records(w.top_, {{path, made}});
  git(w.work(), {"fetch", "-q", "origin"});
  return made;
}

}  // namespace qv_client_core::testing
