#include "work/merge_driver/conflict_rows.hpp"

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/uuid.hpp"

namespace zelk::conflict_rows {
namespace {

// An open row of the same node, read leniently: a line that is not a row
// blocks nothing and is kept as it is.
bool same_open_row(std::string_view line, const Row& row) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return false;
  const Json& v = *parsed;
  auto text_is = [&](const char* key, const std::string& want) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == want;
  };
  auto resolved = v.find("resolved_at");
  if (resolved != v.end() && !resolved->is_null()) return false;
  return text_is("file", row.file) && text_is("identifier", row.identifier) && text_is("base_hash", row.base_hash);
}

}  // namespace

std::filesystem::path store_path(const std::filesystem::path& root) { return root / ".zelk" / "conflicts.jsonl"; }

Result<bool> record_conflict(const std::filesystem::path& root, const Row& row, std::uint64_t opened_at) {
  const std::filesystem::path path = store_path(root);
  const fs::LineLog log(path, fs::side_lock_file(path));
  auto held = log.lock();
  if (!held) return std::unexpected(held.error());
  auto lines = held->lines();
  if (!lines) return std::unexpected(lines.error());
  for (const std::string& line : *lines)
    if (same_open_row(line, row)) return false;
  Json v = Json::object();
  v["id"] = uuid::v4();
  v["file"] = row.file;
  v["identifier"] = row.identifier;
  v["base_hash"] = row.base_hash;
  v["ours"] = row.ours;
  v["theirs"] = row.theirs;
  v["ours_agent"] = row.ours_agent;
  v["theirs_agent"] = row.theirs_agent;
  v["opened_at"] = opened_at;
  if (auto done = held->append({json::dump(v)}); !done) return std::unexpected(done.error());
  return true;
}

}  // namespace zelk::conflict_rows
