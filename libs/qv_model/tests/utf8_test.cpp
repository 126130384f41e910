/*
 * Pins down how the `utf8` helpers treat byte strings, from validation and repair to trimming,
 * splitting and cutting. The tests share no state and can run in any order. Those with many inputs
 * loop over a local table and attach the input or its offsets to a failure, since `EXPECT_EQ`
 * carries on to the next row.
 */
#include "qv_model/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv_model {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The limit is tested from both sides: f4 8f bf bf is U+10FFFF itself, f4 90 80 80 one above it.
  // e0 80 af would decode to 2f, a slash, which needs just one byte.
  const Case cases[] = {
      {"plain ascii, long enough for the fast path", true},
      {"\xc3\xa9t\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xe0\x80\xaf", false},      // overlong
      {"\xc3", false},              // cut short
      {"abcdefgh\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::valid(c.text), c.valid);
  }
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // ef bf bd is U+FFFD, the replacement character. Literals are split before "b" because a hex
  // escape would take that letter as another digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},                 // a cut-off sequence is one replacement
      {"\xe2\x82z", "\xef\xbf\xbd" "z"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong start is no sequence at all
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // nor is a surrogate
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8::lossy(c.bytes), c.text);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(utf8::trim_end("  two leading\n\t "), "  two leading");
  EXPECT_EQ(utf8::trim_end("x\xe3\x80\x80"), "x");      // ideographic space
  EXPECT_EQ(utf8::trim_end("x\xc2\xa0\xc2\x85"), "x");  // no-break space, next line
  EXPECT_EQ(utf8::trim_end("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(utf8::trim(" \r\n both \n"), "both");
  EXPECT_EQ(utf8::trim("   "), "");
}

TEST(Utf8, SplitsIntoWordsAtRunsOfUnicodeWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(utf8::words("  one\n\t two\xe3\x80\x80three "), (Words{"one", "two", "three"}));
  EXPECT_EQ(utf8::words("\xc3\xa9t\xc3\xa9\xc2\xa0x"), (Words{"\xc3\xa9t\xc3\xa9", "x"}));
  // A malformed byte is no white space and stays in its word, unreplaced, unlike in `lossy`.
  EXPECT_EQ(utf8::words("bad\xff byte"), (Words{"bad\xff", "byte"}));
  EXPECT_EQ(utf8::words(" \r\n "), Words{});
}

TEST(Utf8, CountsAndCutsCharactersNotBytes) {
  // Characters of 1, 2, 3 and 4 bytes: ten bytes count as four.
  EXPECT_EQ(utf8::length("a\xc3\xa9\xe2\x80\xa6\xf0\x9f\x99\x82"), 4u);
  EXPECT_EQ(utf8::first("a\xc3\xa9\xe2\x80\xa6", 2), "a\xc3\xa9");
  EXPECT_EQ(utf8::first("ab", 5), "ab");
  EXPECT_EQ(utf8::first("ab", 0), "");
}

TEST(Utf8, ARangeIsEmptyUnlessItIsOneOfCharacters) {
  struct Case {
    std::size_t start;
    std::size_t end;
    std::string_view expected;
  };
  // Offsets count bytes and the end is exclusive, so {1, 3} is the whole é and 4 is still a valid
  // end.
  const std::string_view text = "x\xc3\xa9y";  // the é is bytes 1 and 2
  const Case cases[] = {
      {0, 4, text}, {1, 3, "\xc3\xa9"}, {4, 4, ""}, {0, 0, ""},
      {2, 4, ""},  // starts inside the é
      {0, 2, ""},  // ends inside it
      {3, 1, ""},  // reversed
      {0, 5, ""},  // past the end
      {5, 6, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::range(text, c.start, c.end), c.expected) << c.start << ".." << c.end;
}

}  // namespace
}  // namespace qv_model
