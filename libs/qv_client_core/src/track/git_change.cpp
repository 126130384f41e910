/*
 * Reads a git change and its undo record from JSON, and writes the outcome of a change back to
 * JSON. The "kind" tag chooses among the variant's alternatives by comparing it with the text in
 * each one's Schema, and the chosen Schema's field table then fills the struct. Both an object and
 * an array with the tag in front are taken; the index of the first field, 1 or 0, is passed down
 * so that one reader serves both. Errors travel back as plain text. An alternative without a
 * Schema does not compile, so the tables cannot fall behind the variant.
 */
#include "qv_client_core/track/git_change.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "qv_model/or_null.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

// An undo record inside a change reads with its own reader.
template <>
struct qv_model::strict_record::Value<qv_client_core::track::workspace::GitUndo> {
  // Hands over to GitUndo::from_json and leaves `out` as it was on failure. The specialisation has
  // to stand before the Undo schema, whose `done` field is of this type.
  static qv_model::strict_record::Status read(const nlohmann::ordered_json& json,
                                              qv_client_core::track::workspace::GitUndo& out) {
    auto read = qv_client_core::track::workspace::GitUndo::from_json(json);
    if (!read) return std::unexpected(std::move(read.error()));
    out = std::move(*read);
    return {};
  }
};

