/*
 * Derives the socket and key paths under .zelk in the given home without touching the disk; no
 * home gives an Unavailable error.
 */
#include "zelk_daemon_client/client.hpp"

namespace zelk_daemon_client {

Res<DaemonPaths> DaemonPaths::platform_default(const std::optional<std::string>& home) {
  if (!home) return std::unexpected(ProtocolError{ProtocolErrorKind::Unavailable, "HOME environment variable is not set"});
  DaemonPaths p;
  p.state_dir = std::filesystem::path(*home) / ".zelk";
  p.socket = p.state_dir / "daemon.sock";
  p.key_file = p.state_dir / "daemon.key";
  return p;
}

}  // namespace zelk_daemon_client
