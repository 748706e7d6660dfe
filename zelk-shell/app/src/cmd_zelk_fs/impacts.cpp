/*
 * Lists the open alerts of a file with one JSON object per line, and marks alerts resolved by
 * rewriting that file. read_open and resolve share read_lines and parse_line, and one record
 * describes an alert for both reading and writing. read_open takes no lock, while resolve holds
 * the side lock from before its read until the replacement is done. A line that does not parse is
 * skipped by both, and resolve writes its text back.
 */
#include "cmd_zelk_fs/impacts.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"

namespace zelk_shell::impacts {
namespace {

namespace json = zelk::json;
using json::Need;

constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

const json::Record<ImpactAlert>& alert_record() {
  static const json::Record<ImpactAlert> record{
      {.type_name = "struct ImpactAlert"},
      {
          json::field("id", &ImpactAlert::id, json::as_text, Need::optional),
          json::field("severity", &ImpactAlert::severity, json::as_text, Need::optional),
          json::field("function", &ImpactAlert::function, json::as_text, Need::optional),
          json::field("message", &ImpactAlert::message, json::as_text, Need::optional),
          json::field("branch", &ImpactAlert::branch, json::as_text, Need::optional),
          json::field("file", &ImpactAlert::file, json::as_text, Need::optional),
          json::field("timestamp", &ImpactAlert::timestamp, json::as_i64, Need::optional),
          json::field("resolved", &ImpactAlert::resolved, json::as_bool, Need::optional),
      }};
  return record;
}

// Broken JSON and JSON of the wrong shape give the same nullopt, as both callers only need to know
// whether to pass the line over.
std::optional<ImpactAlert> parse_line(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::nullopt;
  auto alert = alert_record().read(*node);
  if (!alert) return std::nullopt;
  return std::move(*alert);
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // A non-blank character is known to exist here, so find_last_not_of cannot give npos.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// "a\r\n\nb" gives "a" and "b": blank lines vanish, and a last line without a newline still
// counts. The lines are copies because resolve edits them after the file's text is gone.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, nl));
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file's lines; nullopt when no regular file stands at the path (a link,
// a FIFO or a device is never opened).
Out<std::optional<std::vector<std::string>>> read_lines(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec || st.type() != std::filesystem::file_type::regular) return std::nullopt;
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxFileBytes;
  auto text = zelk::fs::read_file(path, options);
  if (!text) {
    // The file can vanish between the check above and the read, and that counts as absent. Other
    // read failures reach the caller as errors.
    if (text.error().reason == zelk::Reason::not_found) return std::nullopt;
    return std::unexpected(text.error().message);
  }
  // Tested on the whole text, so one bad byte anywhere makes the read fail instead of dropping a
  // single line.
  if (!json::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return lines_of(*text);
}

}  // namespace

zelk::Json to_json(const ImpactAlert& alert) { return alert_record().write(alert); }

std::filesystem::path store_path(const std::filesystem::path& root) { return root / ".zelk" / "impacts.jsonl"; }

bool is_severe(const ImpactAlert& alert) { return alert.severity == "high" || alert.severity == "critical"; }

Out<std::vector<ImpactAlert>> read_open(const std::filesystem::path& root) {
  auto lines = read_lines(store_path(root));
  if (!lines) return std::unexpected(lines.error());
  std::vector<ImpactAlert> out;
  // Two layers: the outer result holds an error, the inner one says whether there was a file. No
  // file is an empty list, not an error.
  if (!*lines) return out;
  for (const std::string& line : **lines)
    if (auto alert = parse_line(line); alert && !alert->resolved) out.push_back(std::move(*alert));
  std::stable_sort(out.begin(), out.end(), [](const ImpactAlert& a, const ImpactAlert& b) { return a.timestamp > b.timestamp; });
  return out;
}

Out<std::optional<ImpactAlert>> resolve(const std::filesystem::path& root, const std::string& id) {
  const std::filesystem::path path = store_path(root);
  {
    // Looked at before locking, so a repository without a store returns without taking the lock.
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(path, ec);
    if (ec || st.type() != std::filesystem::file_type::regular) return std::nullopt;
  }
  // Read and replace under the side lock, so an alert appended by a writer
  // that takes it too is read before the rename and kept.
  auto held = zelk::fs::LineLog(path, zelk::fs::side_lock_file(path)).lock();
  if (!held) return std::unexpected(held.error().message);
  // The lines must be read after the lock is held; lines read earlier could miss an alert appended
  // in between, and the replacement would drop it.
  auto lines = read_lines(path);
  if (!lines) return std::unexpected(lines.error());
  if (!*lines) return std::nullopt;
  bool changed = false;
  std::optional<ImpactAlert> severe;
  for (std::string& line : **lines) {
    auto alert = parse_line(line);
    // Alerts already resolved are passed over, so a second call with the same id changes nothing
    // and returns nullopt.
    if (!alert || alert->resolved || alert->id != id) continue;
    // Copied before the flag is set, so the caller gets the alert still marked open. A later match
    // overwrites an earlier one.
    if (is_severe(*alert)) severe = *alert;
    alert->resolved = true;
    // `line` is a reference into the list, so this swaps the text in place and keeps the order of
    // the file.
    line = json::dump(to_json(*alert));
    changed = true;
  }
  if (!changed) return std::nullopt;
  if (auto done = held->replace(**lines); !done) return std::unexpected(done.error().message);
  return severe;
}

}  // namespace zelk_shell::impacts
