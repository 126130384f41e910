#pragma once
// Repositories for the history rework's tests, and what they check around every
// rework: that the branch, the index and the work tree are as they were.

#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "transfer_fixture.hpp"

namespace qv_git::testing {

class ReworkFixture : public SubmoduleFixture {
 protected:
  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }

  // Commits `files` on the checked-out branch; gives the new HEAD.
  std::string commit(const std::vector<std::pair<std::string, std::string>>& files, const std::string& message) {
    commit_files(files, message);
    return rev("HEAD");
  }

  // What a rework must leave alone unless it means to move it: every ref, the
  // index's entries, and the work tree as git's status and the files' contents tell it.
  struct Untouched {
    std::string refs;
    std::string index;
    std::string status;
    std::string files;
    friend bool operator==(const Untouched&, const Untouched&) = default;
    friend void PrintTo(const Untouched& u, std::ostream* out) {
      *out << "refs:\n" << u.refs << "\nindex:\n" << u.index << "\nstatus:\n" << u.status << "\nfiles:\n" << u.files;
    }
  };

  Untouched untouched() {
    std::string files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      auto relative = fs::relative(entry.path(), root_).string();
      if (relative.starts_with(".git")) continue;
      files += relative + "\n";
      if (entry.is_regular_file()) files += read_file(entry.path()) + "\n";
    }
    return Untouched{.refs = git(root_, {"for-each-ref", "--format=%(refname) %(objectname)"}) + rev("HEAD"),
                     .index = git(root_, {"ls-files", "--stage"}),
                     .status = git(root_, {"status", "--porcelain=v2", "--untracked-files=all"}),
                     .files = files};
  }

  // A hook that refuses every ref update from here on, the way a locked ref
  // does, after git has done its other work.
  void refuse_ref_updates(const std::string& only_deleting = "") {
    fs::path hook = root_ / ".git" / "hooks" / "reference-transaction";
    std::string body = "#!/bin/sh\n[ \"$1\" = prepared ] || exit 0\n";
    if (only_deleting.empty()) {
      body += "cat >/dev/null\nexit 1\n";
    } else {
      body += "while read old new ref; do [ \"$ref\" = " + only_deleting +
              " ] && [ \"$new\" = 0000000000000000000000000000000000000000 ] && exit 1; done\nexit 0\n";
    }
    write_file(hook, body);
    fs::permissions(hook, fs::perms::owner_all);
  }
  void allow_ref_updates() { fs::remove(root_ / ".git" / "hooks" / "reference-transaction"); }
};

}  // namespace qv_git::testing
