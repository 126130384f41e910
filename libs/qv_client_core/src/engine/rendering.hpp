#pragma once
// Helpers that every renderer of an event view shares.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/view.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::engine::rendering {

inline constexpr std::string_view kDot = " \u00b7 ";

// Decodes the payload as record R and hands it to `build`; a payload that is
// not an R gives no rendering, and its error is of no use to the window.
template <class R, class Build>
std::optional<Rendered> decoded(const qv_model::Payload& payload, Build build) {
  auto record = qv_model::from_payload<R>(payload);
  if (!record) return std::nullopt;
  return build(*record);
}

template <class T>
nlohmann::json nullable(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The first ten characters of an id; counts characters, so none is split.
std::string short_form(std::string_view id);

}  // namespace qv_client_core::engine::rendering
