// The local password verifier: an Argon2id PHC string with the fixed
// parameters and a fresh version 4 UUID as salt, which verifies the password
// it was made from and nothing else, also when another installation made it.

#include "qv_client_core/account/verifier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace qv_client_core::account {
namespace {

// Made elsewhere with the same parameters and the salt 10325476-98ba-4cde-8f01-23456789abcd.
const std::string kMadeElsewhere =
    "$argon2id$v=19$m=19456,t=2,p=1$EDJUdpi6TN6PASNFZ4mrzQ$IT//5yN+B4UXMiyQ9R7gzRPZBd561mlpNO8MLvt4Twg";

TEST(Verifier, IsAPhcStringWithTheFixedParametersAndAFreshUuidSalt) {
  auto first = verifier("correct horse");
  auto second = verifier("correct horse");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_THAT(*first,
              ::testing::MatchesRegex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})"));
  EXPECT_NE(*first, *second);

  const std::string salt_text = first->substr(first->rfind('$') - 22, 22);
  std::array<unsigned char, 16> salt{};
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(salt.data(), salt.size(), salt_text.data(), salt_text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
            0);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(salt[6] >> 4, 4);       // the version
  EXPECT_EQ(salt[8] & 0xc0, 0x80);  // the variant
}

TEST(Verifier, VerifiesThePasswordItWasMadeFromAndNothingElse) {
  auto made_here = verifier(" pass word ");
  ASSERT_TRUE(made_here) << made_here.error();
  struct Case {
    std::string name;
    std::string phc;
    std::string password;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"the same password", *made_here, " pass word ", true},
      {"trimmed", *made_here, "pass word", false},
      {"in capitals", *made_here, " PASS WORD ", false},
      {"empty", *made_here, "", false},
      {"made elsewhere", kMadeElsewhere, "correct horse", true},
      {"made elsewhere, another password", kMadeElsewhere, "correct horse ", false},
      {"another algorithm's string",
       "$argon2i$v=19$m=19456,t=2,p=1$EDJUdpi6TN6PASNFZ4mrzQ$IT//5yN+B4UXMiyQ9R7gzRPZBd561mlpNO8MLvt4Twg",
       "correct horse", false},
      {"a changed hash", kMadeElsewhere.substr(0, kMadeElsewhere.size() - 1) + "h", "correct horse", false},
      {"no PHC string", "not a verifier", "correct horse", false},
      {"nothing stored", "", "", false},
      {"a zero inside", kMadeElsewhere + std::string(1, '\0'), "correct horse", false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify(c.phc, c.password), c.matches) << c.name;
}

}  // namespace
}  // namespace qv_client_core::account
