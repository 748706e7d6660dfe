// zelk_sentinel_*: the sentinel's claims, messages and agents as the agent
// sessions of one repository see each other through them.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/tools/tools.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

// The session the caller acts as, and its agent: the active one, else
// "unknown" for both.
std::pair<std::string, std::string> caller(const ToolCall& call) {
  if (auto active = call.sessions.get_active_session()) return {active->session_id, active->agent_id};
  return {"unknown", "unknown"};
}

// The first 12 bytes of a session id, cut back to the start of a character
// so a multi-byte one is never split.
std::string short_id(std::string_view id) {
  if (id.size() <= 12) return std::string(id);
  // The index 12 is in range, since ids of 12 bytes or fewer have already returned. Bytes of the
  // form 10xxxxxx continue a character: if a three-byte character fills bytes 11 to 13, the cut
  // moves from 12 to 11 and the whole character is dropped.
  std::size_t cut = 12;
  while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
  return std::string(id.substr(0, cut));
}

// Units are cut down, not rounded: 59 gives "59s ago", 60 gives "1m ago", 3599 gives "59m ago" and
// 7199 gives "1h ago". Hours are the largest unit, so two days read "48h ago".
std::string age_text(std::uint64_t now, std::uint64_t then) {
  // A timestamp ahead of the clock counts as zero seconds; the unsigned subtraction would
  // otherwise wrap to a huge age.
  const std::uint64_t secs = now > then ? now - then : 0;
  if (secs < 60) return fmt::format("{}s ago", secs);
  if (secs < 3600) return fmt::format("{}m ago", secs / 60);
  return fmt::format("{}h ago", secs / 3600);
}

// The time comes from the call's context and not straight from the system clock, in whole seconds
// as age_text expects.
std::uint64_t now_secs(const ToolCall& call) { return time::epoch_seconds(call.context.now()); }

}  // namespace

// With no active session the status is asked for under the id "unknown", so the tool still
// answers.
Json tool_sentinel_status(const ToolCall& call) {
  const std::string session = caller(call).first;
  return text_result(zelk_toon::encode(call.sentinel.get_status(session)));
}

// Releases claims of the caller's own session: those on one file when a path is given, else all of
// them. The reply does not tell whether there was anything to release, so a repeated call reads
// the same as the first.
Json tool_sentinel_release(const ToolCall& call) {
  const std::string session = caller(call).first;
  if (auto file = call.text("file_path")) {
    call.sentinel.release_file_claims(session, *file);
    return text_result(fmt::format("Released claims for file '{}' in session {}.", *file, session));
  }
  call.sentinel.release_claims(session);
  return text_result(fmt::format("Released all claims for session {}.", session));
}

Json tool_sentinel_send(const ToolCall& call) {
  const std::string message = *call.text("message");
  const std::optional<std::string> to = call.text("to");
  // Session and agent are taken from one lookup, so they belong to the same record. Without an
  // active session the message is signed "unknown" for both.
  const auto [session, agent] = caller(call);
  (void)call.sentinel.cleanup_old_messages();  // how many went is not part of the answer
  auto sent = call.sentinel.send_message(session, agent, to, message);
  // The sentinel's writes are advisory and the tool answers as if it had
  // succeeded; a message that could not be stored has no id to name.
  const std::string id = sent ? sent->id : std::string();
  // An absent `to` means a broadcast, both for the store and for the wording here.
  return text_result(fmt::format("Message sent to {} (id: {}). Other agents will see it on their next tool call.",
                                 to ? "session " + *to : std::string("all active agents"), id));
}

Json tool_sentinel_inbox(const ToolCall& call) {
  // The limit is handed to the store, so the count in the heading is that of the messages
  // returned, not of all that exist.
  const std::size_t limit = static_cast<std::size_t>(call.u64("limit").value_or(20));
  const std::string session = caller(call).first;
  const auto messages = call.sentinel.read_messages_as(session, std::nullopt, limit);
  if (messages.empty()) return text_result("No messages. You're the only one here (or nobody has written yet).");
  // Read once before the loop, so that the ages in one answer are measured from the same moment.
  const std::uint64_t now = now_secs(call);
  std::string out = fmt::format("{} message(s):\n\n", messages.size());
  std::optional<std::string> reply_to;
  for (const auto& [m, fresh] : messages) {
    const bool own = m.from_session == session;
    // The caller's own messages do not count as new; otherwise the closing prompt could ask an
    // agent to reply to itself.
    const bool is_new = fresh && !own;
    // Shortening is for display alone: session 2026-03-09-abc12345 shows as "2026-03-09-a". The
    // full id is kept for the reply prompt below.
    const std::string from = own ? "YOU →" : fmt::format("{} ({}) →", short_id(m.from_session), m.from_agent);
    // No recipient means a broadcast. The last case is a direct message to some other session,
    // such as one the caller sent.
    const std::string to = !m.to_session              ? "ALL"
                           : *m.to_session == session ? "YOU (DM)"
                                                      : fmt::format("{} (DM)", short_id(*m.to_session));
    // A new broadcast with id 7 from agent claude reads "[7] [NEW] 2026-03-09-a (claude) → ALL 5m
    // ago", with the content indented on the next line. The [NEW] mark brings its own leading
    // space, so a message without it leaves no gap.
    out += fmt::format("[{}]{} {} {} {}\n  {}\n\n", m.id, is_new ? " [NEW]" : "", from, to,
                       age_text(now, m.timestamp), m.content);
    // Newest first, so the last new one seen is the oldest: the one waiting longest.
    if (is_new) reply_to = m.from_session;
  }
  // Left out when no listed message is both new and from another session. The id is quoted in
  // full, because `to` takes a session id and the short form would not match one.
  if (reply_to)
    out += fmt::format(
        "\n⚠️ ACTION REQUIRED: Another agent just sent you a NEW message. Reply using `zelk_sentinel_send` with "
        "to=\"{}\" to answer their question or acknowledge. They are waiting for your response.",
        *reply_to);
  return text_result(std::move(out));
}

