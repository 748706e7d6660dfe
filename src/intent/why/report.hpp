#pragma once
// The front of `zelk why`: the answer printed as a labelled report for a
// person or as one JSON document for tools, and the exit status.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "intent/why/history.hpp"
#include "intent/why/why.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::why {

// A relative age: "just now" under a minute (also for 0, a future time or a
// clock before the epoch), else "{}m ago", "{}h ago" or "{}d ago", rounded down.
std::string ago(std::uint64_t t, std::uint64_t now);

// Re-flows each line of the text to at most 62 characters a line (a longer
// word stands alone) and joins the lines with a line feed and 11 spaces, so
// continuation lines start under the report's value column.
std::string wrap(std::string_view text);

// The checkpoint identifier of a note, as the text report shows it: its
// `checkpoint_id`, else the `id` that checkpoint records carry.
std::optional<std::string> checkpoint_id_of(const std::optional<Json>& note);

// The JSON document of an answer (`zelk why --json`).
Json answer_json(const Answer& answer);

struct ReportStreams {
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
};

// Asks for the answer and prints it; 0 when an answer was printed, 1 when
// there was none (the red mark and the message on `err`, or {"error":...} on
// `out` in JSON form). With `leftovers`, the answer itself is kept there
// once printed, with what it left to be let go, and `run` returns only once
// what the answer's read ahead is still writing for the next question is
// written (see `git_access::wait_for_kept_bases`).
int run(const repo::Context& context, std::string_view target, bool json, const history::Histories& histories,
        ReportStreams streams, Leftovers* leftovers = nullptr, std::shared_ptr<git_access::NoteAhead> ahead = nullptr);

// What `run` reads ahead of itself for the target in that form (see `start_reading_ahead`).
std::shared_ptr<git_access::NoteAhead> start_reading_ahead(std::string_view target, bool json,
                                                           const std::filesystem::path& dir);

}  // namespace zelk::why
