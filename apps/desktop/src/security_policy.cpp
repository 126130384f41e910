/*
 * Builds a content-security policy from configured host names, checks policies for eval sources,
 * and gives each served page fresh nonces together with the policy that admits them. A policy is
 * one text or a set of directives, and a directive's sources are one text or a list; small helpers
 * read both forms, so the larger functions need not tell them apart. make_security_settings goes
 * through the host check before anything is built. apply_policy_to_page then works on copies,
 * leaving the settings as they were for the next page. check_policy is a separate step that
 * neither of them runs.
 */
#include "security_policy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace quorvell::security {

// value_ is the offending text in all three messages; subject_ says where it stood, a setting or a
// directive, and is not used for a hash source.
std::string PolicyError::text() const {
  switch (kind_) {
    case Kind::BadHost:
      return fmt::format("the {} setting \"{}\" is not a host name", subject_, value_);
    case Kind::BadHashSource:
      return fmt::format("\"{}\" is not a hash source", value_);
    case Kind::UnsafeSource:
      return fmt::format("the content-security policy may not admit {} in {}", value_, subject_);
  }
  return {};
}

namespace {

// Accepted hosts are pasted unescaped into the policy, where a space would start another source
// and a semicolon another directive. Only ASCII letters, digits, hyphens and dots pass, so a port
// or a scheme is refused too: "localhost:80" fails at the colon.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : host) {
    // label counts the characters since the last dot, so ".a" and "a..b" fail here, and "a." fails
    // at the final return.
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed || ++label > 63) return false;
  }
  return label != 0;
}

std::string host_source(std::string_view scheme, std::string_view host) { return fmt::format("{}://{}", scheme, host); }

std::string subdomains_source(std::string_view scheme, std::string_view domain) {
  return fmt::format("{}://*.{}", scheme, domain);
}

std::string joined(const std::vector<std::string>& sources) {
  std::string text;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i != 0) text += ' ';
    text += sources[i];
  }
  return text;
}

// Keeps empty parts, unlike split_at_blanks: "a  b" with two spaces gives "a", "" and "b". Joining
// the parts with single spaces therefore gives back the same text, which render_policy relies on
// to leave a directive's text unchanged.
std::vector<std::string> split_at_spaces(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    // Without a further space the count is far too large, and substr cuts it at the end of the
    // text.
    parts.emplace_back(text.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return parts;
}

std::vector<std::string> sources_of(const DirectiveSources& sources) {
  if (const auto* text = std::get_if<std::string>(&sources)) return split_at_spaces(*text);
  return std::get<std::vector<std::string>>(sources);
}

bool lists(const DirectiveSources& sources, std::string_view source) {
  const auto all = sources_of(sources);
  return std::find(all.begin(), all.end(), source) != all.end();
}

// Keeps the form the sources already have: a text grows by a space and the source, a list by one
// element.
void append(DirectiveSources& sources, std::string source) {
  if (auto* text = std::get_if<std::string>(&sources)) {
    if (!text->empty()) *text += ' ';
    *text += source;
  } else {
    std::get<std::vector<std::string>>(sources).push_back(std::move(source));
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Runs of blanks count as one separator and no part is empty, so a text of blanks alone gives an
// empty vector.
std::vector<std::string> split_at_blanks(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) parts.emplace_back(text.substr(start, i - start));
  }
  return parts;
}

// A policy written as one text, read as directives so that sources can be
// added to it. A repeated directive keeps its first occurrence, as browsers do.
PolicyDirectives directives_of_text(std::string_view text) {
  PolicyDirectives directives;
  std::size_t start = 0;
  // The bound includes the size itself because a text ending in ';' leaves start there; substr
  // then gives an empty piece, which has no tokens and is skipped. "img-src a b; ; img-src c"
  // yields one directive, img-src with a and b.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    auto tokens = split_at_blanks(text.substr(start, end - start));
    if (!tokens.empty()) {
      std::string name = std::move(tokens.front());
      tokens.erase(tokens.begin());
      directives.try_emplace(std::move(name), std::move(tokens));
    }
    start = end + 1;
  }
  return directives;
}

