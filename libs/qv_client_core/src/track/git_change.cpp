#include "qv_client_core/track/git_change.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "qv_model/strict_json.hpp"

namespace qv_client_core::workspace {
namespace {

using Json = nlohmann::ordered_json;
using Status = std::expected<void, std::string>;

constexpr std::string_view kEnum = "internally tagged enum GitChange";

std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected(
      fmt::format("invalid type: {}, expected {}", qv_model::strict_json::describe(found), expected));
}

std::unexpected<std::string> invalid_length(std::size_t found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid length {}, expected {}", found, expected));
}

std::string elements(std::size_t count) { return fmt::format("{} element{}", count, count == 1 ? "" : "s"); }

Status read_value(const Json& json, std::string& out) {
  if (!json.is_string()) return invalid_type(json, "a string");
  out = json.get<std::string>();
  return {};
}

Status read_value(const Json& json, bool& out) {
  if (!json.is_boolean()) return invalid_type(json, "a boolean");
  out = json.get<bool>();
  return {};
}

Status read_value(const Json& json, std::vector<std::string>& out) {
  if (!json.is_array()) return invalid_type(json, "a sequence");
  out.clear();
  for (const Json& item : json) {
    std::string text;
    if (auto read = read_value(item, text); !read) return read;
    out.push_back(std::move(text));
  }
  return {};
}

Status read_value(const Json& json, GitUndo& out) {
  auto read = GitUndo::from_json(json);
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

template <class T>
Status read_value(const Json& json, std::optional<T>& out) {
  if (json.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto read = read_value(json, inner); !read) return read;
  out = std::move(inner);
  return {};
}

template <class R>
struct Field {
  std::string_view key;
  bool required;  // in an object; an array always holds every field
  Status (*read)(const Json&, R&);
};

template <class M>
struct MemberOf;
template <class Owner, class T>
struct MemberOf<T Owner::*> {
  using owner = Owner;
};

template <auto Member>
Status read_member(const Json& json, typename MemberOf<decltype(Member)>::owner& record) {
  return read_value(json, record.*Member);
}

template <auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::owner> required(std::string_view key) {
  return {key, true, &read_member<Member>};
}
template <auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::owner> defaulted(std::string_view key) {
  return {key, false, &read_member<Member>};
}

// The fields of an object in its own key order, keys not listed passed over, the
// missing required ones named afterwards in field order; or of an array from
// `first` on, one value per field in field order.
template <class R>
Status read_fields(const Json& json, R& record, std::span<const Field<R>> fields, std::size_t first,
                   std::string_view expecting) {
  if (json.is_array()) {
    const std::size_t found = json.size() - first;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= found) return invalid_length(found, fmt::format("{} with {}", expecting, elements(fields.size())));
      if (auto read = fields[i].read(json[first + i], record); !read) return read;
    }
    if (found > fields.size()) return invalid_length(found, elements(fields.size()) + " in sequence");
    return {};
  }
  std::vector<bool> seen(fields.size());
  for (const auto& [key, value] : json.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      if (auto read = fields[i].read(value, record); !read) return read;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
  }
  return {};
}

// What each kind reads: its "kind" text, its variant's name and its fields.
template <class R>
struct Schema;

template <>
struct Schema<change::Revert> {
  static constexpr std::string_view kind = "revert", variant = "Revert";
  static constexpr std::array<Field<change::Revert>, 1> fields{{required<&change::Revert::commit>("commit")}};
};
template <>
struct Schema<change::CherryPick> {
  static constexpr std::string_view kind = "cherry-pick", variant = "CherryPick";
  static constexpr std::array<Field<change::CherryPick>, 1> fields{
      {required<&change::CherryPick::commits>("commits")}};
};
template <>
struct Schema<change::Merge> {
  static constexpr std::string_view kind = "merge", variant = "Merge";
  static constexpr std::array<Field<change::Merge>, 1> fields{{required<&change::Merge::branch>("branch")}};
};
template <>
struct Schema<change::Rebase> {
  static constexpr std::string_view kind = "rebase", variant = "Rebase";
  static constexpr std::array<Field<change::Rebase>, 1> fields{{required<&change::Rebase::onto>("onto")}};
};
template <>
struct Schema<change::Drop> {
  static constexpr std::string_view kind = "drop", variant = "Drop";
  static constexpr std::array<Field<change::Drop>, 1> fields{{required<&change::Drop::commit>("commit")}};
};
template <>
struct Schema<change::Reword> {
  static constexpr std::string_view kind = "reword", variant = "Reword";
  static constexpr std::array<Field<change::Reword>, 2> fields{
      {required<&change::Reword::commit>("commit"), required<&change::Reword::message>("message")}};
};
template <>
struct Schema<change::Fold> {
  static constexpr std::string_view kind = "fold", variant = "Fold";
  static constexpr std::array<Field<change::Fold>, 1> fields{{required<&change::Fold::commit>("commit")}};
};
template <>
struct Schema<change::CopyToBranch> {
  static constexpr std::string_view kind = "copy-to-branch", variant = "CopyToBranch";
  static constexpr std::array<Field<change::CopyToBranch>, 3> fields{
      {required<&change::CopyToBranch::commit>("commit"), required<&change::CopyToBranch::branch>("branch"),
       defaulted<&change::CopyToBranch::from>("from")}};
};
template <>
struct Schema<change::Discard> {
  static constexpr std::string_view kind = "discard", variant = "Discard";
  static constexpr std::array<Field<change::Discard>, 2> fields{
      {required<&change::Discard::root>("root"), required<&change::Discard::paths>("paths")}};
};
template <>
struct Schema<change::Stash> {
  static constexpr std::string_view kind = "stash", variant = "Stash";
  static constexpr std::array<Field<change::Stash>, 1> fields{{defaulted<&change::Stash::paths>("paths")}};
};
template <>
struct Schema<change::Unstash> {
  static constexpr std::string_view kind = "unstash", variant = "Unstash";
  static constexpr std::array<Field<change::Unstash>, 2> fields{
      {required<&change::Unstash::id>("id"), required<&change::Unstash::keep>("keep")}};
};
template <>
struct Schema<change::DropStash> {
  static constexpr std::string_view kind = "drop-stash", variant = "DropStash";
  static constexpr std::array<Field<change::DropStash>, 1> fields{{required<&change::DropStash::id>("id")}};
};
template <>
struct Schema<change::TakeSide> {
  static constexpr std::string_view kind = "take-side", variant = "TakeSide";
  static constexpr std::array<Field<change::TakeSide>, 2> fields{
      {required<&change::TakeSide::path>("path"), required<&change::TakeSide::mine>("mine")}};
};
template <>
struct Schema<change::Skip> {
  static constexpr std::string_view kind = "skip", variant = "Skip";
  static constexpr std::array<Field<change::Skip>, 0> fields{};
};
template <>
struct Schema<change::FinishConflicts> {
  static constexpr std::string_view kind = "finish-conflicts", variant = "FinishConflicts";
  static constexpr std::array<Field<change::FinishConflicts>, 0> fields{};
};
template <>
struct Schema<change::Undo> {
  static constexpr std::string_view kind = "undo", variant = "Undo";
  static constexpr std::array<Field<change::Undo>, 1> fields{{required<&change::Undo::done>("done")}};
};

