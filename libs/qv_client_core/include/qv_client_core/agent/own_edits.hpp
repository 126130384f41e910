#pragma once
// The author's own edits, saved from the window's editor: written into the
// stream's checkout and recorded at once as a human edit, as the next turn's
// start would have found them, but naming the files the author wrote.

#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/context/edit.hpp"

namespace qv_client_core::agent {

// The files as now on disk; refused while a turn of the stream runs.
HubResult<std::vector<context::edit::DiskFile>> save_edits(AgentHub& hub, const std::string& stream,
                                                  const std::vector<context::edit::FileWrite>& files);

}  // namespace qv_client_core::agent
