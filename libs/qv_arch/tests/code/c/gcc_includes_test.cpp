// The includes that the C and C++ rows resolve, followed from each source
// through the headers they name, held to the project headers gcc finds for the
// same source with the flags of cmake's compilation database, over the CMake
// trees of googletest and fmtlib. The reader reads every branch of an #if and
// gcc only the one its flags choose, so a header only the reader finds must
// lie behind a conditional branch, which is named.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "code/list_files.hpp"
#include "qv_arch/code/c/includes.hpp"
#include "qv_arch/code/include_dirs.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/fetched_tree.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::code::c {
namespace {
namespace against_gcc {

namespace fs = std::filesystem;
using Headers = std::set<std::string>;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (auto read = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, read);
    ::pclose(pipe);
  }
  return out;
}

std::string shell_word(std::string_view word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The tree's path of a file gcc names, none for one outside the tree.
std::optional<std::string> in_tree(const fs::path& root, const fs::path& folder, const std::string& named) {
  fs::path path(named);
  if (path.is_relative()) path = folder / path;
  const auto relative = path.lexically_normal().lexically_relative(root);
  if (relative.empty() || relative.begin()->string() == "..") return std::nullopt;
  return relative.generic_string();
}

// The tree's headers gcc reads for one compile command. -M rather than -MM:
// cmake hands one target's own headers to another through -isystem, and -MM
// leaves out what it finds there as system headers, though they are the
// tree's; the headers outside the tree are dropped here instead.
Headers gcc_headers(const nlohmann::json& entry, const fs::path& root, const std::string& source) {
  std::vector<std::string> arguments;
  if (entry.contains("arguments")) {
    for (const auto& argument : entry["arguments"]) arguments.push_back(argument.get<std::string>());
  } else {
    std::istringstream words(entry["command"].get<std::string>());
    for (std::string word; words >> word;) arguments.push_back(word);
  }
  std::string command = "cd " + shell_word(entry["directory"].get<std::string>()) + " &&";
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    if (arguments[at] == "-o") {
      ++at;
      continue;
    }
    command += " " + shell_word(arguments[at]);
  }
  command += " -M 2>/dev/null";
  const auto rule = output_of(command);
  Headers headers;
  std::istringstream words(rule.substr(rule.find(':') + 1));
  for (std::string word; words >> word;) {
    if (word == "\\") continue;
    if (auto path = in_tree(root, entry["directory"].get<std::string>(), word); path && *path != source) {
      headers.insert(*path);
    }
  }
  return headers;
}

// The conditional branch each line of a file lies in: the line of the
// directive that opens it and its text, leaving out an include guard.
class Conditionals {
 public:
  explicit Conditionals(std::string_view text) {
    struct Open {
      std::uint64_t line;
      std::string text;
      bool guard;
    };
    std::vector<Open> open;
    std::uint64_t line = 0;
    bool first_directive = true;
    std::optional<std::string> guard_name;  // of an #ifndef that opens the file
    std::size_t at = 0;
    while (at <= text.size()) {
      auto end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string directive(text.substr(at, end - at));
      const auto first_line = ++line;
      while (directive.ends_with('\\') && end < text.size()) {
        const auto next = text.find('\n', end + 1);
        const auto stop = next == std::string_view::npos ? text.size() : next;
        directive.pop_back();
        directive += text.substr(end + 1, stop - end - 1);
        end = stop;
        ++line;
      }
      at = end + 1;
      const auto hash = directive.find_first_not_of(" \t");
      if (hash == std::string::npos || directive[hash] != '#') {
        while (branch_.size() < line) branch_.push_back(current(open));
        continue;
      }
      std::istringstream words(directive.substr(hash + 1));
      std::string word, name;
      words >> word >> name;
      const bool was_first = std::exchange(first_directive, false);
      if (word == "if" || word == "ifdef" || word == "ifndef") {
        open.push_back({first_line, directive.substr(hash), false});
        if (was_first && word == "ifndef") guard_name = name;
      } else if (word == "define" && guard_name && open.size() == 1 && name == *guard_name) {
        open.back().guard = true;
        guard_name.reset();
      } else if ((word == "elif" || word == "else" || word == "elifdef" || word == "elifndef") && !open.empty()) {
        open.back() = {first_line, directive.substr(hash) + " (of " + open.back().text + ")", false};
      } else if (word == "endif" && !open.empty()) {
        open.pop_back();
      }
      if (word != "ifndef") guard_name.reset();
      while (branch_.size() < line) branch_.push_back(current(open));
    }
  }

  // The innermost branch around the line, none when it is in none.
  std::optional<std::string> branch(std::uint64_t line) const {
    if (line == 0 || line > branch_.size()) return std::nullopt;
    return branch_[line - 1];
  }

 private:
  template <class Open>
  static std::optional<std::string> current(const std::vector<Open>& open) {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (!it->guard) return "line " + std::to_string(it->line) + ": " + it->text;
    }
    return std::nullopt;
  }

  std::vector<std::optional<std::string>> branch_;
};

// One tree's files, read once each, and the includes they resolve to.
class Tree {
 public:
  Tree(fs::path root, std::vector<std::string> include_folders) : root_(std::move(root)), files_(paths(root_)) {
    files_.includes(std::move(include_folders));
  }

