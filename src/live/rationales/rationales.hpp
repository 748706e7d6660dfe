#pragma once
// Why functions changed. After a save, each change gets the latest intent as
// its rationale and, when a language model is configured, the model's
// one-sentence reason and a one-line summary of the function. The rationales
// are appended to `.zelk/commit_rationales.jsonl` as "pending" and stamped
// with the commit's id once a commit is recorded; the stamping rewrite holds
// the appenders' lock and keeps lines it cannot read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/buffer/buffer.hpp"
#include "zelk/repo.hpp"

namespace zelk::rationales {

// The record of one line is live_events' CommitRationale.
using live_events::CommitRationale;

// The instruction sent to the model with each save's changes.
extern const std::string_view kSystemText;

// Asks the model: the system text and the user text in, the answer text out
// (none on any failure).
using Generate = std::function<std::optional<std::string>(std::string_view system, std::string_view user)>;
// The configured provider with the researcher role at temperature 0.2;
// warnings of the call go to `err`.
Generate model_generate(const repo::Context& context, std::ostream& err, bool colour);

// Gives every change without a rationale the trimmed intent; then, when the
// configuration holds a provider key, the model's reasons and summaries for
// the functions its answer names. An empty or blank intent changes nothing.
void enrich_with_rationales(const repo::Context& context, std::vector<buffer::FunctionChange>& changes,
                            std::string_view intent, const Generate& generate);

// Appends the changes that carry a rationale or a summary, with the commit's
// id or "pending"; nothing is created when none does.
Result<void> persist_rationales(const std::filesystem::path& base, const std::optional<std::string>& commit,
                                const std::vector<buffer::FunctionChange>& changes, std::uint64_t now_s);

// Stamps every "pending" line with `commit`; a file without one is left as
// it is. Lines that do not read are kept, blank lines dropped.
Result<void> backfill_commit_shas(const std::filesystem::path& base, std::string_view commit);

}  // namespace zelk::rationales
