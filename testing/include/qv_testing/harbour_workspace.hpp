#pragma once
// A small Cargo workspace of five crates in three layers, with the layers in
// its review policy, a submodule nested three levels deep (and a fourth below
// it), and a long history made with git fast-import in which known files
// change at known rates and two unrelated crates change together. It also
// holds the files of a planted change, step by step, for a stream to make.
//
//   apps/cli       cli      -> harbour, ledger
//   domain/harbour harbour  -> ledger, store
//   domain/ledger  ledger   -> store
//   infra/store    store
//   infra/beacon   beacon
//
// harbour uses store in one place only; it reaches store through ledger too.

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"

namespace qv_testing::harbour_workspace {

inline const std::map<std::string, std::string>& files() {
  static const std::map<std::string, std::string> all{
      {"Cargo.toml",
       "[workspace]\nmembers = [\"apps/cli\", \"domain/harbour\", \"domain/ledger\", \"infra/store\", "
       "\"infra/beacon\"]\nresolver = \"2\"\n"},
      {".quorvell/policy.toml",
       "[[architecture.layers]]\nname = \"apps\"\nmodules = [\"apps/*\"]\n\n"
       "[[architecture.layers]]\nname = \"domain\"\nmodules = [\"domain/*\"]\n\n"
       "[[architecture.layers]]\nname = \"infra\"\nmodules = [\"infra/*\"]\n"},
      {"apps/cli/Cargo.toml",
       "[package]\nname = \"cli\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
       "harbour = { path = \"../../domain/harbour\" }\nledger = { path = \"../../domain/ledger\" }\n"},
      {"apps/cli/src/main.rs",
       "use harbour::Dock;\nuse ledger::Book;\n\nfn main() {\n    let dock = Dock::open(Book::new());\n"
       "    println!(\"{}\", dock.size());\n}\n"},
      {"domain/harbour/Cargo.toml",
       "[package]\nname = \"harbour\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
       "ledger = { path = \"../ledger\" }\nstore = { path = \"../../infra/store\" }\n"},
      {"domain/harbour/src/lib.rs",
       "use ledger::Book;\nuse store::Shelf;\n\npub struct Dock {\n    book: Book,\n}\n\nimpl Dock {\n"
       "    pub fn open(book: Book) -> Dock {\n        Dock { book }\n    }\n\n"
       "    pub fn size(&self) -> u32 {\n        self.book.pages()\n    }\n\n"
       "    pub fn stack(&self, shelf: &Shelf) -> u32 {\n        shelf.depth()\n    }\n}\n"},
      {"domain/ledger/Cargo.toml",
       "[package]\nname = \"ledger\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
       "store = { path = \"../../infra/store\" }\n"},
      {"domain/ledger/src/lib.rs",
       "use store::Shelf;\n\npub struct Book {\n    shelf: Shelf,\n}\n\nimpl Book {\n"
       "    pub fn new() -> Book {\n        Book { shelf: Shelf::empty() }\n    }\n\n"
       "    pub fn pages(&self) -> u32 {\n        self.shelf.depth()\n    }\n}\n"},
      {"infra/store/Cargo.toml", "[package]\nname = \"store\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
      {"infra/store/src/lib.rs",
       "pub struct Shelf {\n    depth: u32,\n}\n\nimpl Shelf {\n    pub fn empty() -> Shelf {\n"
       "        Shelf { depth: 0 }\n    }\n\n    pub fn depth(&self) -> u32 {\n        self.depth\n    }\n}\n"},
      {"infra/beacon/Cargo.toml", "[package]\nname = \"beacon\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
      {"infra/beacon/src/lib.rs", "pub struct Signal {\n    pub strength: u32,\n}\n"},
  };
  return all;
}

// The planted change, one step a turn: harbour declares cli, which already
// depends on it (a cycle, and a dependency up the layers); ledger's code uses
// beacon's type without declaring it, and store's code uses ledger's, which
// closes a cycle the build files do not; harbour's only use of store goes.
inline const std::vector<std::map<std::string, std::string>>& steps() {
  static const std::vector<std::map<std::string, std::string>> all{
      {{"domain/harbour/Cargo.toml",
        "[package]\nname = \"harbour\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
        "cli = { path = \"../../apps/cli\" }\nledger = { path = \"../ledger\" }\n"
        "store = { path = \"../../infra/store\" }\n"}},
      {{"domain/ledger/src/lib.rs",
        "use beacon::Signal;\nuse store::Shelf;\n\npub struct Book {\n    shelf: Shelf,\n}\n\nimpl Book {\n"
        "    pub fn new() -> Book {\n        Book { shelf: Shelf::empty() }\n    }\n\n"
        "    pub fn pages(&self) -> u32 {\n        self.shelf.depth()\n    }\n\n"
        "    pub fn heard(&self, signal: &Signal) -> u32 {\n        signal.strength\n    }\n}\n"},
       {"infra/store/src/lib.rs",
        "use ledger::Book;\n\npub struct Shelf {\n    depth: u32,\n}\n\nimpl Shelf {\n"
        "    pub fn empty() -> Shelf {\n        Shelf { depth: 0 }\n    }\n\n"
        "    pub fn depth(&self) -> u32 {\n        self.depth\n    }\n\n"
        "    pub fn holds(&self, book: &Book) -> u32 {\n        book.pages()\n    }\n}\n"}},
      {{"domain/harbour/src/lib.rs",
        "use ledger::Book;\n\npub struct Dock {\n    book: Book,\n}\n\nimpl Dock {\n"
        "    pub fn open(book: Book) -> Dock {\n        Dock { book }\n    }\n\n"
        "    pub fn size(&self) -> u32 {\n        self.book.pages()\n    }\n}\n"}},
  };
  return all;
}

// The step that undoes the cycle: harbour's manifest as it was.
inline std::map<std::string, std::string> undo_cycle() {
  return {{"domain/harbour/Cargo.toml", files().at("domain/harbour/Cargo.toml")}};
}

// In the history, cli's and ledger's entries change together in every second
// commit, store's every fifth, beacon's every 25th; the two commits are
// otherwise unrelated.
struct Rate {
  const char* path;
  int every;
};
inline constexpr Rate kRates[] = {
    {"apps/cli/src/main.rs", 2}, {"domain/ledger/src/lib.rs", 2}, {"infra/store/src/lib.rs", 5},
    {"infra/beacon/src/lib.rs", 25}};

// The submodule folders, one inside the other, and a file in each.
inline constexpr const char* kNested[] = {"extern/outer", "middle", "inner", "deepest"};
inline const std::string kThreeDown = "extern/outer/middle/inner/notes.txt";
inline const std::string kFourDown = "extern/outer/middle/inner/deepest/notes.txt";

inline void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// `commits` commits onto `branch` of `repo` through git fast-import: the
// first writes the workspace's files, each later one appends a line to the
// files whose rate divides its number.
inline void history(const std::filesystem::path& repo, const std::string& branch, int commits) {
  std::string stream;
  auto data = [&](const std::string& text) { stream += "data " + std::to_string(text.size()) + "\n" + text + "\n"; };
  std::map<std::string, std::string> now = files();
  const std::string parent = git(repo, {"rev-parse", branch});
  for (int n = 1; n <= commits; ++n) {
    stream += "commit refs/heads/" + branch + "\n";
    stream += "committer Test Author <author@example.test> " + std::to_string(1700000000 + n * 60) + " +0000\n";
    data("Change " + std::to_string(n));
    if (n == 1) stream += "from " + parent.substr(0, parent.find('\n')) + "\n";
    std::vector<std::string> touched;
    if (n == 1) {
      for (const auto& [path, text] : now) touched.push_back(path);
    } else {
      for (const Rate& rate : kRates) {
        if (n % rate.every != 0) continue;
        now[rate.path] += "// change " + std::to_string(n) + "\n";
        touched.push_back(rate.path);
      }
      if (touched.empty()) {
        now["notes/log.txt"] += std::to_string(n) + "\n";
        touched.push_back("notes/log.txt");
      }
    }
    for (const auto& path : touched) {
      stream += "M 100644 inline " + path + "\n";
      data(now[path]);
    }
  }
  qv_git::process::Command command{.program = "git", .args = {"-C", repo.string(), "fast-import", "--quiet"},
                                   .stdin_ = qv_git::process::Stdio::pipe};
  auto done = qv_git::process::run(
      command, qv_git::process::ByteView(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
  if (!done || !done->status.success()) throw std::runtime_error("git fast-import failed");
  git(repo, {"reset", "-q", "--hard", branch});
}

// Four repositories under `base`, each linked as a submodule of the one
// before, the first at "extern/outer" of `repo`, committed and checked out.
inline void nest(const std::filesystem::path& repo, const std::filesystem::path& base) {
  std::vector<std::filesystem::path> folders;
  for (const char* name : kNested) {
    const auto folder = base / std::filesystem::path(name).filename();
    std::filesystem::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    write(folder / "notes.txt", std::string("notes of ") + name + "\n");
    folders.push_back(folder);
  }
  git(folders.back(), {"add", "-A"});
  git(folders.back(), {"commit", "-q", "-m", "notes"});
  for (std::size_t at = folders.size() - 1; at > 0; --at) {
    const auto& outer = folders[at - 1];
    git(outer, {"add", "-A"});
    git(outer, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", folders[at].string(), kNested[at]});
    git(outer, {"commit", "-q", "-m", "notes and a link"});
  }
  git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", folders[0].string(), kNested[0]});
  git(repo, {"commit", "-q", "-m", "The notes, four repositories deep"});
  git(repo, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
}

}  // namespace qv_testing::harbour_workspace
