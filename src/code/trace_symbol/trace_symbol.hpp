#pragma once
// Who changed a function, every version, with intent: the sightings of one
// function name in the function history, the checkpoints, the file snapshots
// and the intent log, newest first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/checkpoint/store.hpp"

namespace zelk::trace_symbol {

enum class Source { recorded = 0, checkpoint = 1, snapshot = 2, intent = 3 };
std::string_view source_label(Source s);

struct Sighting {
  std::string file;
  std::string who;
  std::string detail;
  std::uint64_t at_ms = 0;
  Source source = Source::recorded;

  bool operator==(const Sighting&) const = default;
};

struct Trace {
  std::vector<Sighting> sightings;  // newest first
  std::set<std::string> files;
  std::size_t checkpoints_read = 0;
  std::size_t checkpoints_total = 0;

  // (source, count) in the order each source first occurs.
  std::vector<std::pair<Source, std::size_t>> by_source() const;
};

// One row of the intent log as the trace reads it.
struct IntentRow {
  std::string agent_id;
  std::string intent;
  std::vector<std::string> files;
  std::uint64_t at_ms = 0;

  bool operator==(const IntentRow&) const = default;
};

// One row per line that parses as JSON, in file order; other lines are skipped.
std::vector<IntentRow> read_intents(std::string_view log_text);

// The first non-blank line, trimmed, cut to 96 characters plus "…" when
// longer or when more lines follow.
std::string one_line(std::string_view text);

// Sorts newest first, keeping the order of collection for equal times.
void sort_sightings(std::vector<Sighting>& sightings);

// `work_dir` holds the .zelk function history, snapshots and intent log that
// are read (the command passes its working directory). Never fails.
Trace trace(const checkpoint::CheckpointStore& store, std::string_view name, std::size_t n,
            const std::filesystem::path& work_dir);

// "%Y-%m-%d %H:%M" in UTC, or "unknown time".
std::string format_time(std::uint64_t at_ms);

// What `zelk trace` prints on standard output after its header, for a trace.
std::string render(const Trace& trace, std::string_view name, bool colour);
std::string header(std::string_view name, bool colour);

}  // namespace zelk::trace_symbol
