#!/usr/bin/env bash
# zelk-notify.sh TITLE BODY
# Tells the hosting terminal what the agent is doing: an OSC 777 notification on
# the terminal (seen even when the agent captures standard output) and, for the
# structured title, a POST to the loopback listener of the desktop application.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

TITLE="${1:-Notification}"
BODY="${2:-}"

should_use_structured || exit 0

{ printf '\033]777;notify;%s;%s\007' "$TITLE" "$BODY" > /dev/tty; } 2>/dev/null || true

if [ -n "${ZELK_HOOK_NOTIFY_URL:-}" ] && [ "$TITLE" = "zelk://cli-agent" ] && command -v curl >/dev/null 2>&1; then
  printf '%s' "$BODY" | curl -sS --connect-timeout 1 --max-time 2 \
    -H "Content-Type: application/json" --data-binary @- "$ZELK_HOOK_NOTIFY_URL" >/dev/null 2>&1 || true
fi
exit 0
