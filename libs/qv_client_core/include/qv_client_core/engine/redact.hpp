#pragma once
// Payloads their author holds back from sharing, as the stream's `Redact` events say.

#include <map>
#include <span>
#include <string>

#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::engine::redact {

// By the withheld payload's hash text, the last readable `Redact` of the given
// `redact` events, which come in log order.
std::map<std::string, qv_model::Redact> collect_redactions(const qv_log::StreamLog& log,
                                                           std::span<const qv_model::Event* const> redacts);

}  // namespace qv_client_core::engine::redact
