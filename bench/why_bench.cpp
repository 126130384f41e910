// Why one line was made, on a 5,000-line file with 200 commits of history whose
// commits a stream recorded as its own, beside git blaming the same line at the
// same revision: at most 2 times git's time.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/why.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/payload.hpp"

namespace fs = std::filesystem;
using namespace qv_client_core;
using qv_bench::must;

namespace {

// `kCommits` is also the distance between the lines one commit rewrites, so each commit changes 25
// lines and no line is changed twice. `kAsked` counts from 1: it is index 2499, and 2499 % 200 =
// 99, so commit 99 wrote it, 100 before the last one, 199. Changing any of the three moves that
// answer.
constexpr int kLines = 5000;
constexpr int kCommits = 200;
constexpr int kAsked = 2500;

// Each commit rewrites every 200th line from its own offset, so that line
// `kAsked` was last changed 100 commits back.
std::string history() {
  // For each line, counted from 0, the commit that last rewrote it; -1 means none yet, and the
  // line then has no commit in its text.
  std::vector<int> last(kLines, -1);
  std::string stream;
  for (int i = 0; i < kCommits; ++i) {
    for (int line = i % kCommits; line < kLines; line += kCommits) last[line] = i;
    // The file goes into the stream whole each time, as `M ... inline` replaces all of it; only
    // the lines whose text differs show up as changed by that commit.
    std::string content;
    for (int line = 0; line < kLines; ++line) {
      content += "line " + std::to_string(line) + " of the module" +
                 (last[line] < 0 ? std::string() : ", as commit " + std::to_string(last[line]) + " left it") + "\n";
    }
    std::string message = "Change " + std::to_string(i) + " of the module\n";
    // No `from` line is needed: within one fast-import run a further commit on the same branch
    // goes on top of the last one.
    stream += "commit refs/heads/main\n";
    stream += "author Author <author@example.test> " + std::to_string(1600000000 + i * 60) + " +0000\n";
    stream += "committer Committer <committer@example.test> " + std::to_string(1600000000 + i * 60 + 5) + " +0000\n";
    // `data` takes an exact count of bytes, so the size is that of the finished message, its
    // newline included.
    stream += "data " + std::to_string(message.size()) + "\n" + message;
    stream += "M 100644 inline module.txt\n";
    stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  return stream;
}

std::string line_text(const fs::path& root, int line) {
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  auto file = repo->file_at("HEAD", "module.txt");
  must(file && *file, "file at HEAD");
  std::string_view rest = **file;
  for (int at = 1; at < line; ++at) rest.remove_prefix(rest.find('\n') + 1);
  return std::string(rest.substr(0, rest.find('\n')));
}

void why_line() {
  fs::path root = qv_bench::temp_folder();
  qv_bench::init_repo(root);
  qv_bench::git(root, {"fast-import", "--quiet"}, {}, history());
  qv_bench::git(root, {"repack", "-adq"});
  // fast-import writes objects and refs only; the reset fills the index and the working tree from
  // them.
  qv_bench::git(root, {"reset", "-q", "--hard"});
  // The store gets a folder of its own, outside the checkout.
  fs::path data = qv_bench::temp_folder();
  auto engine = qv_bench::shared(qv_bench::open_engine(data / "quorvell.sqlite3"));

  std::string stream;
  {
    auto repo = qv_git::Repo::open(root);
    must(repo.has_value(), "open");
    auto commits = repo->log("HEAD", kCommits);
    must(commits && commits->size() == kCommits, "log");
    auto locked = engine->lock();
    auto made = locked->new_stream("module work", root.string(), std::nullopt, std::nullopt, 1000);
    must(made.has_value(), "stream");
    stream = made->id;
    std::uint64_t now = 2000;
    // The log lists the newest commit first, so it is walked backwards to record the oldest first.
    // Each commit takes two ticks of `now`, its prompt and then the commit itself: 2000 and 2001
    // for the first, 2398 and 2399 for the last.
    for (auto commit = commits->rbegin(); commit != commits->rend(); ++commit) {
      must(locked->record(stream, qv_model::Prompt{.turn_id = commit->sha, .text = "change the module again"},
                          qv_model::TxnId::new_(), now++).has_value(), "prompt");
      must(locked->record(stream, qv_model::CommitObserved{.sha = commit->sha, .subject = commit->subject, .relation = "created"},
                          qv_model::TxnId::new_(), now++).has_value(), "commit");
    }
  }
  // Read once, ahead of the comparison, so that fetching the line's text is not part of the
  // measured call.
  const std::string text = line_text(root, kAsked);

  auto blame_one = qv_bench::git_command(root, {"blame", "--porcelain", "-L", std::to_string(kAsked) + "," + std::to_string(kAsked), "HEAD", "--", "module.txt"});
  blame_one.stdout_ = qv_git::process::Stdio::null;
  qv_bench::compare(
      "why one line: a 5,000-line file with 200 commits",
      [&] {
        auto why = history::why::why_line(engine, stream, "module.txt", kAsked, text, std::nullopt, qv_client_core::sync::json_exchange);
        // An answer without a commit or without the prompt behind it counts as a failure, so a
        // quick but empty lookup cannot be timed as a good one.
        must(why && why->commit && why->asked, "why line");
      },
      {{"git blame -L of the line > /dev/null", [&] {
          auto run = qv_git::process::run(blame_one);
          must(run && run->status.success(), "git blame");
        }}},
      2.0);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::remove_all(data, ignored);
}

}  // namespace

int main() { why_line(); }
