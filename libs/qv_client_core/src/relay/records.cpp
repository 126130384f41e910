/*
 * Reads and writes the relay's records as JSON: observations, and the questions and add-ons
 * exchanged with the host. Tables of fields say which members a record needs and which may be
 * missing, and the shared strict reader applies them. An observation carries a "kind", which picks
 * the matching alternative of its variant; the other records have a fixed type and go through
 * read_record. Reading and writing are spelled out separately, so a member added to a field table
 * must also be added to the matching writer.
 */
#include "qv_client_core/relay/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "qv_model/or_null.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_client_core::relay {
namespace {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;
// Fixes the JSON type, so the tables below name only their record.
template <class R>
using Field = strict::Field<R, Json>;

// A value carried whole: read keeping repeats so that the record's own
// members are checked, then with a repeated key inside it keeping its last
// value where it first stood, as a JSON reader would give it on.
Json last_wins(const Json& value) {
  // Arrays are walked as well, because a repeated key may sit in an object at any depth.
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(last_wins(item));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  // Assigning to a key that is already there keeps its position: {"a":1,"b":2,"a":3} becomes
  // {"a":3,"b":2}.
  for (const auto& [key, member] : value.items()) out[key] = last_wins(member);
  return out;
}

}  // namespace
}  // namespace qv_client_core::relay

// Stands outside the relay namespaces because a specialization must be declared in a namespace
// that encloses its template. It comes before the field tables, which must see it before they
// first use a raw JSON member.
template <>
struct qv_model::strict_record::Value<nlohmann::ordered_json> {
  // Accepts a value of any JSON type and cannot fail, so the content of such a member is not
  // checked here.
  static Status read(const nlohmann::ordered_json& json, nlohmann::ordered_json& out) {
    out = qv_client_core::relay::last_wins(json);
    return {};
  }
};

template <>
struct qv_model::strict_record::Value<qv_client_core::relay::seen::Checkout> {
  using Checkout = qv_client_core::relay::seen::Checkout;
  // Both members may be missing, so an empty object still reads as a checkout with neither known.
  // That differs from a prompt whose "checkout" is null or missing, which has no checkout at all.
  static constexpr std::array<Field<Checkout, nlohmann::ordered_json>, 2> fields{{
      defaulted<&Checkout::branch, nlohmann::ordered_json>("branch"),
      defaulted<&Checkout::head, nlohmann::ordered_json>("head"),
  }};
  static Status read(const nlohmann::ordered_json& json, Checkout& out) {
    return read_object<Checkout, nlohmann::ordered_json>(json, out, fields, "struct Checkout");
  }
};

