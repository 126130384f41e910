/*
 * Checks which text words_of takes from a payload of a given kind, and when it gives none. Each
 * row holds a result that was computed while the table was built, next to the expected one, and a
 * single loop compares them.
 */
#include "qv_client_core/engine/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_model/payload.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;

// Takes the kind from the record type, so kind and payload always match; the rows that need a
// mismatch call words_of directly.
template <class R>
std::optional<std::string> words(const R& body) {
  return engine::find::words_of(R::KIND, *to_payload(body));
}

TEST(FindWordsTest, EachKindGivesItsText) {
  struct Case {
    std::string name;
    std::optional<std::string> got;
    std::optional<std::string> expected;
  };
  // Leading blanks must go before the text is cut to 20,000 characters. Cutting first would leave
  // only 19,990 letters after trimming.
  std::string long_text = std::string(10, ' ') + std::string(24'999, 'a') + "b";
  CommitObserved created{.sha = "abc123", .subject = "fix the lexer", .relation = "created"};
  // A copy that differs only in its relation, so that alone explains why it gives no words.
  CommitObserved inherited = created;
  inherited.relation = "inherited";
  std::vector<Case> cases = {
      {"prompt", words(Prompt{.text = "  fix the parser\n"}), "fix the parser"},
      {"nudged prompt", words(Prompt{.text = "fix the parser", .nudged = true}), std::nullopt},
      {"thought", words(Thought{.text = "thinking hard"}), std::nullopt},
      {"gate result", words(GateResult{.gate = "tests", .verdict = "red", .summary = "2 failed"}),
       "tests red: 2 failed"},
      {"created commit", words(created), "abc123 fix the lexer"},
      {"inherited commit", words(inherited), std::nullopt},
      {"rewrite", words(Rewrite{.new_ = "def456", .subject = "fix it"}), "def456 fix it"},
      {"origin", words(StreamOrigin{.from_title = "first", .summary = "did things"}), "first\ndid things"},
      {"comment without body", words(Comment{}), std::nullopt},
      {"review without note", words(Review{}), std::nullopt},
      {"land intent without reason", words(LandIntent{}), std::nullopt},
      {"blank chat", words(Chat{.body = " \n\t \n"}), std::nullopt},
      {"long chat", words(Chat{.body = long_text}), std::string(20'000, 'a')},
      {"not its kind's body", engine::find::words_of(KnownKind::chat, Payload{qv_model::Bytes{0xff}}), std::nullopt},
      {"open kind", engine::find::words_of(Kind::open("later_kind"), *to_payload(Chat{.body = "hello"})), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

}  // namespace
}  // namespace qv_client_core