PolicyDirectives directives_of(const ContentSecurityPolicy& policy) {
  if (const auto* text = std::get_if<std::string>(&policy)) return directives_of_text(*text);
  return std::get<PolicyDirectives>(policy);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Checks the form only and decodes nothing. At most two '=' at the end count as padding; one
// anywhere else fails the alphabet test.
bool is_base64_body(std::string_view body, std::size_t length) {
  if (body.size() != length) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < body.size() && body[body.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i + padding < body.size(); ++i) {
    const char c = body[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!allowed) return false;
  }
  return true;
}

// "'sha256-<base64 of 32 bytes>'" and the 384- and 512-bit forms.
bool is_hash_source(std::string_view source) {
  struct Form {
    std::string_view prefix;
    std::size_t length;  // of the base64 text with its padding
  };
  // Base64 writes every 3 bytes, or a started group of them, as 4 characters: 32 bytes make 11
  // groups and 44 characters, 48 bytes make 64, and 64 bytes make 88.
  static constexpr Form forms[] = {{"'sha256-", 44}, {"'sha384-", 64}, {"'sha512-", 88}};
  if (source.size() < 2 || !source.ends_with('\'')) return false;
  for (const Form& form : forms) {
    if (source.starts_with(form.prefix)) {
      // The subtraction cannot wrap: the prefix ends in '-' and the source in a quote, so the
      // source is at least one character longer than the prefix.
      const auto body = source.substr(form.prefix.size(), source.size() - form.prefix.size() - 1);
      return is_base64_body(body, form.length);
    }
  }
  return false;
}

// The setting is either a switch for all directives, where true forbids changes, or a list of the
// directives that must stay as configured; an empty list forbids nothing.
bool may_modify(const PolicyModificationDisabled& disabled, std::string_view directive) {
  if (const auto* all = std::get_if<bool>(&disabled)) return !*all;
  const auto& names = std::get<std::vector<std::string>>(disabled);
  return std::find(names.begin(), names.end(), directive) == names.end();
}

// Replaces every placeholder, first to last, by a nonce of its own.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder, const NonceSource& draw) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(std::to_string(draw()));
    page.replace(at, placeholder.size(), nonces.back());
    // Searching goes on behind the nonce just written, so inserted text is not scanned again.
    at += nonces.back().size();
  }
  return nonces;
}

void add_to_directive(PolicyDirectives& directives, const std::string& name, const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes) {
  // Returning before try_emplace matters: an empty directive created here would admit nothing,
  // where an absent one falls back to default-src.
  if (nonces.empty() && hashes.empty()) return;
  auto& sources = directives.try_emplace(name, std::vector<std::string>{}).first->second;
  // A directive created just now no longer falls back to default-src, so the program's own files
  // need 'self' named here.
  if (!lists(sources, "'self'")) append(sources, "'self'");
  for (const auto& nonce : nonces) append(sources, fmt::format("'nonce-{}'", nonce));
  for (const auto hash : hashes) append(sources, std::string(hash));
}

}  // namespace

std::expected<void, PolicyError> check_endpoints(const EndpointSettings& endpoints) {
  const std::pair<const char*, const std::string*> hosts[] = {
      {"ipc_http_host", &endpoints.ipc_http_host},
      {"feedback_domain", &endpoints.feedback_domain},
      {"feedback_asset_host", &endpoints.feedback_asset_host},
      {"feedback_script_host", &endpoints.feedback_script_host},
      {"feedback_attachments_domain", &endpoints.feedback_attachments_domain},
      {"feedback_content_host", &endpoints.feedback_content_host},
      {"registry_content_host", &endpoints.registry_content_host},
      {"font_stylesheet_host", &endpoints.font_stylesheet_host},
      {"font_file_host", &endpoints.font_file_host},
  };
  // The first bad host in the order of the table ends the check, and the error carries the
  // setting's name for the user to find.
  for (const auto& [setting, host] : hosts) {
    if (!is_host_name(*host)) return std::unexpected(PolicyError::bad_host(setting, *host));
  }
  return {};
}

std::expected<ContentSecurityPolicy, PolicyError> make_content_security_policy(const EndpointSettings& e) {
  // Must come before any source is built, since host_source and subdomains_source paste the host
  // in as it is.
  if (auto checked = check_endpoints(e); !checked) return std::unexpected(checked.error());
  const auto text = [](std::initializer_list<std::string> sources) {
    return DirectiveSources{joined(std::vector<std::string>(sources))};
  };
  PolicyDirectives directives;
  directives.emplace("connect-src", text({"'self'", "ipc:", host_source("http", e.ipc_http_host),
                                          subdomains_source("https", e.feedback_domain),
                                          subdomains_source("wss", e.feedback_domain)}));
  directives.emplace("default-src", text({"'self'"}));
  directives.emplace("font-src", text({"'self'", host_source("https", e.font_file_host)}));
  directives.emplace("frame-src", text({subdomains_source("https", e.feedback_domain)}));
  // Kept as a list while the others are texts; render_policy writes both forms alike.
  directives.emplace("img-src", DirectiveSources{std::vector<std::string>{
                                    "'self'", "data:", "blob:", host_source("https", e.registry_content_host),
                                    subdomains_source("https", e.feedback_domain),
                                    subdomains_source("https", e.feedback_attachments_domain),
                                    host_source("https", e.feedback_content_host)}});
  directives.emplace("media-src", text({"'self'", subdomains_source("https", e.feedback_domain),
                                        subdomains_source("https", e.feedback_attachments_domain)}));
  directives.emplace("script-src", text({"'self'", host_source("https", e.feedback_asset_host),
                                         host_source("https", e.feedback_script_host)}));
  directives.emplace("style-src", text({"'self'", "'unsafe-inline'", host_source("https", e.feedback_asset_host),
                                        host_source("https", e.font_stylesheet_host)}));
  // Made in place: a moved-from temporary of the variant is what GCC misreads as uninitialised.
  return std::expected<ContentSecurityPolicy, PolicyError>(std::in_place, std::in_place_type<PolicyDirectives>,
                                                           std::move(directives));
}

