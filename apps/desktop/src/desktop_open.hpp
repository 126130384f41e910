#pragma once
// Handing a folder or an outside address to the desktop's own opener.

#include <string>

namespace quorvell::desktop {

// Starts xdg-open on `target`, as one argument and without a shell, and does
// not wait for it: the opener outlives the program when it ends first. A
// failure to start it is said on standard error.
void open_with_desktop(const std::string& target);

}  // namespace quorvell::desktop
