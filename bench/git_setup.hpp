#pragma once
// Set-up of the repositories the git benchmarks generate.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_git/process.hpp"

namespace qv_bench {

inline void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
    std::exit(1);
  }
}

inline qv_git::process::Command git_command(const std::filesystem::path& root, std::vector<std::string> args) {
  qv_git::process::Command command{.program = "git"};
  command.args = {"-C", root.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.set_env("LC_ALL", "C");
  return command;
}

// git's output without its final line ends, `input` given on its standard input;
// a failed run ends the benchmark.
inline std::string git(const std::filesystem::path& root, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}, std::string_view input = {}) {
  qv_git::process::Command command = git_command(root, args);
  for (auto& [name, value] : env) command.set_env(name, value);
  if (!input.empty()) command.stdin_ = qv_git::process::Stdio::pipe;
  auto output = qv_git::process::run(
      command, qv_git::process::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  must(output && output->status.success(), "git " + args.front());
  std::string out(output->out.begin(), output->out.end());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A history of small commits by a handful of authors, each message a subject and a short body.
inline std::string commit_history(int commits) {
  std::string stream;
  for (int i = 0; i < commits; ++i) {
    int author = i % 7;
    std::string message = "Change " + std::to_string(i) + " of the parser in module " + std::to_string(i % 40) +
                          "\n\nThe body says why the change was made, over a few lines of text\nthat read like a "
                          "real commit message would, with a trailer.\n\nRefs: #" +
                          std::to_string(i) + "\n";
    std::string content = "line " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\n";
    stream += "author Author Number " + std::to_string(author) + " <author" + std::to_string(author) +
              "@example.test> " + std::to_string(1600000000 + i * 60) + " +0100\n";
    stream += "committer Committer <committer@example.test> " + std::to_string(1600000000 + i * 60 + 5) + " +0000\n";
    stream += "data " + std::to_string(message.size()) + "\n" + message;
    stream += "M 100644 inline dir" + std::to_string(i % 50) + "/file" + std::to_string(i % 400) + ".txt\n";
    stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  return stream;
}

// This program again with `args` (a mode first), so that a figure starts from a
// fresh process; the first line it printed.
inline std::string child(const std::vector<std::string>& args) {
  qv_git::process::Command command{.program = std::filesystem::read_symlink("/proc/self/exe").string()};
  command.args = args;
  auto ran = qv_git::process::run(command);
  must(ran && ran->status.success(),
       "the " + args.front() + " run: " + (ran ? std::string(ran->err.begin(), ran->err.end()) : "did not start"));
  std::string out(ran->out.begin(), ran->out.end());
  return out.substr(0, out.find('\n'));
}

// A new folder of the benchmark's own under the system's temporary folder.
inline std::filesystem::path temp_folder() {
  std::string pattern = "/tmp/quorvell-bench-XXXXXX";
  must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}

// A new repository on "main" with an identity, which git never repacks by itself
// while it is measured.
inline void init_repo(const std::filesystem::path& root) {
  git(root, {"init", "-q", "-b", "main"});
  git(root, {"config", "user.name", "Bench"});
  git(root, {"config", "user.email", "bench@localhost"});
  git(root, {"config", "gc.auto", "0"});
  git(root, {"config", "maintenance.auto", "false"});
}

// A new packed repository whose "main" holds `commit_history(commits)`, checked out.
inline void history_repo(const std::filesystem::path& root, int commits) {
  init_repo(root);
  git(root, {"fast-import", "--quiet"}, {}, commit_history(commits));
  git(root, {"repack", "-adq"});
  git(root, {"pack-refs", "--all"});
  git(root, {"reset", "-q", "--hard"});
}

// A packed repository whose "HEAD~1" holds `files` files of 40 lines in folders
// of 100, and whose "HEAD" edits four lines in each of `changed` of them, spread evenly.
inline void edited_repo(const std::filesystem::path& root, int files, int changed) {
  namespace fs = std::filesystem;
  auto content = [](int file, int version) {
    std::string text;
    for (int line = 0; line < 40; ++line) {
      text += "file " + std::to_string(file) + " line " + std::to_string(line) +
              (line % 10 == 3 ? " version " + std::to_string(version) : std::string()) + " padding padding\n";
    }
    return text;
  };
  auto file_path = [&root](int file) {
    return root / ("dir" + std::to_string(file / 100)) / ("file " + std::to_string(file) + ".txt");
  };
  init_repo(root);
  for (int file = 0; file < files; ++file) {
    fs::create_directories(file_path(file).parent_path());
    std::ofstream(file_path(file), std::ios::binary) << content(file, 0);
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "before"});
  for (int file = 0; file < files; file += files / changed) {
    std::ofstream(file_path(file), std::ios::binary) << content(file, 1);
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "after"});
  git(root, {"repack", "-a", "-d", "-q"});
  git(root, {"prune-packed"});
}

// The generated trees: 20 lines per file, a hundred files per folder.
inline void write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string content(int file, int version) {
  std::string text;
  for (int line = 0; line < 20; ++line) {
    text += "file " + std::to_string(file) + " line " + std::to_string(line) + " version " + std::to_string(version) +
            " padding padding padding\n";
  }
  return text;
}

inline std::filesystem::path file_path(const std::filesystem::path& root, int file) {
  return root / ("dir" + std::to_string(file / 100)) / ("file" + std::to_string(file) + ".txt");
}

// A packed repository of `tracked` committed files beside `untracked` new ones.
inline void tree_repo(const std::filesystem::path& root, int tracked, int untracked) {
  std::filesystem::create_directories(root);
  init_repo(root);
  for (int file = 0; file < tracked; ++file) write(file_path(root, file), content(file, 0));
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "tree"});
  git(root, {"gc", "-q"});
  for (int file = tracked; file < tracked + untracked; ++file) write(file_path(root, file), content(file, 0));
}

