#!/usr/bin/env bash
# build_payload INPUT EVENT [jq --arg/--argjson pairs...]
# Prints the compact notification body: protocol version, agent, event, the
# session, working directory and project of the hook input, then the extras.
PLUGIN_CURRENT_PROTOCOL_VERSION=1

negotiated_protocol_version() {
  local host="${ZELK_CLI_AGENT_PROTOCOL_VERSION:-}"
  if [[ "$host" =~ ^[0-9]+$ ]]; then
    host="${host#"${host%%[!0]*}"}"
    [ -n "$host" ] || host=0
    if [ "${#host}" -le 15 ] && (( host < PLUGIN_CURRENT_PROTOCOL_VERSION )); then
      printf '%s' "$host"
      return 0
    fi
  fi
  printf '%s' "$PLUGIN_CURRENT_PROTOCOL_VERSION"
}

build_payload() {
  local input="$1" event="$2"
  shift 2
  local session_id cwd project="" version
  session_id=$(printf '%s' "$input" | jq -r '.session_id // empty' 2>/dev/null)
  cwd=$(printf '%s' "$input" | jq -r '.cwd // empty' 2>/dev/null)
  if [ -n "$cwd" ]; then
    project=$(basename -- "$cwd")
  fi
  version=$(negotiated_protocol_version)
  jq -nc --argjson v "$version" --arg agent "@AGENT@" --arg event "$event" \
    --arg session_id "$session_id" --arg cwd "$cwd" --arg project "$project" "$@" \
    '{v: $v, agent: $agent, event: $event, session_id: $session_id, cwd: $cwd, project: $project} + $ARGS.named'
}
