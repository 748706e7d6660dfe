#pragma once
// The board file `<repo>/.zelk/tasks/tasks.json` with the card files merged
// in: read as a list of JSON rows, written back as one board. Top-level keys
// other than "tasks" belong to other writers and survive every write. The
// clock a reader or writer takes is what a card time that cannot be shown or
// read stands in for (see board_card.hpp).

#include <filesystem>
#include <vector>

#include "zelk_loop/board_card.hpp"
#include "zelk_loop/clock.hpp"

namespace zelk_loop {

stdfs::path board_file(const stdfs::path& repo_root);
// The rows of the board file; a missing, unreadable or malformed file gives none.
std::vector<Json> read_rows(const stdfs::path& repo_root);
// Every card as its row, in card order.
std::vector<Json> read_card_rows(const stdfs::path& repo_root, const Clock& clock);
// Each card row replaces the first row with its id, or is appended.
void merge_cards_into(std::vector<Json>& rows, const stdfs::path& repo_root, const Clock& clock);
// `read_rows` with the cards merged in; never fails.
std::vector<Json> read_board(const stdfs::path& repo_root, const Clock& clock);
// Replaces the board file's "tasks" through a temporary file and a rename. A
// board file that exists but does not read as a JSON object is not replaced.
Result<void> write_rows(const stdfs::path& repo_root, const std::vector<Json>& rows);
// Writes the whole board: rows with card ids go to card files, stored cards
// no row names are removed, the other rows go to the board file.
Result<void> write_board(const stdfs::path& repo_root, const std::vector<Json>& rows, const Clock& clock);
// Updates a row from a card; "id", "reporter", "created_at" and keys cards do
// not fill stay. A row that is not an object is left alone.
void merge_card_into_row(const Card& card, Json& row, std::int64_t now);

}  // namespace zelk_loop
