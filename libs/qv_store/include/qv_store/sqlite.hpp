#pragma once
// A thin owner of SQLite connections and statements: each handle is closed or
// finalised exactly once, and every failure comes back as `StoreError::Db`.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_model/ids.hpp"
#include "qv_store/store_error.hpp"

namespace qv_store::sqlite {

using qv_model::ByteView;

// Read-write, create, URI file names, no mutex: the store's connections.
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
// Reading only, URI file names, no mutex: a store that cannot be written.
inline constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  Statement(Statement&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)), bind_error_(std::move(other.bind_error_)) {}
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Binding never fails on the spot: the first failure is kept and `step` reports it.
  // Values are copied, so they need not outlive the call.
  Statement& bind_int(int index, std::int64_t value);
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_blob(int index, ByteView value);  // an empty value is an empty blob, not NULL
  Statement& bind_null(int index);

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Result<void> run();
  // Ready to run again, its bindings cleared.
  void reset();

  int column_type(int index) const { return sqlite3_column_type(statement_, index); }
  std::int64_t column_int(int index) const { return sqlite3_column_int64(statement_, index); }
  ByteView column_bytes(int index) const;  // of a blob or a text
  std::string_view column_text(int index) const;
  // The column as a blob; `Db` when it holds another type.
  Result<ByteView> blob(int index) const;
  // The column as an integer; `Db` when it holds another type.
  Result<std::int64_t> integer(int index) const;
  sqlite3_stmt* handle() const { return statement_; }

 private:
  void keep_bind_error(int code);
  StoreError wrong_type(int index, const char* wanted) const;
  sqlite3_stmt* statement_ = nullptr;
  std::optional<StoreError> bind_error_;
};

class Connection;

// A statement lent from a connection's cache; going out of scope resets it and gives it back.
class CachedStatement {
 public:
  CachedStatement(Connection& owner, std::string sql, Statement statement)
      : owner_(&owner), sql_(std::move(sql)), statement_(std::move(statement)) {}
  CachedStatement(CachedStatement&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)), statement_(std::move(other.statement_)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  Statement& operator*() { return statement_; }
  Statement* operator->() { return &statement_; }

 private:
  Connection* owner_;
  std::string sql_;
  Statement statement_;
};

class Connection {
 public:
  static constexpr std::size_t kCacheSize = 16;

  // Opens (or creates) a database file with `flags` and a busy timeout. A
  // file it creates is its owner's alone, and so are its journal's files.
  static Result<Connection> open(const std::filesystem::path& path, int flags, std::chrono::milliseconds busy_timeout);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // A prepared statement from this connection's cache, prepared on first use.
  Result<CachedStatement> cached(std::string_view sql);
  // Runs several statements separated by semicolons; rows are ignored.
  Result<void> execute_batch(const std::string& sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  // Whether the file was opened for reading only, by choice or because it cannot be written.
  bool read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }
  sqlite3* handle() const { return db_; }

  // The error SQLite holds for this connection after a failed call.
  StoreError error(int code) const;

 private:
  friend class CachedStatement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string sql, Statement statement);
  void close();

  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string, Statement>> cache_;  // most recently given back first
};

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();
  Connection& connection() { return *connection_; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;  // null once committed or moved from
};

}  // namespace qv_store::sqlite
