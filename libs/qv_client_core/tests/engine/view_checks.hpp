#pragma once
// Comparing the rendered fields of an event view, for the renderer tables.

#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qv_client_core/engine/view.hpp"

namespace qv_client_core::testing {

// The expected `data` written as JSON text.
inline nlohmann::json data(std::string_view text) { return nlohmann::json::parse(text); }

inline void expect_rendered(const EventView& shown, const Rendered& expected) {
  EXPECT_EQ(shown.text, expected.text);
  EXPECT_EQ(shown.detail, expected.detail);
  EXPECT_EQ(shown.turn, expected.turn);
  EXPECT_EQ(shown.context, expected.context);
  EXPECT_EQ(shown.block, expected.block);
  EXPECT_EQ(shown.data, expected.data);
}

}  // namespace qv_client_core::testing
