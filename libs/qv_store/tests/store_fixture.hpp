#pragma once
// A store file in a temporary folder, opened the way the program opens it, and
// a second plain connection to the same file for looking at and damaging rows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "qv_testing/temp_dir.hpp"
#include <string>

#include "event_chain.hpp"
#include "qv_store/store.hpp"

namespace qv_store::testing {

namespace fs = std::filesystem;

using qv_testing::TempDir;

// The bytes as an SQL blob literal.
inline std::string blob_literal(qv_model::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string literal = "x'";
  for (auto b : bytes) {
    literal += kDigits[b >> 4];
    literal += kDigits[b & 15];
  }
  return literal + "'";
}

class StoreTest : public ::testing::Test {
 protected:
  fs::path path() const { return folder_.path() / "quorvell.sqlite3"; }

  Result<Store> try_open() {
    auto connection = open_file(path());
    if (!connection) return std::unexpected(connection.error());
    return Store::init(std::move(*connection));
  }
  Store open() {
    auto store = try_open();
    if (!store) throw std::runtime_error(store.error().text());
    return std::move(*store);
  }

  // The plain connection, opened on first use.
  Connection& raw() {
    if (!raw_) {
      auto connection = open_file(path());
      if (!connection) throw std::runtime_error(connection.error().text());
      raw_.emplace(std::move(*connection));
    }
    return *raw_;
  }
  void exec(const std::string& sql) {
    auto done = raw().execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }
  // The first column of the first row, as text; "(none)" without a row.
  std::string scalar(const std::string& sql) {
    auto statement = raw().prepare(sql);
    if (!statement) return "(error) " + statement.error().text();
    auto row = statement->step();
    if (!row) return "(error) " + row.error().text();
    if (!*row) return "(none)";
    return std::string(statement->column_text(0));
  }
  std::int64_t count(const std::string& sql) { return std::stoll(scalar("SELECT count(*) FROM " + sql)); }

  void save(Store& store, const ChainedEvent& chained) {
    auto saved = store.save(chained.event, &chained.payload);
    ASSERT_TRUE(saved) << saved.error().text();
  }

 private:
  TempDir folder_;
  std::optional<Connection> raw_;
};

}  // namespace qv_store::testing
