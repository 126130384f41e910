#include "qv_client_core/engine/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_client_core::engine::redact {
namespace {

const std::vector<std::string> kNoEnvironment;

// Made-up secrets in the shapes the services give out.
const std::string kGitHub = "ghp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8");   // 36 after the prefix
const std::string kGitLab = "glpat-" + std::string("xY7_zQ2-wV9uT4sR3pO1");               // 20 after the prefix
const std::string kAws = "AKIA" + std::string("IOSFODNN7EXAMPLE");
const std::string kAwsSecret = "wJalrXUtnFEMI/K7MDENG/" + std::string("bPxRfiCYEXAMPLEKEY");  // 40 characters
const std::string kSlack = "xoxb-" + std::string("123456789012-abcdefABCDEF");
const std::string kAnthropic = "sk-ant-" + std::string("api03-abcdefghijklmnop");           // 22 after the prefix
const std::string kAnthropicLong = "sk-ant-" + std::string("api03-abcdefghijklmnopqrstuvwxyz0123");
const std::string kOpenAi = "sk-proj-" + std::string("abcdefghijklmnopqrstuvwxyzABCDEF0123");
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

TEST(MaskSecrets, ReplacesEverySecretByTheMask) {
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"a PEM key keeps its body", "key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----",
       "key:\n[secret]\nMIIEow\n-----END RSA PRIVATE KEY-----"},
      {"a plain PEM key", "-----BEGIN PRIVATE KEY-----", "[secret]"},
      {"an OpenSSH key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbg", "[secret]\nb3Blbg"},
      {"a public key is no secret", "-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
      {"a GitHub token in a URL", "https://" + kGitHub + "@github.com/a/b", "https://[secret]@github.com/a/b"},
      {"every GitHub kind", "gho_" + std::string(30, 'a') + " ghu_" + std::string(30, 'b') + " ghs_" +
                                std::string(30, 'c') + " ghr_" + std::string(30, 'd'),
       "[secret] [secret] [secret] [secret]"},
      {"a GitHub token too short", "ghp_" + std::string(29, 'a'), "ghp_" + std::string(29, 'a')},
      {"a GitHub prefix inside a word", "xghp_" + std::string(30, 'a'), "xghp_" + std::string(30, 'a')},
      {"a GitLab token", "token " + kGitLab + ".", "token [secret]."},
      {"a GitLab token too short", "glpat-" + std::string(19, 'a'), "glpat-" + std::string(19, 'a')},
      {"an AWS key", "id=" + kAws + " next", "id=[secret] next"},
      {"a temporary AWS key", "ASIA" + std::string("ABCDEFGHIJKLMNOP"), "[secret]"},
      {"an AWS key one longer", kAws + "X", kAws + "X"},
      {"an AWS key with small letters", "AKIAiosfodnn7example", "AKIAiosfodnn7example"},
      {"an AWS secret key in the environment's form", "AWS_SECRET_ACCESS_KEY=" + kAwsSecret,
       "AWS_SECRET_ACCESS_KEY=[secret]"},
      {"an AWS secret key in a credentials file", "aws_secret_access_key = " + kAwsSecret + "\nregion = eu",
       "aws_secret_access_key = [secret]\nregion = eu"},
      {"an AWS secret key as JSON", "{\"SecretAccessKey\": \"" + kAwsSecret + "\"}", "{\"SecretAccessKey\": \"[secret]\"}"},
      {"40 characters without the key's name", "key=" + kAwsSecret, "key=" + kAwsSecret},
      {"an AWS secret key one longer", "AWS_SECRET_ACCESS_KEY=" + kAwsSecret + "X",
       "AWS_SECRET_ACCESS_KEY=" + kAwsSecret + "X"},
      {"an AWS secret key's name before a reference", "AWS_SECRET_ACCESS_KEY=${{ secrets.AWS_SECRET_ACCESS_KEY }}",
       "AWS_SECRET_ACCESS_KEY=${{ secrets.AWS_SECRET_ACCESS_KEY }}"},
      {"a Slack token", "SLACK=" + kSlack, "SLACK=[secret]"},
      {"a Slack token too short", "xoxb-123456789", "xoxb-123456789"},
      {"an Anthropic key", "\"" + kAnthropic + "\"", "\"[secret]\""},
      {"a long Anthropic key is masked once, by its own row", kAnthropicLong, "[secret]"},
      {"an OpenAI project key", kOpenAi, "[secret]"},
      {"an OpenAI key too short", "sk-" + std::string(31, 'a'), "sk-" + std::string(31, 'a')},
      {"a JSON web token", "Authorization: Bearer " + kJwt, "Authorization: Bearer [secret]"},
      {"a JWT whose parts are short", "eyJhbGciOi.eyJzdWIiOi.abc", "eyJhbGciOi.eyJzdWIiOi.abc"},
      {"a password of 8 characters, word and all", "password: hunter22", "[secret]"},
      {"a password of 7 characters", "password: hunter2", "password: hunter2"},
      {"a password in quotes keeps the closing quote", "PASSWORD=\"correcthorse\"", "[secret]\""},
      {"a secret with its white space", "db secret =  s3cr3t-value;", "db [secret]"},
      {"api keys in their spellings", "apikey=12345678 API_KEY: 87654321 api-key=abcdefgh",
       "[secret] [secret] [secret]"},
      {"tokens in their spellings", "accessToken=abcdefgh auth_token:abcdefgh Access-Token = abcdefgh",
       "[secret] [secret] [secret]"},
      {"a password ends at a backquote", "`password=abcdefgh`", "`[secret]`"},
      {"a password word at the end of a longer name", "mypassword=abcdefgh", "my[secret]"},
      {"a password after _", "db_password = \"hunter2222\"", "db_[secret]\""},
      {"passwd and pwd ending names", "DB_PASSWD=abcdefgh userPwd: abcdefgh", "DB_[secret] user[secret]"},
      {"a connection string's Pwd", "Server=db;Uid=app;Pwd=s3cr3t-pass;", "Server=db;Uid=app;[secret]"},
      {"the shell's working folders", "PWD=/home/ada/project OLDPWD=/tmp/build export PWD=/home/ada",
       "PWD=/home/ada/project OLDPWD=/tmp/build export PWD=/home/ada"},
      {"a password word that does not end the name", "password_hint=abcdefgh passwordless: required",
       "password_hint=abcdefgh passwordless: required"},
      {"a comparison, not an assignment", "if password == \"abcdefgh\":", "if password == \"abcdefgh\":"},
      {"a password without its value", "password: ", "password: "},
      {"two secrets, two masks", kGitHub + " and " + kAws, "[secret] and [secret]"},
      {"nothing to mask", "all clear, 42 files", "all clear, 42 files"},
      {"the empty text", "", ""},
      {"a commit hash", "commit 3f786850e387550fdab836ed7e6dc881de23001b", "commit 3f786850e387550fdab836ed7e6dc881de23001b"},
      {"a UUID", "stream 0190f3a4-5b6c-7d8e-9f01-23456789abcd", "stream 0190f3a4-5b6c-7d8e-9f01-23456789abcd"},
      {"a word boundary in another script", "é" + kGitHub, "é" + kGitHub},
      {"invalid UTF-8 around a key", "\xff" + std::string(" ") + kAws + "\xfe", "\xff [secret]\xfe"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_secrets(c.text, kNoEnvironment), c.masked) << c.what;
}

