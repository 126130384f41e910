#pragma once
// Refs read from the git folder itself: HEAD, loose refs and the packed-refs
// file, in the shapes git writes them. Every read answers as git would, or
// gives none ("ask git") for anything it does not understand: another ref
// storage, an unknown extension, a file of another shape, a folder it cannot
// read. The caller then asks git's command line, so that the answer or error
// is always git's own.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "qv_git/repo.hpp"

namespace qv_git::driver {

// An answer read from the files; none: ask git.
template <class T>
using Known = std::optional<T>;

// The top folder `git rev-parse --show-toplevel` finds from `folder`.
Known<std::filesystem::path> top_folder(const std::filesystem::path& folder);

// A name git's check-ref-format takes, one level allowed, and nothing a reader
// splits at (a space, a line break) or would take for an option.
bool plain_ref_name(std::string_view name);

struct PackedRefs;

// Where a ref led: the last name of its chain of symbolic refs, and the id
// there; none for a chain that ends at a ref that does not exist.
struct Resolved {
  std::string name;
  std::optional<std::string> id;
  bool symbolic = false;  // the first ref was a symbolic one
};

class Refs {
 public:
  static Known<Refs> of(const repo::Repo& repo);

  const GitFolders& folders() const { return folders_; }
  const Config& config() const { return *config_; }

  // The chain from the ref `name`; a ref that does not exist ends it at once.
  Known<Resolved> resolve(std::string_view name) const;
  // The chain as symbolic-ref follows it.
  Known<Resolved> symbolic(std::string_view name) const { return resolve_chain(name, false); }
  // The id `name` names as git's rev-parse finds a ref by it ("main",
  // "origin/main", "refs/heads/main", "HEAD"); none inside for nothing.
  Known<std::optional<std::string>> dwim(std::string_view name) const;
  // `name` in the shortest form that names no other ref, as symbolic-ref
  // --short (`strict` false) or rev-parse --abbrev-ref (`strict` true) give it.
  Known<std::string> shorten(std::string_view name, bool strict) const;
  // The id of every ref for-each-ref lists for `patterns` (no globs), by name.
  Known<std::map<std::string, std::string>> under(const std::vector<std::string>& patterns) const;

  // The checked-out branch's upstream, in full ("refs/remotes/origin/main");
  // none inside without one or when it is gone.
  Known<std::optional<std::string>> upstream() const;
  // The remotes `git remote` lists, in its order.
  Known<std::vector<std::string>> remote_names() const;
  // What `git remote get-url` gives for `remote`; none inside for no such remote.
  Known<std::optional<std::string>> remote_url(std::string_view remote) const;

  // Whether the checkout at `top` is the work tree of this git folder as git
  // sees it: not bare, and no other work tree configured.
  bool checkout_at(const std::filesystem::path& top) const;

  // Where `git rev-parse --git-path name` places a file the checkout keeps of
  // its own: its index, or a marker or file of an operation in progress
  // ("MERGE_HEAD", "rebase-merge/onto", "sequencer/todo"); none for any other
  // name, or where the environment places it.
  Known<std::filesystem::path> own_file(std::string_view name) const;

 private:
  struct Value;
  Known<std::optional<Value>> read(std::string_view name) const;
  // `resolve`; `reading` takes a folder in a ref's place for no ref, as git's
  // reads do, where symbolic-ref fails on it.
  Known<Resolved> resolve_chain(std::string_view name, bool reading) const;
  bool per_worktree(std::string_view name) const;

  GitFolders folders_;
  std::size_t hex_ = 40;
  std::shared_ptr<const Config> config_;
  std::shared_ptr<const PackedRefs> packed_;
};

}  // namespace qv_git::driver
