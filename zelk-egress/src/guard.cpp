/*
 * Turns a run name, a command and a list of endpoints into the text of a shell script that runs
 * the command confined to this machine, with a loopback broker as its proxy. Data flows one way:
 * floor() derives the entries a run needs anyway, plan() merges them with the declared ones,
 * Guard::make() checks the name and command, and Guard::script() splices the three values into
 * fixed text. The functions here only build values and strings; processes, rules and files come
 * into being when a shell runs the result. That script depends on its order: the broker starts
 * outside the wall, its port file must fill, and only then is the command launched behind the
 * wall.
 */
#include "zelk_egress/guard.hpp"

#include <algorithm>

#include "text.hpp"
#include "zelk/text.hpp"

namespace zelk_egress::guard {

namespace {

using policy::Allowed;
using policy::Endpoint;
using policy::Reason;

// The script around its three values: the run name, the allow-list and the command.
constexpr std::string_view kScriptHead = R"ZELKSH(#!/bin/sh
# The agent phase of an Zelk run.
#
# The setup phase ran before this file existed and had the whole network,
# because installing is what a network is for. This half does not: it can reach
# the machines this project declared in `[env.network]` of its signed spec, plus
# the agent's own model and the remote this checkout came from, and nothing
# else. What it tried and was refused is written down beside this file.
#
# Written by Zelk from the signed spec every time an agent starts. Editing it
# changes one run and is not covered by the seal.
set -u

ZELK_EGRESS_RUN=)ZELKSH";
// The newline right after the opening parenthesis belongs to the text. It ends the previous
// assignment, so each quoted value sits directly after its `=` with no space between, as the shell
// requires.
constexpr std::string_view kScriptAfterRun = R"ZELKSH(
ZELK_EGRESS_ALLOW=)ZELKSH";
constexpr std::string_view kScriptAfterAllow = R"ZELKSH(
ZELK_EGRESS_CMD=)ZELKSH";
// The port file is polled up to 100 times, about 10 seconds at 0.1 s each, and polling stops early
// if the broker dies. The seatbelt here-document has a quoted delimiter, so nothing in it expands;
// the nft one is unquoted because $ZELK_EGRESS_GID must expand. Its first `table` line creates the
// table if absent, so the `delete` cannot fail on a first run, and a rerun replaces the rules
// instead of stacking them. Loopback is accepted before the drops, or the broker would be
// unreachable. UDP 443 precedes general UDP to get its own log prefix.
constexpr std::string_view kScriptTail = R"ZELKSH(

ZELK_EGRESS_DIR="$HOME/.config/zelk/egress"
ZELK_EGRESS_JOURNAL="$ZELK_EGRESS_DIR/$ZELK_EGRESS_RUN.jsonl"
ZELK_EGRESS_PORT_FILE="$ZELK_EGRESS_DIR/$ZELK_EGRESS_RUN.port"
ZELK_EGRESS_PROFILE="$ZELK_EGRESS_DIR/$ZELK_EGRESS_RUN.sb"
# Which build of Zelk holds the list. The suite points this at the one it just
# compiled; a machine where Zelk is not on PATH can point it at the binary.
ZELK_EGRESS_BIN="${ZELK_EGRESS_BIN:-zelk}"
ZELK_EGRESS_RC=0

umask 077
mkdir -p "$ZELK_EGRESS_DIR" 2>/dev/null
chmod 0700 "$ZELK_EGRESS_DIR" 2>/dev/null
# One run, one journal: what the last run wanted is not this run's report.
rm -f "$ZELK_EGRESS_PORT_FILE" "$ZELK_EGRESS_JOURNAL" 2>/dev/null

# Nothing starts unless the wall goes up. A run that could not confine and
# carried on anyway is the single outcome this file exists to prevent.
zelk_egress_refuse() {
    printf '\n%s\n\n' 'Zelk did not start the agent.' >&2
    printf '%s\n' "$1" >&2
    printf '\n%s\n' 'Installing is unaffected — the setup phase has the network. This is only about the agent phase.' >&2
    if [ -t 0 ]; then exec "${SHELL:-/bin/sh}" -l; fi
    exit 78
}

zelk_egress_can_root() {
    [ "$(id -u)" = '0' ] || sudo -n true 2>/dev/null
}

zelk_egress_root() {
    if [ "$(id -u)" = '0' ]; then "$@"; else sudo -n "$@"; fi
}