TEST(MaskSecrets, MasksEveryOccurrenceOfAnEnvironmentValue) {
  const std::vector<std::string> environment = {"tok-12345678", "zzzzzzzz"};
  EXPECT_EQ(mask_secrets("a tok-12345678 b tok-12345678 zzzzzzzzz", environment), "a [secret] b [secret] [secret]z");
  // A pattern's mask is not the value any more, so the value's pass leaves it.
  EXPECT_EQ(mask_secrets("password=zzzzzzzz", environment), "[secret]");
}

TEST(ScanSecrets, NamesEachKindOnceWithAPreviewOfItsFirstMatch) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<SecretFound> found;
  };
  const std::vector<Case> cases = {
      {"a PEM key", "-----BEGIN EC PRIVATE KEY-----\nabc", {{"private key", "----…(30 characters)"}}},
      {"a GitHub token twice", kGitHub + " " + "ghp_" + std::string(30, 'z'), {{"GitHub token", "ghp_…(40 characters)"}}},
      {"a GitLab token", kGitLab, {{"GitLab token", "glpa…(26 characters)"}}},
      {"an AWS key", kAws, {{"AWS access key", "AKIA…(20 characters)"}}},
      {"a Slack token", kSlack, {{"Slack token", "xoxb…(30 characters)"}}},
      {"a long Anthropic key is both rows", kAnthropicLong,
       {{"Anthropic API key", "sk-a…(43 characters)"}, {"OpenAI API key", "sk-a…(43 characters)"}}},
      {"a short Anthropic key is one", kAnthropic, {{"Anthropic API key", "sk-a…(29 characters)"}}},
      {"a JSON web token", kJwt, {{"JSON web token", "eyJh…(92 characters)"}}},
      {"a password", "Password = 'letmein!'", {{"password or secret assignment", "Pass…(20 characters)"}}},
      {"an AWS secret key, by the key alone", "export AWS_SECRET_ACCESS_KEY=" + kAwsSecret,
       {{"AWS secret access key", "wJal…(40 characters)"}}},
      {"in table order, not text order", kAws + " " + kGitHub,
       {{"GitHub token", "ghp_…(40 characters)"}, {"AWS access key", "AKIA…(20 characters)"}}},
      {"look-alikes", "ghp_short AKIA123 xoxb-1 sk-abc eyJabc.eyJabc.abc password: short", {}},
      {"the empty text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text, kNoEnvironment), c.found) << c.what;
}

TEST(ScanSecrets, NamesAnEnvironmentValueOnceAfterThePatterns) {
  const std::vector<std::string> environment = {"hunter2hunter2", "unused-value"};
  EXPECT_EQ(scan("x hunter2hunter2 y hunter2hunter2 " + kAws, environment),
            (std::vector<SecretFound>{{"AWS access key", "AKIA…(20 characters)"},
                                      {"value of a secret environment variable", "hunt…(14 characters)"}}));
}

TEST(SecretPreview, ShowsFourCharactersAndTheLength) {
  struct Case {
    std::string secret;
    std::string preview;
  };
  const std::vector<Case> cases = {
      {std::string(40, 'k'), "kkkk…(40 characters)"},
      {"abc", "abc…(3 characters)"},
      {"abcd", "abcd…(4 characters)"},
      {"", "…(0 characters)"},
      {"пароль-секрет", "паро…(13 characters)"},  // characters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(mask(c.secret), c.preview) << c.secret;
}

TEST(SecretPreview, NeverHoldsMoreThanTheSecretsFirstFourCharacters) {
  for (const std::string& secret : {kGitHub, kGitLab, kAws, kSlack, kAnthropicLong, kOpenAi, kJwt}) {
    std::string text = "found " + secret + " here";
    for (const SecretFound& found : scan(text, kNoEnvironment)) {
      EXPECT_EQ(found.preview.find(secret.substr(0, 5)), std::string::npos) << found.preview;
    }
    EXPECT_EQ(mask_secrets(text, kNoEnvironment).find(secret.substr(4)), std::string::npos) << secret;
  }
}

TEST(EnvironmentSecrets, TakesValuesOfSecretLookingNamesOnly) {
  struct Case {
    const char* what;
    std::vector<const char*> entries;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"a token of 8 bytes", {"GITHUB_TOKEN=abcdefgh"}, {"abcdefgh"}},
      {"a token of 7 bytes", {"GITHUB_TOKEN=abcdefg"}, {}},
      {"a value with a slash", {"MY_TOKEN=/run/secrets/token"}, {}},
      {"the name in any case and place", {"my_Api_Key_2=12345678", "xPASSWDx=12345678", "Db_Credentials=12345678"},
       {"12345678", "12345678", "12345678"}},
      {"api and private keys with and without _", {"APIKEY=aaaaaaaa", "PRIVATEKEY=bbbbbbbb", "PRIVATE_KEY=cccccccc"},
       {"aaaaaaaa", "bbbbbbbb", "cccccccc"}},
      {"an ordinary variable", {"HOME=homehomehome", "PATH=/usr/bin", "LANG=C.UTF-8xxxx"}, {}},
      {"in the environment's order", {"B_SECRET=second22", "A_SECRET=first111"}, {"second22", "first111"}},
      {"a value that is no UTF-8", {"X_TOKEN=abcdefg\xff"}, {}},
      {"an entry without =", {"TOKEN"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> entries = c.entries;
    entries.push_back(nullptr);
    EXPECT_EQ(environment_secrets::from_entries(entries.data()), c.values) << c.what;
  }
}

}  // namespace
}  // namespace qv_client_core::engine::redact