namespace qv_client_core::track::workspace {
namespace {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;
// Fixes the JSON type, so that the tables below name just the record they fill.
template <class R>
using Field = strict::Field<R, Json>;

// Goes into the errors raised before a kind is known; later ones name the struct variant instead.
constexpr std::string_view kEnum = "internally tagged enum GitChange";

// The member pointer is a template argument, so fields of different types share the type Field<R>
// and fit in one array.
template <auto Member>
constexpr auto required(std::string_view key) {
  return strict::required<Member, Json>(key);
}
template <auto Member>
constexpr auto optional_key(std::string_view key) {
  return strict::optional_key<Member, Json>(key);
}

template <class R>
std::expected<void, std::string> read_fields(const Json& json, R& record, std::span<const Field<R>> fields,
                                             std::size_t first, std::string_view expecting) {
  // `first` is where the fields begin when the record comes as an array: 1 after a tag, 0 for an
  // undo record, which has none.
  return strict::read_fields<R, Json>(json, record, fields,
                                      {.expecting = expecting, .first = first, .in_sequence = true});
}

// What each kind reads: its "kind" text, its variant's name and its fields.
template <class R>
struct Schema;

template <>
struct Schema<change::Revert> {
  // `kind` is matched against the tag and is also what GitChange::name() returns, so both sides of
  // the exchange use one spelling. `variant` appears in error texts alone.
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
  // The order of the entries is the order of the array form: after the tag at index 0, commit is
  // 1, branch 2 and from 3. Swapping two entries would change how such an array reads.
  static constexpr std::array<Field<change::CopyToBranch>, 3> fields{
      {required<&change::CopyToBranch::commit>("commit"), required<&change::CopyToBranch::branch>("branch"),
       optional_key<&change::CopyToBranch::from>("from")}};
};
template <>
struct Schema<change::Discard> {
  static constexpr std::string_view kind = "discard", variant = "Discard";
  // `paths` are taken within the repository at `root`, which may be the checkout or one of its
  // submodules.
  static constexpr std::array<Field<change::Discard>, 2> fields{
      {required<&change::Discard::root>("root"), required<&change::Discard::paths>("paths")}};
};
template <>
struct Schema<change::Stash> {
  static constexpr std::string_view kind = "stash", variant = "Stash";
  // The list may be left out, which differs from the required list of a discard.
  static constexpr std::array<Field<change::Stash>, 1> fields{{optional_key<&change::Stash::paths>("paths")}};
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
  // A kind without fields still needs its Schema and still goes through read_fields, with an empty
  // table.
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
  // `done` is a whole undo record, read through the Value specialisation at the top.
  static constexpr std::array<Field<change::Undo>, 1> fields{{required<&change::Undo::done>("done")}};
};

// Counted from the variant itself, so a new alternative is included in the name table and the
// search below without a number to update.
constexpr std::size_t kKinds = std::variant_size_v<GitChange::Kind>;

template <std::size_t... I>
constexpr std::array<std::string_view, kKinds> kind_names(std::index_sequence<I...>) {
  // The names stand in the order of the variant's alternatives. Schema is declared without a
  // general body, so an alternative lacking a specialisation stops the build here.
  return {Schema<std::variant_alternative_t<I, GitChange::Kind>>::kind...};
}
constexpr auto kKindNames = kind_names(std::make_index_sequence<kKinds>());

template <class R>
std::expected<GitChange, std::string> read_kind(const Json& json, std::size_t first) {
  // Value-initialised, so a member whose optional key is left out holds its default and not
  // leftover memory.
  R record{};
  // For a revert this reads "struct variant GitChange::Revert".
  const std::string expecting = fmt::format("struct variant GitChange::{}", Schema<R>::variant);
  if (auto read = read_fields<R>(json, record, Schema<R>::fields, first, expecting); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return GitChange{std::move(record)};
}

template <std::size_t... I>
std::expected<GitChange, std::string> read_named(std::string_view name, const Json& json, std::size_t first,
                                                 std::index_sequence<I...>) {
  // Two layers: an empty optional means that no kind had this name, while a filled one holds
  // either the change or the error from reading its fields.
  std::optional<std::expected<GitChange, std::string>> read;
  (void)((Schema<std::variant_alternative_t<I, GitChange::Kind>>::kind == name &&
          (read = read_kind<std::variant_alternative_t<I, GitChange::Kind>>(json, first), true)) ||
         ...);
  // kKindNames gives the error the names that would have been taken.
  if (!read) return std::unexpected(strict::unknown_variant(name, kKindNames));
  // The fold above stops at the first match, and its comma makes a match count as true even when
  // the fields failed to read. So a known kind with bad fields reports its own error, not an
  // unknown name.
  return std::move(*read);
}

// Each key is optional, so an empty object reads as a record; whether it holds enough to undo
// anything is judged later, by undo_change.
constexpr std::array<Field<GitUndo>, 5> kUndoFields{{
    optional_key<&GitUndo::head>("head"),
    optional_key<&GitUndo::was>("was"),
    optional_key<&GitUndo::keeps_files>("keepsFiles"),
    optional_key<&GitUndo::restore>("restore"),
    optional_key<&GitUndo::root>("root"),
}};

}  // namespace

std::expected<GitUndo, std::string> GitUndo::from_json(const Json& value) {
  GitUndo undo;
  if (auto read = read_fields<GitUndo>(value, undo, kUndoFields, 0, "struct GitUndo"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return undo;
}

Json to_json(const GitDone& done) {
  // Values that are absent are written as null under their key. The five keys an undo record reads
  // appear here under the same names, so the outcome of a change carries what its undo needs.
  return {{"head", qv_model::or_null<Json>(done.head)},       {"was", qv_model::or_null<Json>(done.was)},   {"keepsFiles", done.keeps_files},
          {"conflicts", done.conflicts},      {"restore", qv_model::or_null<Json>(done.restore)}, {"root", qv_model::or_null<Json>(done.root)},
          {"made", qv_model::or_null<Json>(done.made)}};
}

std::expected<GitChange, std::string> GitChange::from_json(const Json& value) {
  const Json* tag = nullptr;
  // {"kind": "drop", "commit": "x"} and ["drop", "x"] name the same change: the object leaves this
  // at 0, the array sets it to 1 to step over the tag.
  std::size_t first = 0;
  if (value.is_object()) {
    auto found = value.find("kind");
    if (found == value.end()) return std::unexpected(std::string("missing field `kind`"));
    tag = &*found;
  } else if (value.is_array()) {
    // Checked before value[0], which needs an element to exist.
    if (value.empty()) return strict::invalid_length(0, kEnum);
    tag = &value[0];
    first = 1;
  } else {
    return strict::invalid_type(value, kEnum);
  }
  // get_ref below throws on a value that is not a string, so the type is tested first and reported
  // as an error text.
  if (!tag->is_string()) return strict::invalid_type(*tag, "variant identifier");
  return read_named(tag->get_ref<const std::string&>(), value, first, std::make_index_sequence<kKinds>());
}

// A text that does not parse gives the parser's error, and from_json sees whole values alone.
std::expected<GitChange, std::string> GitChange::from_text(std::string_view text) {
  auto parsed = qv_model::strict_json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return from_json(*parsed);
}

std::string_view GitChange::name() const {
  // The view points at a constant in the Schema, so it stays valid after the change itself is
  // gone.
  return std::visit([](const auto& each) { return Schema<std::decay_t<decltype(each)>>::kind; }, kind);
}

}  // namespace qv_client_core::track::workspace
