#pragma once
// `zelk usage-record`: the desktop application reports each finished agent
// turn, and its token counts are added to the checkout's record of that
// session, which is created on first sight. The whole read, change and write
// runs under the session records' lock, so turns reported at once by several
// processes all count.

#include <cstdint>
#include <optional>
#include <string>

#include "session/session_store/session_store.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::usage_record {

struct Turn {
  std::string session_id;
  std::string agent_id;
  std::optional<std::string> model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
};

// True when the id can name the record's file: not empty, no "/" or "\",
// not "." or "..", no control character.
bool usable_session_id(std::string_view id);

// Adds the turn to its session's record (a turn of all zeros changes
// nothing). A session id that could name a file outside the records' folder
// is refused; a record that cannot be read is started afresh.
Result<void> record_turn_usage(const repo::Context& ctx, const session::SessionDerudur& store, const Turn& turn);

}  // namespace zelk::usage_record
