#pragma once
// The team-message auto-responder: when unread team messages arrive and the
// user has switched it on, starts the configured coding agent to read and
// answer them, within a cooldown and a daily cap counted in
// `.zelk/live/responder_state.json`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::responder {

struct ResponderState {
  std::uint64_t last_spawn_at = 0;
  std::uint32_t daily_count = 0;
  std::uint64_t daily_reset_at = 0;
};

std::filesystem::path state_path(const repo::Context& ctx);
Result<ResponderState> parse_state(std::string_view text);
std::string render_state(const ResponderState& state);

std::string prompt(std::uint64_t unread, std::string_view repo);

// True when an agent was started. Never fails: every problem answers false.
// The state is read and written under one lock, so the cooldown and the cap
// hold across processes.
bool maybe_spawn(const repo::Context& ctx, std::uint64_t unread, std::string_view repo);

}  // namespace zelk::responder
