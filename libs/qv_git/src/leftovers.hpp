#pragma once
// What a Quorvell killed in the middle of its work left behind: files and
// folders whose names carry the process id of their maker.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_git::leftovers {

// The process id that `name` begins with after `prefix`, "<pid>-", and what
// follows it; none when the name does not begin so.
struct Owned {
  pid_t owner = 0;
  std::string_view rest;
};
std::optional<Owned> owned(std::string_view name, std::string_view prefix);

// Whether what `owner` made is left behind. A process id alone does not tell
// whether its maker is gone: the id may have gone to any other program since.
// So a live process keeps its leftovers only when it runs Quorvell, told by
// its program's file name: this program's, or one beginning with "quorvell"
// (the desktop program and its relay); the name rather than the file, so that
// another build, or one updated while it runs, still counts. A process whose
// program may not be read (another user's) keeps them too, and so does this
// one, which may be using them. Without /proc nothing is left behind.
bool left_behind(pid_t owner);

// Whether what `owner` made at `made` (seconds since the epoch) is left
// behind, for what lies where every program of this user makes its own: only
// when no process has that id any more, or the one that has it started after
// `made`, its id given out again. A live process keeps its own whatever it runs.
bool gone_since(pid_t owner, std::int64_t made);

}  // namespace qv_git::leftovers
