// The page's content-security policy: the header text it renders to, and
// how a page's nonces and hashes are added to it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "security_policy.hpp"

namespace quorvell::security {
namespace {

// The directives stand in alphabetical order, joined by "; ", because the tests compare the
// rendered header with this text character by character.
constexpr const char* kDefaultPolicy =
    "connect-src 'self' ipc: http://ipc.localhost https://*.feedback.invalid wss://*.feedback.invalid; "
    "default-src 'self'; "
    "font-src 'self' https://font-files.invalid; "
    "frame-src https://*.feedback.invalid; "
    "img-src 'self' data: blob: https://registry-content.invalid https://*.feedback.invalid "
    "https://*.feedback-attachments.invalid https://feedback-content.invalid; "
    "media-src 'self' https://*.feedback.invalid https://*.feedback-attachments.invalid; "
    "script-src 'self' https://assets.feedback.invalid https://scripts.feedback.invalid; "
    "style-src 'self' 'unsafe-inline' https://assets.feedback.invalid https://font-stylesheets.invalid";

// A well-formed sha256 source whose digest text starts with `tag`.
std::string sha256_source(std::string tag) {
  // A sha256 digest is 32 bytes, which base64 writes as 43 characters and one "=". The tag is
  // padded to that length, so "h7" becomes "h7" and 41 times "A"; a tag must itself be made of
  // base64 characters.
  tag.resize(43, 'A');
  return "'sha256-" + tag + "='";
}

SecuritySettings default_settings() {
  auto settings = make_security_settings({});
  // An EXPECT, because an ASSERT returns without a value and so does not compile in a function
  // that returns one.
  EXPECT_TRUE(settings.has_value());
  return *settings;
}

// Nonces 1, 2, 3, ... so that their order shows.
NonceSource counting_nonces() {
  // The count lives in the closure, so each call of counting_nonces starts again at 1 and no case
  // depends on the nonces drawn by another.
  return [next = std::uint64_t{0}]() mutable { return ++next; };
}

// The sources of one directive in a rendered policy, or none when it is missing.
std::optional<std::vector<std::string>> sources_in(const std::string& policy, const std::string& directive) {
  std::size_t start = 0;
  while (start < policy.size()) {
    // find gives npos for the last directive, and min turns that into the end of the text. For "a
    // x; b y" the first entry ends at 3 and the next starts at 5.
    const std::size_t end = std::min(policy.find("; ", start), policy.size());
    const std::string entry = policy.substr(start, end - start);
    // The space belongs to the match: without it "script-src" would also match a longer name that
    // begins the same way.
    if (entry.starts_with(directive + " ")) {
      std::vector<std::string> sources;
      std::size_t at = directive.size() + 1;
      // After the last source, at is one past the entry's size, which ends the loop. An entry that
      // ends in a space still yields one empty source, so a stray space shows up in a comparison.
      while (at <= entry.size()) {
        const std::size_t space = std::min(entry.find(' ', at), entry.size());
        sources.push_back(entry.substr(at, space - at));
        at = space + 1;
      }
      return sources;
    }
    start = end + 2;
  }
  return std::nullopt;
}

TEST(SecurityPolicy, DefaultPolicyRendersTheEightDirectivesExactly) {
  const auto policy = make_content_security_policy({});
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(render_policy(*policy), kDefaultPolicy);
  // The policy built from the default settings has to pass the same check that refuses unsafe
  // sources.
  EXPECT_TRUE(check_policy(*policy).has_value());
}

TEST(SecurityPolicy, HostsComeFromTheEndpointSettings) {
  EndpointSettings endpoints;
  endpoints.registry_content_host = "cdn.registry.example";
  endpoints.font_file_host = "fonts.example";
  endpoints.feedback_domain = "board.example";
  const auto policy = make_content_security_policy(endpoints);
  ASSERT_TRUE(policy.has_value());
  const auto text = render_policy(*policy);
  // Place 3 comes after 'self', data: and blob:, so this also checks that the configured host
  // keeps its place in the list.
  EXPECT_EQ(sources_in(text, "img-src")->at(3), "https://cdn.registry.example");
  EXPECT_EQ(sources_in(text, "font-src"), (std::vector<std::string>{"'self'", "https://fonts.example"}));
  // The feedback domain is put behind "*.", so it admits the subdomains, while the font host above
  // is taken as one exact host.
  EXPECT_EQ(sources_in(text, "frame-src"), (std::vector<std::string>{"https://*.board.example"}));
}

// The top-level name .invalid is reserved and never resolves, so settings left at their defaults
// reach no outside host. The address for ipc is the exception, as it has to reach this machine.
TEST(SecurityPolicy, OutsideDefaultsResolveNowhere) {
  const EndpointSettings endpoints;
  for (const auto* host :
       {&endpoints.feedback_domain, &endpoints.feedback_asset_host, &endpoints.feedback_script_host,
        &endpoints.feedback_attachments_domain, &endpoints.feedback_content_host, &endpoints.registry_content_host,
        &endpoints.font_stylesheet_host, &endpoints.font_file_host}) {
    EXPECT_TRUE(host->ends_with(".invalid")) << *host;
  }
  EXPECT_TRUE(endpoints.ipc_http_host.ends_with(".localhost"));
}

TEST(SecurityPolicy, EndpointThatIsNotAHostNameIsRefused) {
  struct Case {
    const char* value;
  };
  // A host is pasted into the header text, so whatever could end it early has to be refused: "; "
  // would open a new directive and a space would add a source. The rest are a scheme, a path, a
  // port, and names with an empty label at the start, middle or end.
  const Case cases[] = {{""},
                        {"fonts.example; script-src 'unsafe-eval'"},
                        {"fonts.example 'unsafe-eval'"},
                        {"https://fonts.example"},
                        {"fonts.example/path"},
                        {"fonts..example"},
                        {".example"},
                        {"example."},
                        {"fonts.example:443"}};
  for (const Case& c : cases) {
    EndpointSettings endpoints;
    endpoints.font_file_host = c.value;
    const auto policy = make_content_security_policy(endpoints);
    ASSERT_FALSE(policy.has_value()) << c.value;
    EXPECT_EQ(policy.error().kind(), PolicyError::Kind::BadHost);
    // The message names the setting and quotes the value as it was given, so that the user can
    // find what to correct.
    EXPECT_EQ(policy.error().text(), "the font_file_host setting \"" + std::string(c.value) + "\" is not a host name");
  }
}

TEST(SecurityPolicy, UnsafeEvalIsNeverAdmitted) {
  struct Case {
    const char* name;
    ContentSecurityPolicy policy;
    const char* directive;
  };
  // The search has to work for a policy given as one text, for sources given as text and for
  // sources given as a list. Letter case makes no difference, and the variant for wasm is refused
  // as well.
  const Case cases[] = {
      {"text form", ContentSecurityPolicy{"default-src 'self'; script-src 'self' 'unsafe-eval'"}, "script-src"},
      {"upper case", ContentSecurityPolicy{"script-src 'UNSAFE-EVAL'"}, "script-src"},
      {"list form", ContentSecurityPolicy{PolicyDirectives{{"default-src", std::vector<std::string>{"'unsafe-eval'"}}}},
       "default-src"},
      {"wasm", ContentSecurityPolicy{PolicyDirectives{{"script-src", std::string("'self' 'wasm-unsafe-eval'")}}},
       "script-src"},
  };
  for (const Case& c : cases) {
    const auto checked = check_policy(c.policy);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().kind(), PolicyError::Kind::UnsafeSource) << c.name;
    // The subject is the directive that holds the source, not the first of the policy: the first
    // case has a harmless default-src ahead of script-src.
    EXPECT_EQ(checked.error().subject(), c.directive) << c.name;
  }
  // 'unsafe-inline' passes in style-src, where the default policy itself uses it.
  EXPECT_TRUE(check_policy(ContentSecurityPolicy{"style-src 'unsafe-inline'"}).has_value());
}

TEST(SecurityPolicy, RenderingTakesTextAndListFormsAlike) {
  struct Case {
    const char* name;
    ContentSecurityPolicy policy;
    const char* expected;
  };
  // A policy given as text goes out exactly as written, down to the space before ";" and the
  // missing one after it. Directives are joined from their parts, and text and list sources come
  // out the same.
  const Case cases[] = {
      {"text policy as written", ContentSecurityPolicy{"default-src 'self' ;script-src x"},
       "default-src 'self' ;script-src x"},
      {"text sources", ContentSecurityPolicy{PolicyDirectives{{"img-src", std::string("'self' data:")}}},
       "img-src 'self' data:"},
      {"list sources",
       ContentSecurityPolicy{PolicyDirectives{{"img-src", std::vector<std::string>{"'self'", "data:"}}}},
       "img-src 'self' data:"},
      {"no directives", ContentSecurityPolicy{PolicyDirectives{}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(render_policy(c.policy), c.expected) << c.name;
}

TEST(SecurityPolicy, EntryPageGetsTheEveryPageHashesAfterTheConfiguredScriptSources) {
  std::vector<std::string> texts;
  // The tags h0 to h119 make every hash different, so a lost, repeated or moved one shows in the
  // comparison.
  for (int i = 0; i < 120; ++i) texts.push_back(sha256_source("h" + std::to_string(i)));
  std::vector<PolicyHash> hashes;
  for (const auto& text : texts) hashes.push_back(script_hash(text));
  const std::string page = "<!doctype html><script type=module src=/assets/index-AbCd1234.js></script>";

  const auto served = apply_policy_to_page(default_settings(), page, hashes, counting_nonces());
  ASSERT_TRUE(served.has_value());
  // The page has no placeholder, so it has to come out byte for byte as it went in.
  EXPECT_EQ(served->text, page);
  ASSERT_TRUE(served->policy.has_value());
  const auto scripts = sources_in(*served->policy, "script-src");
  ASSERT_TRUE(scripts.has_value());
  // Three configured sources and 120 hashes.
  ASSERT_EQ(scripts->size(), 123u);
  EXPECT_EQ(std::vector<std::string>(scripts->begin(), scripts->begin() + 3),
            (std::vector<std::string>{"'self'", "https://assets.feedback.invalid", "https://scripts.feedback.invalid"}));
  EXPECT_EQ(std::vector<std::string>(scripts->begin() + 3, scripts->end()), texts);

  // Every other directive goes out as configured.
  std::string expected = kDefaultPolicy;
  const std::string configured_scripts = "https://scripts.feedback.invalid";
  std::string added;
  for (const auto& text : texts) added += " " + text;
  // The last configured script source occurs once in the default policy, so the hashes land at the
  // end of script-src, ahead of the "; " that opens style-src.
  expected.insert(expected.find(configured_scripts) + configured_scripts.size(), added);
  EXPECT_EQ(*served->policy, expected);
}

TEST(SecurityPolicy, NoncesAndHashesAreAddedAfterTheConfiguredSources) {
  const std::string hash_a = sha256_source("a");
  const std::string hash_b = sha256_source("b");
  const std::string style_a = sha256_source("s");
  const std::string script = std::string(script_nonce_placeholder);
  const std::string style = std::string(style_nonce_placeholder);

  struct Case {
    const char* name;
    SecuritySettings security;
    std::string page;
    std::vector<PolicyHash> hashes;
    std::string expected_page;
    std::string expected_policy;
  };
  // The second argument is either a flag for all directives or a list of the directives to leave
  // alone; false leaves every one open to change.
  const auto with_policy = [](ContentSecurityPolicy policy, PolicyModificationDisabled disabled = false) {
    SecuritySettings security;
    security.content_security_policy = std::move(policy);
    security.policy_modification_disabled = std::move(disabled);
    return security;
  };
  // Each placeholder draws its own nonce: two of them become 1 and 2 in the page, and 'nonce-1'
  // 'nonce-2' in script-src, ahead of the hashes. A missing directive is made with 'self', and
  // 'self' is added to a list without it. Directives come out in name order, so a script-src made
  // for a hash precedes style-src. Where modification is disabled, the placeholder stays in the
  // page too, since a nonce the policy does not know would be of no use.
  const Case cases[] = {
      {"two script placeholders, each its own nonce, before the hashes",
       with_policy(PolicyDirectives{{"script-src", std::string("'self' https://x.example")}}),
       "<script nonce=\"" + script + "\"></script><script nonce=\"" + script + "\"></script>",
       {script_hash(hash_a)},
       "<script nonce=\"1\"></script><script nonce=\"2\"></script>",
       "script-src 'self' https://x.example 'nonce-1' 'nonce-2' " + hash_a},
      {"no script-src gains 'self' and the hashes",
       with_policy(PolicyDirectives{{"default-src", std::string("'self'")}}),
       "<p>",
       {script_hash(hash_a), script_hash(hash_b)},
       "<p>",
       "default-src 'self'; script-src 'self' " + hash_a + " " + hash_b},
      {"'self' appended after sources that lack it",
       with_policy(PolicyDirectives{{"script-src", std::vector<std::string>{"https://x.example"}}}),
       "<p>",
       {script_hash(hash_a)},
       "<p>",
       "script-src https://x.example 'self' " + hash_a},
      {"style nonces and hashes go to style-src, keeping their order",
       with_policy(PolicyDirectives{{"style-src", std::string("'self'")}}),
       "<style nonce=\"" + style + "\"></style>",
       {style_hash(style_a), script_hash(hash_a)},
       "<style nonce=\"1\"></style>",
       "script-src 'self' " + hash_a + "; style-src 'self' 'nonce-1' " + style_a},
      {"no placeholder and no hash leaves the policy as configured",
       with_policy(PolicyDirectives{{"default-src", std::string("'self'")}}),
       "<p>",
       {},
       "<p>",
       "default-src 'self'"},
      {"a text policy is read into directives when sources are added",
       with_policy(ContentSecurityPolicy{"script-src 'self';  default-src 'self'"}),
       "<p>",
       {script_hash(hash_a)},
       "<p>",
       "default-src 'self'; script-src 'self' " + hash_a},
      {"modification disabled for all directives",
       with_policy(PolicyDirectives{{"script-src", std::string("'self'")}}, true),
       "<script nonce=\"" + script + "\">",
       {script_hash(hash_a)},
       "<script nonce=\"" + script + "\">",
       "script-src 'self'"},
      {"modification disabled for script-src only",
       with_policy(PolicyDirectives{{"script-src", std::string("'self'")}, {"style-src", std::string("'self'")}},
                   std::vector<std::string>{"script-src"}),
       "<p>",
       {script_hash(hash_a), style_hash(style_a)},
       "<p>",
       "script-src 'self'; style-src 'self' " + style_a},
  };
  for (const Case& c : cases) {
    // A new counter for each case, as the expected pages and policies number their nonces from 1.
    const auto served = apply_policy_to_page(c.security, c.page, c.hashes, counting_nonces());
    ASSERT_TRUE(served.has_value()) << c.name;
    EXPECT_EQ(served->text, c.expected_page) << c.name;
    EXPECT_EQ(served->policy, c.expected_policy) << c.name;
  }
}

TEST(SecurityPolicy, PageWithoutPlaceholdersDrawsNoNonce) {
  const std::string hash = sha256_source("a");
  const PolicyHash hashes[] = {script_hash(hash)};
  // Stands in for the random source and fails the test if it is called at all.
  const NonceSource refuse = []() -> std::uint64_t {
    ADD_FAILURE() << "a nonce was drawn";
    return 0;
  };
  EXPECT_TRUE(apply_policy_to_page(default_settings(), "<p>", hashes, refuse).has_value());
}

TEST(SecurityPolicy, WithoutAPolicyThePageGoesOutWithoutHeader) {
  const std::string hash = sha256_source("a");
  const PolicyHash hashes[] = {script_hash(hash)};
  // Settings made without arguments hold no policy. The hash then has nothing to be added to, and
  // must not bring a policy into being that holds nothing but itself.
  const auto served = apply_policy_to_page(SecuritySettings{}, "<p>", hashes, counting_nonces());
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->text, "<p>");
  EXPECT_EQ(served->policy, std::nullopt);
}

TEST(SecurityPolicy, MalformedHashSourceIsRefused) {
  struct Case {
    const char* name;
    std::string source;
  };
  // A hash source goes into the header as it stands, so the whole text must be one quoted source
  // with a digest of the right length. The substr drops both quotes from the 53 characters, and
  // the "!" case keeps the length of 43 so that the character alone is at fault. The md5 text has
  // the right length for its 16 bytes and is refused for its name.
  const Case cases[] = {
      {"a second source after it", sha256_source("a") + " 'unsafe-eval'"},
      {"a second directive after it", sha256_source("a") + "; script-src *"},
      {"unquoted", sha256_source("a").substr(1, 51)},
      {"digest too short", "'sha256-AAAA='"},
      {"not base64", "'sha256-" + std::string(42, 'A') + "!='"},
      {"unknown algorithm", "'md5-" + std::string(22, 'A') + "=='"},
      {"a keyword", "'unsafe-eval'"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const PolicyHash hashes[] = {script_hash(c.source)};
    const auto served = apply_policy_to_page(default_settings(), "<p>", hashes, counting_nonces());
    ASSERT_FALSE(served.has_value()) << c.name;
    EXPECT_EQ(served.error().text(), "\"" + c.source + "\" is not a hash source") << c.name;
  }
  // Digests of 48 and 64 bytes take 64 characters without padding, and 86 characters with "==".
  const std::string sha384 = "'sha384-" + std::string(64, 'A') + "'";
  const std::string sha512 = "'sha512-" + std::string(86, 'A') + "=='";
  const PolicyHash longer[] = {script_hash(sha384), style_hash(sha512)};
  EXPECT_TRUE(apply_policy_to_page(default_settings(), "<p>", longer, counting_nonces()).has_value());
}

TEST(SecurityPolicy, SystemNoncesDiffer) {
  // Two equal 64-bit draws from the random source would mean it is not random.
  EXPECT_NE(system_nonce(), system_nonce());
}

}  // namespace
}  // namespace quorvell::security