zelk_egress_wall=$(if [ "$(uname -s)" = 'Darwin' ] && command -v sandbox-exec >/dev/null 2>&1; then printf 'seatbelt'; elif command -v nft >/dev/null 2>&1 && command -v sg >/dev/null 2>&1 && { [ "$(id -u)" = '0' ] || sudo -n true 2>/dev/null; }; then printf 'netfilter'; fi)
[ -n "$zelk_egress_wall" ] || zelk_egress_refuse 'This machine cannot hold the agent phase to an allowlist, so nothing was run. macOS holds it with sandbox-exec, which is not on this machine. Linux holds it with nftables and a Unix group, which needs `nft` and `sg` and either root or passwordless sudo. Declare nftables in this project'\''s environment spec so the setup phase installs it, or start the agent on a machine that can hold it.'

command -v "$ZELK_EGRESS_BIN" >/dev/null 2>&1 || zelk_egress_refuse 'This machine has no `zelk` on PATH, and the allowlist is held by `zelk egress broker`. Install Zelk here, or declare it in this project'"'"'s environment spec so the setup phase installs it.'

# Started before the wall and outside it: this is the process that reaches the
# allowed hosts on the work'"'"'s behalf, so it is the one thing that must not be
# confined.
"$ZELK_EGRESS_BIN" egress broker \
    --allow "$ZELK_EGRESS_ALLOW" \
    --journal "$ZELK_EGRESS_JOURNAL" \
    --port-file "$ZELK_EGRESS_PORT_FILE" &
ZELK_EGRESS_BROKER=$!

zelk_egress_cleanup() {
    if [ -n "${ZELK_EGRESS_BROKER:-}" ]; then
        kill "$ZELK_EGRESS_BROKER" 2>/dev/null
    fi
    # The journal stays: it is the report, and it is read after the run ends.
    rm -f "$ZELK_EGRESS_PORT_FILE" 2>/dev/null
    return 0
}
trap zelk_egress_cleanup EXIT INT TERM HUP

zelk_egress_waited=0
while [ ! -s "$ZELK_EGRESS_PORT_FILE" ]; do
    kill -0 "$ZELK_EGRESS_BROKER" 2>/dev/null || break
    zelk_egress_waited=$((zelk_egress_waited + 1))
    if [ "$zelk_egress_waited" -gt 100 ]; then break; fi
    sleep 0.1 2>/dev/null || sleep 1
done
[ -s "$ZELK_EGRESS_PORT_FILE" ] || zelk_egress_refuse 'The allowlist did not come up, so the agent was not started. `zelk egress broker` failed to start on this machine — run it by hand to see what it says.'
ZELK_EGRESS_PORT=$(cat "$ZELK_EGRESS_PORT_FILE")

# The variables every agent CLI already reads. Anything that ignores them does
# not get out — it is refused by the wall rather than by the list, and says so
# in the journal.
ZELK_EGRESS_PROXY="http://127.0.0.1:$ZELK_EGRESS_PORT"
HTTP_PROXY="$ZELK_EGRESS_PROXY"
HTTPS_PROXY="$ZELK_EGRESS_PROXY"
ALL_PROXY="$ZELK_EGRESS_PROXY"
http_proxy="$ZELK_EGRESS_PROXY"
https_proxy="$ZELK_EGRESS_PROXY"
all_proxy="$ZELK_EGRESS_PROXY"
NO_PROXY='127.0.0.1,localhost'
no_proxy='127.0.0.1,localhost'
export HTTP_PROXY HTTPS_PROXY ALL_PROXY http_proxy https_proxy all_proxy NO_PROXY no_proxy

if [ "$zelk_egress_wall" = 'seatbelt' ]; then
    cat > "$ZELK_EGRESS_PROFILE" <<'ZELK_SEATBELT_PROFILE'
(version 1)
;; Zelk: the agent phase of a run. Everything but the network is left
;; alone; the network is default-deny with one way off this machine, and
;; that way out is a proxy holding this project's allowlist.
(allow default)
(deny network*)
;; Local IPC — the pty, the tmux server, the system resolver. None of it
;; leaves the machine.
(allow network-outbound (remote unix-socket))
(allow network-bind (local ip "localhost:*"))
;; Loopback, which is where the broker is — and also the dev server the
;; work was told to run its own tests against. The same reach the Linux
;; wall gives with `oif "lo" accept`, for the same reason: a run that
;; cannot talk to its own machine is a run that cannot test anything.
;; It is a TCP hole. UDP is never allowed at all, so QUIC — which would
;; have gone around the proxy without noticing it — cannot start.
(allow network-outbound (remote tcp "localhost:*"))
ZELK_SEATBELT_PROFILE
    chmod 0600 "$ZELK_EGRESS_PROFILE" 2>/dev/null
    sandbox-exec -f "$ZELK_EGRESS_PROFILE" /bin/sh -c "$ZELK_EGRESS_CMD"
    ZELK_EGRESS_RC=$?
