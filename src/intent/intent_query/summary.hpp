#pragma once
// The shape of recent work: per-type counts of the intent log's window with
// the newest intents of each type, as a record, JSON and prose; and the text
// lines of the per-type and per-name counts that the cloud's recall answers carry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::intent_query {

struct TypedIntentBucket {
  std::string intent_type;  // exactly as stored
  std::uint64_t count = 0;
  std::vector<std::string> samples;  // newest first, each shortened to 80 bytes
};

struct TypedIntentSummary {
  std::vector<TypedIntentBucket> buckets;  // most frequent first, then by name
  std::int64_t since_hours = 0;
  std::uint64_t typed_total = 0;
  std::uint64_t untyped = 0;

  // since_hours, typed_total, untyped, type_count, buckets.
  Json to_json() const;
};

// Nothing when the log has no row in the window, or none of them has a type.
std::optional<TypedIntentSummary> build_typed_intent_summary(const std::filesystem::path& log_file,
                                                             std::int64_t since_hours, std::size_t samples_per_type,
                                                             std::uint64_t now);

// "Typed intent summary (last {}h): ..." and one line per bucket; nothing
// when there is no summary.
std::optional<std::string> narrate_typed_intents_prose(const std::filesystem::path& log_file,
                                                       std::int64_t since_hours, std::size_t samples_per_type,
                                                       std::uint64_t now);
std::string narrate(const TypedIntentSummary& summary);

// A sample longer than 80 bytes: its longest prefix of at most 77 bytes that
// ends on a character boundary, and "...".
std::string shorten_sample(std::string_view text);

// The positive integer members of an object, by count descending then name.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> collect_intent_histogram(const std::optional<Json>& value);
// "intent_types: a=3, b=1"
std::optional<std::string> format_intent_histogram(const std::optional<Json>& value);
// "{label}: name=count, ..." over an array of {name, count} objects.
std::optional<std::string> format_ref_count_line(std::string_view label, const std::optional<Json>& value);
// "{day}={count}" of one element of the recall timeline.
std::optional<std::string> format_day_item(const Json& value);

}  // namespace zelk::intent_query
