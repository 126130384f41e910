// Reads of a change set and of many blobs, beside git doing the same job in one
// plain run, in interleaved rounds on the same packed repository:
// - the patches of 2,000 changed files between two commits, against one
//   `git diff -M50%` of the same commits (its output read through a pipe, as a
//   caller reads it; the run to /dev/null is printed too);
// - the texts of 5,000 blobs in a batch, against `git cat-file --batch` fed
//   the same ids (and with "--buffer", as ours runs it, since it hands over
//   every id at once);
// - the listing of the whole tree, against `git ls-tree -r`;
// - 200 files read one call each, against one `git cat-file blob` per file.
// Each figure is the median of the rounds and each ratio the median of the
// rounds' ratios, since other work on the machine moves both sides together.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/tree.hpp"

namespace fs = std::filesystem;
using namespace qv_git;
using qv_bench::compare;
using qv_bench::git;
using qv_bench::git_command;
using qv_bench::median;
using qv_bench::must;

namespace {

constexpr int kFiles = 6000;
constexpr int kChanged = 2000;
constexpr int kBlobs = 5000;

}  // namespace

int main() {
  fs::path root = qv_bench::temp_folder();
  qv_bench::edited_repo(root, kFiles, kChanged);

  auto repo = Repo::open(root);
  must(repo.has_value(), "open");
  const std::string before = git(root, {"rev-parse", "HEAD~1"});
  const std::string after = git(root, {"rev-parse", "HEAD"});
  std::printf("repository: %d files, %d changed between two commits, packed\n", kFiles, kChanged);

  std::size_t patched = 0;
  auto diff = [&](process::Stdio out) {
    process::Command command = git_command(root, {"diff", "-M50%", before, after});
    command.stdout_ = out;
    auto ran = process::run(command);
    must(ran && ran->status.success(), "git diff");
  };
  compare(
      "patches of 2,000 changed files",
      [&] {
        auto patches = repo->patches(before, after, patch::kViewBudget);
        must(patches.has_value(), "patches");
        patched = patches->size();
      },
      {{"git diff -M50%, read through a pipe", [&] { diff(process::Stdio::pipe); }},
       {"git diff -M50% to /dev/null", [&] { diff(process::Stdio::null); }}},
      1.0);
  must(patched == kChanged, "every changed file has its patch");

  auto listed = repo->tree_entries(after);
  must(listed.has_value(), "tree");
  std::vector<Oid> ids;
  std::string input;
  for (int i = 0; i < kBlobs; ++i) {
    ids.push_back(listed->first[static_cast<std::size_t>(i)].blob);
    input += ids.back().text() + "\n";
  }
  auto cat_file = [&](std::vector<std::string> args) {
    process::Command command = git_command(root, std::move(args));
    command.stdin_ = process::Stdio::pipe;
    auto ran = process::run(command, ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    must(ran && ran->status.success(), "git cat-file");
  };
  std::size_t read = 0;
  compare(
      "texts of 5,000 blobs",
      [&] {
        auto texts = repo->blob_texts(ids, 1 << 20);
        must(texts.has_value(), "blob texts");
        read = texts->size();
      },
      {{"git cat-file --batch, same ids", [&] { cat_file({"cat-file", "--batch"}); }},
       {"git cat-file --batch --buffer", [&] { cat_file({"cat-file", "--batch", "--buffer"}); }}},
      1.2);
  must(read == kBlobs, "every blob has its text");

  auto list = [&] {
    auto ran = process::run(git_command(root, {"ls-tree", "-r", "-z", "--full-tree", after}));
    must(ran && ran->status.success(), "git ls-tree");
  };
  compare(
      "listing of the 6,000-file tree",
      [&] { must(repo->tree_entries(after).has_value(), "tree entries"); },
      {{"git ls-tree -r, read through a pipe", list}}, 1.2);

  // The files a page shows one by one, each once a git run of its own.
  constexpr std::size_t kSingles = 200;
  compare(
      "200 files read one at a time",
      [&] {
        for (std::size_t i = 0; i < kSingles; ++i) {
          must(repo->file_at(after, listed->first[i].path).value_or(std::nullopt).has_value(), "file");
        }
      },
      {{"git cat-file blob, one run per file", [&] {
          for (std::size_t i = 0; i < kSingles; ++i) {
            auto ran = process::run(git_command(root, {"cat-file", "blob", after + ":" + listed->first[i].path}));
            must(ran && ran->status.success(), "git cat-file");
          }
        }}},
      1.0);

  std::error_code ignored;
  fs::remove_all(root, ignored);
}
