/*
 * Tells people in a repository's team that an item mentions them or was assigned to them, at most
 * once per item, person and reason. Handles are compared trimmed and in lower case. `notify`
 * filters the recipients, checks the ledger under its lock, delivers a direct message and then
 * appends a row that stops the next attempt. The ledger is a file of JSON lines, and rows that
 * can't be read count as no match.
 */
#include "notify/notify.hpp"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk_shell::notify {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

std::string normalise(std::string_view h) { return zelk::text::to_lower(zelk::text::trim(h)); }

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
// ASCII only, which is what lets `extract_mentions` narrow a handle's characters to char without
// loss.
bool alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// These names get no notice even when the roster lists them. They must stay in lower case, since
// they are compared with normalised handles.
constexpr std::string_view kReserved[] = {"zelk", "codex", "claude", "gemini", "system", "sentinel", "zelk-derudur"};

stdfs::path lock_path(const stdfs::path& repo_root) { return repo_root / ".zelk" / "notifications" / ".sent.lock"; }

// Strict about shape, so a damaged or foreign line can't suppress a notice: the four key fields
// must be strings and `ts` an integer. The time itself isn't compared, and additional keys are
// allowed.
bool row_matches(const std::string& line, const NoticeKey& key) {
  auto node = zelk::json::parse_node(zelk::text::trim(line));
  if (!node || node->kind != zelk::json::Node::Kind::Object) return false;
  std::map<std::string, const zelk::json::Node*> seen;
  for (const auto& [k, v] : node->members)
    if (!seen.emplace(k, &v).second) return false;  // a key given twice is no row
  for (const char* k : {"item_kind", "item_id", "target", "reason"})
    if (!seen.count(k) || seen[k]->kind != zelk::json::Node::Kind::String) return false;
  if (!seen.count("ts") || (seen["ts"]->kind != zelk::json::Node::Kind::Unsigned && seen["ts"]->kind != zelk::json::Node::Kind::Signed))
    return false;
  return seen["item_kind"]->s == key.item_kind && seen["item_id"]->s == key.item_id && seen["target"]->s == key.target &&
         seen["reason"]->s == key.reason;
}

std::string row_text(const NoticeKey& key, std::int64_t ts) {
  Json row = Json::object();
  row["item_kind"] = key.item_kind;
  row["item_id"] = key.item_id;
  row["target"] = key.target;
  row["reason"] = key.reason;
  row["ts"] = ts;
  return zelk::json::dump(row);
}

}  // namespace

namespace mentions {
std::vector<std::string> extract_mentions(std::string_view text) {
  std::vector<char32_t> chars;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = zelk::text::utf8_at(text, at);
    chars.push_back(c.value);
    // A length of 0 still moves on one byte, or the loop would never end.
    at += c.length == 0 ? 1 : c.length;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != '@') continue;
    const bool starts = i == 0 || unicode_space(chars[i - 1]) || chars[i - 1] == '(' || chars[i - 1] == '[' ||
                        chars[i - 1] == '{' || chars[i - 1] == '>';
    if (!starts || i + 1 >= chars.size() || !alnum(chars[i + 1])) continue;
    std::string handle;
    std::size_t j = i + 1;
    for (; j < chars.size() && (alnum(chars[j]) || chars[j] == '-' || chars[j] == '.' || chars[j] == '_'); ++j)
      handle.push_back(static_cast<char>(chars[j] >= 'A' && chars[j] <= 'Z' ? chars[j] + 32 : chars[j]));
    if (std::find(out.begin(), out.end(), handle) == out.end()) out.push_back(handle);
    // The loop's own increment then lands on the first character after the handle.
    i = j - 1;
  }
  return out;
}
}  // namespace mentions

// Sorting the two names gives both people the same channel: ("Bob", "ann") and ("ann", "Bob") both
// give "dm-ann--bob".
std::string dm_channel(std::string_view a, std::string_view b) {
  const std::string x = normalise(a), y = normalise(b);
  if (x == y) return "dm-self-" + x;
  return x < y ? "dm-" + x + "--" + y : "dm-" + y + "--" + x;
}

std::string short_title(std::string_view title) {
  const std::string_view t = zelk::text::trim(title);
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < t.size(); at = zelk::text::utf8_next(t, at)) starts.push_back(at);
  if (starts.size() <= 56) return std::string(t);
  // `starts[55]` is where the 56th character begins, so 55 are kept and the mark makes 56.
  // Trimming avoids a blank before the mark.
  return std::string(zelk::text::trim_end(t.substr(0, starts[55]))) + "\u2026";
}

