// The board file and the whole-board reader and writer.

#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_loop/board_file.hpp"

namespace zelk_loop {

namespace {

// The text of a row's "id", or nothing when it has none or it is no string.
const std::string* row_id(const Json& row) {
  if (!row.is_object()) return nullptr;
  auto it = row.find("id");
  // The pointer aims into the row itself, so it holds only while that row is neither changed nor
  // moved from.
  return it != row.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

stdfs::path board_file(const stdfs::path& repo_root) { return zelk::repo::Layout(repo_root).board_file(); }

// A missing file, text that does not parse and a document without a "tasks" array all give an
// empty list, so a caller cannot tell them apart. write_rows therefore does its own check before
// it replaces the file.
std::vector<Json> read_rows(const stdfs::path& repo_root) {
  auto text = zelk::fs::read_file(board_file(repo_root));
  if (!text) return {};
  auto doc = zelk::json::parse(*text);
  if (!doc || !doc->is_object()) return {};
  auto tasks = doc->find("tasks");
  if (tasks == doc->end() || !tasks->is_array()) return {};
  return std::vector<Json>(tasks->begin(), tasks->end());
}

std::vector<Json> read_card_rows(const stdfs::path& repo_root, const Clock& clock) {
  // The clock is read once so that the rows of one call share the same time.
  const std::int64_t now = unix_seconds(clock);
  std::vector<Json> rows;
  for (const auto& card : read_cards(repo_root)) rows.push_back(card_to_row(card, now));
  return rows;
}

// A card replaces the first row with its id and keeps that row's place; a card with no such row
// goes to the end. Rows A, B merged with cards B, C give A, the card's B, C.
void merge_cards_into(std::vector<Json>& rows, const stdfs::path& repo_root, const Clock& clock) {
  for (auto& card_row : read_card_rows(repo_root, clock)) {
    const std::string* id = row_id(card_row);
    const std::string wanted = id ? *id : std::string();
    auto it = std::ranges::find_if(rows, [&](const Json& r) {
      const std::string* rid = row_id(r);
      return rid && *rid == wanted;
    });
    if (it != rows.end()) *it = std::move(card_row);
    else rows.push_back(std::move(card_row));
  }
}

std::vector<Json> read_board(const stdfs::path& repo_root, const Clock& clock) {
  auto rows = read_rows(repo_root);
  merge_cards_into(rows, repo_root, clock);
  return rows;
}

// Only the "tasks" key is replaced. The present document is read first so that its other top-level
// keys survive the write.
Result<void> write_rows(const stdfs::path& repo_root, const std::vector<Json>& rows) {
  const stdfs::path file = board_file(repo_root);
  Json doc = Json::object();
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link with no target counts as present. It then
  // fails to read and is refused, where a fresh object would have replaced it.
  if (stdfs::symlink_status(file, ec).type() != stdfs::file_type::not_found) {
    auto text = zelk::fs::read_file(file);
    if (!text) return zelk::fail(fmt::format("board {} cannot be read ({}); it is not replaced", file.string(),
                                             text.error().message), zelk::Reason::io);
    auto parsed = zelk::json::parse(*text);
    if (!parsed || !parsed->is_object())
      return zelk::fail(fmt::format("board {} is not a JSON object; it is not replaced", file.string()),
                        zelk::Reason::invalid_data);
    doc = std::move(*parsed);
  }
  doc["tasks"] = Json(rows);
  const stdfs::path dir = file.parent_path();
  if (auto made = zelk::fs::create_directories(dir); !made)
    return zelk::fail(fmt::format("mkdir {}: {}", dir.string(), made.error().message), zelk::Reason::io);
  const std::string text = zelk::json::dump_pretty(doc);
  if (auto r = zelk::fs::write_bytes(file, text, zelk::fs::WriteOptions{.mode = std::nullopt, .create_dirs = false});
      !r)
    return zelk::fail(fmt::format("write {}: {}", file.string(), r.error().message), zelk::Reason::io);
  return {};
}

// The rows are taken as the whole board: those with a card id go to card files, the rest to the
// board file, and a stored card that no row names is removed. With cards A and B stored, writing A
// and a plain row X rewrites A, deletes B and leaves X in the board file. Passing only part of the
// board would delete the other cards.
Result<void> write_board(const stdfs::path& repo_root, const std::vector<Json>& rows, const Clock& clock) {
  const std::int64_t now = unix_seconds(clock);
  std::map<std::string, Card> stored;
  for (auto& card : read_cards(repo_root)) stored.insert_or_assign(card.id, std::move(card));
  std::vector<Json> kept;
  std::set<std::string> written;
  for (const auto& row : rows) {
    const std::string* id = row_id(row);
    if (!id || !is_card_id(*id)) {
      kept.push_back(row);
      continue;
    }
    auto it = stored.find(*id);
    const Card card = row_into_card(row, it != stored.end() ? std::optional<Card>(it->second) : std::nullopt, now);
    if (auto r = write_card(repo_root, card); !r) return r;
    written.insert(*id);
  }
  for (const auto& [id, card] : stored)
    if (!written.contains(id))
      if (auto r = remove_card(repo_root, id); !r) return r;
  // The board file comes after the card writes and removals. An error in those returns earlier,
  // and the steps already done stay done.
  return write_rows(repo_root, kept);
}

void merge_card_into_row(const Card& card, Json& row, std::int64_t now) {
  if (!row.is_object()) return;
  const Json from = card_to_row(card, now);
  // card_to_row has to supply each key named here, because a lookup on a const object does not add
  // a missing one. Keys of the row outside this list are left alone.
  for (const char* key :
       {"title", "description", "status", "state_id", "priority", "assignee", "assignee_ids", "agent_assignee", "labels"})
    row[key] = from[key];
  // The link and the sequence number are copied only when the card has them, so a card without
  // them does not wipe what the row holds.
  if (!from["linked_pr"].is_null()) row["linked_pr"] = from["linked_pr"];
  if (card.sequence_id != 0) row["sequence_id"] = card.sequence_id;
  row["updated_at"] = from["updated_at"];
}

}  // namespace zelk_loop