else
    zelk_egress_root groupadd -f 'zelk-egress' 2>/dev/null || zelk_egress_refuse 'This machine has nftables but would not put the agent in its own group, so nothing was run. `groupadd` and `usermod` need root here.'
    ZELK_EGRESS_GID=$(getent group 'zelk-egress' | cut -d: -f3)
    [ -n "$ZELK_EGRESS_GID" ] || zelk_egress_refuse 'This machine has nftables but would not put the agent in its own group, so nothing was run. `groupadd` and `usermod` need root here.'
    zelk_egress_root usermod -aG 'zelk-egress' "$(id -un)" 2>/dev/null
    # `sg` reads the group file, so a membership added a moment ago counts —
    # but if it did not land, `sg` would sit waiting for a group password with
    # nobody there to type one.
    if [ "$(id -u)" != '0' ] && ! getent group 'zelk-egress' | cut -d: -f4 | tr ',' '\n' | grep -qx "$(id -un)"; then
        zelk_egress_refuse 'This machine has nftables but would not put the agent in its own group, so nothing was run. `groupadd` and `usermod` need root here.'
    fi
    if ! zelk_egress_root nft -f - <<ZELK_NFT_RULES
table inet zelk_egress
delete table inet zelk_egress
table inet zelk_egress {
  chain out {
    type filter hook output priority 0; policy accept;
    meta skgid $ZELK_EGRESS_GID oif "lo" accept
    meta skgid $ZELK_EGRESS_GID udp dport 443 log prefix "zelk-egress quic: " drop
    meta skgid $ZELK_EGRESS_GID meta l4proto udp log prefix "zelk-egress udp: " drop
    meta skgid $ZELK_EGRESS_GID log prefix "zelk-egress: " drop
  }
}
ZELK_NFT_RULES
    then
        zelk_egress_refuse 'This machine would not install the egress rules, so nothing was run. `nft -f -` failed — run it by hand to see what it says.'
    fi
    sg 'zelk-egress' -c "$ZELK_EGRESS_CMD"
    ZELK_EGRESS_RC=$?
fi

zelk_egress_cleanup
exit "$ZELK_EGRESS_RC"
)ZELKSH";

// Both fields are views, so rows must be built from text that outlives them, as string literals
// do.
struct ModelRow {
  std::string_view agent;
  std::vector<std::string_view> hosts;
};

// The table is built once, on the first call, and shared by reference afterwards. Supporting
// another agent takes one more row here.
const std::vector<ModelRow>& model_rows() {
  static const std::vector<ModelRow> rows = {
      {"claude", {"api.anthropic.com", "console.anthropic.com"}},
      {"codex", {"api.openai.com", "auth.openai.com", "chatgpt.com"}},
      {"gemini", {"generativelanguage.googleapis.com", "cloudcode-pa.googleapis.com", "oauth2.googleapis.com"}},
      {"kimi", {"api.moonshot.cn", "api.moonshot.ai"}},
  };
  return rows;
}

// The endpoint a remote address reaches, when one can be read from it.
std::optional<Endpoint> remote_endpoint(std::string_view remote) {
  if (const auto sep = remote.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = remote.substr(0, sep);
    std::string_view rest = remote.substr(sep + 3);
    // The path goes first, so that an `@` or `:` inside it is not taken for the end of the user
    // part or the start of a port.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
      const auto port = detail::parse_port(rest.substr(colon + 1));
      const std::string_view host = rest.substr(0, colon);
      // A port that is written but cannot be parsed gives no endpoint; the scheme's default does
      // not stand in for it.
      if (!port || host.empty()) return std::nullopt;
      return Endpoint{detail::ascii_lower(host), *port};
    }
    if (rest.empty()) return std::nullopt;
    const std::uint16_t port = scheme == "ssh" ? 22 : scheme == "git" ? 9418 : 443;
    return Endpoint{detail::ascii_lower(rest), port};
  }
  const auto colon = remote.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = remote.substr(0, colon);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  // A slash before the colon marks a local path, as in `./a:b`, and not a host.
  if (host.empty() || host.find('/') != std::string_view::npos) return std::nullopt;
  // This form runs over ssh and has no place for a port, so 22 is fixed.
  return Endpoint{detail::ascii_lower(host), 22};
}

// Explicit ASCII ranges keep the answer independent of the locale. With no slash, blank or shell
// metacharacter let through, a name can be part of a file name and of an unquoted path.
bool run_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

