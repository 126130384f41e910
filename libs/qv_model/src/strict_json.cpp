/*
 * Builds nlohmann documents from JSON text through a SAX handler, which can stop at a nesting
 * limit and notice repeated keys, and words JSON values and strings for messages. Every reading
 * function sets up one Builder, runs sax_parse over it and then takes the root or the error text.
 * The parser calls the handler in document order: key() stores a name, the next value is put under
 * that name by place(), and the end of a container pops the stack of open ones. A handler method
 * that returns false ends the parse.
 */
#include "qv_model/strict_json.hpp"

#include <fmt/format.h>

#include <optional>
#include <type_traits>
#include <vector>

#include "qv_model/utf8.hpp"

namespace qv_model::strict_json {
namespace {

// Builds the document like nlohmann's own DOM parser, refusing nesting past
// the limit and, when `strict`, repeated keys. With `member`, only the keys
// inside that member of the outermost object are held to that; a repeat
// there is noted and the reading goes on, so that a member given twice keeps
// the last, as the lenient reader does, with the note of that last.
template <class Json>
class Builder {
 public:
  explicit Builder(bool strict, std::optional<std::string_view> member = std::nullopt, bool keep_repeats = false)
      : strict_(strict), member_(member), keep_repeats_(keep_repeats) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& key) {
    // One open container when a key arrives means the key belongs to the outermost object. With
    // `member_` set, repeats at this level are let through. For member `a`,
    // `{"a":{"x":1,"x":2},"a":{"x":3}}` notes the repeated `x`, then the second `a` clears the
    // note and its value replaces the first.
    if (member_ && open_.size() == 1) {
      in_member_ = key == *member_;
      if (in_member_) member_error_.clear();
    } else if (strict_ && (!member_ || in_member_) && open_.back()->contains(key)) {
      if (!member_) {
        error_ = fmt::format("duplicate field `{}`", key);
        return false;
      }
      // The first repeat is the one reported; later ones inside the same member leave the note
      // alone. Nothing is returned as a failure here, because a later copy of the member may still
      // clear it.
      if (member_error_.empty()) member_error_ = fmt::format("duplicate field `{}`", key);
    }
    // Kept until the value arrives. A nested object overwrites it with its own keys, which does no
    // harm, as place() has by then used it for that object.
    key_ = std::move(key);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  // Reached for malformed text. When a handler method itself returned false, the parser stops
  // without coming here, so the message set by key() or open() stands.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    std::string_view what = failure.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    // The parser quotes what it last read, which may be bytes that are not UTF-8.
    error_ = utf8::lossy(what);
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  const std::string& member_error() const { return member_error_; }

 private:
  // Stores the value as the root, at the end of the open array or under the last key, and returns
  // its address in the tree, which open() needs to push a container.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
      // With this set, `{"a":1,"a":2}` gives two entries named `a`; without it, one entry holding
      // 2.
      if (keep_repeats_) {
        // The ordered object is a list of pairs underneath; a repeat is added beside the first.
        auto& members = static_cast<typename Json::object_t::Container&>(
            parent.template get_ref<typename Json::object_t&>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
      }
    }
    // Finds the slot of an earlier equal key or makes a new one, so a repeat overwrites the value
    // and the last one wins.
    auto& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // Tested before the push, so exactly `kDepthLimit` containers may be open at once and the next
    // one is refused. Scalars do not count.
    if (open_.size() >= kDepthLimit) {
      error_ = std::string(kTooDeep);
      return false;
    }
    // Only the innermost open container ever grows, so these pointers stay valid.
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool strict_;
  // A view: the caller's text must outlive the parse.
  std::optional<std::string_view> member_;
  bool keep_repeats_;
  bool in_member_ = false;
  std::string member_error_;
  Json root_;
  // The path from the root to the innermost open container, as pointers into `root_`. Empty means
  // that the next value is the root.
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
};

template <class Json>
std::expected<Json, std::string> read(std::string_view text, bool strict) {
  Builder<Json> builder(strict);
  // The parser also refuses anything but white space after the first complete value.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take();
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> parse(std::string_view text) {
  return read<nlohmann::ordered_json>(text, true);
}

// Repeated keys are accepted and the last value wins, but the nesting limit still holds. The
// unordered type sorts its keys, so the order of the text is lost.
std::expected<nlohmann::json, std::string> parse_message(std::string_view text) {
  return read<nlohmann::json>(text, false);
}

std::expected<nlohmann::ordered_json, std::string> parse_keeping_repeats(std::string_view text) {
  Builder<nlohmann::ordered_json> builder(false, std::nullopt, true);
  if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder)) {
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take();
}

std::expected<std::optional<nlohmann::ordered_json>, std::string> parse_member(std::string_view text,
                                                                               std::string_view member) {
  Builder<nlohmann::ordered_json> builder(true, member);
  if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder)) {
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  // Looked at only after the whole text has parsed, so a syntax error anywhere in it is reported
  // ahead of a repeated key inside the member.
  if (!builder.member_error().empty()) return std::unexpected(builder.member_error());
  nlohmann::ordered_json whole = builder.take();
  // A root such as `[1]` has no members, which counts as the member being absent rather than as an
  // error.
  if (!whole.is_object()) return std::optional<nlohmann::ordered_json>();
  auto found = whole.find(member);
  if (found == whole.end()) return std::optional<nlohmann::ordered_json>();
  return std::optional<nlohmann::ordered_json>(std::move(*found));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

template <class J>
std::string describe_value(const J& value) {
  switch (value.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return fmt::format("boolean `{}`", value.template get<bool>());
    case J::value_t::number_unsigned: return fmt::format("integer `{}`", value.template get<std::uint64_t>());
    case J::value_t::number_integer: return fmt::format("integer `{}`", value.template get<std::int64_t>());
    case J::value_t::number_float: {
      std::string number = fmt::format("{}", value.template get<double>());
      // The reader always shows a float with a decimal point.
      if (number.find_first_of(".eni") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case J::value_t::string: return "string " + strict_json::quoted(value.template get_ref<const std::string&>());
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    case J::value_t::binary: return "byte array";
    case J::value_t::discarded: break;
  }
  return "unit value";
}

}  // namespace

std::string describe(const nlohmann::json& value) { return describe_value(value); }
std::string describe(const nlohmann::ordered_json& value) { return describe_value(value); }

}  // namespace qv_model::strict_json
