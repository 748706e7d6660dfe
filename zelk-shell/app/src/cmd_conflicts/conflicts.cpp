/*
 * Reads and rewrites a JSON Lines file in which each line is one conflict record. The record
 * tables near the top define how JSON maps to the structs, and parse_line and to_json both use the
 * same table, so reading and writing agree on the keys. record and resolve follow one sequence:
 * take the lock, read the text, split it into lines, decide, then write while the lock is still
 * held. They keep the lines as text beside the parsed records, which lets a line that does not
 * parse survive a rewrite.
 */
#include "cmd_conflicts/conflicts.hpp"

#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"
#include "zelk/uuid.hpp"

namespace zelk_shell::conflicts {
namespace {

namespace json = zelk::json;
using json::Need;

// The file is small text kept by hand-sized tools; anything past this is not
// a conflict file and is refused rather than read whole.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The order of the fields here is the order of the keys in the file. The last three are left out
// while they have no value, so an open conflict is written with nine keys; a line lacking one of
// the nine is not taken as a record.
const json::Record<ConflictedNode>& node_record() {
  static const json::Record<ConflictedNode> record{
      {.type_name = "struct ConflictedNode"},
      {
          json::field("id", &ConflictedNode::id, json::as_text, Need::required),
          json::field("file", &ConflictedNode::file, json::as_text, Need::required),
          json::field("identifier", &ConflictedNode::identifier, json::as_text, Need::required),
          json::field("base_hash", &ConflictedNode::base_hash, json::as_text, Need::required),
          json::field("ours", &ConflictedNode::ours, json::as_text, Need::required),
          json::field("theirs", &ConflictedNode::theirs, json::as_text, Need::required),
          json::field("ours_agent", &ConflictedNode::ours_agent, json::as_text, Need::required),
          json::field("theirs_agent", &ConflictedNode::theirs_agent, json::as_text, Need::required),
          json::field("opened_at", &ConflictedNode::opened_at, json::as_u64, Need::required),
          json::nullable("resolved_at", &ConflictedNode::resolved_at, json::as_u64, json::AsJson{},
                         json::Absent::omitted),
          json::nullable("resolved_in_commit", &ConflictedNode::resolved_in_commit, json::as_text, json::AsJson{},
                         json::Absent::omitted),
          json::nullable("resolution_body", &ConflictedNode::resolution_body, json::as_text, json::AsJson{},
                         json::Absent::omitted),
      }};
  return record;
}

// With array_form the position of each field matters as well as its name: moving one changes the
// meaning of arguments sent as an array.
const json::Record<RecordConflictArgs>& record_args() {
  static const json::Record<RecordConflictArgs> record{
      {.type_name = "struct RecordConflictArgs", .array_form = true},
      {
          json::field("file", &RecordConflictArgs::file, json::as_text, Need::required),
          json::field("identifier", &RecordConflictArgs::identifier, json::as_text, Need::required),
          json::field("base_hash", &RecordConflictArgs::base_hash, json::as_text, Need::required),
          json::field("ours", &RecordConflictArgs::ours, json::as_text, Need::required),
          json::field("theirs", &RecordConflictArgs::theirs, json::as_text, Need::required),
          json::field("ours_agent", &RecordConflictArgs::ours_agent, json::as_text, Need::required),
          json::field("theirs_agent", &RecordConflictArgs::theirs_agent, json::as_text, Need::required),
      }};
  return record;
}

// custom_body and resolved_in_commit may be absent. Whether custom_body is needed depends on the
// strategy, so resolve checks that, not this table.
const json::Record<ResolveConflictArgs>& resolve_args() {
  static const json::Record<ResolveConflictArgs> record{
      {.type_name = "struct ResolveConflictArgs", .array_form = true},
      {
          json::field("conflict_id", &ResolveConflictArgs::conflict_id, json::as_text, Need::required),
          json::field("strategy", &ResolveConflictArgs::strategy, json::as_text, Need::required),
          json::nullable("custom_body", &ResolveConflictArgs::custom_body, json::as_text),
          json::nullable("resolved_in_commit", &ResolveConflictArgs::resolved_in_commit, json::as_text),
      }};
  return record;
}

// Returns a view into `s`, so the caller must keep the text alive. Text made only of white space
// gives an empty view. It also takes off the "\r" of a CRLF line end.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The non-blank lines of the file, trimmed, in order.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Without a line feed `nl` is npos and substr takes all the rest, so an unfinished last line
    // is still returned. "a\n\n b" gives "a" and "b".
    const std::string_view line = trimmed(text.substr(0, nl));
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file's text: empty when nothing is there. Only a regular file is read,
// no link under `.zelk` is followed, and the size is capped.
Out<std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);  // only `ec` is looked at
  if (ec) return std::string();
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxFileBytes;
  auto text = zelk::fs::read_file(path, options);
  if (!text) {
    // The file can vanish between the check above and this read; that too counts as empty, not as
    // an error.
    if (text.error().reason == zelk::Reason::not_found) return std::string();
    return std::unexpected(fmt::format("read conflicts: {}", text.error().message));
  }
  // Text that is not UTF-8 fails the whole read, so record and resolve stop before they write
  // anything back.
  if (!json::is_valid_utf8(*text)) return std::unexpected(std::string("read conflicts: stream did not contain valid UTF-8"));
  return std::move(*text);
}

