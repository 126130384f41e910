// Masking 10 MB of mixed tool output, one pass per named pattern and per
// environment value, beside one PCRE2 JIT pass of all the patterns joined.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "measure.hpp"
#include "qv_client_core/engine/secrets.hpp"

namespace {

namespace redact = qv_client_core::engine::redact;

// Build logs, JSON, diffs and listings, with a secret now and then.
std::string mixed_output(std::size_t bytes) {
  const std::vector<std::string> lines = {
      "[ 42%] Building CXX object libs/qv_client_core/CMakeFiles/qv_client_core.dir/src/context/secrets.cpp.o\n",
      R"({"id":"0190f3a4-5b6c-7d8e-9f01-23456789abcd","status":"completed","output":"3 passed, 0 failed","ms":118})" "\n",
      "@@ -12,7 +12,9 @@ std::string percent_encode(std::string_view text) {\n",
      "-  if (std::isalnum(byte) != 0 && byte < 0x80) {\n",
      "+  bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');\n",
      "drwxr-xr-x  5 dev dev  4096 Dec 18 05:14 src\n",
      "commit 3f786850e387550fdab836ed7e6dc881de23001b\nAuthor: Ada <ada@example.com>\n",
      "    at Object.<anonymous> (/home/dev/app/node_modules/jest-circus/build/utils.js:298:28)\n",
      "password field left empty; see secrets.md for the access token rotation\n",
      "sk-learn 1.4.2, ghp is a prefix, AKIA is a prefix, eyJ is base64 of {\"\n",
  };
  const std::vector<std::string> secrets = {
      "export GITHUB_TOKEN=ghp_" + std::string(36, 'Q') + "\n",
      "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\n",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlF\n",
      "-----BEGIN OPENSSH PRIVATE KEY-----\n",
      "DB_PASSWORD: 'correct-horse-battery'\n",
  };
  std::mt19937 random(28);
  std::string text;
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    text += random() % 400 == 0 ? secrets[random() % secrets.size()] : lines[random() % lines.size()];
  }
  return text;
}

// All the patterns as one alternation, each in its own case mode.
std::string joined_expression() {
  std::string joined;
  for (const redact::NamedPattern& named : redact::patterns::PATTERNS()) {
    if (!joined.empty()) joined += "|";
    joined += (named.ignore_case ? "(?i:" : "(?:") + named.expression + ")";
  }
  return joined;
}

}  // namespace

int main() {
  const std::string text = mixed_output(10 << 20);
  const std::vector<std::string> environment = {"tok-4f0c9a1e77", "s3cr3t-value-for-ci", "0123456789abcdef"};

  std::string expression = joined_expression();
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* joined = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!joined || pcre2_jit_compile(joined, PCRE2_JIT_COMPLETE) != 0) {
    std::fprintf(stderr, "the joined pattern did not compile with JIT\n");
    return 1;
  }
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);

  std::size_t masked_size = 0, joined_matches = 0;
  qv_bench::compare(
      "masking 10 MB of mixed tool output",
      [&] { masked_size = redact::mask_secrets(text, environment).size(); },
      {{"one JIT pass of the joined patterns:",
        [&] {
          joined_matches = 0;
          for (PCRE2_SIZE from = 0;;) {
            int rc = pcre2_jit_match(joined, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data, nullptr);
            if (rc < 0) break;
            ++joined_matches;
            from = pcre2_get_ovector_pointer(data)[1];
          }
        }}},
      2.0);
  std::printf("  %zu bytes masked to %zu; the joined pass found %zu secrets\n", text.size(), masked_size, joined_matches);
  pcre2_match_data_free(data);
  pcre2_code_free(joined);
  return 0;
}
