#pragma once
// Local episodic recall: the intents agents logged, the agent-to-agent
// sentinel messages and the pre-edit snapshots of a recent window, optionally
// narrowed to one file, newest first, with a one-sentence narration. Only
// reads; a record that cannot be read is left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::memory::episodic {

struct EpisodicEvent {
  std::uint64_t ts = 0;
  std::string age_label;
  std::string event_type;
  std::string agent;
  std::string summary;
  std::vector<std::string> refs_file;
};

struct RecallResult {
  std::uint64_t window_hours = 0;
  std::uint64_t now_ts = 0;
  std::size_t total_events = 0;
  std::size_t returned = 0;
  std::vector<EpisodicEvent> events;
  std::string narration;
  Json to_json() const;
};

inline constexpr std::uint64_t kDefaultWindowHours = 168;
inline constexpr std::size_t kDefaultLimit = 25;

RecallResult recall(const repo::Context& context, std::optional<std::uint64_t> window_hours,
                    const std::optional<std::string>& focus_file, std::optional<std::size_t> limit);

std::string humanize_age(std::uint64_t now, std::uint64_t ts);
// More than 280 characters: the first 280 and "…".
std::string truncate(std::string_view text);

}  // namespace zelk::memory::episodic
