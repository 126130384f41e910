/*
 * Builds git command lines, runs them as child processes and turns what comes back into bytes,
 * text, object ids or a GitError. A Repo method makes its command through `Repo::command`, which
 * fixes the folder and the environment; `output` or `output_with_stdin` runs it, and `finish`
 * decides whether it succeeded. `Repo::open` comes before that: it checks the git version, which
 * is asked for once and then shared by the whole process, and settles on the folder that later
 * commands run in.
 */
#include "qv_git/repo.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "driver/refs.hpp"
#include "git_run.hpp"
#include "lines.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {
namespace {

constexpr unsigned kMinMajor = 2;
constexpr unsigned kMinMinor = 38;

// What `git --version` gave this process: its trimmed output, or why it could not run.
struct Found {
  // While false, `text` holds the reason git could not be run instead of its output.
  bool ran = false;
  std::string text;
};

const Found& found_version() {
  // Never destroyed: a background thread may still open a repository while the program exits.
  static Found& found = *new Found;
  static std::once_flag once;
  // A failure is kept like a success: if git cannot be run the first time, every later call in
  // this process reports that same error.
  std::call_once(once, [] {
    Command command = git_command({"--version"});
    auto output = process::run(command);
    if (!output) {
      found.text = process::describe(output.error().error);
      return;
    }
    found.ran = true;
    found.text = std::string(qv_model::utf8::trim(lossy(output->out)));
  });
  return found;
}

// The whole text must be a number that fits; "38rc" or a value too large for unsigned gives
// nothing.
std::optional<unsigned> parse_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string joined_args(const Command& command) {
  std::string args;
  // Starts after the "-C" and folder that `Repo::command` puts first, so an error reads "push -u
  // origin HEAD" without the path.
  for (std::size_t i = 2; i < command.args.size(); ++i) {
    if (i > 2) args += ' ';
    args += qv_model::utf8::lossy(command.args[i]);
  }
  return args;
}

// Whether git refused to commit because it knows no name or address to sign
// the commit with: git's own lines for that say nothing a newcomer can act on.
bool lacks_identity(std::string_view said) {
  // These are git's untranslated messages; they match because `Repo::command` sets LC_ALL to C.
  return said.find("*** Please tell me who you are.") != std::string_view::npos ||
         said.find("empty ident name") != std::string_view::npos;
}

}  // namespace

// A child that never started becomes a Spawn error, trouble while it ran an Io error, and an
// unsuccessful exit a Failed error carrying git's stderr. On failure, whatever git wrote to stdout
// is dropped.
Result<Bytes> finish(const Command& command, std::expected<process::Output, process::RunError> run) {
  if (!run) {
    if (run.error().stage == process::Stage::start) return std::unexpected(GitError::spawn(process::describe(run.error().error)));
    return std::unexpected(GitError::io(run.error().error));
  }
  if (!run->status.success()) {
    return std::unexpected(GitError::failed(joined_args(command), run->status.code, stderr_text(run->err)));
  }
  return std::move(run->out);
}

GitError GitError::failed(std::string args, std::optional<int> code, std::string stderr_text) {
  GitError error(Kind::Failed, std::move(args));
  error.code_ = code;
  error.stderr_ = std::move(stderr_text);
  return error;
}

std::string GitError::text() const {
  switch (kind_) {
    case Kind::Spawn: return "cannot run git: " + detail_;
    case Kind::Failed:
      // Replaces the whole message, so neither the arguments nor the exit code show in this case.
      if (lacks_identity(stderr_)) return std::string(kNoIdentity);
      return fmt::format("git {} failed ({}): {}", detail_, code_ ? fmt::format("Some({})", *code_) : "None", stderr_);
    case Kind::TooOld: return fmt::format("git {} is older than the required {}", detail_, min_git());
    case Kind::Unexpected: return "unexpected git output from " + detail_;
    case Kind::BadOid: return detail_ + " is not a git object id";
    case Kind::Message: return detail_;
    case Kind::Io: return "io: " + detail_;
  }
  return detail_;
}

Result<Oid> Oid::parse(std::string_view text) {
  std::string_view trimmed = qv_model::utf8::trim(text);
  // Full ids only: 40 digits for SHA-1 or 64 for SHA-256, in lower case. An abbreviated or
  // upper-case id is refused, while surrounding whitespace, such as git's line end, is trimmed
  // first.
  bool hex = trimmed.size() == 40 || trimmed.size() == 64;
  for (char c : trimmed) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex) return std::unexpected(GitError::bad_oid(std::string(trimmed)));
  return Oid(std::string(trimmed));
}

std::string min_git() { return fmt::format("{}.{}", kMinMajor, kMinMinor); }

std::string lossy(ByteView bytes) { return qv_model::utf8::lossy(as_chars(bytes)); }

// The trimmed view points into the temporary that `lossy` returns, so it must become a string
// within this same expression.
std::string stderr_text(ByteView bytes) { return std::string(qv_model::utf8::trim(lossy(bytes))); }

