#include "qv_store/sqlite.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "qv_model/private_files.hpp"
#include "try.hpp"

namespace qv_store::sqlite {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_TEXT: return "a text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::keep_bind_error(int code) {
  if (code == SQLITE_OK || bind_error_) return;
  bind_error_ = StoreError::db(code, sqlite3_errstr(code));
}

Statement& Statement::bind_int(int index, std::int64_t value) {
  keep_bind_error(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay a text.
  keep_bind_error(sqlite3_bind_text64(statement_, index, value.empty() ? "" : value.data(), value.size(),
                                      SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, ByteView value) {
  if (value.empty()) {
    keep_bind_error(sqlite3_bind_zeroblob(statement_, index, 0));
  } else {
    keep_bind_error(sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT));
  }
  return *this;
}

Statement& Statement::bind_null(int index) {
  keep_bind_error(sqlite3_bind_null(statement_, index));
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(StoreError::db(code, sqlite3_errmsg(sqlite3_db_handle(statement_))));
}

Result<void> Statement::run() {
  while (QV_TRY(step())) {
  }
  return {};
}

void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  bind_error_.reset();
}

ByteView Statement::column_bytes(int index) const {
  // The pointer first, then the size: the size of the form the pointer was taken in.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
  if (!data) return {};
  return {data, size};
}

std::string_view Statement::column_text(int index) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
  if (!data) return {};
  return {data, size};
}

StoreError Statement::wrong_type(int index, const char* wanted) const {
  return StoreError::db(0, fmt::format("column {} holds {} where {} belongs", sqlite3_column_name(statement_, index),
                                       type_name(column_type(index)), wanted));
}

Result<ByteView> Statement::blob(int index) const {
  if (column_type(index) != SQLITE_BLOB) return std::unexpected(wrong_type(index, "a blob"));
  return column_bytes(index);
}

Result<std::int64_t> Statement::integer(int index) const {
  if (column_type(index) != SQLITE_INTEGER) return std::unexpected(wrong_type(index, "an integer"));
  return column_int(index);
}

CachedStatement::~CachedStatement() {
  if (owner_) owner_->give_back(std::move(sql_), std::move(statement_));
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags, std::chrono::milliseconds busy_timeout) {
  // SQLite makes a new database with the mode 0644 and gives its write-ahead
  // log and shared memory the database's own: a file made here first, for its
  // owner alone, keeps every one of them so. A name that is no file is SQLite's.
  const std::string& name = path.native();
  if ((flags & SQLITE_OPEN_CREATE) && !name.empty() && name != ":memory:" && !name.starts_with("file:")) {
    int made = qv_model::private_files::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (made >= 0) ::close(made);
  }
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
  // SQLite hands out a handle even when the open fails; it carries the message.
  Connection connection(db);
  if (code != SQLITE_OK) {
    if (!db) return std::unexpected(StoreError::db(code, sqlite3_errstr(code)));
    return std::unexpected(connection.error(code));
  }
  sqlite3_extended_result_codes(db, 1);
  code = sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  if (code != SQLITE_OK) return std::unexpected(connection.error(code));
  return connection;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  cache_.clear();
  // The v2 close waits for statements still held elsewhere instead of failing.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

StoreError Connection::error(int code) const { return StoreError::db(code, sqlite3_errmsg(db_)); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) return std::unexpected(error(code));
  return Statement(statement);
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  auto held = std::ranges::find(cache_, sql, &std::pair<std::string, Statement>::first);
  if (held != cache_.end()) {
    // Taken out while lent, so that a second borrower gets a statement of its own.
    CachedStatement lent(*this, std::move(held->first), std::move(held->second));
    cache_.erase(held);
    return lent;
  }
  auto statement = QV_TRY(prepare(sql));
  return CachedStatement(*this, std::string(sql), std::move(statement));
}

void Connection::give_back(std::string sql, Statement statement) {
  if (!db_) return;
  // An unreset statement would hold its read snapshot open.
  statement.reset();
  cache_.emplace(cache_.begin(), std::move(sql), std::move(statement));
  if (cache_.size() > kCacheSize) cache_.pop_back();
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return std::unexpected(StoreError::db(code, std::move(text)));
  }
  return {};
}

Result<Transaction> Transaction::begin(Connection& connection) {
  QV_TRY(connection.execute_batch("BEGIN DEFERRED"));
  return Transaction(connection);
}

Transaction::~Transaction() {
  // A failed statement may already have ended the transaction; then there is nothing to undo.
  if (connection_ && !sqlite3_get_autocommit(connection_->handle())) {
    (void)connection_->execute_batch("ROLLBACK");
  }
}

Result<void> Transaction::commit() {
  QV_TRY(connection_->execute_batch("COMMIT"));
  connection_ = nullptr;
  return {};
}

}  // namespace qv_store::sqlite
