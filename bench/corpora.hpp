#pragma once
// The real sources the architecture benchmarks read: every corpus of the
// machine's packages and the test corpora, copied into one repository.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "git_setup.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_git/process.hpp"

namespace qv_bench {

inline constexpr const char* kCorpora =
    "python3.11 stdlib, crates, linux and libstdc++ headers, Go src, OpenJDK src.zip, rxjs and three src, own files";

// Copies the files under `from` that the readers read, keeping their layout.
inline void copy_sources(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  must(fs::is_directory(from), "corpus " + from.string() + " is missing: run scripts/setup");
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    auto relative = fs::relative(it->path(), from);
    if (!qv_arch::code::is_source(relative.generic_string())) continue;
    fs::create_directories((to / relative).parent_path());
    fs::copy_file(it->path(), to / relative, fs::copy_options::overwrite_existing);
  }
}

// Every corpus in one commit of a new repository at `root`, repacked.
inline void make_corpora(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  init_repo(root);
  const fs::path corpora = fs::path(QV_SOURCE_DIR) / "testing/corpora";
  const std::vector<std::pair<fs::path, std::string>> whole{
      {"/usr/lib/python3.11", "python"},
      {"/usr/share/cargo/registry", "crates"},
      {"/usr/include/linux", "linux"},
      {"/usr/include/c++/12/bits", "cxx/bits"},
      {"/usr/share/go-1.19/src", "go"},
      {corpora / "node_modules/rxjs/src", "rxjs/src"},
      {corpora / "node_modules/three/src", "three/src"},
      {corpora / "own", "own"},
  };
  for (const auto& [from, to] : whole) copy_sources(from, root / to);
  const fs::path unpacked = root.parent_path() / "jdk";
  qv_git::process::Command unzip{.program = "unzip"};
  unzip.args = {"-q", "-o", "/usr/lib/jvm/openjdk-17/lib/src.zip", "-d", unpacked.string()};
  auto ran = qv_git::process::run(unzip);
  must(ran && ran->status.success(), "unzip of OpenJDK's sources (package openjdk-17-source)");
  copy_sources(unpacked, root / "java");
  fs::remove_all(unpacked);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "corpora"});
  git(root, {"repack", "-adq"});
}

// A readings store and the files SQLite keeps beside it.
inline void remove_store(const std::filesystem::path& store) {
  for (const char* ending : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(store.string() + ending);
}

}  // namespace qv_bench
