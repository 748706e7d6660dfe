#include "work/merge_driver/conflict_rows.hpp"

#include <optional>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/uuid.hpp"

namespace zelk::conflict_rows {
namespace {

using json::Need;

// One line of the file as every writer of it lays it out.
struct Stored {
  std::string id;
  std::string file;
  std::string identifier;
  std::string base_hash;
  std::string ours;
  std::string theirs;
  std::string ours_agent;
  std::string theirs_agent;
  std::uint64_t opened_at = 0;
  std::optional<std::uint64_t> resolved_at;
  std::optional<std::string> resolved_in_commit;
  std::optional<std::string> resolution_body;
};

const json::Record<Stored>& stored_record() {
  static const json::Record<Stored> record{
      {.type_name = "struct ConflictedNode"},
      {
          json::field("id", &Stored::id, json::as_text, Need::required),
          json::field("file", &Stored::file, json::as_text, Need::required),
          json::field("identifier", &Stored::identifier, json::as_text, Need::required),
          json::field("base_hash", &Stored::base_hash, json::as_text, Need::required),
          json::field("ours", &Stored::ours, json::as_text, Need::required),
          json::field("theirs", &Stored::theirs, json::as_text, Need::required),
          json::field("ours_agent", &Stored::ours_agent, json::as_text, Need::required),
          json::field("theirs_agent", &Stored::theirs_agent, json::as_text, Need::required),
          json::field("opened_at", &Stored::opened_at, json::as_u64, Need::required),
          json::nullable("resolved_at", &Stored::resolved_at, json::as_u64, json::AsJson{}, json::Absent::omitted),
          json::nullable("resolved_in_commit", &Stored::resolved_in_commit, json::as_text, json::AsJson{},
                         json::Absent::omitted),
          json::nullable("resolution_body", &Stored::resolution_body, json::as_text, json::AsJson{},
                         json::Absent::omitted),
      }};
  return record;
}

// An open row of the same node. A line that does not read as a row blocks
// nothing and stays in the file as it is: rows are only ever appended.
bool same_open_row(std::string_view line, const Row& row) {
  auto node = json::parse_node(line);
  if (!node) return false;
  auto stored = stored_record().read(*node);
  if (!stored || stored->resolved_at) return false;
  return stored->file == row.file && stored->identifier == row.identifier && stored->base_hash == row.base_hash;
}

}  // namespace

std::filesystem::path store_path(const std::filesystem::path& root) { return root / ".zelk" / "conflicts.jsonl"; }

Result<bool> record_conflict(const std::filesystem::path& root, const Row& row, std::uint64_t opened_at) {
  const std::filesystem::path path = store_path(root);
  // Read, decide and append under one lock, so two merges recording at once
  // neither lose a row nor add the same open row twice.
  const fs::LineLog log(path, fs::side_lock_file(path));
  auto held = log.lock();
  if (!held) return std::unexpected(held.error());
  auto lines = held->lines();
  if (!lines) return std::unexpected(lines.error());
  for (const std::string& line : *lines)
    if (same_open_row(line, row)) return false;
  const Stored stored{uuid::v4(),      row.file,       row.identifier, row.base_hash, row.ours,     row.theirs,
                      row.ours_agent, row.theirs_agent, opened_at,     std::nullopt,  std::nullopt, std::nullopt};
  if (auto done = held->append({json::dump(stored_record().write(stored))}); !done) return std::unexpected(done.error());
  return true;
}

}  // namespace zelk::conflict_rows
