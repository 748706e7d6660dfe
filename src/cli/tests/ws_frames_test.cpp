// Which received frames count towards `zelk ws listen --expect-min`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/ws.hpp"

using zelk::app::cmd::ws::payload_frames;

TEST(WsFrames, OnlyFramesWithoutAQuietTypeArePayload) {
  struct Case {
    std::string frame;
    std::size_t counted;
  };
  const std::vector<Case> cases = {
      {R"({"type":"heartbeat"})", 0},
      {R"({"type":"pong","t":1})", 0},
      {R"({"type":"RAW","event":{}})", 0},
      {R"({"type":"ready"})", 0},
      {R"({"type":"RUN_STARTED","runId":"r"})", 0},
      {R"({"type": "heartbeat"})", 1},  // spaced: not the quiet spelling
      {R"({"type":"HEARTBEAT"})", 1},
      {R"({"type":"function_pushed","name":"f"})", 1},
      {R"({"kind":"x","note":"\"type\":\"ready\" quoted"})", 1},  // escaped quotes are no match
      {R"({"data":{"type":"ready"},"type":"msg"})", 0},  // a substring anywhere is quiet
      {"", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(payload_frames({c.frame}), c.counted) << c.frame;
  std::vector<std::string> all;
  for (const Case& c : cases) all.push_back(c.frame);
  EXPECT_EQ(payload_frames(all), 5u);
  EXPECT_EQ(payload_frames({}), 0u);
}
