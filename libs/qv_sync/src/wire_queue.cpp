/*
 * Moves queue records between JSON text and C++ structs. Reading starts in a from_body, which
 * hands the text to read_text for its record type; the read_record overloads describe each record
 * as a constexpr table tying a member to its key and marking it required or defaulted. Writing
 * goes through to_json: a listing calls it on each entry, and an action chooses its writer by the
 * variant alternative it holds.
 */
#include "qv_sync/wire_queue.hpp"

#include <array>

#include "wire_json.hpp"

namespace qv_sync::wire {

Status read_record(const Json& json, QueueEntry& record);
Status read_record(const Json& json, QueueListing& record);
Status read_record(const Json& json, QueueLease& record);

Status read_record(const Json& json, QueueEntry& record) {
  // The size has to follow the table: more than 14 initialisers do not compile. The same key
  // strings are spelled again in QueueEntry::to_json, so a renamed key must change in both places.
  static constexpr std::array<Field<QueueEntry>, 14> fields{{
      required<&QueueEntry::stream>("stream"),
      defaulted<&QueueEntry::title>("title"),
      required<&QueueEntry::owner>("owner"),
      defaulted<&QueueEntry::owner_handle>("ownerHandle"),
      required<&QueueEntry::project>("project"),
      required<&QueueEntry::target>("target"),
      required<&QueueEntry::head>("head"),
      required<&QueueEntry::state>("state"),
      defaulted<&QueueEntry::candidate>("candidate"),
      defaulted<&QueueEntry::base>("base"),
      defaulted<&QueueEntry::after>("after"),
      defaulted<&QueueEntry::branch>("branch"),
      required<&QueueEntry::enqueued_ms>("enqueuedMs"),
      defaulted<&QueueEntry::worker>("worker"),
  }};
  return read_object<QueueEntry>(json, record, fields, "struct QueueEntry");
}

Status read_record(const Json& json, QueueListing& record) {
  static constexpr std::array<Field<QueueListing>, 1> fields{{required<&QueueListing::entries>("entries")}};
  return read_object<QueueListing>(json, record, fields, "struct QueueListing");
}

Status read_record(const Json& json, QueueLease& record) {
  static constexpr std::array<Field<QueueLease>, 3> fields{{
      required<&QueueLease::mine>("mine"),
      defaulted<&QueueLease::holder>("holder"),
      required<&QueueLease::until_ms>("untilMs"),
  }};
  return read_object<QueueLease>(json, record, fields, "struct QueueLease");
}

nlohmann::ordered_json QueueEntry::to_json() const {
  Json json = Json::object();
  json["stream"] = stream;
  json["title"] = title;
  json["owner"] = owner;
  // The six members passed through or_null still get their key, so an entry is written with the
  // same 14 keys whatever is set.
  json["ownerHandle"] = or_null(owner_handle);
  json["project"] = project;
  json["target"] = target;
  json["head"] = head;
  json["state"] = state;
  json["candidate"] = or_null(candidate);
  json["base"] = or_null(base);
  json["after"] = or_null(after);
  json["branch"] = or_null(branch);
  json["enqueuedMs"] = enqueued_ms;
  json["worker"] = or_null(worker);
  return json;
}

std::expected<QueueListing, std::string> QueueListing::from_body(std::string_view body) {
  return read_text<QueueListing>(body);
}

nlohmann::ordered_json QueueListing::to_json() const {
  // Begins as an array because a default Json is null: a listing without entries is written as []
  // and not as null.
  Json written = Json::array();
  for (const QueueEntry& entry : entries) written.push_back(entry.to_json());
  return Json{{"entries", std::move(written)}};
}

std::expected<QueueLease, std::string> QueueLease::from_body(std::string_view body) {
  return read_text<QueueLease>(body);
}

nlohmann::ordered_json QueueAction::to_json() const {
  // std::visit needs a call operator that accepts each alternative of the variant, so a new action
  // does not compile until it has a writer here. Each writer puts its own word under "action".
  struct Writer {
    Json operator()(const Enqueue& a) const {
      return Json{{"action", "enqueue"}, {"project", a.project}, {"target", a.target}, {"head", a.head}};
    }
    Json operator()(const Candidate& a) const {
      return Json{{"action", "candidate"},
                  {"candidate", a.candidate},
                  {"base", a.base},
                  {"after", or_null(a.after)},
                  {"branch", a.branch}};
    }
    Json operator()(const Green& a) const { return Json{{"action", "green"}, {"candidate", a.candidate}}; }
    // Both arms of the conditional must have one type, hence Json(nullptr). The conflict is
    // dereferenced only when it is set; otherwise its key stays, with null.
    Json operator()(const Leave& a) const {
      return Json{{"action", "leave"},
                  {"reason", a.reason},
                  {"conflict", a.conflict ? qv_model::payload::to_json(*a.conflict) : Json(nullptr)}};
    }
    Json operator()(const Landed& a) const { return Json{{"action", "landed"}, {"sha", a.sha}}; }
  };
  return std::visit(Writer{}, action);
}

}  // namespace qv_sync::wire
