#pragma once
// Intent rows as the desktop reads them from `.zelk/intent_log.jsonl`: of
// one checkout, of every checkout and branch of a repository, and the keys
// by which the timeline tells two rows of one intent apart.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd_intents/changeset.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::intents {

struct IntentRow {
  std::uint64_t timestamp = 0;
  std::string agent_id;
  std::string intent;
  std::optional<std::string> intent_type;
  std::optional<std::string> signed_block_id;
  std::optional<std::string> key_id;
  std::optional<Changeset> changeset;
  std::optional<std::string> claude_session_id;
  std::optional<std::string> session_id;
  std::optional<std::string> source;
  std::optional<std::string> tool;
  std::optional<std::string> change;
  std::optional<std::string> developer;
  std::optional<std::string> developer_email;
  std::optional<std::string> developer_handle;
  std::optional<std::string> branch;
  std::optional<std::string> worktree;
  friend bool operator==(const IntentRow&, const IntentRow&) = default;
};

// `timestamp` and `intent` are required, `agent_id` defaults to empty, the
// others may be null or missing; a key given twice fails the row.
zelk::Result<IntentRow> read_row(const zelk::json::Node& node);
// All seventeen keys, in field order, absent values as null.
zelk::Json to_json(const IntentRow& row);

// The rows of one log text; lines that are blank or do not read are skipped.
std::vector<IntentRow> rows_of_text(std::string_view text);
// The rows of `<checkout>/.zelk/intent_log.jsonl`, in file order; none when
// it is missing or unreadable. A row without a worktree gets `worktree_name`,
// one without a branch gets `branch` when that is given; values the log holds
// stay.
std::vector<IntentRow> read_intent_rows_at(const std::filesystem::path& checkout,
                                           const std::optional<std::string>& branch, const std::string& worktree_name);
// The rows of the root's own checkout, labelled with its branch (from the
// checkout list, else `git rev-parse --abbrev-ref HEAD`; none when detached)
// and the root's last path component; a missing log is no rows, a log that
// exists but cannot be read is its error text.
std::expected<std::vector<IntentRow>, std::string> read_intent_rows(const std::filesystem::path& root);

// "blk:<signed_block_id>" when that is set, else "<ts>|<agent>|<first 80 characters>".
std::string dedup_key(const IntentRow& row);
// The text with its whitespace runs made one space, trimmed, cut to 80
// characters and lower-cased.
std::string intent_text_key(std::string_view intent);

// One worktree of a repository; the branch without `refs/heads/`, none when
// detached.
struct Checkout {
  std::filesystem::path path;
  std::optional<std::string> branch;
};
// The checkouts of the repository as `git worktree list --porcelain` gives
// them, those that are the root's own directory first, the rest in git's
// order; just the root (no branch) when git cannot tell.
std::vector<Checkout> worktree_checkouts(const std::filesystem::path& root);
// Whether two paths name one directory (canonical forms compared, else the
// texts).
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);

// Every row of every checkout's working log, then of the log as committed on
// every local and remote-tracking branch; de-duplicated, first read wins.
std::vector<IntentRow> read_intent_rows_all_branches(const std::filesystem::path& root);

// The texts of the file at `rel_path` as committed at the tip of every local
// and remote-tracking branch, each blob once; blobs past 64 MiB are skipped.
std::vector<std::string> branch_blob_texts(const std::filesystem::path& root, std::string_view rel_path);

// An unsigned decimal number, white space around it and one "+" allowed.
std::optional<std::uint64_t> unsigned_of(std::string_view text);


// Standard output of `git <args>` in the root; none when git cannot start or
// fails.
std::optional<std::string> git_output(const std::filesystem::path& root, std::vector<std::string> args,
                                      std::optional<std::string> input = std::nullopt);

}  // namespace zelk_shell::intents
