#pragma once
// The live event buffer and the dirty-function marks of a checkout.
//
// `.zelk/live/events.jsonl` holds one compact LiveEvent per line, appended
// whole under the file's lock. A sender takes the buffer by renaming it
// aside (`events.sending.jsonl`) under that lock, so an append never lands
// in a file already read, and removes the aside file only once the events
// were delivered or queued; one left by a sender that was killed is sent
// first by the next.
//
// `.zelk/live/dirty_functions.json` maps "<file>::<function>" to the Unix
// second of its last change; a function is dirty for 30 seconds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::buffer {

enum class ChangeType { Added, Modified, Deleted };
std::string_view change_type_word(ChangeType type);  // "added", "modified", "deleted"

struct FunctionChange {
  std::string name;
  std::string kind;
  ChangeType change_type = ChangeType::Added;
  std::optional<std::string> old_hash;  // written as null when none
  std::optional<std::string> new_hash;  // written as null when none
  std::vector<std::string> dependencies;
  std::optional<std::string> content;    // left out when none
  std::optional<std::string> rationale;  // left out when none
  std::optional<std::string> summary;    // left out when none
};
Json change_to_json(const FunctionChange& change);
Result<FunctionChange> read_change(const json::Node& node);

struct LiveEvent {
  std::string event_id;     // a random version-4 UUID
  std::uint64_t timestamp = 0;  // milliseconds since the epoch
  std::string user;
  std::string branch;
  std::string repo;
  std::string file_path;
  std::vector<FunctionChange> changes;
};
Json event_to_json(const LiveEvent& event);
std::string event_line(const LiveEvent& event);  // compact, no newline
Result<LiveEvent> parse_event_line(std::string_view line);
std::string new_event_id();

// Appends one event to `<base>/.zelk/live/events.jsonl`.
Result<void> append(const std::filesystem::path& base, const LiveEvent& event);

// Events taken for sending: the readable ones in file order, and the aside
// file that holds them until `finish`.
struct Taken {
  std::vector<LiveEvent> events;
  std::optional<std::filesystem::path> aside;  // none when there was nothing to take
};
// The aside file left by an earlier sender when there is one (the buffer
// waits for the next call), else the buffer renamed aside. Never fails: an
// unreadable buffer is left where it is and gives nothing.
Taken take(const std::filesystem::path& base);
// The taken events were delivered or queued: their aside file goes.
Result<void> finish(const Taken& taken);
// One sending pass: takes the events and hands them to `deliver`, which
// posts them or queues what it cannot post; only when it answers true are
// they let go. A pass that finds nothing calls nothing. Gives how many events
// were handed over.
using Deliver = std::function<bool(const std::vector<LiveEvent>& events)>;
Result<std::size_t> drain(const std::filesystem::path& base, const Deliver& deliver);
// Lines waiting to be sent (non-empty lines of the buffer and of an aside
// file), whether or not they parse.
std::size_t count(const std::filesystem::path& base);

// The dirty marks.
using DirtyMap = std::map<std::string, std::uint64_t>;
inline constexpr std::uint64_t kDirtySeconds = 30;
// As stored; empty when missing or not an object of unsigned integers.
DirtyMap load_dirty(const std::filesystem::path& base);
// Whether `file::function` changed less than 30 seconds before `now_s` (a
// mark in the future counts as now).
bool is_dirty(const std::filesystem::path& base, std::string_view file, std::string_view function,
              std::uint64_t now_s);
// Marks the added and modified functions of one update of `file` with
// `now_s` and drops marks 30 seconds old or older, under the file's lock.
Result<void> mark_dirty(const std::filesystem::path& base, std::string_view file,
                        const std::vector<FunctionChange>& changes, std::uint64_t now_s);

}  // namespace zelk::buffer