Result<std::string> judge_version(std::string_view text) {
  std::string_view rest = text;
  while (rest.starts_with("git version ")) rest.remove_prefix(12);
  // The first two runs of digits, split at every character that is not one.
  std::size_t first_end = 0;
  while (first_end < rest.size() && rest[first_end] >= '0' && rest[first_end] <= '9') ++first_end;
  // A number with nothing after it, such as "2", has no minor part to judge.
  if (first_end == rest.size()) return std::unexpected(GitError::unexpected("git --version"));
  std::size_t second_start = first_end + 1;
  while (second_start < rest.size() && (static_cast<unsigned char>(rest[second_start]) & 0xc0) == 0x80) {
    ++second_start;  // the separator may be any character, of any UTF-8 length
  }
  std::size_t second_end = second_start;
  while (second_end < rest.size() && rest[second_end] >= '0' && rest[second_end] <= '9') ++second_end;
  auto major = parse_number(rest.substr(0, first_end));
  // For "2.39.2" the runs are "2" and "39"; the rest is ignored. "2." leaves the second run empty
  // and "v2.39" the first, and both end as unexpected output.
  auto minor = parse_number(rest.substr(std::min(second_start, rest.size()), second_end - std::min(second_start, rest.size())));
  if (!major || !minor) return std::unexpected(GitError::unexpected("git --version"));
  // The minor number matters only when the major is equal: 2.37 is too old, 3.0 is not.
  if (*major < kMinMajor || (*major == kMinMajor && *minor < kMinMinor)) {
    return std::unexpected(GitError::too_old(std::string(rest)));
  }
  return std::string(text);
}

Result<std::string> git_version() {
  const Found& found = found_version();
  if (!found.ran) return std::unexpected(GitError::spawn(found.text));
  return judge_version(found.text);
}

Result<void> Repo::check_version() {
  auto version = git_version();
  if (!version) return std::unexpected(version.error());
  return {};
}

Command Repo::command(std::vector<std::string> args) const {
  Command command = git_command();
  command.args.reserve(args.size() + 2);
  command.args.push_back("-C");
  command.args.push_back(root_.string());
  // Options to git itself have to stand before the subcommand, so this goes in ahead of `args`.
  if (no_fsmonitor_) command.args.insert(command.args.end(), {"-c", "core.fsmonitor=false"});
  for (auto& arg : args) command.args.push_back(std::move(arg));
  // A look at the user's repository must not hold their index's lock while an
  // agent's own git command wants it; commands that write the index lock it all the same.
  command.set_env("LC_ALL", "C").set_env("GIT_TERMINAL_PROMPT", "0").set_env("GIT_OPTIONAL_LOCKS", "0");
  // git sets some of these for its hooks. Inherited from there, they would point the command at
  // another repository or index in spite of "-C".
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_PREFIX"}) {
    command.remove_env(name);
  }
  return command;
}

Repo Repo::without_fsmonitor() const {
  Repo quiet = *this;
  quiet.no_fsmonitor_ = true;
  return quiet;
}

Result<Bytes> Repo::output(const Command& command) const { return finish(command, process::run(command)); }

Result<std::string> Repo::text(std::vector<std::string> args) const {
  auto bytes = output(command(std::move(args)));
  if (!bytes) return std::unexpected(bytes.error());
  std::string text = lossy(*bytes);
  // Only the end is trimmed, so leading spaces in the first line of git's output survive.
  text.resize(qv_model::utf8::trim_end(text).size());
  return text;
}

Result<Bytes> Repo::output_with_stdin(Command command, ByteView input) const {
  command.stdin_ = process::Stdio::pipe;
  command.stdout_ = process::Stdio::pipe;
  command.stderr_ = process::Stdio::pipe;
  return finish(command, process::run(command, input));
}

Result<Bytes> Repo::run_with_input(std::vector<std::string> args, ByteView input) const {
  return output_with_stdin(command(std::move(args)), input);
}

Result<Repo> Repo::open(const std::filesystem::path& folder) {
  if (auto checked = check_version(); !checked) return std::unexpected(checked.error());
  // The usual checkout is found from its files; git is asked about any other.
  if (auto top = driver::top_folder(folder)) {
    Repo found(*top);
    // Both checks have to pass; if either fails, the answer comes from git below.
    if (auto refs = driver::Refs::of(found); refs && refs->checkout_at(*top)) return found;
  }
  Repo at(folder);
  // One process answers both questions: "false\n/home/me/app" splits at position 5, and the rest
  // is the top folder. In a bare repository --show-toplevel fails and takes the whole command with
  // it, which is why bareness is asked again alone.
  if (auto both = at.text({"rev-parse", "--is-bare-repository", "--show-toplevel"})) {
    auto line_end = both->find('\n');
    if (line_end != std::string::npos && std::string_view(*both).substr(0, line_end) == "false") {
      return Repo(std::string(qv_model::utf8::trim_end(std::string_view(*both).substr(line_end + 1))));
    }
  }
  if (auto bare = at.text({"rev-parse", "--is-bare-repository"}); bare && *bare == "true") return at;
  // Reached when the folder is neither a usable checkout nor bare, so git's own error for this
  // question is normally what the caller receives.
  auto top = at.text({"rev-parse", "--show-toplevel"});
  if (!top) return std::unexpected(top.error());
  return Repo(*top);
}

}  // namespace qv_git::repo
