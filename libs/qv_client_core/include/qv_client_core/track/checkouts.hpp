#pragma once
// Where a stream works before it has a checkout of its own: the checkout it
// waits for, and the scratch folder of a stream without a project; moving a
// stream into a checkout, and starting one in any folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/project.hpp"

namespace qv_client_core::track {

// The checkout a stream waits to move into, kept in "checkout.pending:" + stream id.
struct PendingCheckout {
  std::string path;                   // the folder named when the stream was started
  std::optional<std::string> branch;  // the branch to work on there, when one was named
  friend bool operator==(const PendingCheckout&, const PendingCheckout&) = default;
};


// The stream's folder inside "scratch" of the data folder; nothing is
// created. A text that is no stream id is refused before it is joined.
EngineResult<std::filesystem::path> scratch_dir(const Engine& engine, std::string_view stream);
// Where projects are cloned: the setting "checkout.projects_dir", else "Quorvell" in the home folder.
EngineResult<std::filesystem::path> projects_dir(Engine& engine);
EngineResult<void> set_projects_dir(Engine& engine, std::string_view folder);
// Records the inspected checkout as a folder of the stream's project, which
// it must be when the stream names one; its top folder. The stream itself is
// left as it is. The checkout is inspected before, so git runs without the engine.
EngineResult<std::string> adopt_checkout(Engine& engine, std::string_view stream,
                                         const engine::project::Inspected& checkout, std::uint64_t now_ms);
// None also when the setting does not read.
EngineResult<std::optional<PendingCheckout>> pending_checkout(Engine& engine, std::string_view stream);
// Moves the stream into its pending checkout once that holds a commit; the checkout's top folder then.
EngineResult<std::optional<std::string>> adopt_pending_checkout(Engine& engine, std::string_view stream,
                                                                std::uint64_t now_ms);
// A stream of a known project that waits for its checkout at `folder`: a
// full path, and a folder that is missing or empty.
EngineResult<StreamSummary> start_stream_in_checkout(Engine& engine, std::string_view project, std::string_view folder,
                                                     std::string_view title, std::optional<std::string_view> branch,
                                                     std::uint64_t now_ms);
// Binds the stream to the checkout that holds `folder`, and to the branch
// checked out there when no stream follows it, else makes it wait for the
// next one; the checkout's top folder and the stream's new entry.
EngineResult<std::pair<std::string, StreamSummary>> move_into(Engine& engine, std::string_view stream,
                                                              std::string_view folder, std::uint64_t now_ms);
// A stream in any folder, which becomes a project first when it is none;
// with a branch the stream starts on it, made from the default target, as it
// moves the stream into the folder.
EngineResult<engine::project::StartedInFolder> start_stream_in_folder(Engine& engine, std::string_view folder,
                                                                      std::string_view title,
                                                                      std::optional<std::string_view> branch,
                                                                      std::uint64_t now_ms);

// Moves a stream driven from here into the checkout at `folder`: one without
// a folder yet as a waiting checkout is taken, one with a folder to another
// checkout of its project.
EngineResult<StreamSummary> move_stream(Engine& engine, std::string_view stream, std::string_view folder,
                                        std::uint64_t now_ms);

}  // namespace qv_client_core::track
