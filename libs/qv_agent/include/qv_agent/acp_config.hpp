#pragma once
// A session's configuration options: read leniently in the agent's form, and
// written and read back strictly in the program's own stored form.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_agent::acp {

using Json = nlohmann::json;                // what the wire carries: keys sorted
using StoredJson = nlohmann::ordered_json;  // the program's stored forms: keys in the order written

struct SelectChoice {
  std::string value;                       // sent back when the choice is chosen
  std::string name;                        // the label
  std::optional<std::string> description;
  std::optional<std::string> group;        // the group the agent listed it under

  // One choice of the agent form, taking over `group`; nothing without a string "value" and "name".
  static std::optional<SelectChoice> from_value(const Json& entry, std::optional<std::string> group);
  static StoredJson to_stored(const SelectChoice& choice);
  static std::expected<SelectChoice, std::string> from_stored(const Json& value);

  friend bool operator==(const SelectChoice&, const SelectChoice&) = default;
};

struct ConfigKind {
  struct Select {
    std::string current;                 // the chosen choice's value, not checked against the choices
    std::vector<SelectChoice> choices;   // in the agent's order, groups flattened
    friend bool operator==(const Select&, const Select&) = default;
  };
  struct Boolean {
    bool current = false;
    friend bool operator==(const Boolean&, const Boolean&) = default;
  };
  std::variant<Select, Boolean> value;

  friend bool operator==(const ConfigKind&, const ConfigKind&) = default;
};

struct ConfigOption {
  std::string id;  // sent back as "configId"
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> category;
  ConfigKind kind;

  // The options of a "configOptions" value (null when the key is missing);
  // options that do not read are left out, and a non-array gives none.
  static std::vector<ConfigOption> list_from(const Json& value);
  // One option of the agent form, or nothing when it does not read.
  static std::optional<ConfigOption> from_value(const Json& value);

  static StoredJson to_stored(const ConfigOption& option);
  static std::expected<ConfigOption, std::string> from_stored(const Json& value);
  static StoredJson list_to_stored(const std::vector<ConfigOption>& options);
  static std::expected<std::vector<ConfigOption>, std::string> list_from_stored(const Json& value);

  friend bool operator==(const ConfigOption&, const ConfigOption&) = default;
};

}  // namespace qv_agent::acp
