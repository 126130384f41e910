#pragma once
// What a tree holds, and the sizes and texts of many blobs, read through a
// long-lived object reader, or one git process per call however many blobs
// are asked for.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "qv_git/repo.hpp"

namespace qv_git::tree {

// One file of a tree.
struct TreeFile {
  std::string path;  // relative to the root, as git lists it
  Oid blob;
  friend bool operator==(const TreeFile&, const TreeFile&) = default;
};

// One submodule entry of a tree.
struct TreeLink {
  std::string path;
  Oid commit;  // the commit the tree records for the submodule
  friend bool operator==(const TreeLink&, const TreeLink&) = default;
};

// One blob's size, with its bytes when they were asked for.
struct Blob {
  std::uint64_t size = 0;
  std::optional<Bytes> bytes;  // none when the blob is larger than the limit
  friend bool operator==(const Blob&, const Blob&) = default;
};

using SizeMap = std::map<Oid, std::uint64_t>;
using TextMap = std::map<Oid, std::string>;

// One NUL-ended record of `ls-tree -z`: a file, a submodule, or nothing for the
// entries no caller reads (symbolic links, subtrees).
Result<std::variant<std::monostate, TreeFile, TreeLink>> tree_entry(ByteView record);
// The output of `cat-file --batch` for blobs, by id.
Result<TextMap> parse_batch(ByteView output);

// Ends the long-lived object readers; the next read starts one again. For
// tests that count the gits a piece of work starts or asks.
void end_object_readers();
// How many long-lived object readers one repository may have open at once.
std::size_t object_readers_per_repository();

}  // namespace qv_git::tree
