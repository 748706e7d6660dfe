#pragma once
// The terminal commands' work: opening a terminal (re-attached to a session
// the daemon still holds, started in the daemon, or local on a
// pseudo-terminal of this process), input, resizing, closing and listing.
// The page's arguments are read by the command bodies; this module takes
// them typed and answers records or error texts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/agent_sessions.hpp"
#include "terminal/daemon_client.hpp"
#include "terminal/registry.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk/runtime.hpp"
#include "zelk_agents/events.hpp"

namespace zelk_shell::terminal {

// What a terminal runs: a profile's program, arguments, environment pairs
// and whether the shell integration applies.
struct LaunchRecord {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool shell_integration = true;
};

// The launch when no terminal profile is saved: the user's SHELL (/bin/zsh
// when unset or not text), nothing else, integration on.
LaunchRecord default_launch(const zelk::repo::Context& context);

struct Host {
  zelk::repo::Context context;
  std::shared_ptr<zelk_agents::EventSink> events;
  zelk::runtime::Runtime* runtime = nullptr;
  daemon_client::Client client;
  // One diagnostic line (no newline), for standard error.
  std::function<void(std::string_view)> log;
  // The launch for a repository root and an optional profile id.
  std::function<LaunchRecord(const std::string& repo_root, const std::optional<std::string>& profile)> resolve_launch;

  std::uint64_t now_ms() const;
  zelk::runtime::Runtime& rt() const { return runtime ? *runtime : zelk::runtime::Runtime::shared(); }
};

struct OpenArgs {
  std::optional<std::string> cwd;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::optional<std::string> shell;
  std::optional<std::string> profile;
  std::optional<bool> shell_integration;
  std::optional<std::string> reconnect_id;
  std::optional<std::string> label;
  std::optional<std::string> repo_root;
};

// Errors are the texts the page shows.
std::expected<PtyHandle, std::string> pty_open(const std::shared_ptr<Host>& host, PtyRegistry& registry, const OpenArgs& args);
std::expected<void, std::string> pty_write(const Host& host, PtyRegistry& registry, const std::string& id,
                                           std::vector<std::uint8_t> data);
std::expected<void, std::string> pty_resize(const Host& host, PtyRegistry& registry, const std::string& id,
                                            std::uint16_t cols, std::uint16_t rows);
void pty_close(const Host& host, PtyRegistry& registry, const std::string& id);
std::vector<LivePlainPtySession> pty_list_alive_plain(const Host& host, PtyRegistry& registry);

// The live agent terminals: in-process ones whose program still runs, the
// registry's daemon-held ones, then those only the daemon knows.
std::vector<LivePtySession> pty_list_alive(const Host& host, AgentPtyRegistry& agents);

// Follows a daemon session's output to the page until its end, an error or
// abort(); one "pty-exit:{id}" when it ends by itself.
struct Forwarding {
  std::shared_ptr<Forwarder> forwarder;
  LastOutput last_output_ms;
};
Forwarding spawn_subscribe_loop(const std::shared_ptr<Host>& host, const std::string& id,
                                std::shared_ptr<ReplayMap> replay, std::shared_ptr<RecentMap> recent);

inline constexpr std::string_view kBusy =
    "The program running here is busy and didn't take that yet. It should catch up on its own.";

}  // namespace zelk_shell::terminal
