/*
 * Turns small counter files and zone replies into one-line notices. notices() passes four marker
 * paths to count() and adds a line for each that yields a number, while zone_notices() works on
 * JSON already in memory. An unusable marker or a reply without a conflicts array adds no line and
 * raises no error.
 */
#include "cloud/live_markers/live_markers.hpp"

#include <fmt/format.h>

#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk::live_markers {

namespace {

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::optional<std::uint64_t> count(const std::filesystem::path& marker) {
  auto bytes = fs::read_file(marker, {.max_bytes = 256});
  if (!bytes) return std::nullopt;
  std::string_view t = text::trim_ascii(*bytes);
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
  // before any arithmetic.
  if (t.empty() || t.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Unsigned arithmetic wraps on overflow, and dividing back reveals it. With n at
    // 1844674407370955161, a next digit of 5 still fits, but 6 wraps to 0, and 0 / 10 no longer
    // equals n.
    const std::uint64_t next = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (next / 10 != n) return std::nullopt;
    n = next;
  }
  if (n == 0) return std::nullopt;
  return n;
}

std::vector<std::string> notices(const repo::Context& context) {
  std::vector<std::string> out;
  const auto live = repo::Layout(context.cwd).live();
  if (auto n = count(live / "unread_messages")) {
    out.push_back(fmt::format("TEAM: {} unread message{}. Run: zelk msg list", *n, plural(*n)));
  }
  if (auto n = count(live / "sync_pending")) {
    out.push_back(fmt::format("SYNC: {} function update{} from teammates. Run: zelk live sync pull", *n, plural(*n)));
  }
  if (auto n = count(live / "impacts_pending")) {
    out.push_back(fmt::format("IMPACT: {} cross-branch conflict{}. Run: zelk live impacts", *n, plural(*n)));
  }
  if (auto n = count(worktree_paths::shared_zelk_path(context.cwd, "sentinel/collisions_pending"))) {
    out.push_back(fmt::format("COLLISION: {} function{} being edited by another agent", *n, plural(*n)));
  }
  return out;
}

std::vector<std::string> zone_notices(const Json& answer, const std::string& file) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  auto conflicts = answer.find("conflicts");
  if (conflicts == answer.end() || !conflicts->is_array()) return out;
  for (const Json& c : *conflicts) {
    // These defaults also serve an element that isn't an object, so every conflict gives a line,
    // if need be with "WARN" and "?".
    std::string mode = "WARN";
    std::string user = "?";
    if (c.is_object()) {
      if (auto m = c.find("mode"); m != c.end() && m->is_string()) {
        mode = m->get<std::string>();
        for (char& ch : mode) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
      }
      if (auto u = c.find("username"); u != c.end() && u->is_string()) user = u->get<std::string>();
    }
    out.push_back(fmt::format("ZONE {}: {} claimed by {}", mode, file, user));
  }
  return out;
}

}  // namespace zelk::live_markers
