#pragma once
// The one error of the local store; its text is the message shown.

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv_log/stream_log.hpp"
#include "qv_model/event.hpp"
#include "qv_model/ids.hpp"

namespace qv_store {

using qv_log::IngestError;
using qv_model::CodecError;
using qv_model::DeviceId;
using qv_model::Hash32;
using qv_model::StreamId;

// The highest schema version this program writes.
inline constexpr std::int32_t kSchemaVersion = 3;

class StoreError {
 public:
  // SQLite failed, or a column held a value of the wrong type.
  struct Db {
    int code = 0;  // SQLite's result code; 0 for a wrong column type
    std::string message;
  };
  struct Unreadable {
    CodecError error;
  };
  struct Verification {
    StreamId stream;
    IngestError error;
  };
  struct IdMismatch {
    Hash32 stored_id;
  };
  struct Conflict {
    DeviceId device;
    std::uint64_t seq = 0;
  };
  struct Decompression {
    std::string message;
  };
  struct SchemaTooNew {
    std::int32_t version = 0;
  };
  struct Malformed {
    std::string column;  // "table.column"
  };
  // The store's file exists and holds no bytes at all.
  struct Empty {};
  // The file is a database with tables that no version of the store made.
  struct Foreign {};
  using Variant =
      std::variant<Db, Unreadable, Verification, IdMismatch, Conflict, Decompression, SchemaTooNew, Malformed, Empty, Foreign>;

  // Every variant is an error as it stands.
  template <class V>
    requires std::is_constructible_v<Variant, V&&> && (!std::is_same_v<std::remove_cvref_t<V>, StoreError>)
  StoreError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT(google-explicit-constructor)

  static StoreError db(int code, std::string message);
  static StoreError malformed(std::string column);

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V& as() const {
    return std::get<V>(value_);
  }
  const Variant& value() const { return value_; }
  std::string text() const;
  // SQLite refused to write: the file, or the folder its journal goes in, is read-only.
  bool refused_write() const;

 private:
  Variant value_;
};

inline StoreError StoreError::db(int code, std::string message) { return Db{code, std::move(message)}; }
inline StoreError StoreError::malformed(std::string column) { return Malformed{std::move(column)}; }

template <class T>
using Result = std::expected<T, StoreError>;

}  // namespace qv_store
