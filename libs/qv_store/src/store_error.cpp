/*
 * Words each kind of store failure as one line of text and tells a write refused for lack of
 * permission from other database errors.
 */
#include "qv_store/store_error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace qv_store {
namespace {

// Gathers the call operators of several lambdas in one object, so `std::visit` picks the one for
// the alternative held. A kind of error without a lambda stops the build.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::string StoreError::text() const {
  // `std::visit` needs one result type from all the lambdas, which is why those with a fixed text
  // build a `std::string`.
  return std::visit(
      Overloaded{
          [](const Db& e) { return "database: " + e.message; },
          [](const Unreadable& e) { return "stored event is unreadable: " + e.error.text(); },
          [](const Verification& e) {
            return fmt::format("stored stream {} failed verification: {}", e.stream.to_string(), e.error.text());
          },
          [](const IdMismatch& e) {
            return fmt::format("stored event {} does not match its recorded id", e.stored_id.to_hex());
          },
          [](const Conflict& e) {
            return fmt::format("device {} seq {} is already stored as a different event", e.device.to_string(), e.seq);
          },
          [](const Decompression& e) { return "payload decompression failed: " + e.message; },
          [](const SchemaTooNew& e) {
            return fmt::format("database schema {} is newer than this build supports ({})", e.version, kSchemaVersion);
          },
          [](const Malformed& e) { return "malformed stored value in " + e.column; },
          [](const Empty&) { return std::string("the file is empty"); },
          [](const Foreign&) { return std::string("the file is another program's database"); },
      },
      value_);
}

// SQLITE_READONLY_DIRECTORY, for example, is 1544, and 1544 & 0xff is 8, SQLITE_READONLY. The kind
// is checked first because only a `Db` error has a code.
bool StoreError::refused_write() const {
  // The extended codes (a read-only folder, a file that cannot be locked) share the primary one.
  return is<Db>() && (as<Db>().code & 0xff) == SQLITE_READONLY;
}

}  // namespace qv_store
