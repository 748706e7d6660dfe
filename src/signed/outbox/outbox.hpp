#pragma once
// The offline outbox: requests to the sync target that could not be
// delivered wait in `<base>/.zelk/outbox/` as one indented JSON file each,
// named "<created_ms>-<kind>-<32 hex digits>.json" and written through a
// temporary file and a rename, until a later pass delivers them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/json.hpp"

namespace zelk::outbox {

enum class OutboxKind { event, sync_push, message, zone, impact, intent, resolve, pr_comment };
std::string_view kind_name(OutboxKind kind);
std::optional<OutboxKind> kind_from_name(std::string_view name);

// At this many queued entries a new one first makes room.
inline constexpr std::size_t kCapacity = 10000;

// Milliseconds as entries hold them: unsigned 128-bit numbers, so an entry
// written with a time beyond 64 bits still reads (and is never taken for a
// broken one and deleted).
__extension__ typedef unsigned __int128 Millis;
// The decimal digits of a time.
std::string millis_text(Millis ms);

struct Entry {
  std::string kind;  // may be a name that is no kind: listed, never delivered
  Json body;
  Millis created_ms = 0;
  std::uint32_t attempts = 0;
  Millis last_attempt_ms = 0;

  // The file's text: indented by two spaces, the times as exact integers.
  std::string to_text() const;
  // An object with the keys above ("missing field `body`", "duplicate field
  // `kind`") or an array of three to five values in that order.
  static Result<Entry> parse(std::string_view text);
};

struct LoadedEntry {
  Entry entry;
  std::filesystem::path path;
};

// Queues `payload`; when kCapacity or more are queued, the oldest entry of a
// known kind other than sync_push, intent and resolve goes first (else the
// oldest of any kind). Gives the new file's path.
Result<std::filesystem::path> enqueue(const std::filesystem::path& base, OutboxKind kind,
                                                          const Json& payload, std::uint64_t now_ms);

// Every queued entry (of `kind` only, when given), oldest `created_ms`
// first, ties in directory order. A file that does not read as an entry is
// deleted.
std::vector<LoadedEntry> list(const std::filesystem::path& base, std::optional<OutboxKind> kind = std::nullopt);

// Removes a delivered or refused entry; one already gone counts as removed.
Result<void> ack(const std::filesystem::path& entry_path);

// Counts one failed delivery: the entry is read again, `attempts` grows by
// one (staying at the largest 32-bit value once there), `last_attempt_ms`
// becomes `now_ms`, and the file is replaced through "<name>.json.tmp" and a
// rename. Gives the new count. An entry that is gone or no longer reads is
// an error and stays as it is.
Result<std::uint32_t> bump_attempt(const std::filesystem::path& entry_path, std::uint64_t now_ms);

}  // namespace zelk::outbox
