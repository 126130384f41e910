#pragma once
// Checks shared by the payload record tests: writing a record, reading one that
// must read or must fail, and the tables of such cases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"

namespace qv_model::testing {

// Identifiers that the record tables share.
inline const std::string kSha = "9fceb02d0ae598e95dc970b74767f19372d61af8";
inline const std::string kDevice = "0190a3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d";
inline constexpr const char* kTurnId = "0190f39f-1111-7222-8333-444455556666";

// Writes the record, checks that writing is repeatable and that it reads back equal.
template <class R>
Bytes written(const R& record) {
  auto payload = to_payload(record);
  if (!payload) {
    ADD_FAILURE() << payload.error().text();
    return {};
  }
  EXPECT_EQ(to_payload(record)->bytes, payload->bytes) << "writing again gave other bytes";
  auto back = from_payload<R>(*payload);
  if (!back) {
    ADD_FAILURE() << "written bytes do not read: " << back.error().text() << "\n" << to_hex(payload->bytes);
  } else {
    EXPECT_TRUE(*back == record) << "read back differs: " << to_hex(payload->bytes);
  }
  return payload->bytes;
}

template <class R>
void expect_round_trip(const R& record) {
  written(record);
}

// Compared as hex, so that a failure shows where the bytes part.
template <class R>
void expect_written_as(const R& record, const Bytes& expected) {
  EXPECT_EQ(to_hex(written(record)), to_hex(expected));
}

template <class R>
R read_ok(const Item& item) {
  auto record = from_payload<R>(Payload{item.bytes});
  if (!record) {
    ADD_FAILURE() << record.error().text() << "\n" << to_hex(item.bytes);
    return R{};
  }
  return *record;
}

// The text of the failure, or a marker that fails every expected failure text.
template <class R>
std::string read_error(const Item& item) {
  auto record = from_payload<R>(Payload{item.bytes});
  if (record) return "<read without failing>";
  if (record.error().variant() != CodecError::Variant::Decode) return "<not a decode failure> " + record.error().text();
  return record.error().text();
}

inline constexpr std::string_view kDecodeFailed = "header decode failed: ";

inline ::testing::Matcher<std::string> exactly(std::string_view detail) {
  return ::testing::StrEq(std::string(kDecodeFailed) + std::string(detail));
}
inline ::testing::Matcher<std::string> any_failure() { return ::testing::StartsWith(std::string(kDecodeFailed)); }
inline ::testing::Matcher<std::string> any_wrong_type() {
  return ::testing::StartsWith(std::string(kDecodeFailed) + "invalid type: ");
}
inline ::testing::Matcher<std::string> wrong_type(std::string_view wanted) {
  return ::testing::AllOf(any_wrong_type(), ::testing::EndsWith(", expected " + std::string(wanted)));
}

template <class R>
struct Written {
  const char* name;
  R record;
  Item expected;
};

template <class R>
void check_written(const std::vector<Written<R>>& cases) {
  for (const Written<R>& c : cases) {
    SCOPED_TRACE(c.name);
    expect_written_as(c.record, c.expected.bytes);
  }
}

template <class R>
struct Read {
  const char* name;
  Item input;
  R expected;
};

template <class R>
void check_read(const std::vector<Read<R>>& cases) {
  for (const Read<R>& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = from_payload<R>(Payload{c.input.bytes});
    if (!record) {
      ADD_FAILURE() << record.error().text() << "\n" << to_hex(c.input.bytes);
      continue;
    }
    EXPECT_EQ(*record, c.expected);
  }
}

// A payload that must not read, as the record type `read` reads it.
struct Failing {
  const char* name;
  std::string (*read)(const Item&);
  Item input;
  ::testing::Matcher<std::string> error;
};

inline void check_failing(const std::vector<Failing>& cases) {
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.read(c.input), c.error);
  }
}

// The same, when one table holds a single record type.
struct ErrorCase {
  const char* name;
  Item input;
  ::testing::Matcher<std::string> error;
};

template <class R>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(read_error<R>(c.input), c.error);
  }
}

}  // namespace qv_model::testing