// Holds the side lock that every writer of the file takes.
Out<zelk::fs::LockedLog> lock_store(const std::filesystem::path& path) {
  std::error_code ec;
  // The directory has to exist before the lock is taken, as the first record in a repository may
  // find no `.zelk` there.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("mkdir .zelk: {}", ec.message()));
  auto held = zelk::fs::LineLog(path, zelk::fs::side_lock_file(path)).lock();
  if (!held) return std::unexpected(fmt::format("lock conflicts.jsonl: {}", held.error().message));
  return std::move(*held);
}

// Replaces the file by a unique temporary renamed over it; its mode is kept.
Out<void> replace_lines(const zelk::fs::LockedLog& held, const std::vector<std::string>& lines) {
  if (auto done = held.replace(lines); !done)
    return std::unexpected(fmt::format("rename conflicts.jsonl: {}", done.error().message));
  return {};
}

}  // namespace

zelk::Json to_json(const ConflictedNode& node) { return node_record().write(node); }

// Broken JSON and JSON that does not fit the record both give nullopt. read_all skips such lines;
// record and resolve pass over them but keep their text.
std::optional<ConflictedNode> parse_line(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::nullopt;
  auto read = node_record().read(*node);
  if (!read) return std::nullopt;
  return std::move(*read);
}

zelk::Result<RecordConflictArgs> read_record_args(const json::Node& node) { return record_args().read(node); }
zelk::Result<ResolveConflictArgs> read_resolve_args(const json::Node& node) { return resolve_args().read(node); }

std::filesystem::path store_path(const std::filesystem::path& root) { return root / ".zelk" / "conflicts.jsonl"; }

// Takes no lock. A rewrite goes in by rename, so a reader meets either the old file or the new
// one. One unreadable line does not hide the others.
Out<std::vector<ConflictedNode>> read_all(const std::filesystem::path& root) {
  auto text = read_text(store_path(root));
  if (!text) return std::unexpected(text.error());
  std::vector<ConflictedNode> out;
  for (const std::string& line : lines_of(*text))
    if (auto node = parse_line(line)) out.push_back(std::move(*node));
  return out;
}