namespace ledger {
stdfs::path ledger_path(const stdfs::path& repo_root) { return repo_root / ".zelk" / "notifications" / "sent.jsonl"; }

// A ledger that can't be read counts as nothing sent. No lock is taken here, so the answer may be
// out of date by the time it is used; `notify` makes its own check under the lock.
bool already_sent(const stdfs::path& repo_root, const NoticeKey& key) {
  auto lines = zelk::fs::read_lines(ledger_path(repo_root), {.max_bytes = std::size_t{64} << 20});
  if (!lines) return false;
  for (const std::string& l : *lines)
    if (row_matches(l, key)) return true;
  return false;
}

// Appends without looking for an equal row, so calling it twice writes two.
zelk::Result<void> record(const stdfs::path& repo_root, const NoticeKey& key, std::int64_t ts) {
  zelk::fs::LineLog log(ledger_path(repo_root), lock_path(repo_root));
  auto held = log.lock();
  if (!held) return std::unexpected(held.error());
  return held->append({row_text(key, ts)});
}
}  // namespace ledger

std::vector<std::string> load_roster(const stdfs::path& repo_root) {
  std::vector<std::string> out;
  auto text = zelk::fs::read_file(repo_root / ".zelk" / "team" / "team.json", {.max_bytes = std::size_t{16} << 20});
  if (!text) return out;
  auto v = zelk::json::parse(*text);
  if (!v || !v->is_object()) return out;
  auto members = v->find("members");
  if (members == v->end() || !members->is_array()) return out;
  for (const Json& m : *members) {
    // One member that isn't an object voids the whole roster, while a member without a string
    // handle only yields "", which `notify` drops.
    if (!m.is_object()) return {};
    auto h = m.find("handle");
    out.push_back(h != m.end() && h->is_string() ? h->get<std::string>() : "");
  }
  return out;
}

Json to_json(const ChatMessage& m) {
  Json out = Json::object();
  out["id"] = m.id;
  out["channel"] = m.channel;
  out["ts"] = m.ts;
  out["from_handle"] = m.from_handle;
  out["from_name"] = m.from_name;
  out["body"] = m.body;
  out["mentions"] = m.mentions;
  out["thread_parent"] = nullptr;
  out["is_agent"] = m.is_agent;
  out["delivery_status"] = m.delivery_status;
  out["seq"] = nullptr;
  out["from_device_id"] = nullptr;
  return out;
}

// Returns how many notices were delivered. Without a readable roster nobody qualifies and the
// result is 0.
std::uint32_t notify(const zelk::repo::Context& context, const stdfs::path& repo_root, std::string_view author,
                     std::string_view author_name, const std::vector<std::string>& recipients, const ItemRef& item,
                     bool mentioned, const Deliver& deliver) {
  const std::string me = normalise(author);
  std::set<std::string> roster;
  for (const std::string& h : load_roster(repo_root))
    if (std::string n = normalise(h); !n.empty()) roster.insert(std::move(n));
  // The reason is part of the key, so one person can get both a mention and an assignment for the
  // same item.
  const std::string reason = mentioned ? "mentioned" : "assigned";
  std::set<std::string> taken;
  std::uint32_t sent = 0;
  for (const std::string& r : recipients) {
    const std::string who = normalise(r);
    // Repeats are caught after normalising, so "Ann" and " ann " count as one recipient, and
    // authors don't notify themselves.
    if (who.empty() || !taken.insert(who).second || who == me) continue;
    if (std::find(std::begin(kReserved), std::end(kReserved), who) != std::end(kReserved)) continue;
    if (!roster.count(who)) continue;
    const NoticeKey key{item.kind, item.id, who, reason};
    // The check, the delivery and the row under one lock: a notice goes once.
    zelk::fs::LineLog log(ledger::ledger_path(repo_root), lock_path(repo_root));
    auto held = log.lock();
    if (!held) continue;  // a ledger that cannot be kept (a link, a foreign file): nothing is sent
    auto lines = held->lines();
    bool seen = false;
    if (lines)
      for (const std::string& l : *lines) seen = seen || row_matches(l, key);
    if (seen) continue;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
    ChatMessage m;
    m.id = zelk::uuid::v4();
    m.channel = dm_channel(me, who);
    m.ts = now;
    m.from_handle = me;
    m.from_name = std::string(author_name);
    // A mention of an item titled "Fix login" reads "Mentioned you in Fix login", with the link on
    // the next line.
    m.body = (mentioned ? "Mentioned you in " : "Assigned you ") + short_title(item.title) + "\n" + item.link;
    m.mentions = {who};
    // A failed delivery leaves no row, so a later call can try again.
    if (!deliver || !deliver(repo_root, m)) continue;
    (void)held->append({row_text(key, now)});  // the notice went out; a row not written means it may be sent once more
    ++sent;
  }
  return sent;
}

}  // namespace zelk_shell::notify
