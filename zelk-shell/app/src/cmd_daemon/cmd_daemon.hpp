#pragma once
// The session daemon as the desktop program sees it: one cached connection
// for the whole program, opened on first use and forgotten after any failed
// exchange, and the commands that forward one request each.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk_daemon_client/client.hpp"

namespace zelk_shell_lib::cmd_daemon {

namespace dc = zelk_daemon_client;

class DaemonHandle {
 public:
  explicit DaemonHandle(dc::Timeouts timeouts = {}) : timeouts_(timeouts) {}
  // The cached client, or a new one for the user whose HOME is given.
  zelk::Result<std::shared_ptr<dc::Client>> acquire(const std::optional<std::string>& home);
  void invalidate();
  std::shared_ptr<dc::Client> cached() const;

 private:
  mutable std::mutex mutex_;  // guards the slot only, never a connect or a request
  std::shared_ptr<dc::Client> client_;
  dc::Timeouts timeouts_;
};

zelk::Json daemon_status(DaemonHandle& handle, const std::optional<std::string>& home);
zelk::Result<std::string> daemon_spawn(const std::string& zelk_program, const std::filesystem::path& cwd);

zelk::Result<zelk::Json> list_sessions(DaemonHandle& h, const std::optional<std::string>& home);
zelk::Result<std::string> open_session(DaemonHandle& h, const std::optional<std::string>& home,
                                       const std::string& workspace, const std::optional<std::string>& agent);
zelk::Result<void> close_session(DaemonHandle& h, const std::optional<std::string>& home, const std::string& id);
zelk::Result<zelk::Json> list_blocks(DaemonHandle& h, const std::optional<std::string>& home, std::uint64_t limit);
zelk::Result<std::string> claim_zone(DaemonHandle& h, const std::optional<std::string>& home, const std::string& path);
zelk::Result<std::string> send_message(DaemonHandle& h, const std::optional<std::string>& home,
                                       const std::string& target, const std::string& body);
zelk::Result<std::string> handover(DaemonHandle& h, const std::optional<std::string>& home, const std::string& agent);

// The block list document as the page's records: at most `limit`.
zelk::Result<zelk::Json> blocks_from(std::string_view document, std::uint64_t limit);

}  // namespace zelk_shell_lib::cmd_daemon
