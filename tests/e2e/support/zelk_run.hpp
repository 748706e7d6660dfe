#pragma once
// Runs the built zelk the way every end-to-end test does: its own HOME, no
// colour, no usage events, the release check pointed at a closed local port,
// nothing of the caller's data directory or agent.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/proc.hpp"

namespace zelk_e2e {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline Env quiet_env(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"NO_COLOR", "1"},
          {"CLICOLOR_FORCE", std::nullopt},
          {"XDG_DATA_HOME", std::nullopt},
          {"ZELK_HOME_DIR", std::nullopt},
          {"ZELK_GITHUB_LOGIN", std::nullopt},
          {"ZELK_TELEMETRY_OPTOUT", "1"},
          {"ZELK_UPDATE_URL", "http://127.0.0.1:9/"},
          {"ZELK_TELEMETRY_URL", "http://127.0.0.1:9"},
          {"ZELK_POSTHOG_KEY", std::nullopt},
          {"ZELK_AGENT", std::nullopt},
          {"ZELK_CLOUD_URL", std::nullopt},
          {"ZELK_CLOUD_TOKEN", std::nullopt}};
}

// zelk with `args` in `cwd`; `extra` is applied after the quiet settings.
inline zelk::proc::Output run_zelk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                   const std::filesystem::path& home, const Env& extra = {},
                                   std::optional<std::string> input = std::nullopt) {
  zelk::proc::Command c;
  c.program = ZELK_BIN;
  c.args = args;
  c.cwd = cwd;
  c.env = quiet_env(home);
  for (const auto& e : extra) c.env.push_back(e);
  c.timeout = std::chrono::seconds(120);
  c.stdin_data = std::move(input);
  auto r = zelk::proc::run(c);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : zelk::proc::Output{};
}

}  // namespace zelk_e2e
