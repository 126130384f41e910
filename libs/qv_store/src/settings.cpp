// Settings, projects with their workspace folders, and the streams shared with
// the team server: the small state kept beside the events.

#include <unordered_map>

#include "qv_model/utf8.hpp"
#include "qv_store/store.hpp"
#include "try.hpp"

namespace qv_store {
namespace {

// Marks live in the `meta` table beside the settings, told apart only by this prefix.
// forgotten_projects() spells the same prefix inside its SQL, so the two have to change together.
constexpr std::string_view kForgotten = "forgotten:";

std::string as_text(qv_model::ByteView bytes) {
  return qv_model::utf8::lossy({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Borrows the text without copying it. bind_blob() has SQLite take its own copy, so the view need
// only last through that call.
qv_model::ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string forgotten_key(std::string_view project_id) { return std::string(kForgotten) + std::string(project_id); }

// column_text() gives an empty view for NULL and for an empty text alike, so the type is asked
// first to keep the two apart.
std::optional<std::string> optional_text(const sqlite::Statement& row, int index) {
  if (row.column_type(index) == SQLITE_NULL) return std::nullopt;
  return std::string(row.column_text(index));
}

}  // namespace

// A missing key is nullopt, while a value stored as anything but a blob is an error. The text is
// built before `read` goes back to the cache, whose reset ends the life of the column's bytes.
Result<std::optional<std::string>> Store::setting(std::string_view key) {
  auto read = QV_TRY(connection_.cached("SELECT value FROM meta WHERE key = ?1"));
  read->bind_text(1, key);
  if (!QV_TRY(read->step())) return std::nullopt;
  return as_text(QV_TRY(read->blob(0)));
}

// Returns the keys with the prefix taken off: under "ui:", the key "ui:theme" comes back as
// "theme". An empty prefix matches every row of `meta`, the store's own entries included.
Result<std::vector<std::pair<std::string, std::string>>> Store::settings_under(std::string_view prefix) {
  auto read = QV_TRY(connection_.cached("SELECT key, value FROM meta WHERE key >= ?1 ORDER BY key"));
  read->bind_text(1, prefix);
  std::vector<std::pair<std::string, std::string>> settings;
  // Keys compare as bytes, so the keys under the prefix are one run at the start.
  while (QV_TRY(read->step())) {
    auto key = read->column_text(0);
    if (!key.starts_with(prefix)) break;
    settings.emplace_back(std::string(key.substr(prefix.size())), as_text(QV_TRY(read->blob(1))));
  }
  return settings;
}

// No value deletes the key, and deleting an absent one succeeds; an empty value is kept as an
// empty blob. It opens no transaction, since SQLite does not nest them and set_settings() calls it
// inside one.
Result<void> Store::set_setting(std::string_view key, std::optional<std::string_view> value) {
  if (!value) {
    auto erase = QV_TRY(connection_.prepare("DELETE FROM meta WHERE key = ?1"));
    return erase.bind_text(1, key).run();
  }
  auto write = QV_TRY(connection_.prepare(
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
  return write.bind_text(1, key).bind_blob(2, as_bytes(*value)).run();
}

// All or nothing: an early return on a failed write leaves the transaction uncommitted, and its
// destructor rolls back. Where a key occurs twice, the later entry wins.
Result<void> Store::set_settings(
    std::span<const std::pair<std::string_view, std::optional<std::string_view>>> settings) {
  auto transaction = QV_TRY(Transaction::begin(connection_));
  for (const auto& [key, value] : settings) QV_TRY(set_setting(key, value));
  return transaction.commit();
}

Result<void> Store::upsert_workspace(std::string_view project_id, std::string_view name,
                                     std::optional<std::string_view> remote, std::string_view path,
                                     std::int64_t now_ms) {
  auto transaction = QV_TRY(Transaction::begin(connection_));
  // For a known project the name is replaced and `created_ms` stays. A null remote keeps the
  // stored one, so this call can change a remote but not clear it.
  auto project = QV_TRY(connection_.prepare(
      "INSERT INTO projects (id, name, remote, created_ms) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, remote = coalesce(excluded.remote, projects.remote)"));
  project.bind_text(1, project_id).bind_text(2, name).bind_int(4, now_ms);
  if (remote) {
    project.bind_text(3, *remote);
  } else {
    project.bind_null(3);
  }
  QV_TRY(project.run());
  // The path is the key, so a folder belongs to one project at a time and moves here if another
  // had it.
  auto workspace = QV_TRY(connection_.prepare(
      "INSERT INTO workspaces (path, project, last_used_ms) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (path) DO UPDATE SET project = excluded.project, last_used_ms = excluded.last_used_ms"));
  QV_TRY(workspace.bind_text(1, path).bind_text(2, project_id).bind_int(3, now_ms).run());
  // Using a folder of a forgotten project brings the project back, in the same commit as the rows
  // above.
  auto unmark = QV_TRY(connection_.prepare("DELETE FROM meta WHERE key = ?1"));
  QV_TRY(unmark.bind_text(1, forgotten_key(project_id)).run());
  return transaction.commit();
}

// The inner join leaves out projects without a workspace. Projects come in the order of their
// latest use: rows A at 30, B at 20, A at 10 give A with two folders, then B with one.
Result<std::vector<ProjectRow>> Store::projects() {
  auto rows = QV_TRY(connection_.prepare(
      "SELECT p.id, p.name, p.remote, w.path, w.last_used_ms FROM projects p "
      "JOIN workspaces w ON w.project = p.id ORDER BY w.last_used_ms DESC"));
  std::vector<ProjectRow> projects;
  // Holds indexes rather than pointers, because `projects` may reallocate as it grows.
  std::unordered_map<std::string, std::size_t> position;
  while (QV_TRY(rows.step())) {
    std::string id(rows.column_text(0));
    WorkspaceRow workspace{std::string(rows.column_text(3)), QV_TRY(rows.integer(4))};
    // The map copies `id`, which leaves the original free to be moved into the new row below.
    auto [at, added] = position.try_emplace(id, projects.size());
    if (added) {
      projects.push_back({std::move(id), std::string(rows.column_text(1)), optional_text(rows, 2), {}});
    }
    projects[at->second].workspaces.push_back(std::move(workspace));
  }
  return projects;
}

// Runs inside the caller's transaction, after its deletes, so the count sees only the folders that
// remain. The mark is a blob because setting() and settings_under() refuse other types.
Result<void> forget_if_empty(Connection& connection, std::string_view project_id) {
  auto count = QV_TRY(connection.prepare("SELECT count(*) FROM workspaces WHERE project = ?1"));
  count.bind_text(1, project_id);
  if (QV_TRY(count.step()) && count.column_int(0) != 0) return {};
  auto mark = QV_TRY(connection.prepare("INSERT INTO meta (key, value) VALUES (?1, x'31') ON CONFLICT (key) DO NOTHING"));
  return mark.bind_text(1, forgotten_key(project_id)).run();
}

Result<bool> Store::forget_workspace(std::string_view path) {
  auto transaction = QV_TRY(Transaction::begin(connection_));
  auto owner = QV_TRY(connection_.prepare("SELECT project FROM workspaces WHERE path = ?1"));
  owner.bind_text(1, path);
  // An unknown path changes nothing, and the open transaction is rolled back on return.
  if (!QV_TRY(owner.step())) return false;
  std::string project(owner.column_text(0));
  auto erase = QV_TRY(connection_.prepare("DELETE FROM workspaces WHERE path = ?1"));
  QV_TRY(erase.bind_text(1, path).run());
  QV_TRY(forget_if_empty(connection_, project));
  QV_TRY(transaction.commit());
  return true;
}

// The row in `projects` stays; without folders it no longer shows in projects(). An id that was
// never stored is marked too.
Result<void> Store::forget_project(std::string_view project_id) {
  auto transaction = QV_TRY(Transaction::begin(connection_));
  auto erase = QV_TRY(connection_.prepare("DELETE FROM workspaces WHERE project = ?1"));
  QV_TRY(erase.bind_text(1, project_id).run());
  QV_TRY(forget_if_empty(connection_, project_id));
  return transaction.commit();
}

Result<std::set<std::string>> Store::forgotten_projects() {
  // Exactly the keys that begin with the mark's prefix (";" follows ":" in byte order),
  // with the prefix taken off once: a project id may itself begin with it.
  auto rows = QV_TRY(connection_.prepare("SELECT key FROM meta WHERE key >= 'forgotten:' AND key < 'forgotten;'"));
  std::set<std::string> forgotten;
  while (QV_TRY(rows.step())) forgotten.insert(std::string(rows.column_text(0).substr(kForgotten.size())));
  return forgotten;
}

// One malformed id fails the whole list instead of being skipped.
Result<std::vector<SharedStream>> Store::shared_streams() {
  auto rows = QV_TRY(connection_.prepare("SELECT stream, pulled_through FROM shared_streams"));
  std::vector<SharedStream> shared;
  while (QV_TRY(rows.step())) {
    auto raw = rows.column_bytes(0);
    if (rows.column_type(0) != SQLITE_BLOB || raw.size() != 16) {
      return std::unexpected(StoreError::malformed("shared_streams.stream"));
    }
    std::array<std::uint8_t, 16> bytes;
    std::ranges::copy(raw, bytes.begin());
    shared.push_back({StreamId(bytes), QV_TRY(rows.integer(1))});
  }
  return shared;
}

// Sharing again leaves the row alone, so its `pulled_through` is not set back to the default of 0.
Result<void> Store::share_stream(const StreamId& stream) {
  auto write = QV_TRY(connection_.prepare("INSERT INTO shared_streams (stream) VALUES (?1) ON CONFLICT DO NOTHING"));
  return write.bind_blob(1, stream.bytes()).run();
}

// The mark only moves forward: with 40 stored, a late 25 leaves 40. For a stream that is not
// shared, no row matches and the call still succeeds.
Result<void> Store::set_pulled(const StreamId& stream, std::int64_t pulled_through) {
  auto write = QV_TRY(connection_.prepare(
      "UPDATE shared_streams SET pulled_through = max(pulled_through, ?2) WHERE stream = ?1"));
  return write.bind_blob(1, stream.bytes()).bind_int(2, pulled_through).run();
}

}  // namespace qv_store
