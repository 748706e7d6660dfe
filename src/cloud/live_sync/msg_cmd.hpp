#pragma once
// The bodies of `zelk msg send` and `zelk msg list`: team messages through
// the live-sync client, printed to the streams given. Both end with status 0
// whatever the service answered; the failure is the line they print.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_sync {

struct MsgSetup {
  const repo::Context& context;
  std::ostream& out;
  bool colour = false;
};

// Stores the local record of a sent message (message, recipient, branch):
// the new block's id, or why it was skipped.
using RecordBlock = std::function<Result<std::string>(
    const std::string&, const std::optional<std::string>&, const std::string&)>;

int msg_send(const MsgSetup& setup, const std::string& message, const std::optional<std::string>& to,
             const RecordBlock& record);
int msg_list(const MsgSetup& setup, std::uint64_t limit, bool json);

}  // namespace zelk::live_sync