  // Every header an include of the source names, followed through the
  // headers, in the order found, with every include that names it: the file
  // it stands in and the conditional branch around it, if any.
  struct Reached {
    std::string header;
    std::vector<std::pair<std::string, std::optional<std::string>>> by;
  };
  std::vector<Reached> reached(const std::string& source) {
    std::vector<Reached> found;
    std::map<std::string, std::size_t> index;
    std::vector<std::string> work{source};
    for (std::size_t next = 0; next < work.size(); ++next) {
      const auto path = work[next];
      const auto& file = read(path);
      for (const auto& import : file.facts.imports) {
        auto branch = file.branches.branch(import.line);
        for (auto& header : imports(path, import.spec, files_)) {
          if (header == source) continue;
          auto [at, added] = index.emplace(header, found.size());
          if (added) {
            found.push_back({header, {}});
            work.push_back(header);
          }
          found[at->second].by.emplace_back(path, branch);
        }
      }
    }
    return found;
  }

 private:
  struct File {
    Facts facts;
    Conditionals branches;
  };

  static std::vector<std::string> paths(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      auto path = entry.path().lexically_relative(root).generic_string();
      if (is_source(path)) out.push_back(std::move(path));
    }
    return out;
  }

  const File& read(const std::string& path) {
    auto found = read_.find(path);
    if (found == read_.end()) {
      const auto text = file_text(root_ / path);
      found = read_.emplace(path, File{code::read(path, text), Conditionals(text)}).first;
    }
    return found->second;
  }

  fs::path root_;
  testing::ListFiles files_;
  std::map<std::string, File> read_;
};

struct Corpus {
  const char* name;
  fs::path root;
  const char* options;
};

void expect_agreement(const Corpus& corpus) {
  qv_testing::TempDir build;
  const auto configure = std::string(qv_testing::build::debian_cmake) + " -S " + shell_word(corpus.root.string()) +
                         " -B " + shell_word(build.path().string()) + " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON " +
                         corpus.options + " > " + shell_word((build.path() / "configure.log").string()) + " 2>&1";
  ASSERT_EQ(std::system(configure.c_str()), 0) << configure;
  const auto database_text = file_text(build.path() / "compile_commands.json");
  const auto root = corpus.root.lexically_normal();
  Tree tree(root, include_dirs(database_text, root.string()));

  struct Source {
    std::string path;
    Headers gcc;
  };
  std::vector<Source> sources_read;
  std::vector<const nlohmann::json*> entries;
  const auto database = nlohmann::json::parse(database_text);
  for (const auto& entry : database) {
    // A folder from outside the tree (Debian's fmtlib builds the machine's googletest) is no part of it.
    if (auto source = in_tree(root, entry["directory"].get<std::string>(), entry["file"].get<std::string>())) {
      sources_read.push_back({*source, {}});
      entries.push_back(&entry);
    }
  }
  // gcc preprocesses three sources at a time, as many as the machine's share allows.
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 3; ++worker) {
    workers.emplace_back([&] {
      for (std::size_t at; (at = next++) < entries.size();) {
        sources_read[at].gcc = gcc_headers(*entries[at], root, sources_read[at].path);
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::size_t sources = 0, equal = 0, explained = 0;
  std::map<std::string, std::size_t> branches;
  std::vector<std::string> unexplained;
  for (const auto& [source, gcc] : sources_read) {
    ++sources;
    const auto reader = tree.reached(source);
    const auto unexplained_before = unexplained.size();
    bool differs = false;
    for (const auto& header : gcc) {
      if (std::ranges::any_of(reader, [&](const auto& each) { return each.header == header; })) continue;
      differs = true;
      unexplained.push_back(source + ": gcc reads " + header + ", which the resolved includes miss");
    }
    // A header gcc does not read is explained by an include gcc skipped: one
    // in a file gcc reads, inside a conditional branch; or else by how the
    // file that first named it is explained.
    std::map<std::string, std::optional<std::string>> why;
    for (const auto& [header, by] : reader) {
      if (gcc.contains(header)) continue;
      differs = true;
      std::optional<std::string> reason;
      bool unconditional = false;
      for (const auto& [from, branch] : by) {
        if (from != source && !gcc.contains(from)) continue;
        if (!branch) unconditional = true;
        if (branch && !reason) reason = from + " " + *branch;
      }
      if (!reason && !unconditional) reason = why[by.front().first];
      why[header] = reason;
      if (reason && !unconditional) {
        ++branches[*reason];
      } else {
        unexplained.push_back(source + ": " + header + " is named outside any conditional, gcc does not read it");
      }
    }
    if (!differs) {
      ++equal;
    } else if (unexplained.size() == unexplained_before) {
      ++explained;
    }
  }
  std::printf("%s: %zu sources, %zu with the headers gcc reads, %zu differing by a conditional branch the flags "
              "leave out, %zu unexplained\n",
              corpus.name, sources, equal, explained, sources - equal - explained);
  for (const auto& [branch, count] : branches)
    std::printf("  %zu headers of sources only behind %s\n", count, branch.c_str());
  for (const auto& line : unexplained) std::printf("  unexplained: %s\n", line.c_str());
  EXPECT_GT(sources, 0u) << corpus.name;
  EXPECT_EQ(unexplained, std::vector<std::string>{}) << corpus.name;
}

TEST(CIncludesYardstick, ResolvedIncludesAgainstGcc) {
  expect_agreement({"googletest", qv_testing::build::googletest_tree,
                    "-Dgtest_build_tests=ON -Dgmock_build_tests=ON -Dgtest_build_samples=ON"});
  const auto fmtlib = qv_testing::fetched_tree(qv_testing::build::cmake_corpora, "fmtlib");
  if (fmtlib.empty()) GTEST_SKIP() << "fmtlib is not fetched: run testing/arch/cmake_corpora.sh";
  expect_agreement({"fmtlib", fmtlib, "-DFMT_TEST=ON -DFMT_DOC=OFF"});
}

}  // namespace against_gcc
}  // namespace
}  // namespace qv_arch::code::c
