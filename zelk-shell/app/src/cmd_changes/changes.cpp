/*
 * Gives a commit a short id derived from its tree hash and the logged intent in force at its
 * commit time. Git supplies the tree and the time; the intent log is read, sorted by timestamp and
 * searched for the last entry not later than that time. The intent and the tree are then hashed
 * and written as ten base32 characters. The commit's message and parents are not hashed, so two
 * commits with the same tree and the same governing intent share an id.
 */
#include "cmd_changes/changes.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::changes {
namespace {

namespace json = zelk::json;

const json::Record<IntentLogLine>& line_record() {
  static const json::Record<IntentLogLine> record{
      {.type_name = "struct IntentLogLine"},
      {
          json::field("timestamp", &IntentLogLine::timestamp, json::as_i64, json::Need::optional),
          json::field("intent", &IntentLogLine::intent, json::as_text, json::Need::optional),
      }};
  return record;
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Standard output of one git run, trimmed; nullopt when git cannot start or
// fails. The commit name is the caller's: it comes after `--end-of-options`,
// so a name that looks like an option is only ever a revision.
std::optional<std::string> git_out(const std::filesystem::path& root, std::vector<std::string> args) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = root;
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  std::string text(trimmed(out->out));
  if (!json::is_valid_utf8(text)) {
    // Invalid sequences read as U+FFFD; tree hashes and times are ASCII, so
    // such output never matches anything real.
    std::string fixed;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t n = json::utf8_sequence_length(std::string_view(text).substr(i));
      if (n == 0) {
        fixed += "\xEF\xBF\xBD";
        ++i;
      } else {
        fixed.append(text, i, n);
        i += n;
      }
    }
    text = std::move(fixed);
  }
  return text;
}

// Packs the bits from the high end of each byte, without padding characters. The single byte 0xFF
// gives `7` for its first five bits; the three left over are shifted to 11100, or 28, which gives
// `4`.
std::string base32_lower(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // At most 4 unread bits remain here, so 12 are in use after the shift; older bits that run off
    // the top were already written.
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 5) {
      out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

}  // namespace

zelk::Json to_json(const ChangeIdRow& row) {
  zelk::Json j = zelk::Json::object();
  j["commit_sha"] = row.commit_sha;
  j["change_id"] = row.change_id;
  return j;
}

std::vector<IntentLogLine> read_intents(const std::filesystem::path& root) {
  auto text = zelk::fs::read_file(root / ".zelk" / "intent_log.jsonl");
  std::vector<IntentLogLine> out;
  // An unreadable log or one with invalid UTF-8 counts as empty, while a single line that does not
  // parse is skipped on its own below.
  if (!text || !json::is_valid_utf8(*text)) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, nl));
    if (!line.empty()) {
      if (auto node = json::parse_node(line); node && node->kind == json::Node::Kind::Object)
        if (auto row = line_record().read(*node)) out.push_back(std::move(*row));
    }
    // Must come before the prefix is removed: `npos + 1` wraps to 0, and the loop would never end
    // on a last line without a newline.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Sorted for the binary search in `governing_intent`; being stable, it leaves entries with equal
  // timestamps in file order.
  std::stable_sort(out.begin(), out.end(),
                   [](const IntentLogLine& a, const IntentLogLine& b) { return a.timestamp < b.timestamp; });
  return out;
}

std::optional<std::string> tree_hash(const std::filesystem::path& root, const std::string& commit) {
  // `--verify`: without it rev-parse (before git 2.43) echoes the marker
  // itself as a line of its output.
  auto out = git_out(root, {"rev-parse", "--verify", "--end-of-options", commit + "^{tree}"});
  if (!out || out->empty()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> commit_ts(const std::filesystem::path& root, const std::string& commit) {
  auto out = git_out(root, {"show", "-s", "--format=%ct", "--end-of-options", commit});
  if (!out || out->empty()) return std::nullopt;
  std::string_view s = *out;
  // `from_chars` accepts a minus sign but not a plus.
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string governing_intent(const std::vector<IntentLogLine>& sorted, std::int64_t ts) {
  // Finds the first entry later than `ts` and steps back one. With timestamps 10, 20, 20, 30 and
  // `ts` 20 this picks the second 20, the one logged later; with `ts` 5 nothing precedes it and
  // the intent is empty.
  const auto after = std::upper_bound(sorted.begin(), sorted.end(), ts,
                                      [](std::int64_t t, const IntentLogLine& l) { return t < l.timestamp; });
  if (after == sorted.begin()) return {};
  return std::prev(after)->intent;
}

std::string derive_change_id(std::string_view intent, std::string_view tree) {
  std::string bytes;
  // The byte 0xFF cannot occur in UTF-8 text, so these separators keep the end of the intent
  // distinct from the start of the tree. Changing any of these bytes changes every id.
  bytes.append(intent).push_back('\xFF');
  bytes.push_back('\0');
  bytes.push_back('\xFF');
  bytes.append(tree).push_back('\xFF');
  const std::uint64_t h = zelk::crypto::siphash13(bytes);
  std::uint8_t le[8];
  // Low byte first whatever the host's byte order, so an id is the same on each machine.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(h >> (8 * i));
  // Eight bytes encode to 13 characters; the ten kept carry 50 of the 64 bits.
  return base32_lower(le, 8).substr(0, 10);
}

namespace {
ChangeIdRow row_for(const std::filesystem::path& root, const std::vector<IntentLogLine>& intents,
                    const std::string& commit, const std::string& tree) {
  // A commit whose time cannot be read still gets a row; time 0 then selects only an intent
  // stamped 0 or earlier, or else the empty one.
  const std::int64_t ts = commit_ts(root, commit).value_or(0);
  return {commit, derive_change_id(governing_intent(intents, ts), tree)};
}
}  // namespace

std::vector<ChangeIdRow> list(const std::filesystem::path& root, const std::vector<std::string>& commits) {
  const auto intents = read_intents(root);
  std::vector<ChangeIdRow> out;
  // Commits without a readable tree are left out, so the result can be shorter than the input;
  // order and duplicates are kept.
  for (const std::string& commit : commits)
    if (auto tree = tree_hash(root, commit)) out.push_back(row_for(root, intents, commit, *tree));
  return out;
}

std::expected<ChangeIdRow, std::string> resolve(const std::filesystem::path& root, const std::string& commit) {
  auto tree = tree_hash(root, commit);
  if (!tree) return std::unexpected(fmt::format("git: cannot resolve tree for {}", commit));
  return row_for(root, read_intents(root), commit, *tree);
}

}  // namespace zelk_shell::changes