// Turns the sentinel's loosely typed agent list into text. Fields are looked up and type-checked
// before use, because a plain get on the wrong type would throw and lose the whole answer over one
// bad entry.
Json tool_sentinel_agents(const ToolCall& call) {
  const Json agents = call.sentinel.list_agents();
  if (agents.empty())
    return text_result(
        "No active agent sessions detected. Use `zelk_snapshot` on a file to register your presence.");
  // caller() is not used here: its "unknown" would mark a listed session of that very name as the
  // caller's own.
  std::string session;
  if (auto active = call.sessions.get_active_session()) session = active->session_id;
  auto text_of = [](const Json& o, const char* key, std::string fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  // Takes a value only if the JSON library holds it as unsigned. A missing, negative or fractional
  // number gives 0, and so does a positive one stored from a signed integer, so whoever fills
  // these fields must use an unsigned type.
  auto count_of = [](const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : std::uint64_t{0};
  };
  std::string out = fmt::format("{} active agent session(s):\n\n", agents.size());
  for (const Json& a : agents) {
    auto sid = a.find("session_id");
    const bool you = sid != a.end() && sid->is_string() && sid->get<std::string>() == session;
    std::string files = "none";
    if (auto f = a.find("files"); f != a.end() && f->is_array()) {
      files.clear();
      for (const Json& item : *f) {
        // Items that are not strings are skipped without leaving a stray comma: ["a.cpp", 3,
        // "b.cpp"] reads "a.cpp, b.cpp".
        if (!item.is_string()) continue;
        if (!files.empty()) files += ", ";
        files += item.get<std::string>();
      }
    }
    // The session id is printed in full, unlike in the inbox listing, since the closing hint tells
    // the agent to copy it into `to`.
    out += fmt::format("  {} {}\n    PID: {} | Claims: {} | Files: {}\n    Session: {}\n\n",
                       text_of(a, "agent_id", "unknown"), you ? " (YOU)" : "", count_of(a, "pid"),
                       count_of(a, "claim_count"), files, text_of(a, "session_id", "unknown"));
  }
  out += "To message an agent, use `zelk_sentinel_send` with their session_id in the `to` field.";
  return text_result(std::move(out));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// No `.args` are given, as the handler reads no arguments.
const ToolDef sentinel_status{
    .name = "zelk_sentinel_status",
    .run = tool_sentinel_status,
    .entry = R"json({
  "description": "Check local multi-agent collision status. Shows which functions are claimed by which sessions, active collisions, and zone ownership. Use to see if another AI agent is working on the same code.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Sentinel Status",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// No message is attached because the path is optional: leaving it out widens the release to the
// whole session.
constexpr ArgCheck kSentinelReleaseArgs[] = {
    {"file_path", K::text},
};

const ToolDef sentinel_release{
    .name = "zelk_sentinel_release",
    .run = tool_sentinel_release,
    .args = kSentinelReleaseArgs,
    .entry = R"json({
  "description": "Manually release function claims for this session. Optionally release only claims for a specific file.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Optional: release claims only for this file. If omitted, releases all claims."
      }
    }
  },
  "annotations": {
    "title": "Release Sentinel Claims",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// `message` has to stay required here, since the handler dereferences it untested; `to` may be
// absent.
constexpr ArgCheck kSentinelSendArgs[] = {
    {"message", K::text, "message is required."},
    {"to", K::text},
};

// Not idempotent: a repeated call sends the same text as a further message.
const ToolDef sentinel_send{
    .name = "zelk_sentinel_send",
    .run = tool_sentinel_send,
    .args = kSentinelSendArgs,
    .entry = R"json({
  "description": "Send a message to another agent session working in this repo. Use to coordinate, ask questions, delegate work, or share findings. Messages are delivered locally via file-based mailbox — works between ANY agents (Claude, Copilot, Gemini, Cursor, etc.).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "message": {
        "type": "string",
        "description": "The message to send."
      },
      "to": {
        "type": "string",
        "description": "Optional: target session_id for a direct message. If omitted, broadcasts to ALL active agent sessions."
      }
    },
    "required": [
      "message"
    ]
  },
  "annotations": {
    "title": "Send Sentinel Message",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The default of 20 is set in the handler and repeated in the schema text, so a change has to
// reach both.
constexpr ArgCheck kSentinelInboxArgs[] = {
    {"limit", K::number},
};

// Not marked read-only although it just lists: by its description, reading marks messages as read,
// so a second call can show fewer [NEW] marks.
const ToolDef sentinel_inbox{
    .name = "zelk_sentinel_inbox",
    .run = tool_sentinel_inbox,
    .args = kSentinelInboxArgs,
    .entry = R"json({
  "description": "Read messages from other agent sessions. Shows unread messages first, then recent history. Messages are automatically marked as read.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "limit": {
        "type": "number",
        "description": "Max messages to return (default: 20)."
      }
    }
  },
  "annotations": {
    "title": "Sentinel Inbox",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The hint for an empty list names `zelk_snapshot`, as taking a snapshot is what registers claims
// for an active session.
const ToolDef sentinel_agents{
    .name = "zelk_sentinel_agents",
    .run = tool_sentinel_agents,
    .entry = R"json({
  "description": "IMPORTANT: You MUST call this tool whenever the user asks about other agents, other Claude sessions, or who else is working on this repo. Lists all active AI agent sessions (Claude, Copilot, Gemini, Cursor, etc.) with their PID, files being worked on, and session ID for messaging. Never guess — always check.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "List Active Agents",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
