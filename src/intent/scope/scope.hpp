#pragma once
// The provenance stamp (`scope`) carried by recorded events, its validation
// and JSON Schema, the quarantine of events that cannot be stamped, the
// migration of intent rows written before stamping, and `zelk scope`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "intent/scope/repo_identity.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::scope {

inline constexpr std::uint32_t kScopeVersion = 1;

struct ScopeManifest {
  std::uint32_t scope_version = kScopeVersion;
  std::string repo_id;
  std::string checkout_id;
  std::optional<std::string> session_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> parent_checkpoint;
  std::string agent;
  std::optional<std::uint64_t> transcript_cursor;

  // The stamp of an event in the checkout at root. `session` is taken as
  // given (even empty); without it the context's ZELK_SESSION_ID (unless
  // empty) decides, and its ZELK_TRANSCRIPT_CURSOR gives the cursor. An
  // identity made on the way is dated by the context's clock. Fails only when
  // the repository identity cannot be established, with its message.
  static Result<ScopeManifest> capture(const std::filesystem::path& root, std::string_view agent,
                                       std::optional<std::string> session, const repo::Context& context);
  // The same in the repository of a checkout already opened (its root the
  // checkout's, not empty).
  static Result<ScopeManifest> capture(const OpenedRepository& opened, std::string_view agent,
                                       std::optional<std::string> session, const repo::Context& context);
  // The stamp of a checkpoint being made at root, whose id the caller knows:
  // as capture gives it, with that id in place of the staged record's, which
  // is not read.
  static Result<ScopeManifest> capture_for_checkpoint(const std::filesystem::path& root, std::string_view agent,
                                                      std::optional<std::string> session,
                                                      std::string checkpoint_id, const repo::Context& context);
  // Every broken rule, in rule order.
  std::expected<void, std::vector<std::string>> validate() const;
  // Absent optional fields are left out.
  Json to_json() const;
  std::string to_pretty() const;

  friend bool operator==(const ScopeManifest&, const ScopeManifest&) = default;
};

// {"scope_version":0,"legacy":true}: the stamp given to rows migrated without one.
Json legacy_scope();

// The stamps below are captured with the caller's context (see capture), and
// a quarantine record is dated by its clock.

// The validated stamp as JSON, or nothing; a stamp that fails validation is
// quarantined as "scope-invalid".
std::optional<Json> scope_value(const std::filesystem::path& root, std::string_view agent,
                                std::optional<std::string> session, const repo::Context& context);

// Sets `scope` on the event and returns nothing, or quarantines the event
// unchanged under root and returns why it was refused.
std::optional<std::string> stamp_or_quarantine(const std::filesystem::path& root, std::string_view kind,
                                               std::string_view agent, std::optional<std::string> session,
                                               Json& event, const repo::Context& context);
// The same in a checkout already opened.
std::optional<std::string> stamp_or_quarantine(const OpenedRepository& opened, std::string_view kind,
                                               std::string_view agent, std::optional<std::string> session,
                                               Json& event, const repo::Context& context);

// The directory a quarantine goes under when there is no repository, from
// the caller's values: ZELK_HOME_DIR (when not empty), else the home, else
// the working directory.
std::filesystem::path quarantine_base(const std::optional<std::string>& zelk_home_dir,
                                      const std::optional<std::filesystem::path>& home,
                                      const std::filesystem::path& cwd);
// `.zelk/quarantine/events.jsonl` under base.
std::filesystem::path quarantine_path(const std::filesystem::path& base);
// Appends one record {quarantined_at, kind, reason, event} under base, with
// `now` (seconds since the epoch) as its quarantined_at; returns the file's path.
Result<std::filesystem::path> quarantine_event(const std::filesystem::path& base, std::string_view kind,
                                               std::string_view reason, const Json& event, std::uint64_t now);

struct MigrationCount {
  std::uint64_t rows = 0;
  std::uint64_t migrated = 0;
  friend bool operator==(const MigrationCount&, const MigrationCount&) = default;
};
// Gives every object row of the intent log without `scope` the legacy stamp,
// drops blank lines and keeps other lines. Runs under the log's lock, so rows
// appended meanwhile are kept. A missing file gives 0 of 0 and stays missing.
Result<MigrationCount> migrate_jsonl(const std::filesystem::path& path);

// The JSON Schema of the stamp.
Json schema_json();

// `zelk scope [--schema] [--migrate]`, run from the context's directory (and
// stamped with the context, see capture). Returns the exit status;
// an error is for the program's common error exit.
struct ScopeArgs {
  bool schema = false;
  bool migrate = false;
};
Result<int> scope_command(const ScopeArgs& args, const repo::Context& context, std::ostream& out,
                          std::ostream& err);

}  // namespace zelk::scope
