#!/usr/bin/env bash
# zelk-notify-rpc.sh TITLE BODY [MAX_SECONDS]
# Like zelk-notify.sh, but waits for the listener's reply (at most MAX_SECONDS,
# 2 by default) and prints it on standard output.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

TITLE="${1:-Notification}"
BODY="${2:-}"
MAX_TIME="${3:-2}"
[[ "$MAX_TIME" =~ ^[0-9]+$ ]] || MAX_TIME=2

should_use_structured || exit 0

{ printf '\033]777;notify;%s;%s\007' "$TITLE" "$BODY" > /dev/tty; } 2>/dev/null || true

if [ -n "${ZELK_HOOK_NOTIFY_URL:-}" ] && [ "$TITLE" = "zelk://cli-agent" ] && command -v curl >/dev/null 2>&1; then
  printf '%s' "$BODY" | curl -sS --connect-timeout 1 --max-time "$MAX_TIME" \
    -H "Content-Type: application/json" --data-binary @- "$ZELK_HOOK_NOTIFY_URL" 2>/dev/null || true
fi
exit 0