namespace qv_client_core::relay {
namespace {

// A member given as "string or null" is defaulted: missing and null both read as none.
// Each kind's "kind" text, its name in errors and its members in written order.
template <class R>
struct Schema;

// The primary template has no body, so a type added to the Observation variant without a Schema of
// its own does not compile.
template <>
struct Schema<seen::Hello> {
  static constexpr std::string_view kind = "hello", variant = "Hello";
  static constexpr std::array<Field<seen::Hello>, 4> fields{{
      strict::required<&seen::Hello::relay, Json>("relay"),
      strict::defaulted<&seen::Hello::client, Json>("client"),
      strict::defaulted<&seen::Hello::agent, Json>("agent"),
      strict::defaulted<&seen::Hello::agent_version, Json>("agent_version"),
  }};
  // Optional members are written as null rather than left out, and the defaulted fields above read
  // null back as none.
  static Json write(const seen::Hello& r) {
    return {{"relay", r.relay},
            {"client", qv_model::or_null<Json>(r.client)},
            {"agent", qv_model::or_null<Json>(r.agent)},
            {"agent_version", qv_model::or_null<Json>(r.agent_version)}};
  }
};
template <>
struct Schema<seen::Session> {
  static constexpr std::string_view kind = "session", variant = "Session";
  // All three are required: without a session and its folder there is nothing to report, and the
  // observer emits none in that case.
  static constexpr std::array<Field<seen::Session>, 3> fields{{
      strict::required<&seen::Session::relay, Json>("relay"),
      strict::required<&seen::Session::session, Json>("session"),
      strict::required<&seen::Session::cwd, Json>("cwd"),
  }};
  static Json write(const seen::Session& r) { return {{"relay", r.relay}, {"session", r.session}, {"cwd", r.cwd}}; }
};
template <>
struct Schema<seen::Prompt> {
  static constexpr std::string_view kind = "prompt", variant = "Prompt";
  static constexpr std::array<Field<seen::Prompt>, 6> fields{{
      strict::required<&seen::Prompt::relay, Json>("relay"),
      strict::required<&seen::Prompt::session, Json>("session"),
      strict::required<&seen::Prompt::turn, Json>("turn"),
      strict::required<&seen::Prompt::text, Json>("text"),
      strict::defaulted<&seen::Prompt::snapshot, Json>("snapshot"),
      strict::defaulted<&seen::Prompt::checkout, Json>("checkout"),
  }};
  static Json write(const seen::Prompt& r) {
    // Starts as null so that the "checkout" key is written even when the prompt has no checkout.
    Json checkout = nullptr;
    if (r.checkout) {
      checkout = {{"branch", qv_model::or_null<Json>(r.checkout->branch)},
                  {"head", qv_model::or_null<Json>(r.checkout->head)}};
    }
    return {{"relay", r.relay},
            {"session", r.session},
            {"turn", r.turn},
            {"text", r.text},
            {"snapshot", qv_model::or_null<Json>(r.snapshot)},
            {"checkout", std::move(checkout)}};
  }
};
template <>
struct Schema<seen::Update> {
  static constexpr std::string_view kind = "update", variant = "Update";
  static constexpr std::array<Field<seen::Update>, 3> fields{{
      strict::required<&seen::Update::relay, Json>("relay"),
      strict::required<&seen::Update::session, Json>("session"),
      strict::required<&seen::Update::update, Json>("update"),
  }};
  // The update is written as it is held, without a look at its members, so kinds of update unknown
  // here pass through.
  static Json write(const seen::Update& r) {
    return {{"relay", r.relay}, {"session", r.session}, {"update", r.update}};
  }
};
template <>
struct Schema<seen::Write> {
  static constexpr std::string_view kind = "write", variant = "Write";
  static constexpr std::array<Field<seen::Write>, 3> fields{{
      strict::required<&seen::Write::relay, Json>("relay"),
      strict::required<&seen::Write::session, Json>("session"),
      strict::required<&seen::Write::path, Json>("path"),
  }};
  static Json write(const seen::Write& r) { return {{"relay", r.relay}, {"session", r.session}, {"path", r.path}}; }
};
template <>
struct Schema<seen::End> {
  static constexpr std::string_view kind = "end", variant = "End";
  // A turn closed by end_open_turns has an error but no stop reason, while an answered one may
  // have a stop reason and no error. So neither can be required.
  static constexpr std::array<Field<seen::End>, 7> fields{{
      strict::required<&seen::End::relay, Json>("relay"),
      strict::required<&seen::End::session, Json>("session"),
      strict::required<&seen::End::turn, Json>("turn"),
      strict::defaulted<&seen::End::stop_reason, Json>("stop_reason"),
      strict::defaulted<&seen::End::error, Json>("error"),
      strict::defaulted<&seen::End::snapshot, Json>("snapshot"),
      strict::defaulted<&seen::End::usage, Json>("usage"),
  }};
  // usage is raw JSON, already null when the agent gave none, and so needs no or_null.
  static Json write(const seen::End& r) {
    return {{"relay", r.relay},
            {"session", r.session},
            {"turn", r.turn},
            {"stop_reason", qv_model::or_null<Json>(r.stop_reason)},
            {"error", qv_model::or_null<Json>(r.error)},
            {"snapshot", qv_model::or_null<Json>(r.snapshot)},
            {"usage", r.usage}};
  }
};

using Kinds = decltype(Observation::kind);
// Taken from the variant itself, so a new alternative enlarges the name list and the dispatch
// without a number to update.
constexpr std::size_t kKinds = std::variant_size_v<Kinds>;

// Expands to one name for each alternative, in the order of the variant. The list serves the error
// message for an unknown kind.
template <std::size_t... I>
constexpr std::array<std::string_view, kKinds> kind_names(std::index_sequence<I...>) {
  return {Schema<std::variant_alternative_t<I, Kinds>>::kind...};
}
constexpr auto kKindNames = kind_names(std::make_index_sequence<kKinds>());

// Gets the whole object, "kind" and "seq" included, though the field tables name neither;
// read_observation handles those two itself.
template <class R>
std::expected<Observation, std::string> read_kind(const Json& json) {
  R record{};
  // For Hello this gives "struct variant Observation::Hello", the text the strict reader is given
  // for its errors.
  const std::string expecting = fmt::format("struct variant Observation::{}", Schema<R>::variant);
  if (auto read = strict::read_object<R, Json>(json, record, Schema<R>::fields, expecting); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return Observation{std::move(record)};
}

template <std::size_t... I>
std::expected<Observation, std::string> read_named(std::string_view name, const Json& json,
                                                   std::index_sequence<I...>) {
  // Stays empty until a kind matches. For "prompt" the alternatives with another kind are skipped,
  // read_kind fills this for Prompt, and the true after the comma ends the || chain. That true
  // holds even when the reading failed, so a bad member is reported as such and not as an unknown
  // kind.
  std::optional<std::expected<Observation, std::string>> read;
  (void)((Schema<std::variant_alternative_t<I, Kinds>>::kind == name &&
          (read = read_kind<std::variant_alternative_t<I, Kinds>>(json), true)) ||
         ...);
  if (!read) return std::unexpected(strict::unknown_variant(name, kKindNames));
  return std::move(*read);
}

// The text as JSON with every key kept as often as it came, for the readers to refuse repeats.
std::expected<Json, std::string> parsed(std::string_view text) { return qv_model::strict_json::parse_keeping_repeats(text); }

// Serves the records without a "kind". N is deduced from the table, so tables of different lengths
// share this one function.
template <class R, std::size_t N>
std::expected<R, std::string> read_record(std::string_view text, const std::array<Field<R>, N>& fields,
                                          std::string_view expecting) {
  auto json = parsed(text);
  if (!json) return std::unexpected(std::move(json.error()));
  R record{};
  if (auto read = strict::read_object<R, Json>(*json, record, fields, expecting); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return record;
}

// client and agent may be null because a peer need not give its name; the rest is filled in for
// every question.
constexpr std::array<Field<SessionAsk>, 5> kSessionAsk{{
    strict::required<&SessionAsk::relay, Json>("relay"),
    strict::required<&SessionAsk::cwd, Json>("cwd"),
    strict::defaulted<&SessionAsk::client, Json>("client"),
    strict::defaulted<&SessionAsk::agent, Json>("agent"),
    strict::required<&SessionAsk::claude, Json>("claude"),
}};
// The server list must be present even when it is empty, while a missing meta is left for the
// observer to pass over.
constexpr std::array<Field<SessionAddOns>, 2> kSessionAddOns{{
    strict::required<&SessionAddOns::mcp_servers, Json>("mcp_servers"),
    strict::defaulted<&SessionAddOns::meta, Json>("meta"),
}};
constexpr std::array<Field<PromptAsk>, 6> kPromptAsk{{
    strict::required<&PromptAsk::relay, Json>("relay"),
    strict::required<&PromptAsk::session, Json>("session"),
    strict::required<&PromptAsk::cwd, Json>("cwd"),
    strict::defaulted<&PromptAsk::client, Json>("client"),
    strict::required<&PromptAsk::first, Json>("first"),
    strict::required<&PromptAsk::claude, Json>("claude"),
}};
constexpr std::array<Field<PromptAddOns>, 1> kPromptAddOns{{strict::required<&PromptAddOns::blocks, Json>("blocks")}};

}  // namespace

// Compiles only while each alternative has a relay string. The reference points into this
// observation and must not outlive it.
const std::string& Observation::relay() const {
  return std::visit([](const auto& seen) -> const std::string& { return seen.relay; }, kind);
}

std::expected<Observation, std::string> read_observation(std::string_view text) {
  auto json = parsed(text);
  if (!json) return std::unexpected(std::move(json.error()));
  if (!json->is_object()) return strict::invalid_type(*json, "internally tagged enum Observation");
  const Json* tag = nullptr;
  // The loop runs over all members instead of stopping at the first match, since only so is a
  // second "kind" noticed. Two equal ones are refused as well.
  for (const auto& [key, value] : json->items()) {
    if (key != "kind") continue;
    if (tag) return std::unexpected(std::string("duplicate field `kind`"));
    tag = &value;
  }
  if (!tag) return std::unexpected(std::string("missing field `kind`"));
  if (!tag->is_string()) return strict::invalid_type(*tag, "variant identifier");
  // The tag points into the parsed document, which lives until this function returns, so the name
  // stays valid during the dispatch.
  auto read = read_named(tag->get_ref<const std::string&>(), *json, std::make_index_sequence<kKinds>());
  if (!read) return read;
  const Json* seq = nullptr;
  // The count belongs to the observation and not to one kind, so it is read here once for all of
  // them. A fault in the record's own members is reported before one in "seq".
  for (const auto& [key, value] : json->items()) {
    if (key != "seq") continue;
    if (seq) return std::unexpected(std::string("duplicate field `seq`"));
    seq = &value;
  }
  // A null "seq" reads as no count, the same as a missing one. Any other value must read as an
  // unsigned 64-bit number, or the whole observation is refused.
  if (seq && !seq->is_null()) {
    std::uint64_t count = 0;
    if (auto status = strict::Value<std::uint64_t>::read(*seq, count); !status) return std::unexpected(status.error());
    read->seq = count;
  }
  return read;
}

std::expected<SessionAsk, std::string> read_session_ask(std::string_view text) {
  return read_record(text, kSessionAsk, "struct SessionAsk");
}
std::expected<SessionAddOns, std::string> read_session_addons(std::string_view text) {
  return read_record(text, kSessionAddOns, "struct SessionAddOns");
}
std::expected<PromptAsk, std::string> read_prompt_ask(std::string_view text) {
  return read_record(text, kPromptAsk, "struct PromptAsk");
}
std::expected<PromptAddOns, std::string> read_prompt_addons(std::string_view text) {
  return read_record(text, kPromptAddOns, "struct PromptAddOns");
}

Json to_json(const Observation& record) {
  Json json = std::visit(
      [](const auto& seen) {
        using Kind = Schema<std::decay_t<decltype(seen)>>;
        // A list holding one pair whose first part is a string becomes an object, here for example
        // {"kind":"hello"}. Starting with it puts "kind" ahead of the members, as ordered_json
        // keeps the order of insertion.
        Json out{{"kind", Kind::kind}};
        Json members = Kind::write(seen);
        for (auto& [key, value] : members.items()) out[key] = std::move(value);
        return out;
      },
      record.kind);
  // Written only when counted, so that records made without a count read as they did.
  if (record.seq) json["seq"] = *record.seq;
  return json;
}

// Names the same five members as kSessionAsk; a name changed on one side only would break reading
// back what was written.
Json to_json(const SessionAsk& r) {
  return {{"relay", r.relay},
          {"cwd", r.cwd},
          {"client", qv_model::or_null<Json>(r.client)},
          {"agent", qv_model::or_null<Json>(r.agent)},
          {"claude", r.claude}};
}

// meta goes out as it is held, and a null one reads back through its defaulted field.
Json to_json(const SessionAddOns& r) { return {{"mcp_servers", r.mcp_servers}, {"meta", r.meta}}; }

Json to_json(const PromptAsk& r) {
  return {{"relay", r.relay},     {"session", r.session}, {"cwd", r.cwd}, {"client", qv_model::or_null<Json>(r.client)},
          {"first", r.first},     {"claude", r.claude}};
}

// The double braces make an object with the single member "blocks", which is written even when the
// list is empty because the reader requires it.
Json to_json(const PromptAddOns& r) { return {{"blocks", r.blocks}}; }

}  // namespace qv_client_core::relay
