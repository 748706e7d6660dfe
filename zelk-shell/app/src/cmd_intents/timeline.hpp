#pragma once
// The timeline of intents: logging one from the page, snapshots of a file,
// the recent intents of every checkout, branch and the team's cloud, and the
// user's block store for the side panel.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd_intents/changeset.hpp"
#include "cmd_intents/rows.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::intents {

struct LogIntent {
  std::string text;
  std::optional<std::string> agent_id;
  std::optional<Changeset> changeset;
  std::optional<std::string> claude_session_id;
};

struct Signature {
  std::string signed_block_id;
  std::string key_id;
};
// `zelk sign-intent --agent zelk-shell --writes=<p>... -- <text>` in the
// root; none when it fails, is missing or prints no `signed_block_id`.
std::optional<Signature> sign_intent_via_cli(const zelk::repo::Context& context, const std::filesystem::path& root,
                                             const std::string& text, const std::vector<std::string>& writes);

// Appends the row (signed when it can be), leaves the marker and records the
// operation; the row's timestamp and whether it was signed.
struct LoggedIntent {
  std::uint64_t timestamp = 0;
  bool is_signed = false;
};
std::expected<LoggedIntent, std::string> log_intent(const zelk::repo::Context& context,
                                                     const std::filesystem::path& root, const LogIntent& args,
                                                     std::uint64_t now);

// The files below `dir`, no directory link followed.
std::vector<std::filesystem::path> walk_files(const std::filesystem::path& dir);

// `zelk snapshot create -- <path>` in the root; one operation per new file
// under `.zelk/snapshots`.
std::expected<void, std::string> snapshot(const zelk::repo::Context& context, const std::filesystem::path& root,
                                          const std::string& file_path, std::uint64_t now);

// Changed paths that are never an intent's work: `.zelk` itself, checkpoint
// files of the command-line tool, files named by a hash.
bool is_noise_path(std::string_view path);

// Rows of the cloud's intent objects, grouped by person and text.
std::vector<IntentRow> cloud_intents_to_rows(const std::filesystem::path& root, const std::vector<zelk::Json>& items);

// The cloud's intents of the repository (by its owner/name slug); empty
// without a token, a slug, or on any failure.
std::vector<zelk::Json> pull_intents(const zelk::repo::Context& context, const std::filesystem::path& root,
                                     std::uint32_t limit);

// The cloud list for the root through the process's cache: reused for 45
// seconds, else pulled and waited for at most `wait` (then the cached list,
// whatever its age, or none).
std::vector<zelk::Json> cloud_intents_cached(const zelk::repo::Context& context, const std::string& root_text,
                                             std::uint64_t now,
                                             std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
// Forgets every cached pull (tests start afresh).
void clear_cloud_cache();

// Local rows joined with new cloud rows, newest first, cut to the limit
// (50 by default, at most 5,000), changesets filled from git and developers
// from the team's key registry.
std::vector<IntentRow> recent(const zelk::repo::Context& context, const std::string& root_text,
                              std::optional<std::uint64_t> limit, std::uint64_t now);

// Fills the changesets of rows that have none (or no files) from the
// commits made around each row's time.
void backfill_changesets_from_git(const std::filesystem::path& root, std::vector<IntentRow>& rows, std::uint64_t now);
// Names the person of every row whose key the team's registry knows.
void resolve_developers(const std::filesystem::path& root, std::vector<IntentRow>& rows);

// The user's block store, listed for the side panel.
std::expected<zelk::Json, std::string> recent_blocks(const zelk::repo::Context& context, std::uint64_t limit);

}  // namespace zelk_shell::intents
