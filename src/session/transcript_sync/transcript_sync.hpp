#pragma once
// Copies a running Claude Code conversation to the cloud service, turn by
// turn. `~/.zelk/transcript_offsets.json` remembers per transcript the byte
// offset up to which every turn was delivered, so each call sends only what
// was appended since. The marks are changed under a side lock from their
// read to their rename, so a session's sync and its subagents' syncs running
// together keep each other's marks; a mark only ever moves past a line all
// of whose turns the service accepted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::transcript_sync {

// The subagent run a transcript belongs to.
struct Attribution {
  std::string subagent_id;
  std::string subagent_type;
  std::string subagent_description;
};

struct SyncOutcome {
  std::uint64_t turns_read = 0;
  std::uint64_t turns_sent = 0;
  std::uint64_t turns_deferred = 0;
  bool primed = false;
};

// At most this many turns are posted per call, in whole lines.
inline constexpr std::size_t kMaxTurns = 240;
// A call reads at most this many bytes past the mark.
inline constexpr std::uint64_t kMaxRead = 8u << 20;

// Where the turns go: the cloud origin and its bearer token (none: nothing
// is sent and no mark moves), as the caller's cloud settings give them.
struct Cloud {
  std::string origin;
  std::optional<std::string> token;
};

Result<SyncOutcome> sync_as(const repo::Context& ctx, const Cloud& cloud, const std::string& session_id,
                            const std::filesystem::path& transcript, bool backfill,
                            const std::optional<Attribution>& attribution);

}  // namespace zelk::transcript_sync
