#!/usr/bin/env bash
# Structured notifications are only sent to a host that announced the protocol
# version it understands (the desktop application sets it for its terminals).
should_use_structured() {
  [ -n "${ZELK_CLI_AGENT_PROTOCOL_VERSION:-}" ]
}
