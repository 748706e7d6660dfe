#include "cmd_zelk_fs/audit.hpp"

#include <map>
#include <system_error>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"

namespace zelk_shell::audit {
namespace {

namespace json = zelk::json;
namespace stdfs = std::filesystem;
using json::Need;

struct AuditEntry {
  std::int64_t timestamp = 0;
  std::string kind, severity, summary, agent, branch, commit;
  bool acknowledged = false;
  std::map<std::string, zelk::Json> rest;  // every other key, in ascending order
};

const json::Record<AuditEntry>& entry_record() {
  static const json::Record<AuditEntry> record{
      {.type_name = "struct AuditEntry"},
      {
          json::field("timestamp", &AuditEntry::timestamp, json::as_i64, Need::optional),
          json::field("kind", &AuditEntry::kind, json::as_text, Need::optional),
          json::field("severity", &AuditEntry::severity, json::as_text, Need::optional),
          json::field("summary", &AuditEntry::summary, json::as_text, Need::optional),
          json::field("agent", &AuditEntry::agent, json::as_text, Need::optional),
          json::field("branch", &AuditEntry::branch, json::as_text, Need::optional),
          json::field("commit", &AuditEntry::commit, json::as_text, Need::optional),
          json::field("acknowledged", &AuditEntry::acknowledged, json::as_bool, Need::optional),
      }};
  return record;
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<AuditEntry> parse_entry(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
  auto entry = entry_record().read(*node);
  if (!entry) return std::nullopt;
  static constexpr std::string_view known[] = {"timestamp", "kind",   "severity", "summary",
                                               "agent",     "branch", "commit",   "acknowledged"};
  for (const auto& [key, value] : node->members)
    if (std::find(std::begin(known), std::end(known), key) == std::end(known)) entry->rest[key] = json::to_json(value);
  return std::move(*entry);
}

zelk::Json to_json(const AuditEntry& e) {
  zelk::Json j = entry_record().write(e);
  for (const auto& [key, value] : e.rest) j[key] = value;
  return j;
}

// The file's non-blank lines, trimmed; nullopt when no regular file is there
// (a FIFO or a device is never opened, no link under `.zelk` followed).
std::expected<std::optional<std::vector<std::string>>, std::string> lines(const stdfs::path& root) {
  const stdfs::path path = root / ".zelk" / "audit.jsonl";
  std::error_code ec;
  if (stdfs::symlink_status(path, ec).type() != stdfs::file_type::regular) return std::nullopt;
  auto text = zelk::fs::read_file(path);
  if (!text) return std::unexpected(text.error().message);
  std::vector<std::string> out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, nl));
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::expected<std::uint32_t, std::string> count_unacked(const stdfs::path& root) {
  auto all = lines(root);
  if (!all) return std::unexpected(all.error());
  std::uint32_t n = 0;
  if (!*all) return n;
  for (const std::string& line : **all)
    if (auto e = parse_entry(line); e && !e->acknowledged && e->severity != "info" && n < UINT32_MAX) ++n;
  return n;
}

std::expected<zelk::Json, std::string> read_page(const stdfs::path& root, std::uint64_t limit,
                                                 std::optional<std::int64_t> before_ts) {
  auto all = lines(root);
  if (!all) return std::unexpected(all.error());
  zelk::Json entries = zelk::Json::array();
  bool has_more = false;
  std::int64_t oldest = 0;
  const std::uint64_t cap = limit == 0 ? 1 : limit;
  if (*all) {
    for (auto it = (*all)->rbegin(); it != (*all)->rend(); ++it) {
      AuditEntry e;
      if (auto parsed = parse_entry(*it)) e = std::move(*parsed);
      else e.summary = *it;
      if (before_ts && e.timestamp >= *before_ts) continue;
      if (entries.size() >= cap) {
        has_more = true;
        break;
      }
      oldest = e.timestamp;
      entries.push_back(to_json(e));
    }
  }
  return zelk::Json{{"entries", std::move(entries)}, {"has_more", has_more}, {"oldest_ts", oldest}};
}

}  // namespace zelk_shell::audit
