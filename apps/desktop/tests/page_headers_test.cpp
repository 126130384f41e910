/*
 * Checks that headers_for sends the given policy as a Content-Security-Policy header with HTML
 * types and returns no headers for others.
 */
#include <gtest/gtest.h>

#include "page_headers.hpp"

namespace quorvell::window {
namespace {

TEST(PageHeaders, ThePolicyGoesWithHtmlPagesOnly) {
  struct Case {
    std::string content_type;
    bool policy;
  };
  // Case and anything after ";" are ignored, but the whole name must match: "Text/HTML" gets the
  // policy, "text/htmlx" does not.
  const Case cases[] = {
      {"text/html", true},
      {"text/html; charset=utf-8", true},
      {"Text/HTML", true},
      {"text/javascript", false},
      {"text/css", false},
      {"image/svg+xml", false},
      {"application/json", false},
      {"text/htmlx", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto headers = headers_for(c.content_type, "default-src 'self'");
    if (c.policy) {
      EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", "default-src 'self'"}}))
          << c.content_type;
    } else {
      EXPECT_TRUE(headers.empty()) << c.content_type;
    }
  }
}

}  // namespace
}  // namespace quorvell::window