zelk::Result<policy::Egress> plan(const std::vector<std::string>& declared,
                                                const std::vector<policy::Allowed>& floor_entries) {
  std::vector<Allowed> all;
  for (const auto& text : declared) {
    auto endpoint = Endpoint::parse(text);
    // One unreadable text fails the whole plan, so no run gets a list with a declared entry
    // silently left out.
    if (!endpoint) return std::unexpected(endpoint.error());
    all.push_back({std::move(*endpoint), Reason::Declared});
  }
  all.insert(all.end(), floor_entries.begin(), floor_entries.end());
  // The sort has to be stable: declared entries were added before the floor, so if both hold
  // example.org:443, the one marked Declared stays in front and is the one kept below.
  std::stable_sort(all.begin(), all.end(), [](const Allowed& a, const Allowed& b) {
    if (a.endpoint.host != b.endpoint.host) return a.endpoint.host < b.endpoint.host;
    return a.endpoint.port < b.endpoint.port;
  });
  policy::Egress egress;
  for (auto& entry : all) {
    // Sorting has made equal endpoints neighbours, so comparing with the last kept entry is
    // enough. The comparison uses the output list because kept entries have been moved out of
    // `all`.
    if (!egress.allowed.empty() && egress.allowed.back().endpoint == entry.endpoint) continue;
    egress.allowed.push_back(std::move(entry));
  }
  return egress;
}

// An id without a row gives an empty list, not an error. Case counts: `claude` yields two
// endpoints, `Claude` none.
std::vector<policy::Endpoint> model_endpoints(std::string_view agent_id) {
  const std::string_view id = detail::trim(agent_id);
  std::vector<Endpoint> out;
  for (const auto& row : model_rows()) {
    if (row.agent != id) continue;
    for (const auto host : row.hosts) out.push_back(Endpoint{std::string(host), 443});
  }
  return out;
}

std::vector<policy::Allowed> floor(std::string_view agent_id, const std::optional<std::string>& remote) {
  std::vector<Allowed> out;
  for (auto& endpoint : model_endpoints(agent_id)) out.push_back({std::move(endpoint), Reason::Model});
  if (remote) {
    const std::string_view trimmed = detail::trim(*remote);
    if (!trimmed.empty()) {
      if (auto endpoint = remote_endpoint(trimmed)) out.push_back({std::move(*endpoint), Reason::Remote});
    }
  }
  return out;
}

// Entries keep the order of the list, so one planned list gives the same text each time. An empty
// list gives an empty string, which script() still writes as a pair of quotes.
std::string as_arg(const policy::Egress& egress) {
  std::string out;
  for (const auto& entry : egress.allowed) {
    if (!out.empty()) out += ",";
    out += entry.endpoint.display();
  }
  return out;
}

bool is_run_name(std::string_view name) {
  // The empty test must come first, because front() on an empty view is undefined. Refusing a
  // leading dot rules out `.` and `..` as well as hidden files.
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), run_char);
}

// Inside single quotes a POSIX shell expands nothing, so only the quote itself needs care: it
// closes the string, adds an escaped quote and opens a new one. `it's` becomes `'it'\''s'`, and
// empty text becomes `''`.
std::string q(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// The checks on a run's name and command happen here, and script() and home_path() rely on them
// without testing again. The name is stored trimmed, while the command is stored as given. The
// allow-list is not checked, so an empty one is accepted.
zelk::Result<Guard> Guard::make(std::string_view run, std::string command, policy::Egress egress) {
  const std::string_view name = detail::trim(run);
  if (!is_run_name(name))
    return std::unexpected(
        zelk::Error{zelk::text::debug_quoted(name) + " isn't a name a run can be filed under.", zelk::Reason::invalid_input});
  // Trimming serves only this test: a blank command would otherwise raise the wall, do nothing and
  // report success.
  if (detail::trim(command).empty())
    return std::unexpected(zelk::Error{"There is no command to run behind the wall.", zelk::Reason::invalid_input});
  Guard g;
  g.run_ = std::string(name);
  g.command_ = std::move(command);
  g.egress_ = std::move(egress);
  return g;
}

// Each value passes through q(), so it arrives in its variable unchanged. The command is parsed as
// shell code only later, by the shell that sandbox-exec or `sg` starts, so its pipes and
// expansions happen behind the wall.
std::string Guard::script() const {
  std::string s(kScriptHead);
  s += q(run_);
  s += kScriptAfterRun;
  s += q(as_arg(egress_));
  s += kScriptAfterAllow;
  s += q(command_);
  s += kScriptTail;
  return s;
}

// The path must be used unquoted, or the shell will not expand the tilde; the characters
// is_run_name() admits make that possible. The directory has to match ZELK_EGRESS_DIR in the
// script text, which puts the journal beside the script.
std::string Guard::home_path() const { return "~/" + (".config/zelk/egress/" + run_ + ".sh"); }

}  // namespace zelk_egress::guard
