#include "live/buffer/buffer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk/uuid.hpp"

namespace zelk::buffer {

namespace {

namespace stdfs = std::filesystem;

constexpr std::array<std::string_view, 3> kChangeWords = {"added", "modified", "deleted"};

stdfs::path buffer_path(const stdfs::path& base) { return repo::Layout(base).live() / "events.jsonl"; }
stdfs::path aside_path(const stdfs::path& base) { return repo::Layout(base).live() / "events.sending.jsonl"; }
stdfs::path dirty_path(const stdfs::path& base) { return repo::Layout(base).live() / "dirty_functions.json"; }

// The members of an object by name; a name given twice is an error.
Result<std::map<std::string_view, const json::Node*>> members_of(const json::Node& node, std::string_view what) {
  if (node.kind != json::Node::Kind::Object) return fail(fmt::format("invalid type: expected {}", what));
  std::map<std::string_view, const json::Node*> out;
  for (const auto& [key, value] : node.members) {
    if (!out.emplace(key, &value).second) return fail(fmt::format("duplicate field `{}`", key));
  }
  return out;
}

Result<std::string> required_text(const std::map<std::string_view, const json::Node*>& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) return fail(fmt::format("missing field `{}`", key));
  if (it->second->kind != json::Node::Kind::String) return fail(fmt::format("invalid type for `{}`, expected a string", key));
  return it->second->s;
}

Result<std::optional<std::string>> optional_text(const std::map<std::string_view, const json::Node*>& m,
                                                 std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || it->second->kind == json::Node::Kind::Null) return std::optional<std::string>();
  if (it->second->kind != json::Node::Kind::String) return fail(fmt::format("invalid type for `{}`, expected a string", key));
  return std::optional<std::string>(it->second->s);
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Splits a buffer's text into lines, "\n" or "\r\n" removed; a last line
// without its end is kept (a parse decides whether it is whole).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<LiveEvent> read_events(const stdfs::path& path) {
  std::vector<LiveEvent> events;
  auto text = fs::read_file(path);
  if (!text || !json::is_valid_utf8(*text)) return events;
  for (std::string_view line : split_lines(*text)) {
    if (auto event = parse_event_line(line)) events.push_back(std::move(*event));
  }
  return events;
}

std::size_t count_lines(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) return 0;
  std::size_t n = 0;
  for (std::string_view line : split_lines(*text)) n += line.empty() ? 0 : 1;
  return n;
}

bool same_file(int fd, const stdfs::path& path) {
  struct stat by_fd {};
  struct stat by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::lstat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Renames the buffer aside under the lock its appenders take, so that an
// append either finished before (and is in the renamed file) or finds the
// path renamed and writes to a new buffer.
bool move_aside(const stdfs::path& from, const stdfs::path& to) {
  for (int tries = 0; tries < 16; ++tries) {
    fs::UniqueFd fd(fs::open_retry(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!fs::flock_retry(fd.get(), LOCK_EX)) return false;
    if (!same_file(fd.get(), from)) continue;  // replaced while we waited
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  return false;
}

}  // namespace

std::string_view change_type_word(ChangeType type) { return kChangeWords[static_cast<std::size_t>(type)]; }

Json change_to_json(const FunctionChange& c) {
  Json out = Json::object();
  out["name"] = c.name;
  out["kind"] = c.kind;
  out["change_type"] = std::string(change_type_word(c.change_type));
  out["old_hash"] = optional_json(c.old_hash);
  out["new_hash"] = optional_json(c.new_hash);
  out["dependencies"] = c.dependencies;
  if (c.content) out["content"] = *c.content;
  if (c.rationale) out["rationale"] = *c.rationale;
  if (c.summary) out["summary"] = *c.summary;
  return out;
}

Result<FunctionChange> read_change(const json::Node& node) {
  auto m = members_of(node, "a function change");
  if (!m) return std::unexpected(m.error());
  FunctionChange c;
  ZELK_TAKE(c.name, required_text(*m, "name"));
  ZELK_TAKE(c.kind, required_text(*m, "kind"));
  std::string word;
  ZELK_TAKE(word, required_text(*m, "change_type"));
  bool known = false;
  for (std::size_t i = 0; i < kChangeWords.size(); ++i) {
    if (kChangeWords[i] == word) {
      c.change_type = static_cast<ChangeType>(i);
      known = true;
    }
  }
  if (!known) return fail(fmt::format("unknown variant `{}`, expected one of `added`, `modified`, `deleted`", word));
  auto deps = m->find("dependencies");
  if (deps == m->end()) return fail("missing field `dependencies`");
  if (deps->second->kind != json::Node::Kind::Array) return fail("invalid type for `dependencies`, expected a list");
  for (const json::Node& d : deps->second->items) {
    if (d.kind != json::Node::Kind::String) return fail("invalid type in `dependencies`, expected a string");
    c.dependencies.push_back(d.s);
  }
  ZELK_TAKE(c.old_hash, optional_text(*m, "old_hash"));
  ZELK_TAKE(c.new_hash, optional_text(*m, "new_hash"));
  ZELK_TAKE(c.content, optional_text(*m, "content"));
  ZELK_TAKE(c.rationale, optional_text(*m, "rationale"));
  ZELK_TAKE(c.summary, optional_text(*m, "summary"));
  return c;
}

Json event_to_json(const LiveEvent& e) {
  Json out = Json::object();
  out["event_id"] = e.event_id;
  out["timestamp"] = e.timestamp;
  out["user"] = e.user;
  out["branch"] = e.branch;
  out["repo"] = e.repo;
  out["file_path"] = e.file_path;
  Json changes = Json::array();
  for (const FunctionChange& c : e.changes) changes.push_back(change_to_json(c));
  out["changes"] = std::move(changes);
  return out;
}

std::string event_line(const LiveEvent& event) { return json::dump(event_to_json(event)); }

Result<LiveEvent> parse_event_line(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(node.error());
  auto m = members_of(*node, "a live event");
  if (!m) return std::unexpected(m.error());
  LiveEvent e;
  ZELK_TAKE(e.event_id, required_text(*m, "event_id"));
  auto ts = m->find("timestamp");
  if (ts == m->end()) return fail("missing field `timestamp`");
  if (ts->second->kind != json::Node::Kind::Unsigned) return fail("invalid type for `timestamp`, expected u64");
  e.timestamp = ts->second->u;
  ZELK_TAKE(e.user, required_text(*m, "user"));
  ZELK_TAKE(e.branch, required_text(*m, "branch"));
  ZELK_TAKE(e.repo, required_text(*m, "repo"));
  ZELK_TAKE(e.file_path, required_text(*m, "file_path"));
  auto changes = m->find("changes");
  if (changes == m->end()) return fail("missing field `changes`");
  if (changes->second->kind != json::Node::Kind::Array) return fail("invalid type for `changes`, expected a list");
  for (const json::Node& c : changes->second->items) {
    auto change = read_change(c);
    if (!change) return std::unexpected(change.error());
    e.changes.push_back(std::move(*change));
  }
  return e;
}

std::string new_event_id() { return uuid::v4(); }

Result<void> append(const stdfs::path& base, const LiveEvent& event) {
  fs::AppendOptions options;
  options.mode = 0666;
  return fs::append_line(buffer_path(base), event_line(event), options);
}

Taken take(const stdfs::path& base) {
  Taken taken;
  const stdfs::path aside = aside_path(base);
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(aside, ec)) && !move_aside(buffer_path(base), aside)) return taken;
  if (stdfs::is_symlink(stdfs::symlink_status(aside, ec))) {
    // Never ours: a planted link is removed, not followed.
    (void)fs::remove_file(aside);  // ignored: nothing to send either way
    return taken;
  }
  taken.events = read_events(aside);
  taken.aside = aside;
  return taken;
}

