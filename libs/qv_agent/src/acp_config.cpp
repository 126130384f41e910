/*
 * Turns agent configuration options to and from JSON in two ways. The lenient path, `from_value`
 * and `list_from`, reads an agent's own message and leaves out the entries it cannot use. The
 * strict path, `from_stored` and `list_from_stored`, reads back what `to_stored` wrote and returns
 * the first error as text. Both fill the same `ConfigOption`, whose kind is a select or a boolean.
 * The stored form puts the kind's fields among the option's own keys, so a strict read goes over
 * one object twice: first for the common fields, then for the kind.
 */
#include "qv_agent/acp_config.hpp"

#include "acp_schemas.hpp"

namespace qv_agent::acp {
namespace {

using record::text_at;

// An absent text is written as an explicit null, so the key is present in the stored object either
// way.
StoredJson optional_text(const std::optional<std::string>& text) { return text ? StoredJson(*text) : StoredJson(nullptr); }

// The pointer aims into `object` and must not outlive it. Null stands both for a missing key and
// for a value that is not an object.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A value of another type counts as missing, so callers need to test one pointer only.
const Json* array_at(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_array() ? value : nullptr;
}

constexpr std::string_view kKindNames[] = {"select", "boolean"};

// The stored kind: the "type" tag and its variant's fields, which may stand
// anywhere among the option's keys.
std::expected<ConfigKind, std::string> stored_kind(const Json& object) {
  // The tag comes first because it decides which other keys are read:
  // {"type":"boolean","current":true} gives `Boolean` with `current` true and looks at nothing
  // else.
  const Json* tag = member(object, "type");
  if (!tag) return std::unexpected("missing field `type`");
  if (!tag->is_string()) return record::invalid_type(*tag, "variant identifier");
  const std::string& type = tag->get_ref<const std::string&>();
  if (type == "boolean") {
    ConfigKind::Boolean boolean;
    const Json* current = member(object, "current");
    if (!current) return std::unexpected("missing field `current`");
    if (auto status = record::Value<bool>::read(*current, boolean.current); !status) {
      return std::unexpected(status.error());
    }
    return ConfigKind{boolean};
  }
  if (type != "select") return std::unexpected(record::unknown_variant(type, kKindNames));
  // The variant's fields are read in the object's order, like any record's.
  ConfigKind::Select select;
  // Presence is tracked apart from the values, since an empty `current` or an empty `choices` list
  // is valid and would look the same as a missing key.
  bool seen_current = false;
  bool seen_choices = false;
  // `Json` keeps its keys sorted, so a bad `choices` is reported before a bad `current`, and both
  // before a missing field, which is tested after the loop.
  for (const auto& [key, value] : object.items()) {
    // A fresh status means success, so keys that are not the variant's, such as `id` or `type`,
    // pass without an error.
    record::Status status;
    if (key == "current") {
      seen_current = true;
      status = record::Value<std::string>::read(value, select.current);
    } else if (key == "choices") {
      seen_choices = true;
      status = record::Value<std::vector<SelectChoice>>::read(value, select.choices);
    }
    if (!status) return std::unexpected(status.error());
  }
  if (!seen_current) return std::unexpected("missing field `current`");
  if (!seen_choices) return std::unexpected("missing field `choices`");
  return ConfigKind{select};
}

}  // namespace

// The group comes from the caller because it is known from the nesting, not from the entry. Value
// and name must both be strings; a missing description is accepted.
std::optional<SelectChoice> SelectChoice::from_value(const Json& entry, std::optional<std::string> group) {
  auto value = text_at(entry, "value");
  auto name = text_at(entry, "name");
  if (!value || !name) return std::nullopt;
  return SelectChoice{std::move(*value), std::move(*name), text_at(entry, "description"), std::move(group)};
}

StoredJson SelectChoice::to_stored(const SelectChoice& choice) {
  return StoredJson{{"value", choice.value},
              {"name", choice.name},
              {"description", optional_text(choice.description)},
              {"group", optional_text(choice.group)}};
}

std::expected<SelectChoice, std::string> SelectChoice::from_stored(const Json& value) {
  return record::read<SelectChoice>(value);
}

// The readable entries keep their order. A value that is not an array gives an empty list, not an
// error.
std::vector<ConfigOption> ConfigOption::list_from(const Json& value) {
  std::vector<ConfigOption> options;
  if (!value.is_array()) return options;
  for (const Json& item : value) {
    if (auto option = from_value(item)) options.push_back(std::move(*option));
  }
  return options;
}

std::optional<ConfigOption> ConfigOption::from_value(const Json& value) {
  auto type = text_at(value, "type");
  if (!type) return std::nullopt;
  // This may be null; each branch below checks it against the type that its kind needs.
  const Json* current = member(value, "currentValue");
  ConfigKind kind;
  if (*type == "boolean") {
    if (!current || !current->is_boolean()) return std::nullopt;
    kind.value = ConfigKind::Boolean{current->get<bool>()};
  } else if (*type == "select") {
    const Json* entries = array_at(value, "options");
    if (!entries) return std::nullopt;
    ConfigKind::Select select;
    // Groups are flattened in order: a group "Fast" holding choice a, followed by a plain choice
    // b, gives a with group "Fast" and then b with no group.
    for (const Json& entry : *entries) {
      // A group nests one level only: its items are always choices.
      if (const Json* items = array_at(entry, "options")) {
        // A group without a name still yields its items, with their group left empty.
        auto group = text_at(entry, "name");
        for (const Json& item : *items) {
          if (auto choice = SelectChoice::from_value(item, group)) select.choices.push_back(std::move(*choice));
        }
      } else if (auto choice = SelectChoice::from_value(entry, std::nullopt)) {
        select.choices.push_back(std::move(*choice));
      }
    }
    // Only the type is tested; the current value is not looked up among the choices.
    if (!current || !current->is_string()) return std::nullopt;
    select.current = current->get<std::string>();
    kind.value = std::move(select);
  } else {
    return std::nullopt;
  }
  auto id = text_at(value, "id");
  auto name = text_at(value, "name");
  if (!id || !name) return std::nullopt;
  return ConfigOption{std::move(*id), std::move(*name), text_at(value, "description"), text_at(value, "category"),
                      std::move(kind)};
}

StoredJson ConfigOption::to_stored(const ConfigOption& option) {
  StoredJson out{{"id", option.id},
           {"name", option.name},
           {"description", optional_text(option.description)},
           {"category", optional_text(option.category)}};
  if (const auto* select = std::get_if<ConfigKind::Select>(&option.kind.value)) {
    out["type"] = "select";
    out["current"] = select->current;
    StoredJson choices = StoredJson::array();
    for (const SelectChoice& choice : select->choices) choices.push_back(SelectChoice::to_stored(choice));
    out["choices"] = std::move(choices);
  } else {
    // `std::get` throws if the variant holds anything but a `Boolean`, so a further kind would
    // need its own branch before this one.
    out["type"] = "boolean";
    out["current"] = std::get<ConfigKind::Boolean>(option.kind.value).current;
  }
  return out;
}

std::expected<ConfigOption, std::string> ConfigOption::from_stored(const Json& value) {
  // Not the array form: the kind's fields are known only by their keys.
  if (!value.is_object()) return record::invalid_type(value, "struct ConfigOption");
  ConfigOption option;
  static constexpr std::array<record::Field<ConfigOption>, 4> fields{
      record::required<&ConfigOption::id>("id"),
      record::required<&ConfigOption::name>("name"),
      record::defaulted<&ConfigOption::description>("description"),
      record::defaulted<&ConfigOption::category>("category"),
  };
  // The common fields are read before the kind, so an error in `id` or `name` is reported ahead of
  // one in `current`.
  if (auto status = record::read_record<ConfigOption>(value, option, "ConfigOption", fields); !status) {
    return std::unexpected(status.error());
  }
  auto kind = stored_kind(value);
  if (!kind) return std::unexpected(kind.error());
  option.kind = std::move(*kind);
  return option;
}

StoredJson ConfigOption::list_to_stored(const std::vector<ConfigOption>& options) {
  StoredJson list = StoredJson::array();
  for (const ConfigOption& option : options) list.push_back(to_stored(option));
  return list;
}

// In contrast to `list_from`, one bad entry fails the whole list and its error is returned.
std::expected<std::vector<ConfigOption>, std::string> ConfigOption::list_from_stored(const Json& value) {
  if (!value.is_array()) return record::invalid_type(value, "a sequence");
  std::vector<ConfigOption> options;
  for (const Json& item : value) {
    auto option = from_stored(item);
    if (!option) return std::unexpected(option.error());
    options.push_back(std::move(*option));
  }
  return options;
}

}  // namespace qv_agent::acp
