#pragma once
// Which declared type a name written in one file refers to: the candidates of
// its simple name, narrowed by the qualifier, by test code and by what the
// file's imports bring, then taken from the nearest of five kinds of place
// (the file, its imports, its includes, its folder, its module), the deepest
// enclosing scope first, and only when the answer is unambiguous.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qv_arch/code/resolve/link.hpp"
#include "qv_arch/code/resolve/resolver.hpp"

namespace qv_arch::code::resolve {

// The text before the last `mark`, empty without one; the text after it, all of it without one.
std::string_view before_last(std::string_view text, char mark);
std::string_view after_last(std::string_view text, char mark);

// SipHash-1-3 under zero keys of the count of texts and each text closed by 0xFF.
std::uint64_t digest(std::span<const std::string_view> texts);

// Whether the qualifier a file wrote names the place of the type.
bool names_it(const TypeNode& type, std::string_view qualifier);
// Whether a type of that qualified name is declared in a scope that encloses the scope.
bool encloses(std::string_view qualified, std::string_view scope);
// The byte length of the type's own scope when it encloses the scope, else -1.
std::int64_t nesting(const TypeNode& type, std::string_view scope);

using SharedFiles = std::shared_ptr<const FileSet>;

// The files that can bring a name and the files reached through includes.
struct Ways {
  SharedFiles importing;
  SharedFiles included;
};

// One per worker thread, never shared. Its caches only grow. A digest only
// picks the bucket: every key keeps its texts and a hit compares them, since
// a digest with public keys can be made to collide by whoever writes a file.
class Lookup {
 public:
  using Digest = std::uint64_t (*)(std::span<const std::string_view>);

  // `key_digest` lets a test force two names onto one digest.
  explicit Lookup(const Resolver& resolver, Digest key_digest = &digest);

  // The type index a name written in the file refers to, within the scope
  // (the enclosing type's dotted name, the file's own scope, or empty).
  std::optional<std::uint32_t> resolve_in(std::string_view path, std::string_view name, std::string_view scope);
  SharedFiles importing(std::uint32_t file, std::string_view name, bool follow);
  SharedFiles included(std::uint32_t file);
  // The node that owns code written in the file: the type `by` names when it is
  // of the file's own module, else, without `by`, the owner of loose code.
  std::optional<std::pair<std::string, std::string>> owner(std::string_view path,
                                                           std::optional<std::string_view> by,
                                                           std::optional<std::string_view> loose,
                                                           std::string_view file_scope);

  // Appends what one file's facts link to: supertype and use edges, used and
  // imported files, reached members, bindings, calls, shapes and through edges.
  void link(std::string_view path, const Facts& facts, Linked& linked);

  const Resolver& resolver() const { return resolver_; }

 private:
  struct ImportingKey {
    std::uint64_t digest;
    std::uint32_t file;
    bool follow;
    std::string name;
    bool operator==(const ImportingKey&) const = default;
  };
  struct ResolveKey {
    std::uint64_t digest;
    std::uint32_t file;
    std::string name;
    std::string scope;
    bool operator==(const ResolveKey&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const ImportingKey& key) const;
    std::size_t operator()(const ResolveKey& key) const;
  };

  std::optional<std::uint32_t> find(std::uint32_t file, std::string_view path, std::string_view name,
                                    std::string_view scope);

  const Resolver& resolver_;
  Digest key_digest_;
  std::unordered_map<ImportingKey, SharedFiles, KeyHash> importing_cache_;
  std::unordered_map<ResolveKey, std::optional<std::uint32_t>, KeyHash> resolve_cache_;
  std::unordered_map<std::uint32_t, SharedFiles> included_cache_;
};

}  // namespace qv_arch::code::resolve
