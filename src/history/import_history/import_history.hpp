#pragma once
// `zelk import`: the prompts a person typed into the coding agents, as
// their own histories keep them, become intent-log rows of this repository.
// `.zelk/imported.json` remembers per session how far an import got, so a
// second run adds only what is new. One run holds the marks' side lock from
// reading the marks to writing them back, so two runs at once never append
// the same prompts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "history/readers/history.hpp"
#include "intent/intent_seams/intent_seams.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::import_history {

struct Mark {
  std::uint64_t through = 0;  // the latest prompt time imported from the session
  std::uint64_t rows = 0;     // prompts imported from it in all
  friend bool operator==(const Mark&, const Mark&) = default;
};
// Keyed "<dialect>/<session id>", in byte order.
using Marks = std::map<std::string, Mark>;

struct Tally {
  std::uint64_t sessions = 0;
  std::uint64_t prompts = 0;
  std::uint64_t unchanged_sessions = 0;
  std::uint64_t outside_since = 0;
  std::uint64_t earliest = 0;
  std::uint64_t latest = 0;
};
using Tallies = std::map<std::string, Tally>;
history::Json tallies_json(const Tallies& tallies);

// `.zelk/imported.json`: a missing or malformed file (a mark without one of
// its keys included) reads as no marks.
Marks load_marks(const std::filesystem::path& root);
Result<void> save_marks(const std::filesystem::path& root, const Marks& marks);

// "30d", "2w", "6h" back from now, or a day "2026-01-01" (UTC midnight).
Result<std::uint64_t> parse_since(std::string_view text, std::uint64_t now);

struct Options {
  std::optional<std::string> dialect;
  std::optional<std::uint64_t> since;
  bool dry_run = false;
  // When set, each row written is handed to it (it sends or queues it).
  intent_seams::IntentPusher* pusher = nullptr;
};

struct Report {
  Tallies by_dialect;
  std::uint64_t sessions = 0, prompts = 0, unchanged_sessions = 0, outside_since = 0;
  std::uint64_t pushed = 0;  // rows handed to the pusher
  history::Json to_json(bool dry_run, bool push) const;
};

// The import over the given readers (the installed ones, in order). A
// dialect name no reader has is an error; so is an intent row or the marks
// that cannot be written (the marks of the rows written are still saved).
Result<Report> run(const repo::Context& ctx, const std::vector<std::unique_ptr<history::History>>& readers,
                   const Options& options);

}  // namespace zelk::import_history
