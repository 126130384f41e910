#pragma once
// The headers that go with each file the window serves from the program.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvell::window {

// The content-security policy goes with HTML pages only; other files carry none.
std::vector<std::pair<std::string, std::string>> headers_for(std::string_view content_type, std::string_view page_policy);

}  // namespace quorvell::window
