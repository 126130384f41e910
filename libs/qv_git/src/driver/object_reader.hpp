#pragma once
// Objects read through long-lived `git cat-file --batch-command` readers, a
// few per repository so that reads on several threads do not queue at one,
// and a read costs a round trip rather than a git start-up. A read never
// waits for another thread's exchange: with every reader busy it is asked of
// a one-shot git.
// Many names go in one write and one `flush`. A reader that dies, answers what
// does not parse or finds its repository gone is ended, and the read is asked
// of a one-shot git instead, whose answer or error is git's own; so is one
// that goes silent within an exchange, after which the repository's reads go
// to one-shot gits for a while.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::driver {

// A name the reader may be asked about, checked before it is sent: nothing
// that would end the request line early, split it, or pass for an option.
class ObjectName {
 public:
  // An object id, a ref name or a revision without white space, control characters or a leading "-".
  static Result<ObjectName> parse(std::string_view text);
  static ObjectName of(const Oid& id);
  // "<id>:<path>": the object at `path` of the tree or commit `id`; the path
  // may hold spaces, never a line break, a carriage return or a NUL.
  static Result<ObjectName> at(const Oid& id, std::string_view path);
  // The same under a checked name: "HEAD:src/main.cpp".
  static Result<ObjectName> at(const ObjectName& treeish, std::string_view path);
  // A revision the Repo methods ask of the reader rather than of a git of its
  // own: an object id or a ref name, full or short ("HEAD", "refs/heads/main",
  // "origin/main"); none for any other revision, which git reads as it always did.
  static std::optional<ObjectName> plain(std::string_view revision);
  // This name peeled to an object of `type` ("commit", "tree", "blob"): "HEAD^{tree}".
  ObjectName peeled(std::string_view type) const { return ObjectName(text_ + "^{" + std::string(type) + "}"); }
  const std::string& text() const { return text_; }

 private:
  explicit ObjectName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// What `info` tells of an object.
struct ObjectInfo {
  Oid id;
  std::string type;  // "blob", "tree", "commit" or "tag"
  std::uint64_t size = 0;
  friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// An object with its bytes, as the object database holds them.
struct Object {
  ObjectInfo info;
  Bytes bytes;
  friend bool operator==(const Object&, const Object&) = default;
};

// Per name, in the order asked: none for a name that names no object. One exchange for them all.
Result<std::vector<std::optional<ObjectInfo>>> info(const Repo& repo, const std::vector<ObjectName>& names);
// The same with each object's bytes.
Result<std::vector<std::optional<Object>>> contents(const Repo& repo, const std::vector<ObjectName>& names);
// `contents`, the bytes read only of the objects of at most `limit` bytes
// (the others come with their `info` and no bytes); two exchanges.
Result<std::vector<std::optional<Object>>> contents_up_to(const Repo& repo, const std::vector<ObjectName>& names,
                                                          std::uint64_t limit);

// `info` and `contents` asked of the long-lived reader alone: none when it
// could not answer, for a caller whose own one-shot git words the failure.
std::optional<std::vector<std::optional<ObjectInfo>>> reader_info(const Repo& repo,
                                                                  const std::vector<ObjectName>& names);
std::optional<std::vector<std::optional<Object>>> reader_contents(const Repo& repo,
                                                                  const std::vector<ObjectName>& names);
// `contents_up_to` asked of the long-lived reader alone, the bytes read only of
// the objects of `type` (of any type when empty); none when it could not
// answer, or an object was gone by the second exchange.
std::optional<std::vector<std::optional<Object>>> reader_contents_up_to(const Repo& repo,
                                                                        const std::vector<ObjectName>& names,
                                                                        std::uint64_t limit, std::string_view type);

// The trees of two commits (or trees), from the long-lived reader alone; none
// when it could not answer or one of them has no tree.
std::optional<std::pair<Oid, Oid>> reader_trees(const Repo& repo, const Oid& from, const Oid& to);

// A path whose parts a walk from tree to tree finds as git's own lookup
// would: none of them empty, "." or "..".
bool is_plain_path(std::string_view path);

// One entry of a tree object.
struct RawTreeEntry {
  std::uint32_t mode = 0;  // as git reads it: 0100644, 0100755, 0120000, 040000 or 0160000
  std::string name;        // the entry's bytes, never holding "/"
  Oid id;
  friend bool operator==(const RawTreeEntry&, const RawTreeEntry&) = default;
};

// A tree object's bytes: "<octal mode> <name>\0<raw id>" repeated, the id of
// `id_size` bytes (20, or 32 in a sha256 repository).
Result<std::vector<RawTreeEntry>> parse_tree(ByteView bytes, std::size_t id_size);

// A tree and every tree below it, each read once however often it is held.
struct TreeWalk {
  Oid root;
  std::map<Oid, std::vector<RawTreeEntry>> trees;  // by id, the root's among them
};

// The tree `root` names and all its sub-trees, through one long-lived reader
// that no other thread holds: the root in one exchange, then each level's
// sub-trees together in the next. None when no reader could answer, `root`
// names no tree, or a tree is missing or does not read as git reads it, for a
// caller whose own git gives git's answer.
std::optional<TreeWalk> reader_tree_walk(const Repo& repo, const ObjectName& root);

// How many readers are open now, for tests and benchmarks.
std::size_t open_readers();
// Ends every open reader, and forgets the pauses after silent ones; the next read starts one again.
void close_readers();
// The process id of `repo`'s reader while one is open, for tests that kill it.
std::optional<int> reader_pid(const Repo& repo);
// How long a reader (of objects or diffs) may go silent within an exchange
// before it is ended and the read asked of a one-shot git (20 s); for tests.
void set_quiet_limit(std::chrono::milliseconds limit);
// How many readers a repository may keep at once (zero: one per core the
// machine runs, from 2 to 8); for tests.
void set_readers_per_repository(std::size_t most);

}  // namespace qv_git::driver
