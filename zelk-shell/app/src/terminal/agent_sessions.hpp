#pragma once
// What the terminal listing reads of the interactive agent terminals: the
// sessions whose pseudo-terminal this program owns and those the daemon
// holds. The agent sessions fill these maps; the listing only reads them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "terminal/registry.hpp"
#include "zelk/pty.hpp"

namespace zelk_shell::terminal {

struct AgentPtySession {
  std::string agent_id;
  std::string repo_root;
  std::shared_ptr<zelk::pty::Child> child;
  LastOutput last_activity_ms;
};

struct AgentDaemonSession {
  std::string agent_id;
  std::string repo_root;
  LastOutput last_activity_ms;
};

struct AgentPtyRegistry {
  std::mutex sessions_mutex;
  std::map<std::string, std::shared_ptr<AgentPtySession>, std::less<>> sessions;
  std::mutex daemon_mutex;
  std::map<std::string, AgentDaemonSession, std::less<>> daemon_sessions;
};

struct LivePtySession {
  std::string session_id;
  std::string agent_id;
  std::string repo_root;
  std::string kind;  // in_process or daemon
  std::optional<std::uint64_t> idle_ms;
};
zelk::Json to_json(const LivePtySession& session);

}  // namespace zelk_shell::terminal
