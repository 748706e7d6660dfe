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
#include "live/live_events/live_events.hpp"

namespace zelk::buffer {

// The records are those of live_events; the buffer only stores them.
using live_events::ChangeType;
using live_events::FunctionChange;
using live_events::LiveEvent;
// A fresh event id: a random version-4 UUID, lower-case hyphenated.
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
// The events of the last `limit` lines of the buffer that read as events,
// oldest first (what `live status` shows).
std::vector<LiveEvent> recent(const std::filesystem::path& base, std::size_t limit);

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
