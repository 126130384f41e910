#include "qv_arch/code/digest.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qv_arch::code {
namespace {

using namespace std::string_literals;

// Each text, the message its lines make (written out by hand) and that
// message's SipHash-1-3 under zero keys, as python3.11's bytes hash gives it.
struct DigestCase {
  std::string text;
  std::string message;
  std::uint64_t expected;
};

const std::array<DigestCase, 11> cases{{
    // Python's hash answers 0 for empty bytes; this is SipHash-1-3 of the empty message itself.
    {"", "", 15130871412783076140ULL},
    {"a\n\n  b  \r\n", "a\xff"s "b\xff", 17343052842552570643ULL},
    {"a b", "a b\xff", 7710461917193411275ULL},
    {"ab\n", "ab\xff", 7391266126405785627ULL},
    {"b\na", "b\xff"s "a\xff", 4700212371939112988ULL},
    {"\xc2\xa0\xe3\x80\x80x\t\xe2\x80\xa8", "x\xff", 8312289520117458465ULL},
    {"a\rb", "a\rb\xff", 12779711666701335541ULL},  // a lone CR ends no line
    {"  \xff\xfe\n", "\xff\xfe\xff", 12818245174218741534ULL},
    {"\tlet total = price * count;\n}\n", "let total = price * count;\xff}\xff", 3586536856983838677ULL},
    {"\xef\xbb\xbf", "\xef\xbb\xbf\xff", 12576557427554012171ULL},  // a byte-order mark is no white space
    {"a\0b"s, "a\0b\xff"s, 2378143915019200139ULL},
}};

TEST(Digest, IsSipHash13OfTheTrimmedLines) {
  for (const auto& c : cases) EXPECT_EQ(digest(c.text), c.expected) << ::testing::PrintToString(c.text);
}

// python3.11 with hash randomisation off hashes bytes with SipHash-1-3 under zero keys.
bool have_python() { return std::system("command -v python3.11 >/dev/null 2>&1") == 0; }

std::uint64_t python_hash(std::string_view message) {
  std::string command = "PYTHONHASHSEED=0 python3.11 -c 'import sys; print(hash(bytes.fromhex(sys.argv[1])) % 2**64)' ";
  static constexpr char digits[] = "0123456789abcdef";
  command += "''";  // fromhex of an empty argument is the empty message
  for (unsigned char byte : message) {
    command += digits[byte >> 4];
    command += digits[byte & 15];
  }
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[32] = {};
  bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::strtoull(line, nullptr, 10) : 0;
}

TEST(Digest, ValuesAreThoseOfPython) {
  if (!have_python()) GTEST_SKIP() << "python3.11 is not installed; the values above were taken from it";
  for (const auto& c : cases) {
    if (c.message.empty()) continue;  // Python's own answer for empty bytes is 0
    EXPECT_EQ(python_hash(c.message), c.expected) << ::testing::PrintToString(c.message);
  }
}

TEST(Digest, KeepsWhatChangesTheCodeAndNothingElse) {
  struct Pair {
    std::string_view first;
    std::string_view second;
    bool same;
  };
  const Pair pairs[] = {
      {"a\n\n  b  \r\n", "a\nb", true},
      {"  if x:\n    y()\n", "if x:\ny()", true},  // indentation
      {"a\r\nb\r\n", "a\nb\n", true},               // line-ending style
      {"\n \n\t\n", "", true},                      // nothing but blank lines
      {"a b", "a\nb", false},                       // a line split in two
      {"a b", "ab", false},                         // a change inside a line
      {"a\nb", "b\na", false},                      // line order
      {"a\rb", "a\nb", false},                      // a lone CR splits no line
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(digest(p.first) == digest(p.second), p.same)
        << ::testing::PrintToString(std::string(p.first)) << " against " << ::testing::PrintToString(std::string(p.second));
  }
}

TEST(Digest, TrimsEveryUnicodeWhiteSpaceAndOnlyThat) {
  // Unicode's White_Space characters in UTF-8, then two that look blank but are not.
  const std::string_view white[] = {"\t", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
                                    "\xe2\x80\x80", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                    "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto space : white) {
    std::string text = std::string(space) + "x" + std::string(space);
    EXPECT_EQ(digest(text), digest("x")) << ::testing::PrintToString(std::string(space));
  }
  const std::string_view not_white[] = {"\xe2\x80\x8b", "\xef\xbb\xbf"};  // zero-width space, byte-order mark
  for (auto mark : not_white) EXPECT_NE(digest(std::string(mark) + "x"), digest("x"));

  // Every other character against ICU's White_Space property.
  const auto plain = digest("x");
  for (UChar32 point = 0; point <= 0x10ffff; ++point) {
    if (point == '\n' || U_IS_SURROGATE(point)) continue;
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, point);
    std::string text(bytes, length);
    bool trimmed = digest(text + "x") == plain && digest("x" + text) == plain;
    ASSERT_EQ(trimmed, static_cast<bool>(u_isUWhiteSpace(point))) << "U+" << std::hex << point;
  }
}

}  // namespace
}  // namespace qv_arch::code
