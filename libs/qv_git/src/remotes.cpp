// Remotes and transfers: which remote to work with, fetching, pulling and
// pushing, and pushes and fetches against a URL with an HTTP header of their own.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "driver/refs.hpp"
#include "git_run.hpp"
#include "qv_git/branches.hpp"
#include "qv_git/ops.hpp"

namespace qv_git {
namespace {

namespace fs = std::filesystem;

// Where the authority of a URL ends in a URL, or in a message that quotes one.
bool ends_authority(char c) { return c == '\0' || std::strchr("/?#\"'<>` \t\r\n", c) != nullptr; }

// Only the subcommand names the failure: the URL and refspecs stay out of the
// message, and the header, which rides in the environment, never enters it.
// A header is a credential: it goes only over HTTP(S), never after a redirect
// to another origin, and a server that stalls cannot hold the caller for ever.
Result<std::string> transfer(const Repo& repo, std::vector<std::string> args, const std::optional<std::string>& header) {
  std::string name = args.front();
  process::Command command = repo.command(std::move(args));
  if (header) {
    command.set_env("GIT_ALLOW_PROTOCOL", "http:https")
        .set_env("GIT_CONFIG_COUNT", "4")
        .set_env("GIT_CONFIG_KEY_0", "http.extraHeader")
        .set_env("GIT_CONFIG_VALUE_0", *header)
        .set_env("GIT_CONFIG_KEY_1", "http.followRedirects")
        .set_env("GIT_CONFIG_VALUE_1", "false")
        .set_env("GIT_CONFIG_KEY_2", "http.lowSpeedLimit")
        .set_env("GIT_CONFIG_VALUE_2", "1000")
        .set_env("GIT_CONFIG_KEY_3", "http.lowSpeedTime")
        .set_env("GIT_CONFIG_VALUE_3", "30");
  }
  auto run = repo::run_joined(command);
  if (!run) return std::unexpected(run.error());
  std::string text(qv_model::utf8::trim(run->text));
  if (!run->status.success()) return std::unexpected(GitError::failed(name, run->status.code, std::move(text)));
  return text;
}

std::vector<std::string> args_with(std::vector<std::string> args, std::string_view url,
                                   const std::vector<std::string>& refspecs) {
  // What comes from outside is never read as an option.
  args.emplace_back("--end-of-options");
  args.emplace_back(url);
  args.insert(args.end(), refspecs.begin(), refspecs.end());
  return args;
}

}  // namespace

namespace ops {

std::string without_user_info(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    auto scheme = text.find("://");
    if (scheme == std::string_view::npos) break;
    std::size_t start = scheme + 3;
    out.append(text.substr(0, start));
    std::size_t end = start;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    std::string_view authority = text.substr(start, end - start);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.append(authority);
    text.remove_prefix(end);
  }
  out.append(text);
  return out;
}

}  // namespace ops

namespace repo {

Result<std::string> Repo::fetch() const { return combined({"fetch", "--all", "--prune"}); }

Result<std::string> Repo::fetch_remote(std::string_view remote) const {
  return combined({"fetch", "--prune", "--end-of-options", std::string(remote)});
}

Result<std::string> Repo::pull() const { return combined({"pull", "--ff-only"}); }

Result<std::string> Repo::pull_rebase() const { return combined({"pull", "--rebase"}); }

Result<std::string> Repo::push() const {
  auto now = status();
  if (!now) return std::unexpected(now.error());
  if (now->upstream) return combined({"push"});
  return combined({"push", "-u", "origin", "HEAD"});
}

Result<std::string> Repo::force_push_with_lease() const { return combined({"push", "--force-with-lease"}); }

Result<std::string> Repo::push_fast_forward(std::string_view remote, std::string_view commit, std::string_view branch,
                                            std::string_view expected) const {
  // The branch is spliced into a lease and a refspec, where a ":" or a leading
  // "+" would change what is pushed: it must be a branch name, and the commit
  // goes as its id.
  std::string ref = "refs/heads/" + std::string(branch);
  auto format = run_checked_by_caller(command({"check-ref-format", ref}));
  if (!format) return std::unexpected(format.error());
  if (!format->status.success() || branch.starts_with('-')) {
    return std::unexpected(GitError::message(fmt::format("\"{}\" is not a valid branch name", qv_model::utf8::lossy(branch))));
  }
  auto id = resolve_commit(commit);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(GitError::message(fmt::format("\"{}\" names no commit", qv_model::utf8::lossy(commit))));
  return combined({"push", "--porcelain", fmt::format("--force-with-lease={}:{}", ref, expected), "--end-of-options",
                   std::string(remote), (*id)->text() + ":" + ref});
}

Result<std::string> Repo::push_to(std::string_view url, const std::vector<std::string>& refspecs,
                                  const std::optional<std::string>& header) const {
  return transfer(*this, args_with({"push", "--quiet"}, url, refspecs), header);
}

Result<std::string> Repo::fetch_from(std::string_view url, const std::vector<std::string>& refspecs,
                                     const std::optional<std::string>& header) const {
  return transfer(*this, args_with({"fetch", "--quiet", "--no-tags"}, url, refspecs), header);
}

Result<std::vector<std::string>> Repo::remote_names() const {
  if (auto refs = driver::Refs::of(*this)) {
    if (auto names = refs->remote_names()) {
      // git prints them as lines, which a name never holds a break of.
      std::vector<std::string> lossy_names;
      for (const auto& name : *names) lossy_names.push_back(qv_model::utf8::lossy(name));
      return lossy_names;
    }
  }
  auto listed = text({"remote"});
  if (!listed) return std::unexpected(listed.error());
  return owned_lines(*listed);
}

Result<RemoteChoice> Repo::remote_choice() const {
  auto names = remote_names();
  if (!names) return std::unexpected(names.error());
  RemoteChoice choice;
  if (auto upstream = this->upstream(); upstream && *upstream) choice.upstream = std::move(**upstream);
  if (choice.upstream) {
    const std::string& upstream = *choice.upstream;
    auto match = std::ranges::find_if(*names, [&](const std::string& name) { return upstream.starts_with(name + "/"); });
    if (match != names->end()) choice.remote = *match;
  }
  if (!choice.remote && std::ranges::find(*names, "origin") != names->end()) choice.remote = "origin";
  if (!choice.remote && names->size() == 1) choice.remote = names->front();
  return choice;
}

Result<std::optional<std::pair<std::string, std::string>>> Repo::remote() const {
  auto choice = remote_choice();
  if (!choice) return std::unexpected(choice.error());
  if (!choice->remote) return std::optional<std::pair<std::string, std::string>>();
  const std::string& chosen = *choice->remote;
  auto url = text({"remote", "get-url", "--end-of-options", chosen});
  return std::optional(std::pair(chosen, url ? ops::without_user_info(*url) : std::string()));
}

Result<std::optional<std::uint64_t>> Repo::fetched_ms() const {
  auto common = text({"rev-parse", "--git-common-dir"});
  if (!common) return std::unexpected(common.error());
  fs::path fetch_head = root_ / fs::path(*common) / "FETCH_HEAD";
  struct stat info;
  if (::stat(fetch_head.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(std::uint64_t(info.st_mtim.tv_sec) * 1000 +
                                      std::uint64_t(info.st_mtim.tv_nsec) / 1'000'000);
}

}  // namespace repo
}  // namespace qv_git
