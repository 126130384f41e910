/*
 * Turns the program's arguments into a Reading and builds the texts for help, version, a refused
 * option and a missing display. Every function returns its text or result and none prints or
 * exits, so acting on them is left to the caller.
 */
#include "command_line.hpp"

#include <string_view>

#include "app_config.hpp"

namespace quorvell::command_line {

std::expected<Reading, std::string> read(std::span<char* const> arguments) {
  Reading reading;
  // The loop does not stop at a help or version request, so "--help --bogus" is still refused for
  // "--bogus". With no arguments the Reading keeps its defaults: Ask::window and no automation.
  for (const char* each : arguments) {
    const std::string_view argument(each);
    if (argument == "--help" || argument == "-h") {
      reading.ask = Ask::help;
    } else if (argument == "--version") {
      // Help wins in either order. "--help --version" keeps help through this test, and "--version
      // --help" has its version overwritten by the branch above.
      if (reading.ask != Ask::help) reading.ask = Ask::version;
    } else if (argument == "--automation") {
      reading.automation = true;
    } else {
      // Options match whole and by case, so "--Help" and an empty argument also end here. The text
      // has no newline at its end, unlike usage().
      return std::unexpected("quorvell: unknown option " + std::string(argument));
    }
  }
  return reading;
}

std::string usage() { return "Usage: quorvell [--help] [--version] [--automation]\n"; }

std::string help() {
  // The raw string opens with a line break, which after the newline ending usage() leaves one
  // blank line.
  return usage() + R"(
Quorvell runs coding agents on your git projects in streams, records every turn,
and lets you review, undo and land the work. It opens one window.

Options:
  -h, --help      print this help and exit
  --version       print the version and exit
  --automation    a window driven by the program's own tests: its dialogs are
                  answered from the file QUORVELL_DIALOG_ANSWERS names

Environment:
  QUORVELL_DATA_DIR           the data folder; by default
                              $XDG_DATA_HOME/dev.quorvell.app
                              (~/.local/share/dev.quorvell.app)
  QUORVELL_AGENT=fake         the built-in scripted agent instead of the real ones
  QUORVELL_AGENT_START_LIMIT  seconds an agent has to start, 1 to 3600 (60)
  QUORVELL_SUMMARIES=off      finished turns are not summarised
  QUORVELL_ACP_REGISTRY       the address of the agent registry's list, or "off"
                              for the list built into the program
  QUORVELL_TRY_LIMIT          seconds trying an agent may take, at most 180
  QUORVELL_LOGIN_SHELL=off    agents start without the login shell's environment
  QUORVELL_UPDATE_CHECK=off   no look for a newer release
  QUORVELL_UPDATE_URL         where the newest release's version is read
  QUORVELL_PACKS_URL          the address of the language pack service
  QUORVELL_DEVTOOLS=on        the page's web inspector in the window
  QUORVELL_NO_INOTIFY=1       checkouts are not watched, only looked at (for tests)
  DISPLAY, WAYLAND_DISPLAY    the display the window opens on
)";
}

std::string version() { return std::string(config::product_name) + " " + std::string(config::version_text) + "\n"; }

std::string no_display() {
  return "Quorvell cannot open its window: there is no display (DISPLAY and WAYLAND_DISPLAY name none that answers).\n"
         "Without a display, start it on a virtual one: xvfb-run -a quorvell (xvfb-run is in Debian's package xvfb).\n";
}

}  // namespace quorvell::command_line
