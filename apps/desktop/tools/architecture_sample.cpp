// Writes the architecture that the page's demo shows, read by the same code
// as the window's architecture commands and written in their answers' shapes.
//
//   architecture_sample REPO OUTPUT (stream.NAME FROM TO | checkout.NAME COMMIT)...
//
// Each `stream.NAME` is the change from FROM to TO, as a turn or a branch of a
// stream reads; each `checkout.NAME` is a checkout whose head is COMMIT. Every
// entry holds {view, code, insides, crap, files}: the module view, the code
// view, each module's inside, the CRAP answers (key "" for the whole change,
// else a module's id) and each tracked file's text at both ends. OUTPUT
// gets {"stream": {...}, "checkout": {...}, "languages": [...]}, the last for
// the checkout REPO as its work tree stands.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/code/judge/judge.hpp"
#include "qv_arch/graph/view.hpp"
#include "qv_client_core/packs/languages.hpp"
#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/file_text.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/checks/crap.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/tree.hpp"

namespace {

namespace architecture = qv_client_core::architecture;
namespace diff = qv_client_core::history::diff;
using Json = nlohmann::ordered_json;

template <typename T>
T must(qv_git::Result<T> result, std::string_view what) {
  if (!result) {
    std::cerr << "architecture_sample: " << what << ": " << result.error().text() << "\n";
    std::exit(1);
  }
  return std::move(*result);
}

std::string commit_of(const qv_git::Repo& repo, const std::string& revision) {
  auto commit = must(repo.resolve_commit(revision), revision);
  if (!commit) {
    std::cerr << "architecture_sample: no commit " << revision << "\n";
    std::exit(1);
  }
  return commit->text();
}

std::vector<std::string> tracked_at(const qv_git::Repo& repo, const std::string& commit) {
  std::vector<std::string> paths;
  for (const auto& file : must(repo.tree_entries(commit), commit).first) paths.push_back(file.path);
  return paths;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json entry(const qv_git::Repo& repo, const diff::DiffRange& asked) {
  const auto range = must(asked.settled(), "settling the range");
  const auto view = must(architecture::compute(range), "the module view");
  Json out;
  out["view"] = Json::parse(qv_arch::graph::view::to_text(view));
  out["code"] = Json::parse(qv_arch::code::judge::to_text(must(architecture::code(range), "the code view")));
  Json insides = Json::object();
  Json crap = Json::object();
  crap[""] = must(qv_client_core::checks::crap::crap(range, std::nullopt, std::nullopt), "the CRAP scores");
  for (const auto& module : view.modules) {
    insides[module.id] =
        Json::parse(qv_arch::graph::view::to_text(must(architecture::inside(range, module.id), module.id)));
    crap[module.id] = must(qv_client_core::checks::crap::crap(range, module.id, std::nullopt), module.id);
  }
  out["insides"] = std::move(insides);
  out["crap"] = std::move(crap);
  std::set<std::string> paths;
  for (const auto& path : tracked_at(repo, range.from)) paths.insert(path);
  for (const auto& path : tracked_at(repo, range.to)) paths.insert(path);
  Json files = Json::object();
  for (const auto& path : paths) {
    files[path] = {{"before", text_or_null(must(architecture::file_text(range, path, true), path))},
                   {"after", text_or_null(must(architecture::file_text(range, path, false), path))}};
  }
  out["files"] = std::move(files);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: architecture_sample REPO OUTPUT (stream.NAME FROM TO | checkout.NAME COMMIT)...\n";
    return 2;
  }
  const std::string root = argv[1];
  const auto repo = must(qv_git::Repo::open(root), root);
  Json out = {{"stream", Json::object()}, {"checkout", Json::object()}};
  for (int at = 3; at < argc;) {
    const std::string_view name = argv[at];
    if (name.starts_with("stream.") && at + 2 < argc) {
      const auto from = commit_of(repo, argv[at + 1]);
      const auto to = commit_of(repo, argv[at + 2]);
      out["stream"][std::string(name.substr(7))] = entry(repo, diff::DiffRange::between(root, from, to));
      at += 3;
    } else if (name.starts_with("checkout.") && at + 1 < argc) {
      const auto commit = commit_of(repo, argv[at + 1]);
      // A checkout at its head, read as the checkout commands read it.
      out["checkout"][std::string(name.substr(9))] = entry(repo, diff::DiffRange::between(root, commit, commit));
      at += 2;
    } else {
      std::cerr << "architecture_sample: cannot read " << name << "\n";
      return 2;
    }
  }
  Json languages = Json::array();
  for (const auto& language : must(qv_client_core::packs::languages(root, std::nullopt), "the languages")) {
    languages.push_back(language.to_json());
  }
  out["languages"] = std::move(languages);
  std::ofstream file(argv[2], std::ios::binary);
  file << out.dump() << "\n";
  if (!file.flush()) {
    std::cerr << "architecture_sample: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
