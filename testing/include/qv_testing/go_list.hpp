#pragma once
// Go's own tree as `go list` sees it, for the tests that hold the Go reader
// and the views built on it to Debian's go: the packages of std and cmd with
// their imports and the files their build takes on one fixed platform, and
// why the reader may have an import that go list leaves out.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/golang/read.hpp"

namespace qv_testing::go_list {

inline std::string run(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// `go list` of the Go binary `go` (its GOROOT two folders up), offline, for
// one fixed platform, so that the files a build takes do not depend on the
// machine.
inline std::string go_env(const std::filesystem::path& go, const std::filesystem::path& cache) {
  const auto root = go.parent_path().parent_path();
  return "env GOROOT='" + root.string() + "' GOCACHE='" + (cache / "cache").string() + "' GOPATH='" +
         (cache / "path").string() + "' GOENV=off GOPROXY=off GOFLAGS=-mod=mod GOWORK=off" +
         " GOOS=linux GOARCH=amd64 CGO_ENABLED=1 '" + go.string() + "' list ";
}

struct GoList {
  std::map<std::string, std::vector<std::string>> imports;  // package to its imports
  std::map<std::string, std::set<std::string>> built;       // package to the files its build takes

  // The imports of one package of std or cmd by another.
  std::set<std::pair<std::string, std::string>> edges() const {
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& [package, listed] : imports) {
      for (const auto& import : listed) {
        if (import != package && imports.contains(import)) pairs.emplace(package, import);
      }
    }
    return pairs;
  }
};

inline GoList list(const std::filesystem::path& go, const std::filesystem::path& cache) {
  const auto env = go_env(go, cache);
  GoList listed;
  for (const auto& line : split(run(env + "-f '{{.ImportPath}} {{.Imports}}' std cmd"), '\n')) {
    const auto space = line.find(' ');
    const auto inner = line.substr(space + 2, line.size() - space - 3);  // between "[" and "]"
    listed.imports[line.substr(0, space)] = split(inner, ' ');
  }
  const auto files = run(env + "-f '{{.ImportPath}} {{join .GoFiles \" \"}} {{join .CgoFiles \" \"}}' std cmd");
  for (const auto& line : split(files, '\n')) {
    auto words = split(line, ' ');
    listed.built[words.front()].insert(words.begin() + 1, words.end());
  }
  return listed;
}

// Which bytes of a Go text lie inside a comment or a backquoted string: a
// small lexer, enough to tell prose from code.
inline std::vector<bool> comments_and_raw_strings(std::string_view text) {
  std::vector<bool> prose(text.size() + 1, false);
  enum class State { code, line_comment, block_comment, quoted, rune, raw } state = State::code;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case State::code:
        if (c == '/' && next == '/') state = State::line_comment;
        if (c == '/' && next == '*') state = State::block_comment, ++i;
        if (c == '"') state = State::quoted;
        if (c == '\'') state = State::rune;
        if (c == '`') state = State::raw;
        break;
      case State::line_comment:
        if (c == '\n') state = State::code;
        break;
      case State::block_comment:
        if (c == '*' && next == '/') state = State::code, ++i;
        break;
      case State::quoted:
      case State::rune:
        if (c == '\\') {
          ++i;
        } else if (c == (state == State::quoted ? '"' : '\'') || c == '\n') {
          state = State::code;
        }
        break;
      case State::raw:
        if (c == '`') state = State::code;
        break;
    }
    if (state == State::line_comment || state == State::block_comment || state == State::raw) prose[i] = true;
  }
  return prose;
}

inline constexpr const char* kNotBuiltHere = "import in a file this platform does not build";
inline constexpr const char* kInProse = "import line inside a comment or a raw string";

// Why the reader has package `from` importing `to` (both folders of the
// project) where go list does not: the reader also takes the imports of files
// this platform's build leaves out, and import lines inside comments and raw
// strings, which go list does not count. Null when neither holds.
inline const char* reader_only_rule(const qv_arch::project::Project& project, const GoList& listed,
                                    const std::string& from, const std::string& to) {
  namespace golang = qv_arch::readers::golang;
  namespace path = qv_arch::path;
  const auto found = listed.built.find(from);
  const std::set<std::string> none;
  const auto& built = found == listed.built.end() ? none : found->second;
  const char* rule = nullptr;
  for (const auto& file : project.under(from)) {
    if (path::parent(file) != from || !golang::needs(file)) continue;
    const auto text = project.text(file);
    if (!text || golang::ignored(*text)) continue;
    const bool is_built = built.contains(std::string(path::file_name(file)));
    const auto prose = comments_and_raw_strings(*text);
    for (const auto& import : golang::imports(*text)) {
      if (import.path != to || rule != nullptr) continue;
      if (!is_built) {
        rule = kNotBuiltHere;
      } else if (prose[import.offset]) {
        rule = kInProse;
      }
    }
  }
  return rule;
}

}  // namespace qv_testing::go_list
