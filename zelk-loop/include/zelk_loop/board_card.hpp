#pragma once
// Board cards: board tasks whose ids begin with "T-" are stored as one JSON
// file each under `<repo>/.zelk/tasks/`, beside the rows of "tasks.json".
// This module owns the card record and file, the scan for card files, and the
// conversions between a card and a board row.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Cards keep comments and unknown members as JSON values.
#include <nlohmann/json.hpp>

#include "zelk/error.hpp"

namespace zelk_loop {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk::Result;

struct Card {
  std::string id;
  std::string title;
  std::string body;
  std::string status;
  std::string priority;
  std::string author;
  std::optional<std::string> assignee;
  std::optional<std::string> claimed_by;
  std::vector<std::string> labels;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<Json> comments;
  std::optional<std::string> linked_pr;
  std::optional<std::string> linked_branch;
  std::uint64_t sequence_id = 0;
  // Members this record does not know, kept through a read and a write.
  std::map<std::string, Json> extra;

  bool operator==(const Card&) const = default;
};

// True when the id's first two bytes are "T-".
bool is_card_id(std::string_view id);

// `<repo>/.zelk/tasks/<id>.json`; refuses an id that is no single plain
// file-name component ("/", "\", NUL, "." or "..").
Result<stdfs::path> card_path(const stdfs::path& repo_root, std::string_view id);

// The card file form and its reader (any layout; unknown members go to `extra`).
Result<Card> read_card(std::string_view text);
Result<std::string> card_file_text(const Card& card);

// Every readable card of the board, by file name in byte order; never fails.
std::vector<Card> read_cards(const stdfs::path& repo_root);
Result<void> write_card(const stdfs::path& repo_root, const Card& card);
// A card that is already gone counts as removed.
Result<void> remove_card(const stdfs::path& repo_root, std::string_view id);

// `now`, where the functions below take it, is the caller's current time in
// seconds since the Unix epoch: what a time that cannot be shown or read
// stands in for.

// The board row of a card: fifteen keys in a fixed order. An instant outside
// the years 1 to 9999 is shown as `now`.
Json card_to_row(const Card& card, std::int64_t now);
// A card from a board row, taking what rows do not carry from `existing`
// (the card stored under the row's id, if any); a missing or unreadable time
// is `now`. Never fails.
Card row_into_card(const Json& row, const std::optional<Card>& existing, std::int64_t now);
// The card's comments as board comment rows.
std::vector<Json> card_comment_rows(const Card& card, std::int64_t now);

std::string card_status_to_state_id(std::string_view status);
// {"repo", "number", "url"} of a GitHub pull-request URL, or none.
std::optional<Json> pr_row(std::string_view url);
// Seconds since the Unix epoch of RFC 3339 text; `now` when the text does not
// parse.
std::int64_t rfc3339_to_unix(std::string_view text, std::int64_t now);

}  // namespace zelk_loop
