#pragma once
// Runs the built zelk the way every end-to-end test does: its own HOME, no
// colour, no usage events, the release check pointed at a closed local port,
// nothing of the caller's data directory or agent.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/proc.hpp"

extern char** environ;

namespace zelk_e2e {

// Variables to set (a value) or remove (nullopt); a later entry wins over an earlier one.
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
          {"ZELK_CLOUD_TOKEN", std::nullopt},
          // `zelk init` starts no watcher daemon that would outlive the test; the test of the
          // autostart itself lifts this.
          {"ZELK_NO_DAEMON", "1"},
          // No model key of the runner's own reaches a test's model calls.
          {"ANTHROPIC_API_KEY", std::nullopt},
          {"OPENAI_API_KEY", std::nullopt},
          {"MERCURY_API_KEY", std::nullopt},
          {"GEMINI_API_KEY", std::nullopt}};
}

// `first`, then `then` applied over it.
inline Env joined(Env first, const Env& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The process's own environment with `env` applied, as "NAME=value" entries for a child
// started by hand (fork/exec, posix_spawn).
inline std::vector<std::string> environment_block(const Env& env) {
  std::map<std::string, std::optional<std::string>> merged;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    merged[kv.substr(0, eq)] = eq == std::string::npos ? std::string() : kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) {
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

// What one run ended with, for tests that read the status under that name.
struct Ran {
  Ran() = default;
  Ran(const zelk::proc::Output& o) : status(o.exit_code), out(o.out), err(o.err) {}  // NOLINT: implicit on purpose
  int status = -1;
  std::string out;
  std::string err;
};

// `program` with `args` in `cwd`, `env` applied over the inherited environment; a program that
// cannot be started fails the test and gives an empty output.
inline zelk::proc::Output run_program(const std::string& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, const Env& env,
                                      std::optional<std::string> input = std::nullopt) {
  zelk::proc::Command c;
  c.program = program;
  c.args = args;
  c.cwd = cwd;
  c.env = env;
  c.timeout = std::chrono::seconds(120);
  c.stdin_data = std::move(input);
  auto r = zelk::proc::run(c);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : zelk::proc::Output{};
}

// zelk with `args` in `cwd`; `extra` is applied after the quiet settings.
inline zelk::proc::Output run_zelk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                   const std::filesystem::path& home, const Env& extra = {},
                                   std::optional<std::string> input = std::nullopt) {
  return run_program(ZELK_BIN, args, cwd, joined(quiet_env(home), extra), std::move(input));
}

}  // namespace zelk_e2e
