#pragma once
// Checks a page's report of a streamed export whose frames were sent without awaiting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/capture.hpp"

namespace ravlo::testing {

/// `e` holds "frames", "sends" (one answer a frame, in the page's order), "finish" and "output".
/// Each answer is the share of frames sent so far, so frame k answers (k+1)/n only in its turn;
/// the finish succeeded and, decoded as a player does, every frame is in the file.
inline void expect_frames_in_order(const nlohmann::json& e) {
  int frames = e.at("frames").get<int>();
  ASSERT_EQ(e.at("sends").size(), static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    const auto& send = e.at("sends")[k];
    ASSERT_TRUE(send.contains("ok")) << "frame " << k << ": " << send;
    EXPECT_FLOAT_EQ(send.at("ok").get<float>(), static_cast<float>(k + 1) / static_cast<float>(frames)) << k;
  }
  EXPECT_EQ(e.at("finish"), nlohmann::json({{"ok", nullptr}}));
  auto output = e.at("output").get<std::string>();
  EXPECT_EQ(counted_frames(output), frames) << output;
}

}  // namespace ravlo::testing