Out<Opened> record(const std::filesystem::path& root, const RecordConflictArgs& args, std::uint64_t now) {
  const std::filesystem::path path = store_path(root);
  // Decide on what is read under the lock, so two writers opening the same
  // node at once make one record and neither loses the other's.
  auto held = lock_store(path);
  if (!held) return std::unexpected(held.error());
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> lines = lines_of(*text);
  for (const std::string& line : lines) {
    auto node = parse_line(line);
    // A conflict is the same when file, identifier and base_hash agree and it is still open. The
    // two versions and the agents are not compared, so a repeated call gets the stored record back
    // with its first texts, not those in `args`. Once that record is resolved it no longer
    // matches, and the same node can be opened again under a new id.
    if (node && !node->resolved_at && node->file == args.file && node->identifier == args.identifier &&
        node->base_hash == args.base_hash)
      return Opened{std::move(*node), false};
  }
  // The values are matched to the members of ConflictedNode by position, so a change in the
  // struct's order must be repeated here. The three nullopt values mark the record as unresolved.
  ConflictedNode node{zelk::uuid::v4(), args.file,       args.identifier, args.base_hash,
                      args.ours,        args.theirs,     args.ours_agent, args.theirs_agent,
                      now,              std::nullopt,    std::nullopt,    std::nullopt};
  const std::string line = json::dump(to_json(node));
  // Looks at the raw text because `lines` has lost its line feeds. Appending after an unfinished
  // line would run two records together, and neither could then be read.
  if (text->empty() || text->back() == '\n') {
    if (auto done = held->append({line}); !done)
      return std::unexpected(fmt::format("write conflict: {}", done.error().message));
  } else {
    // A last line without its line feed is kept whole: the file is written
    // again with every line ended.
    lines.push_back(line);
    if (auto done = replace_lines(*held, lines); !done) return std::unexpected(done.error());
  }
  return Opened{std::move(node), true};
}

// The checks run in order: the id exists, the record is still open, the strategy is known and has
// what it needs. The file is written only after all of them pass, so a refused call leaves its
// content as it was.
Out<ConflictedNode> resolve(const std::filesystem::path& root, const ResolveConflictArgs& args, std::uint64_t now) {
  const std::filesystem::path path = store_path(root);
  std::error_code ec;
  // Nothing to resolve: no lock file or directory is made for it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    return std::unexpected(fmt::format("no conflict with id {}", args.conflict_id));
  auto held = lock_store(path);
  if (!held) return std::unexpected(held.error());
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> lines = lines_of(*text);
  // Taken by reference, so that assigning to `line` below changes the list that is written back.
  for (std::string& line : lines) {
    auto node = parse_line(line);
    if (!node || node->id != args.conflict_id) continue;
    // The first record with the id settles the call: if it is already resolved, later lines are
    // not searched and its earlier resolution stays.
    if (node->resolved_at) return std::unexpected(std::string("conflict already resolved"));
    std::string body;
    if (args.strategy == "ours") {
      body = node->ours;
    } else if (args.strategy == "theirs") {
      body = node->theirs;
    } else if (args.strategy == "custom") {
      // Only an absent custom_body is refused; an empty string is accepted and resolves the node
      // to an empty body.
      if (!args.custom_body) return std::unexpected(std::string("custom strategy requires custom_body"));
      body = *args.custom_body;
    } else {
      return std::unexpected(fmt::format("unknown strategy {}", args.strategy));
    }
    // Setting resolved_at is what closes the record: record tests this field alone, and a second
    // resolve stops on it.
    node->resolved_at = now;
    node->resolved_in_commit = args.resolved_in_commit;
    node->resolution_body = std::move(body);
    // Only this line changes; lines this reader cannot read stay as they are.
    line = json::dump(to_json(*node));
    // The whole list is written, not just the changed line. Blank lines and white space around
    // lines are gone from it, since lines_of dropped them.
    if (auto done = replace_lines(*held, lines); !done) return std::unexpected(done.error());
    return std::move(*node);
  }
  // Reached when the file exists but no readable line has the id; the text is the same as for a
  // missing file, so the caller sees one answer for both.
  return std::unexpected(fmt::format("no conflict with id {}", args.conflict_id));
}

}  // namespace zelk_shell::conflicts
