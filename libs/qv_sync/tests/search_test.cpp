// In-memory search: query words, matching, snippets, and what each kind of
// event offers to a search.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_model/cbor.hpp"
#include "qv_model/payload.hpp"
#include "qv_sync/search.hpp"

namespace {

using namespace qv_model;
using namespace qv_sync::search;
using Words = std::vector<std::string>;

// Appends the piece whole, so times counts characters even when one takes several bytes, as "é"
// does.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

template <class Record>
Payload payload_of(const Record& record) {
  // Uses EXPECT and not ASSERT, because a fatal assertion can only return from a void function. A
  // record that cannot be encoded marks the test as failed and yields an empty payload.
  auto payload = to_payload(record);
  EXPECT_TRUE(payload.has_value()) << payload.error().text();
  return payload ? *payload : Payload{};
}

// Landed is written only by the team server, so there is no writer for it here.
Payload landed_payload(std::string_view target, std::string_view sha) {
  Payload payload;
  cbor::Writer writer(payload.bytes);
  // Announces two key and value pairs; the count must match the texts written after it, or the map
  // is malformed.
  writer.map(2);
  writer.text("target");
  writer.text(target);
  writer.text("sha");
  writer.text(sha);
  return payload;
}

// Words keep their order and their repetitions, and a query without any alphanumeric character
// gives an empty list.
TEST(SearchWords, CutAtNonAlphanumericsAndLowered) {
  struct Case {
    const char* query;
    Words expected;
  };
  // Text is cut before it is lowered. The İ of "İstanbul" lowers to i and a combining dot, which
  // would cut the word if lowering came first; a combining accent already in the query does cut
  // it.
  const Case cases[] = {
      {"Open the user's file, part 2!", {"open", "the", "user", "s", "file", "part", "2"}},
      {"", {}},
      {"  ,;!  \t", {}},
      {"snake_case-and/slash", {"snake", "case", "and", "slash"}},
      {"dup Dup DUP", {"dup", "dup", "dup"}},
      // Diacritics are kept; only the case changes.
      {"ÉCOLE Ünïcode", {"école", "ünïcode"}},
      // The full mapping: dotted capital I becomes i and a combining dot.
      {"İstanbul", {"i\u0307stanbul"}},
      // Greek capital sigma is final at the end of a word.
      {"ΟΔΟΣ", {"οδος"}},
      // Digits and numbers of other scripts, and letters without case.
      {"x²+٣ 日本語", {"x²", "٣", "日本語"}},
      // A combining accent is not alphanumeric: a decomposed é cuts the word.
      {"cafe\u0301s", {"cafe", "s"}},
      {"a\u00a0b\u3000c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(words(c.query), c.expected);
  }
}

TEST(SearchLower, AsciiByteByByteAndTheRestThroughTheFullMapping) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      // The bytes beside A and Z are not letters.
      {"@AZ[`az{", "@az[`az{"},
      {"Hello, World 42", "hello, world 42"},
      // One byte past ASCII anywhere sends the whole text through the full mapping.
      {std::string(100, 'Q') + "Ä", std::string(100, 'q') + "ä"},
      {"ΣΟΦΟΣ ABC", "σοφο\u03c2 abc"},  // a final sigma at the end of the word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower(c.text), c.expected);
  }
}

// Order and word boundaries do not matter: "factor" is found inside "Refactoring". A query without
// words matches any text, even an empty one. Lowering is not case folding, so "strasse" is not
// found in "straße".
TEST(SearchMatches, EveryWordIsASubstringOfTheLoweredText) {
  struct Case {
    const char* text;
    const char* query;
    bool expected;
  };
  const Case cases[] = {
      {"File Open", "open file", true},
      {"File only", "open file", false},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"Refactoring the parser", "factor", true},
      {"alpha beta", "alpha gamma", false},
      {"CAFÉ au lait", "café", true},
      // No diacritic folding in memory, unlike the store's index.
      {"café", "cafe", false},
      {"cafe", "café", false},
      {"İstanbul", "İSTANBUL", true},
      {"Straße", "STRASSE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.query);
    EXPECT_EQ(matches(c.text, words(c.query)), c.expected);
  }
}

// Words are taken as given: a caller that did not lower them finds nothing.
TEST(SearchMatches, WordsAreNotLowered) {
  EXPECT_FALSE(matches("File", Words{"File"}));
}

