#pragma once
// The activity feed: an append-only log of who did what to which target in a
// repository, one compact JSON event per line in `.zelk/activity.jsonl` at the
// repository's root. The task commands record their changes here, hooks and
// agents add events with `zelk activity emit`, and `zelk activity tail` shows
// the newest first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::activity_feed {

// One line of the feed; its JSON keys in this order, `summary` and `link`
// left out when absent.
struct ActivityEvent {
  std::int64_t at = 0;  // Unix seconds, UTC
  std::string actor;
  std::string verb;
  std::string target;
  std::optional<std::string> summary;
  std::optional<std::string> link;

  bool operator==(const ActivityEvent&) const = default;
};

// One event from one line: keys in any order, unknown ones skipped, a
// missing or repeated known key an error, nothing after the object.
Result<ActivityEvent> read_event(std::string_view line);
// The compact JSON of the event, without a line break.
std::string event_text(const ActivityEvent& event);

class ActivityStore {
 public:
  explicit ActivityStore(std::filesystem::path file) : file_(std::move(file)) {}
  // The feed of the repository around the context's directory (its root;
  // the directory itself outside any repository).
  static ActivityStore of(const repo::Context& context);

  const std::filesystem::path& file() const { return file_; }
  // Appends the event as one whole line under the log's lock, creating the
  // file and its directory when missing.
  Result<void> emit(const ActivityEvent& event) const;
  // At most `n` events, newest first; a missing or unreadable feed gives
  // none, and lines that are no event (a torn last one among them) are skipped.
  std::vector<ActivityEvent> tail(std::size_t n) const;
  // Emits an event stamped `at`, ignoring any failure: recording a change
  // never fails the change.
  void quick(std::string actor, std::string verb, std::string target, std::optional<std::string> summary,
             std::int64_t at) const;

 private:
  std::filesystem::path file_;
};

// `zelk activity`.
struct Tail {
  std::size_t n = 30;
  bool json = false;
};
struct Emit {
  std::string verb;
  std::string target;
  std::optional<std::string> summary;
  std::optional<std::string> actor;
  bool json = false;
};
using ActivitySubcommands = std::variant<Tail, Emit>;

// Runs one verb on the context's feed, writing to `out` (styled when
// `colour`). `emit` without an actor records the acting person.
Result<void> handle_activity_command(const repo::Context& context, const ActivitySubcommands& command,
                                     std::ostream& out, bool colour);

// "just now" (under a minute, or in the future), "{}m", "{}h", "{}d" under
// 30 days, else the UTC date of `t`.
std::string format_relative_seconds(std::int64_t t, std::int64_t now);

}  // namespace zelk::activity_feed
