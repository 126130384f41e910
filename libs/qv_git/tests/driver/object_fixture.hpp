#pragma once
// Repositories of every kind holding the objects readers trip over: an
// empty blob, every tree mode, a name that is not UTF-8, a commit whose
// message is Latin-1 under an `encoding` header and that carries a `gpgsig`
// header, an annotated tag.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_fixture.hpp"
#include "qv_testing/git_kinds.hpp"

namespace qv_git::testing {

// git's standard output as it is, none when git fails.
inline std::optional<Bytes> git_bytes(const fs::path& folder, std::vector<std::string> args) {
  process::Command command{.program = "git"};
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.set_env("LC_ALL", "C");
  auto output = process::run(command);
  if (!output || !output->status.success()) return std::nullopt;
  return std::move(output->out);
}

inline std::string trimmed_text(const Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class ObjectFixture : public ::testing::Test {
 protected:
  // Fills the repository at `at` (made already) with the odd objects.
  void fill(const fs::path& at) {
    write_file(at / "empty", "");
    write_file(at / "folder/with space.txt", "spaced\n");
    write_file(at / "run.sh", "#!/bin/sh\necho run\n");
    write_file(at / "caf\xe9.txt", "latin-1 name\n");
    fs::create_symlink("folder", at / "folder-link");
    git(at, {"add", "-A"});
    git(at, {"update-index", "--chmod=+x", "run.sh"});
    git(at, {"commit", "-q", "-m", "files"});
    std::string first = git(at, {"rev-parse", "HEAD"});
    git(at, {"update-index", "--add", "--cacheinfo", "160000," + first + ",sub"});
    git(at, {"commit", "-q", "-m", "submodule link"});
    std::string head = git(at, {"rev-parse", "HEAD"});
    std::string tree = git(at, {"rev-parse", "HEAD^{tree}"});
    const std::string people =
        "author A U Thor <a@example.test> 1700000000 +0000\ncommitter A U Thor <a@example.test> 1700000000 +0000\n";
    std::string odd = literal_commit(at, "tree " + tree + "\nparent " + head + "\n" + people +
                                             "encoding ISO-8859-1\n"
                                             "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                                             " -----END PGP SIGNATURE-----\n"
                                             "\nCaf\xe9 cr\xe8me\n\nbody line\n");
    git(at, {"update-ref", "refs/heads/odd", odd});
    // Bytes that are not UTF-8 with no `encoding` header: git hands them on as they are.
    std::string raw = literal_commit(at, "tree " + tree + "\nparent " + odd + "\n" + people +
                                             "gpgsig -----BEGIN SSH SIGNATURE-----\n U1NIU0lH\n"
                                             " -----END SSH SIGNATURE-----\n"
                                             "\nraw \xff\xfe bytes\r\n\ntrailing  \n\n");
    git(at, {"update-ref", "refs/heads/raw", raw});
    git(at, {"tag", "-a", "-m", "annotated", "odd-tag", head});
  }

  // Writes a commit object exactly as given, past git's checks.
  std::string literal_commit(const fs::path& at, const std::string& object) {
    write_file(at / ".git-literal", object);
    std::string id = git(at, {"hash-object", "-t", "commit", "-w", "--literally", ".git-literal"});
    fs::remove(at / ".git-literal");
    return id;
  }

  // A repository of `kind` with the odd objects committed on top.
  fs::path make_kind(const qv_testing::GitKind& kind) {
    fs::path checkout = kind.make(dir_.path() / fmt::format("{}-{}", kind.name, made_++));
    fill(checkout);
    return checkout;
  }

  // A plain repository with the odd objects.
  fs::path make_plain() {
    fs::path at = dir_.path() / fmt::format("plain-{}", made_++);
    fs::create_directories(at);
    git(at, {"init", "-q", "-b", "main"});
    fill(at);
    return at;
  }

  // Names of every kind of object the repository may hold, and of some it lacks.
  std::vector<std::string> odd_object_names(const fs::path& at) {
    std::vector<std::string> names = {"HEAD", "refs/heads/main", "refs/heads/odd", "refs/heads/raw", "refs/tags/odd-tag",
                                      "refs/heads/none", "HEAD^{tree}", "refs/heads/odd^{tree}",
                                      // short names, as git finds them among the refs
                                      "main", "odd", "topic", "v1", "light", "origin/main", "origin/HEAD", "none"};
    for (const char* path : {"empty", "run.sh", "folder-link", "folder", "sub", "caf\xe9.txt"}) {
      if (auto id = git_bytes(at, {"rev-parse", "--verify", "--quiet", std::string("HEAD:") + path})) {
        names.push_back(trimmed_text(*id));
      }
    }
    for (const char* name : {"refs/heads/odd", "refs/heads/raw", "refs/tags/odd-tag"}) {
      if (auto id = git_bytes(at, {"rev-parse", "--verify", "--quiet", name})) names.push_back(trimmed_text(*id));
    }
    names.push_back(std::string(git(at, {"rev-parse", "HEAD"}).size(), 'e'));
    return names;
  }

  Repo open(const fs::path& at) {
    auto repo = Repo::open(at);
    if (!repo) throw std::runtime_error(repo.error().text());
    return *repo;
  }

  TempDir dir_;
  int made_ = 0;
};

}  // namespace qv_git::testing
