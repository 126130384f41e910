#include "page_headers.hpp"

namespace quorvell::window {

std::vector<std::pair<std::string, std::string>> headers_for(std::string_view content_type, std::string_view page_policy) {
  // Compared without parameters ("text/html; charset=utf-8") and in any letter case.
  std::string type(content_type.substr(0, content_type.find(';')));
  for (char& c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type != "text/html") return {};
  return {{"Content-Security-Policy", std::string(page_policy)}};
}

}  // namespace quorvell::window
