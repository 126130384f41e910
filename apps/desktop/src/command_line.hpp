#pragma once
// What the program's command line asks: the window, or only its help or its
// version, both answered without a window; and what it says when GTK finds no
// display to open the window on.

#include <expected>
#include <span>
#include <string>

namespace quorvell::command_line {

enum class Ask { window, help, version };

struct Reading {
  Ask ask = Ask::window;
  bool automation = false;  // a window that tests drive: its dialogs may be answered for it
};

// The arguments after the program's name; an unknown one is refused with the
// text to show above the usage.
std::expected<Reading, std::string> read(std::span<char* const> arguments);

std::string usage();
// The usage, the options and the environment the program reads.
std::string help();
// "Quorvell" and the version the window's corner shows.
std::string version();
// Why no window opened, and how to start the program without a display.
std::string no_display();

}  // namespace quorvell::command_line
