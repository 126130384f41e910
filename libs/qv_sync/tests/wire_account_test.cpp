// The account records: an account reads under the same rules from a text, a
// reply and a parsed value, and is written in its one compact form; a
// sign-in reply or a team page reads whole or not at all.

#include "qv_sync/wire_account.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_cases.hpp"

namespace {

using namespace qv_sync::wire;
using qv_sync::wire::testing::expect_replies;
using qv_sync::wire::testing::ReplyCase;

// Reads accounts, sign-in replies and team pages from JSON and compares the exact error texts,
// then writes records and compares the exact JSON. This account is spliced unquoted into larger
// bodies as a nested object, so it must stay valid JSON by itself. It leaves out "disabled", which
// makes it the proof that this key is optional while "admin" is not. Replies go through
// expect_replies, and the account goes through a loop over its three readers.
const std::string kAda = R"({"id":"a1","email":"ada@example.org","handle":"ada","name":"Ada L","admin":false})";

TEST(WireAccount, AnAccountReadsTheSameFromEverySource) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty when it reads
  };
  // Leaving out "disabled" is accepted but null for it is refused, so absent and null are
  // different things here. With both email and name missing, the error names email, the earlier
  // field of the record.
  const std::vector<Case> cases = {
      {"without disabled", kAda, ""},
      {"an unknown key holding a number and an empty object",
       R"({"id":"a1","email":"e","handle":"h","extra":[1,{}],"name":"n","admin":true,"disabled":true})", ""},
      {"without admin", R"({"id":"a1","email":"e","handle":"h","name":"n"})", "missing field `admin`"},
      {"admin null", R"({"id":"a1","email":"e","handle":"h","name":"n","admin":null})",
       "invalid type: null, expected a boolean"},
      {"admin 1", R"({"id":"a1","email":"e","handle":"h","name":"n","admin":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"disabled null", R"({"id":"a1","email":"e","handle":"h","name":"n","admin":true,"disabled":null})",
       "invalid type: null, expected a boolean"},
      {"name null", R"({"id":"a1","email":"e","handle":"h","name":null,"admin":true})",
       "invalid type: null, expected a string"},
      {"without email and name, email named", R"({"id":"a1","handle":"h","admin":true})", "missing field `email`"},
      {"no object", R"("a1")", R"(invalid type: string "a1", expected struct AccountView)"},
  };
  for (const Case& c : cases) {
    auto from_text = AccountView::from_text(c.text);
    auto from_body = AccountView::from_body(c.text);
    // nlohmann's parse throws on malformed text, so each case in this table has to be valid JSON,
    // even those that are no account.
    auto from_value = AccountView::from_value(nlohmann::json::parse(c.text));
    // The braced list works because the three readers return the same type; the pointers avoid
    // copying the results.
    for (const auto* read : {&from_text, &from_body, &from_value}) {
      if (c.error.empty()) {
        // The message after << is evaluated only when the check fails, so error() is not called on
        // a result that holds an account.
        EXPECT_TRUE(*read) << c.name << ": " << read->error();
      } else {
        // This comparison holds only for a result that carries an error with exactly this text; an
        // account read by mistake fails it too.
        EXPECT_EQ(*read, std::unexpected(c.error)) << c.name;
      }
    }
  }
  // The parsed value has lost its repeats; the texts still have them.
  const std::string twice = R"({"id":"a1","id":"a2","email":"e","handle":"h","name":"n","admin":true})";
  // An id of a1 followed by a2 is refused rather than settled in favour of either one.
  EXPECT_EQ(AccountView::from_text(twice), std::unexpected(std::string("duplicate field `id`")));
  EXPECT_EQ(AccountView::from_body(twice), std::unexpected(std::string("duplicate field `id`")));
}