// Packed, and never repacked by git while it is measured.
inline void pack(const std::filesystem::path& repo) {
  git(repo, {"config", "gc.auto", "0"});
  git(repo, {"config", "maintenance.auto", "false"});
  git(repo, {"repack", "-adq"});
  git(repo, {"pack-refs", "--all"});
}

// A small repository of 50 files with a bare origin beside it; gives the origin.
inline std::filesystem::path small_origin(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path source = folder / ("src-" + name);
  std::filesystem::create_directories(source);
  init_repo(source);
  for (int file = 0; file < 50; ++file) {
    // Appended, not "f" + text: GCC 12 takes that form for an overlapping copy.
    std::string file_name = "f";
    file_name += std::to_string(file);
    write(source / (file_name + ".txt"), content(file, 0));
  }
  git(source, {"add", "-A"});
  git(source, {"commit", "-q", "-m", "start " + name});
  std::filesystem::path bare = folder / (name + ".git");
  git(folder, {"clone", "-q", "--bare", source.string(), bare.string()});
  pack(bare);
  return bare;
}

// `args` with local paths allowed as submodule sources.
inline std::vector<std::string> with_file(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return args;
}

// One commit of a fast-import stream to `ref`, after `from` when given, writing
// its subject into `path`.
inline void commit_text(std::string& stream, const std::string& ref, const std::string& from, const std::string& path,
                        const std::string& subject, std::uint64_t at) {
  std::string text = subject + "\n";
  stream += "commit " + ref + "\n";
  stream += "author Bench <bench@localhost> " + std::to_string(at) + " +0000\n";
  stream += "committer Bench <bench@localhost> " + std::to_string(at) + " +0000\n";
  stream += "data " + std::to_string(subject.size()) + "\n" + subject + "\n";
  if (!from.empty()) stream += "from " + from + "\n";
  stream += "M 100644 inline " + path + "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
}

// A new folder of the benchmark's own, with a home in it whose only setting is
// an identity: no system or user settings of the machine reach git, nor a trace.
inline std::filesystem::path bench_folder() {
  std::filesystem::path folder = temp_folder();
  std::filesystem::path home = folder / "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::unsetenv("GIT_TRACE2_EVENT");
  write(home / ".gitconfig", "[user]\n\tname = Bench\n\temail = bench@localhost\n");
  return folder;
}

}  // namespace qv_bench
