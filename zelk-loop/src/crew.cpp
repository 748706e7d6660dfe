// The crew registry and the crew rows.

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/crew.hpp"

namespace zelk_loop {

namespace {

namespace json = zelk::json;
using json::Need;

// One table serves both reading and writing, so a field added here reaches meta_from and
// crew_meta_to_json together. A required field makes older registries without it fail to read.
const json::Record<CrewMeta>& meta_record() {
  static const json::Record<CrewMeta> record{
      {.type_name = "struct CrewMeta"},
      {json::field("id", &CrewMeta::id, json::as_text, Need::required),
       json::field("title", &CrewMeta::title, json::as_text, Need::required),
       json::nullable("description", &CrewMeta::description, json::as_text),
       json::field("created_at", &CrewMeta::created_at, json::as_i64, Need::required)}};
  return record;
}

Result<CrewMeta> meta_from(const json::Node& n) { return meta_record().read(n); }

// Only ASCII counts, whatever the locale, so the bytes of a multi-byte character never pass as
// letters.
bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// The built-in crew does not depend on the registry file: list puts it first, and spawn returns it
// without writing.
CrewMeta CrewMeta::main() { return CrewMeta{"main", "Main crew", std::nullopt, 0}; }

// ASCII letters are lowered, digits kept, and each run of other characters becomes one '-', with
// none at either end. " Ship It! (v2) " gives "ship-it-v2".
std::string crew::slugify(std::string_view title) {
  const std::string_view trimmed = zelk::text::trim(title);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (ascii_alnum(c)) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      ++i;
      continue;
    }
    // One character, however many bytes it takes, gives at most one '-'.
    const std::size_t len = std::max<std::size_t>(1, json::utf8_sequence_length(trimmed.substr(i)));
    // The length is at least 1, because a step of 0 would leave i in place and the loop would not
    // end.
    i += len;
    if (!out.empty() && out.back() != '-') out.push_back('-');
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A title with no ASCII letter or digit, such as "!!!", becomes "crew", so such titles all share
  // one id.
  return out.empty() ? std::string("crew") : out;
}

CrewRegistry CrewRegistry::at(const std::filesystem::path& repo_root) {
  const zelk::repo::Layout layout(repo_root);
  return CrewRegistry(layout.crews(), layout.crews_lock());
}

// A missing file is an error here too. stored turns any error into an empty list, while spawn
// looks for the file first so that it can tell absent from unreadable.
Result<std::vector<CrewMeta>> CrewRegistry::read() const {
  auto text = zelk::fs::read_file(path_);
  if (!text) return std::unexpected(text.error());
  auto node = json::parse_node(*text);
  if (!node) return std::unexpected(node.error());
  return json::as_list(*node, meta_from);
}

std::vector<CrewMeta> CrewRegistry::stored() const {
  auto crews = read();
  return crews ? std::move(*crews) : std::vector<CrewMeta>{};
}

// The main crew leads and the others follow by creation time, equal times keeping their order in
// the file. A stored crew with the id "main" is dropped so that the main crew is not listed twice.
std::vector<CrewMeta> CrewRegistry::list() const {
  auto stored_crews = stored();
  std::ranges::stable_sort(stored_crews, {}, &CrewMeta::created_at);
  std::vector<CrewMeta> out{CrewMeta::main()};
  for (auto& c : stored_crews)
    if (c.id != "main") out.push_back(std::move(c));
  return out;
}

// The whole registry is rewritten from the given list, so the caller must hold the writers' lock
// from its read to this call, as spawn does.
Result<void> CrewRegistry::save(const std::vector<CrewMeta>& crews) const {
  Json array = Json::array();
  for (const auto& c : crews) array.push_back(crew_meta_to_json(c));
  if (auto r = zelk::fs::write_bytes(path_, json::dump_pretty(array)); !r)
    return std::unexpected(detail::io_error(r.error().message));
  return {};
}

// The id comes from the title, and an id already present returns the stored crew with its own
// title and description, not the ones passed in. "Red Team" and "red-team" both lead to the crew
// "red-team".
Result<CrewMeta> CrewRegistry::spawn(std::string title, std::optional<std::string> description,
                                     std::int64_t created_at) const {
  const std::string id = crew::slugify(title);
  // Titles such as "Main" or "MAIN!" end here, before the directory or the lock is touched.
  if (id == "main") return CrewMeta::main();
  // The registry is read and extended under its writers' lock, so two crews
  // spawned at once are both kept.
  if (auto made = zelk::fs::create_directories(path_.parent_path()); !made)
    return std::unexpected(detail::io_error(made.error().message));
  auto lock = zelk::fs::FileLock::acquire(lock_path_);
  if (!lock) return std::unexpected(detail::io_error(lock.error().message));
  std::vector<CrewMeta> crews;
  std::error_code ec;
  // Only a registry that is really absent starts from an empty list. One that is present but does
  // not read stops the spawn, since saving would replace its crews with the new one alone.
  const bool present = std::filesystem::symlink_status(path_, ec).type() != std::filesystem::file_type::not_found;
  if (present) {
    auto read_crews = read();
    if (!read_crews)
      return std::unexpected(detail::invalid_data(fmt::format(
          "crew registry {} does not read ({}); it is left as it is", path_.string(), read_crews.error().message)));
    crews = std::move(*read_crews);
  }
  if (auto it = std::ranges::find(crews, id, &CrewMeta::id); it != crews.end()) return *it;
  CrewMeta meta{id, std::move(title), std::move(description), created_at};
  crews.push_back(meta);
  if (auto r = save(crews); !r) return std::unexpected(r.error());
  return meta;
}

// Listed crews come first, with an empty summary when no task belongs to them. Crews that appear
// only in tasks follow, with their id standing in for the title.
std::vector<CrewRow> crew_rows(const std::vector<LoopTask>& tasks, const CrewRegistry& registry) {
  auto summaries = crews_summary(tasks);
  std::vector<CrewRow> rows;
  const auto listed = registry.list();
  for (const auto& meta : listed) {
    auto it = std::ranges::find(summaries, meta.id, &CrewSummary::crew);
    // The summary is copied, not moved, because the second loop still reads the crew id of each
    // summary.
    CrewSummary summary = it != summaries.end() ? *it : CrewSummary{meta.id, {}, {}};
    rows.push_back({meta, std::move(summary)});
  }
  for (auto& s : summaries)
    if (std::ranges::find(listed, s.crew, &CrewMeta::id) == listed.end())
      rows.push_back({CrewMeta{s.crew, s.crew, std::nullopt, 0}, std::move(s)});
  return rows;
}

Json crew_meta_to_json(const CrewMeta& meta) { return meta_record().write(meta); }

Json crew_row_to_json(const CrewRow& row) {
  Json j = Json::object();
  j["meta"] = crew_meta_to_json(row.meta);
  j["summary"] = crew_summary_to_json(row.summary);
  return j;
}

// The crew's fields and its counts sit side by side in one flat object, where crew_row_to_json
// nests them under "meta" and "summary".
Json crew_list_row_to_json(const CrewRow& row) {
  Json j = Json::object();
  j["id"] = row.meta.id;
  j["title"] = row.meta.title;
  j["description"] = detail::opt_text(row.meta.description);
  j["total"] = row.summary.counts.total;
  j["ready"] = row.summary.counts.ready;
  j["working"] = row.summary.counts.working;
  j["done"] = row.summary.counts.done;
  j["failed"] = row.summary.counts.failed;
  return j;
}

std::string crew_list_text(const std::vector<CrewRow>& rows) {
  Json array = Json::array();
  for (const auto& row : rows) array.push_back(crew_list_row_to_json(row));
  return json::dump(array) + "\n";
}

}  // namespace zelk_loop