TEST(WireAccount, ReadAndWrittenBackAnAccountHasItsSixKeysCompactInOrder) {
  // The keys come in reverse order, with spaces and an unknown key, so a writer that echoed its
  // input would not pass. "disabled" is missing here and must come out as false.
  auto read = AccountView::from_text(
      R"({ "admin": true, "extra": [1, {}], "name": "Ada L", "handle": "ada", "email": "ada@example.org", "id": "a1" })");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->to_text(),
            R"({"id":"a1","email":"ada@example.org","handle":"ada","name":"Ada L","admin":true,"disabled":false})");
  // Compares two whole results, so the written text must read without error and give an equal
  // record.
  EXPECT_EQ(AccountView::from_text(read->to_text()), read);
}

TEST(WireAccount, SignInRepliesAndTeamPagesReadWholeOrNotAtAll) {
  // A fault inside the account comes out with the same words as for a lone account: {"id":"a1"}
  // gives the missing email, with no mention of the key it was nested under.
  const std::vector<ReplyCase> sign_ins = {
      {"token and account", R"({"token":"t","account":)" + kAda + "}", ""},
      {"without token", R"({"account":)" + kAda + "}", "missing field `token`"},
      {"a bad account", R"({"token":"t","account":{"id":"a1"}})", "missing field `email`"},
      {"an account that is no record", R"({"token":"t","account":[]})",
       "invalid type: sequence, expected struct AccountView"},
      {"no object", R"(null)", "invalid type: null, expected struct SignInResponse"},
  };
  expect_replies<SignInResponse>(sign_ins);
  // The number's spelling decides its type: 1e1 is a whole ten, yet it is refused as floating
  // point 10.0. One bad account after a good one fails the page.
  const std::vector<ReplyCase> teams = {
      {"an empty page", R"({"accounts":[],"total":0})", ""},
      {"total below zero", R"({"accounts":[],"total":-1})", "invalid value: integer `-1`, expected u64"},
      {"total with a fraction", R"({"accounts":[],"total":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"total with an exponent", R"({"accounts":[],"total":1e1})", "invalid type: floating point `10.0`, expected u64"},
      {"one bad account", R"({"accounts":[)" + kAda + R"(,{"id":"b"}],"total":2})", "missing field `email`"},
      {"no object", R"([])", "invalid type: sequence, expected struct Team"},
  };
  expect_replies<Team>(teams);
}

TEST(WireAccount, WritersWriteEveryKeyInOrderWithTheirNulls) {
  // "disabled" is not named here, so it takes the member's default, which the team case expects to
  // see written as false.
  const AccountView ada{.id = "a1", .email = "ada@example.org", .handle = "ada", .name = "", .admin = false};
  struct Case {
    std::string name;
    std::string written;
    std::string text;
  };
  // Texts are written as given, with the spaces in " e " and " p " kept. The team's total is the
  // stored 7 although it lists one account, so it is not a count of the list. The byte \xff comes
  // out as a replacement character, where nlohmann's dump would throw by default.
  const std::vector<Case> cases = {
      {"sign-up, as given", SignUpRequest{" e ", "h", "", " p ", "code"}.to_json().dump(),
       R"({"email":" e ","handle":"h","name":"","password":" p ","invite":"code"})"},
      {"sign-in", SignInRequest{"ada", " p ", "dev", "ada", "host · Linux"}.to_json().dump(),
       R"({"login":"ada","password":" p ","device":"dev","localName":"ada","label":"host · Linux"})"},
      {"sign-in without name and label", SignInRequest{"ada", "p", "dev", std::nullopt, std::nullopt}.to_json().dump(),
       R"({"login":"ada","password":"p","device":"dev","localName":null,"label":null})"},
      {"a team", Team{{ada}, 7}.to_text(),
       R"({"accounts":[{"id":"a1","email":"ada@example.org","handle":"ada","name":"","admin":false,"disabled":false}],"total":7})"},
      {"an empty team", Team{}.to_text(), R"({"accounts":[],"total":0})"},
      {"a name that is no UTF-8", AccountView{.id = "a", .name = "\xff"}.to_text(),
       R"({"id":"a","email":"","handle":"","name":"�","admin":false,"disabled":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.text) << c.name;
}

}  // namespace
