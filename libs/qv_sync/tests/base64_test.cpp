// Base64 as events travel: written padded, read back only from its one canonical spelling.

#include "qv_sync/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using qv_model::Bytes;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, WritesPaddedAndReadsItBack) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv_sync::base64::encode(bytes_of(c.bytes)), c.text);
    EXPECT_EQ(qv_sync::base64::decode_canonical(c.text), std::optional(bytes_of(c.bytes))) << c.text;
  }
}

TEST(Base64, RefusesEverySpellingButTheCanonical) {
  const std::vector<std::string> refused = {
      "QQ",        // padding left out
      "QUI",       // padding left out
      "QQ=",       // too little padding
      "QUI==",     // too much padding
      "QUJD====",  // padding where none belongs
      "QR==",      // a set bit left over
      "QUJ=",      // a set bit left over
      "QU\nJD",    // a line break
      "QUJD\n",    // a line break at the end
      " QUJD",     // white space
      "QUJ-",      // the URL-safe alphabet
      "Q===",      // a lone character
      "QQ==QUJD",  // data after padding
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(qv_sync::base64::decode_canonical(text), std::nullopt) << text;
  }
}

}  // namespace