std::expected<SecuritySettings, PolicyError> make_security_settings(const EndpointSettings& endpoints) {
  auto policy = make_content_security_policy(endpoints);
  if (!policy) return std::unexpected(policy.error());
  SecuritySettings security;
  security.content_security_policy = std::move(*policy);
  return security;
}

std::expected<void, PolicyError> check_policy(const ContentSecurityPolicy& policy) {
  for (const auto& [name, sources] : directives_of(policy)) {
    for (const auto& source : sources_of(sources)) {
      // Browsers match these keywords in any letter case, so the comparison is made on a lowered
      // copy, while the error quotes the source as written. 'unsafe-inline' passes, and the built
      // style-src uses it.
      const auto word = lowered(source);
      if (word == "'unsafe-eval'" || word == "'wasm-unsafe-eval'") {
        return std::unexpected(PolicyError::unsafe_source(name, source));
      }
    }
  }
  return {};
}

std::string render_policy(const ContentSecurityPolicy& policy) {
  if (const auto* text = std::get_if<std::string>(&policy)) return *text;
  std::string out;
  // Gives, for example, "default-src 'self'; img-src data: blob:", with no semicolon at the end.
  for (const auto& [name, sources] : std::get<PolicyDirectives>(policy)) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += joined(sources_of(sources));
  }
  return out;
}

std::uint64_t system_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; got keeps what
    // has arrived, and the loop asks for the rest only.
    const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A nonce that is not random is no nonce; serving must not go on without one.
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

std::expected<ServedPage, PolicyError> apply_policy_to_page(const SecuritySettings& security, std::string_view page_text,
                                                            std::span<const PolicyHash> hashes,
                                                            const NonceSource& draw_nonce) {
  ServedPage page{std::string(page_text), std::nullopt};
  // With no policy configured the page goes out unchanged, its placeholders included, and policy
  // stays empty.
  if (!security.content_security_policy) return page;

  std::vector<std::string_view> script_hashes;
  std::vector<std::string_view> style_hashes;
  for (const PolicyHash& hash : hashes) {
    // Checked before the settings are asked whether hashes may be added, so a malformed one fails
    // the page even where it would have been left out.
    if (!is_hash_source(hash.source)) return std::unexpected(PolicyError::bad_hash_source(std::string(hash.source)));
    (hash.kind == HashKind::Script ? script_hashes : style_hashes).push_back(hash.source);
  }

  // A text policy is only read into directives when something is added, so
  // that it is otherwise sent exactly as written.
  const auto& configured = *security.content_security_policy;
  const bool adds_scripts = may_modify(security.policy_modification_disabled, "script-src");
  const bool adds_styles = may_modify(security.policy_modification_disabled, "style-src");
  std::vector<std::string> script_nonces;
  std::vector<std::string> style_nonces;
  // Where changes to a directive are forbidden, its placeholders stay in the page: a nonce there
  // would have no counterpart in the policy.
  if (adds_scripts) script_nonces = replace_placeholders(page.text, script_nonce_placeholder, draw_nonce);
  if (adds_styles) style_nonces = replace_placeholders(page.text, style_nonce_placeholder, draw_nonce);
  if (!adds_scripts) script_hashes.clear();
  if (!adds_styles) style_hashes.clear();

  if (script_nonces.empty() && script_hashes.empty() && style_nonces.empty() && style_hashes.empty()) {
    page.policy = render_policy(configured);
    return page;
  }
  // A copy, so that nonces drawn for this page do not pile up in the configured policy.
  auto directives = directives_of(configured);
  add_to_directive(directives, "script-src", script_nonces, script_hashes);
  // Browsers that know nonces and hashes ignore 'unsafe-inline' in a directive that carries
  // either, so one style nonce turns off the general leave for inline styles on this page.
  add_to_directive(directives, "style-src", style_nonces, style_hashes);
  page.policy = render_policy(ContentSecurityPolicy{std::move(directives)});
  return page;
}

}  // namespace quorvell::security