constexpr std::size_t kKinds = std::variant_size_v<GitChange::Kind>;

template <std::size_t... I>
constexpr std::array<std::string_view, kKinds> kind_names(std::index_sequence<I...>) {
  return {Schema<std::variant_alternative_t<I, GitChange::Kind>>::kind...};
}
constexpr auto kKindNames = kind_names(std::make_index_sequence<kKinds>());

std::string unknown_kind(std::string_view found) {
  std::string expected;
  for (std::size_t i = 0; i < kKindNames.size(); ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", kKindNames[i]);
  return fmt::format("unknown variant `{}`, expected one of {}", found, expected);
}

template <class R>
std::expected<GitChange, std::string> read_kind(const Json& json, std::size_t first) {
  R record{};
  const std::string expecting = fmt::format("struct variant GitChange::{}", Schema<R>::variant);
  if (auto read = read_fields<R>(json, record, Schema<R>::fields, first, expecting); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return GitChange{std::move(record)};
}

template <std::size_t... I>
std::expected<GitChange, std::string> read_named(std::string_view name, const Json& json, std::size_t first,
                                                 std::index_sequence<I...>) {
  std::optional<std::expected<GitChange, std::string>> read;
  (void)((Schema<std::variant_alternative_t<I, GitChange::Kind>>::kind == name &&
          (read = read_kind<std::variant_alternative_t<I, GitChange::Kind>>(json, first), true)) ||
         ...);
  if (!read) return std::unexpected(unknown_kind(name));
  return std::move(*read);
}

constexpr std::array<Field<GitUndo>, 5> kUndoFields{{
    defaulted<&GitUndo::head>("head"),
    defaulted<&GitUndo::was>("was"),
    defaulted<&GitUndo::keeps_files>("keepsFiles"),
    defaulted<&GitUndo::restore>("restore"),
    defaulted<&GitUndo::root>("root"),
}};

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::expected<GitUndo, std::string> GitUndo::from_json(const Json& value) {
  if (!value.is_object() && !value.is_array()) return invalid_type(value, "struct GitUndo");
  GitUndo undo;
  if (auto read = read_fields<GitUndo>(value, undo, kUndoFields, 0, "struct GitUndo"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return undo;
}

Json to_json(const GitDone& done) {
  return {{"head", or_null(done.head)},       {"was", or_null(done.was)},   {"keepsFiles", done.keeps_files},
          {"conflicts", done.conflicts},      {"restore", or_null(done.restore)}, {"root", or_null(done.root)},
          {"made", or_null(done.made)}};
}

std::expected<GitChange, std::string> GitChange::from_json(const Json& value) {
  const Json* tag = nullptr;
  std::size_t first = 0;
  if (value.is_object()) {
    auto found = value.find("kind");
    if (found == value.end()) return std::unexpected(std::string("missing field `kind`"));
    tag = &*found;
  } else if (value.is_array()) {
    if (value.empty()) return invalid_length(0, kEnum);
    tag = &value[0];
    first = 1;
  } else {
    return invalid_type(value, kEnum);
  }
  if (!tag->is_string()) return invalid_type(*tag, "variant identifier");
  return read_named(tag->get_ref<const std::string&>(), value, first, std::make_index_sequence<kKinds>());
}

std::expected<GitChange, std::string> GitChange::from_text(std::string_view text) {
  auto parsed = qv_model::strict_json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return from_json(*parsed);
}

std::string_view GitChange::name() const {
  return std::visit([](const auto& each) { return Schema<std::decay_t<decltype(each)>>::kind; }, kind);
}

}  // namespace qv_client_core::workspace
