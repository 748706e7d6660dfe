/*
 * Prints the outcome of sending and of listing team messages as short coloured lines on the
 * caller's stream. Each command makes its cloud call first and turns a failure into a printed line
 * instead of a status. Sending then passes the message and the current branch to the caller's
 * recorder. Listing reads the answer leniently, with a fallback for a member of the wrong type,
 * and at the end removes a file in the live folder.
 */
#include "cloud/live_sync/msg_cmd.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/live_sync/live_sync.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::live_sync {

namespace {

// Gives the fallback when the value is no object or the member is absent, null or not a string, so
// an odd answer does not make the JSON library throw.
std::string text_or(const Json& o, const char* key, std::string_view fallback) {
  if (o.is_object())
    if (auto it = o.find(key); it != o.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

}  // namespace

int msg_send(const MsgSetup& s, const std::string& message, const std::optional<std::string>& to,
             const RecordBlock& record) {
  const term::Paint p{s.colour};
  auto sent = send_team_message(s.context, message, to);
  if (!sent) {
    s.out << fmt::format("{} Failed to send message: {}\n", p.red("✗"), sent.error().message);
  } else {
    const std::string id = text_or(*sent, "id", "?");
    if (to) s.out << fmt::format("{} Message sent to {} ({})\n", p.green("✓"), p.cyan(*to), id);
    else s.out << fmt::format("{} Message broadcast to team ({})\n", p.green("✓"), id);
  }
  // The local record is kept whatever the service said.
  auto block = record(message, to, current_branch(s.context));
  if (block) s.out << fmt::format("  {} Block recorded: {}\n", p.green("✓"), p.dim(fmt::format("BlockId({})", *block)));
  else s.out << fmt::format("  {} Block store skipped: {}\n", p.dim("•"), p.dim(block.error().message));
  return 0;
}

int msg_list(const MsgSetup& s, std::uint64_t limit, bool as_json) {
  const term::Paint p{s.colour};
  auto answer = fetch_team_messages(s.context, limit);
  if (!answer) {
    s.out << fmt::format("{} Failed to fetch messages: {}\n", p.red("✗"), answer.error().message);
    return 0;
  }
  if (as_json) {
    s.out << json::dump_pretty(*answer) << "\n";
  } else {
    std::uint64_t total = 0;
    // A negative, fractional or textual total leaves 0 here, which takes the "No messages" branch.
    if (answer->is_object())
      if (auto t = answer->find("total"); t != answer->end() && t->is_number_unsigned()) total = t->get<std::uint64_t>();
    if (total == 0) {
      s.out << fmt::format("{} No messages in this repository.\n", p.blue("ℹ️"));
    } else {
      s.out << fmt::format("{} {} message{}\n\n", p.bold("💬"), p.cyan(std::to_string(total)), total == 1 ? "" : "s");
      const Json empty = Json::array();
      // Points into the answer to avoid a copy; without a messages array the heading is printed
      // with no rows below it.
      const Json* list = &empty;
      if (auto m = answer->find("messages"); m != answer->end() && m->is_array()) list = &*m;
      const std::string bar = p.dim("│");
      for (const Json& m : *list) {
        // The tests run from left to right: indexing needs an object that has the key, and
        // get<bool> throws on another type.
        const bool agent = m.is_object() && m.contains("is_agent") && m["is_agent"].is_boolean() &&
                           m["is_agent"].get<bool>();
        const std::string from = (agent ? "🤖 " : "") + p.cyan(text_or(m, "from", "?"));
        const std::string branch = p.green(text_or(m, "branch", "?"));
        const std::string when = p.dim(text_or(m, "created_at", ""));
        if (m.is_object() && m.contains("to") && m["to"].is_string())
          s.out << fmt::format("  {} {} → {} on {} {}\n", bar, from, p.yellow(m["to"].get<std::string>()), branch, when);
        else
          s.out << fmt::format("  {} {} on {} {}\n", bar, from, branch, when);
        s.out << fmt::format("  {}   {}\n", bar, text_or(m, "message", ""));
        s.out << fmt::format("  {}\n", bar);
      }
    }
  }
  // Reached in both output forms, but not after a failed fetch, which returned earlier and left
  // the file in place.
  if (auto removed = fs::remove_file(repo::Layout(s.context.cwd).live() / "unread_messages"); !removed) {
    // Left for the worker to rewrite.
  }
  return 0;
}

}  // namespace zelk::live_sync
