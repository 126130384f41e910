#pragma once
// The tree's files as a plain list of paths, for the import functions' tests:
// no modules, no declared scopes, no roots or entries unless a test gives them.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/code/files.hpp"

namespace qv_arch::code::testing {

class ListFiles : public Files {
 public:
  explicit ListFiles(std::vector<std::string> paths) : paths_(std::move(paths)) { std::ranges::sort(paths_); }

  // A module's name and folder, as a build file would declare it; every module is reachable.
  ListFiles& module(std::string name, std::string folder) {
    modules_.emplace(std::move(name), std::move(folder));
    return *this;
  }
  ListFiles& entry(std::string a, std::string b, std::vector<std::string> files) {
    entries_[{std::move(a), std::move(b)}] = std::move(files);
    return *this;
  }

  // Include folders as a compilation database names them, and header folders for every importer.
  ListFiles& includes(std::vector<std::string> folders) {
    include_dirs_ = std::move(folders);
    return *this;
  }
  ListFiles& headers(std::vector<std::string> folders) {
    header_dirs_ = std::move(folders);
    return *this;
  }

  bool exists(std::string_view path) const override { return std::ranges::binary_search(paths_, path); }
  std::vector<std::string> ending(std::string_view suffix) const override {
    std::vector<std::string> out;
    for (const auto& path : paths_) {
      if (path == suffix || (path.size() > suffix.size() && path.ends_with(suffix) &&
                             path[path.size() - suffix.size() - 1] == '/')) {
        out.push_back(path);
      }
    }
    return out;
  }
  std::vector<std::string> within(std::string_view folder) const override {
    std::vector<std::string> out;
    for (const auto& path : paths_) {
      const auto slash = path.rfind('/');
      const std::string_view in = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
      if (in == folder) out.push_back(path);
    }
    return out;
  }
  std::vector<std::string> declaring(std::string_view) const override { return {}; }
  std::optional<std::string> module_dir(std::string_view, std::string_view name) const override {
    auto found = modules_.find(std::string(name));
    if (found == modules_.end()) return std::nullopt;
    return found->second;
  }
  ImportRoot import_root(std::string_view) const override { return NoImportRoots{}; }
  std::vector<std::string> entries(std::string_view a, std::string_view b) const override {
    auto found = entries_.find({std::string(a), std::string(b)});
    return found == entries_.end() ? std::vector<std::string>{} : found->second;
  }
  const std::vector<std::string>& include_dirs() const override { return include_dirs_; }
  std::vector<std::string> header_dirs(std::string_view) const override { return header_dirs_; }
  std::vector<std::string> reachable(std::string_view, std::vector<std::string> candidates) const override {
    return candidates;
  }

 private:
  std::vector<std::string> paths_;
  std::map<std::string, std::string> modules_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> entries_;
  std::vector<std::string> include_dirs_;
  std::vector<std::string> header_dirs_;
};

}  // namespace qv_arch::code::testing