// The window starts a third of the width before the earliest match, or at 0 if the match is nearer
// the start than that. A mark is put at each end where text was left out.
TEST(SearchSnippet, WindowAroundTheFirstMatch) {
  struct Case {
    const char* name;
    std::string text;
    const char* query;
    std::size_t width;
    std::string expected;
  };
  const std::string x100 = repeat("x", 100);
  // With width 30 and a match at 100 the window runs from 90 to 120: 10 x, the 6 of "needle" and
  // 14 y. With exactly 14 y the text ends there, so no closing mark follows; with 15 one does. For
  // "four two" the earlier word counts, not the first in the query: "two" is at 4, a third of 6 is
  // 2, so the window starts at 2. In "İİabcdef" the match is at 4 in the lowered text, so the
  // window starts at 3, which is b in the original.
  const Case cases[] = {
      {"short, no match: the collapsed text", " \t hello \n\n world\u00a0\u3000again  ", "zzz", 180,
       "hello world again"},
      {"empty text", "", "a", 30, ""},
      {"no words: from the start", "abcdefghij", "", 4, "abcd…"},
      {"match at 100 with width 30", x100 + "needle" + repeat("y", 50), "needle", 30,
       "…" + repeat("x", 10) + "needle" + repeat("y", 14) + "…"},
      {"exactly width left: no closing mark", x100 + "needle" + repeat("y", 14), "needle", 30,
       "…" + repeat("x", 10) + "needle" + repeat("y", 14)},
      {"one more left: closing mark", x100 + "needle" + repeat("y", 15), "needle", 30,
       "…" + repeat("x", 10) + "needle" + repeat("y", 14) + "…"},
      {"match near the end", x100 + "needle", "needle", 30, "…" + repeat("x", 10) + "needle"},
      {"match before a third: starts at 0", "abneedle" + repeat("y", 40), "needle", 30,
       "abneedle" + repeat("y", 22) + "…"},
      {"match exactly a third in", "abcneedle" + repeat("y", 40), "needle", 9, "abcneedle…"},
      {"earliest of the words wins", "one two three four five", "four two", 6, "…e two …"},
      {"found in any case, shown in its own", "Hello WORLD again", "world", 6, "…o WORL…"},
      {"white space inside the window collapsed", "aa  \n  bb   cc", "bb", 4, "… bb …"},
      {"characters, not bytes", repeat("é", 20) + "needle" + repeat("ü", 20), "needle", 12,
       "…éééé" + std::string("needle") + "üü…"},
      {"four-byte characters", repeat("😀", 10) + "x" + repeat("😀", 10), "x", 3, "…😀x😀…"},
      // Lower-casing İ adds a character, so the window starts one character later per İ.
      {"position counted in the lowered text", "İİabcdef", "abc", 3, "…bcd…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snippet(c.text, words(c.query), c.width), c.expected);
  }
}

// The kind decides how a payload is decoded, and a payload that does not decode as that kind
// contributes nothing instead of failing. A blank text keeps its label but has no text, while a
// nudged prompt has neither.
TEST(SearchIndexed, WhatEachKindContributes) {
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  const CommitIdentity identity{.author = "ana@example.com", .authored = 1700000000,
                                .message = "00112233445566778899aabbccddeeff"};
  // The three parts are author, time and message, joined by the byte 0x1f. The literals are split
  // because a hex escape takes in every hex digit after it: "\x1f1700000000" would be read as one
  // number too large for a char.
  const std::string authorship = "ana@example.com\x1f" "1700000000\x1f" "00112233445566778899aabbccddeeff";
  struct Case {
    const char* name;
    Kind kind;
    Payload payload;
    Indexed expected;
  };
  // A created or merged commit gives its sha, plus the authorship text when an identity is
  // present. An inherited one gives nothing even with an identity, so searching for a commit does
  // not lead to streams that merely inherited it.
  const Case cases[] = {
      {"title", KnownKind::stream_meta, payload_of(StreamMeta{.title = "Fix login"}),
       {.label = "title", .text = "Fix login"}},
      {"blank title", KnownKind::stream_meta, payload_of(StreamMeta{.title = " \t\n"}), {.label = "title"}},
      {"prompt, untrimmed", KnownKind::prompt, payload_of(Prompt{.turn_id = "t", .text = "  add tests\n"}),
       {.label = "prompt", .text = "  add tests\n"}},
      {"nudged prompt", KnownKind::prompt, payload_of(Prompt{.turn_id = "t", .text = "go on", .nudged = true}), {}},
      {"agent message", KnownKind::agent_message,
       payload_of(AgentMessage{.turn_id = "t", .block = 2, .text = "Done."}),
       {.label = "agent_message", .text = "Done."}},
      {"comment", KnownKind::comment, payload_of(Comment{.comment_id = "c", .op = "add", .body = "why?"}),
       {.label = "comment", .text = "why?"}},
      {"comment without body", KnownKind::comment, payload_of(Comment{.comment_id = "c", .op = "resolve"}),
       {.label = "comment"}},
      {"chat", KnownKind::chat, payload_of(Chat{.body = "lunch?"}), {.label = "chat", .text = "lunch?"}},
      {"blank chat in other white space", KnownKind::chat, payload_of(Chat{.body = "\u00a0\u3000"}),
       {.label = "chat"}},
      {"created commit", KnownKind::commit_observed,
       payload_of(CommitObserved{.sha = sha, .subject = "s", .relation = "created"}), {.commits = {sha}}},
      {"merged commit with identity", KnownKind::commit_observed,
       payload_of(CommitObserved{.sha = sha, .subject = "s", .relation = "merged", .identity = identity}),
       {.commits = {sha, authorship}}},
      {"inherited commit", KnownKind::commit_observed,
       payload_of(CommitObserved{.sha = sha, .subject = "s", .relation = "inherited", .identity = identity}), {}},
      {"landed", KnownKind::landed, landed_payload("main", sha), {.commits = {sha}}},
      {"tool call", KnownKind::tool_call,
       payload_of(ToolCall{.turn_id = "t", .call_id = "c", .title = "grep needle"}), {}},
      {"open kind", Kind::open("chat_v2"), payload_of(Chat{.body = "hi"}), {}},
      {"undecodable payload", KnownKind::prompt, Payload{.bytes = {0xff, 0x00}}, {}},
      {"payload of another kind", KnownKind::chat, payload_of(StreamMeta{.title = "t"}), {}},
      {"undecodable landed", KnownKind::landed, payload_of(Chat{.body = "x"}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Indexed got = indexed(c.kind, c.payload);
    // Compared member by member, so that a failure shows which part of the result differs.
    EXPECT_EQ(got.commits, c.expected.commits);
    EXPECT_EQ(got.label, c.expected.label);
    EXPECT_EQ(got.text, c.expected.text);
  }
}

}  // namespace
