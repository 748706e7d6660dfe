#pragma once
// The verbs of `zelk workspace` over the workspace API client, and the wait
// for a reply that the MCP messages tool shares.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "cloud/workspace_api/client.hpp"
#include "zelk/repo.hpp"

namespace zelk::workspace_api::cmd {

struct Create {
  std::string repo;
  std::optional<std::string> branch;
  std::optional<std::string> title;
  std::optional<std::string> intent;
  std::optional<std::string> intent_type;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  std::optional<std::string> agent;
  bool json = false;
};
struct Prompt {
  std::string id;
  std::string message;
  std::optional<std::string> model;
  bool json = false;
};
struct Messages {
  std::string id;
  std::optional<std::string> since;
  std::optional<std::uint64_t> wait;  // seconds
  std::optional<std::uint32_t> limit;
  bool json = false;
};
struct List {
  std::optional<std::string> status;
  bool json = false;
};
struct Get {
  std::string id;
  bool json = false;
};
struct Sleep {
  std::string id;
  bool json = false;
};
struct Archive {
  std::string id;
  bool json = false;
};
struct Models {
  bool json = false;
};
struct Whoami {
  bool json = false;
};
using WorkspaceCmd = std::variant<Create, Prompt, Messages, List, Get, Sleep, Archive, Models, Whoami>;

// The clock and pause of a wait; the caller gives the real ones (tests give
// stand-ins). `sleep` returns false when the wait is to stop (cancelled).
struct Waiter {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool(std::chrono::steady_clock::duration)> sleep;
};

struct WaitResult {
  Json messages = Json::array();  // every element of every page, oldest first
  bool replied = false;           // a message whose role is not "user" arrived
};

// Polls the message log at once and then about every 2 seconds until a
// reply arrives or `limit` has passed; each poll asks from the newest
// `created_at` seen. The first error ends it (what was collected is dropped);
// a cancelled pause is a Network error "cancelled".
client::ApiResult<WaitResult> wait_for_reply(const client::Client& c, const std::string& id,
                                             const std::optional<std::string>& since,
                                             std::optional<std::uint32_t> page, std::chrono::seconds limit,
                                             const Waiter& waiter);

// Runs one verb: its answer on `out`, a failure as "  ✗ <message>" on `err`.
// The status: 0; 1 for a wait that timed out and for HTTP, network and
// decoding failures; 2 without credentials or for a refused one; 3 for what
// the service does not know.
int run(const repo::Context& context, const WorkspaceCmd& command, std::ostream& out, std::ostream& err,
        const Waiter& waiter);

}  // namespace zelk::workspace_api::cmd