Result<void> finish(const Taken& taken) {
  if (!taken.aside) return {};
  auto removed = fs::remove_file(*taken.aside);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Result<std::size_t> drain(const stdfs::path& base, const Deliver& deliver) {
  Taken taken = take(base);
  if (!taken.aside) return std::size_t{0};
  if (!taken.events.empty() && !deliver(taken.events)) {
    // Kept aside: the next pass sends these first.
    return fail("the events were neither delivered nor queued; they stay for the next pass");
  }
  if (auto done = finish(taken); !done) return std::unexpected(done.error());
  return taken.events.size();
}

std::size_t count(const stdfs::path& base) { return count_lines(buffer_path(base)) + count_lines(aside_path(base)); }

DirtyMap load_dirty(const stdfs::path& base) {
  DirtyMap map;
  auto text = fs::read_file(dirty_path(base), {.max_bytes = std::size_t{16} << 20});
  if (!text) return map;
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return map;
  for (const auto& [key, value] : node->members) {
    if (value.kind != json::Node::Kind::Unsigned) return {};
    map[key] = value.u;
  }
  return map;
}

namespace {

bool fresh(std::uint64_t marked, std::uint64_t now_s) {
  const std::uint64_t age = marked > now_s ? 0 : now_s - marked;
  return age < kDirtySeconds;
}

std::string dirty_key(std::string_view file, std::string_view function) { return fmt::format("{}::{}", file, function); }

}  // namespace

bool is_dirty(const stdfs::path& base, std::string_view file, std::string_view function, std::uint64_t now_s) {
  const DirtyMap map = load_dirty(base);
  auto it = map.find(dirty_key(file, function));
  return it != map.end() && fresh(it->second, now_s);
}

Result<void> mark_dirty(const stdfs::path& base, std::string_view file, const std::vector<FunctionChange>& changes,
                        std::uint64_t now_s) {
  const stdfs::path path = dirty_path(base);
  auto lock = fs::FileLock::acquire(fs::side_lock_file(path));
  if (!lock) return std::unexpected(lock.error());
  DirtyMap map = load_dirty(base);
  for (const FunctionChange& c : changes) {
    if (c.change_type != ChangeType::Deleted) map[dirty_key(file, c.name)] = now_s;
  }
  Json out = Json::object();
  for (const auto& [key, marked] : map) {
    if (fresh(marked, now_s)) out[key] = marked;
  }
  fs::WriteOptions options;
  options.durable = false;  // advisory marks: a crash loses at most the latest copy
  return fs::write_bytes(path, json::dump(out), options);
}

}  // namespace zelk::buffer
