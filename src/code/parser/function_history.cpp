#include "code/parser/function_history.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "code/parser/symbol_text.hpp"
#include "identity/dev_identity/dev_identity.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::function_history {

namespace {

using zelk::text::trim_ascii;

std::vector<std::string_view> non_blank_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, stop - start);
    if (!trim_ascii(line).empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::optional<std::string> read_text(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<Entry> parse_log(std::string_view text) {
  std::vector<Entry> out;
  for (std::string_view line : non_blank_lines(text)) {
    auto e = parse_entry(line);
    if (e) out.push_back(std::move(*e));
  }
  return out;
}

// Keeps the newest lines of a log.
std::vector<std::string> newest(std::vector<std::string> lines) {
  if (lines.size() > kMaxLogLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxLogLines));
  return lines;
}

// The components of a path as a lexical walk sees them: repeated and
// trailing separators vanish, and so does "." anywhere but at the start.
std::vector<stdfs::path> components(const stdfs::path& path) {
  std::vector<stdfs::path> out;
  for (const stdfs::path& part : path) {
    if (part.empty() || (part == "." && !out.empty())) continue;
    out.push_back(part);
  }
  return out;
}

// The part of `path` below `prefix`, compared component by component, as a
// relative path ("" when they are the same); nullopt when `path` lies elsewhere.
std::optional<stdfs::path> strip_prefix(const stdfs::path& path, const stdfs::path& prefix) {
  const std::vector<stdfs::path> p = components(path), q = components(prefix);
  if (q.size() > p.size() || !std::equal(q.begin(), q.end(), p.begin())) return std::nullopt;
  stdfs::path rest;
  for (std::size_t i = q.size(); i < p.size(); ++i) rest /= p[i];
  return rest;
}

// The repository root of a history directory: its parent's parent, taken
// lexically; nullopt when the directory has no such ancestor.
std::optional<stdfs::path> grandparent(const stdfs::path& dir) {
  std::vector<stdfs::path> parts = components(dir);
  // Each step up needs a component that is not the root itself.
  const std::size_t rooted = dir.has_root_path() ? 1 : 0;
  if (parts.size() < rooted + 2) return std::nullopt;
  stdfs::path root;
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) root /= parts[i];
  return root;
}

}  // namespace

std::string entry_line(const Entry& e) {
  Json j = Json::object();
  j["file_path"] = e.file_path;
  j["function_name"] = e.function_name;
  j["function_kind"] = e.function_kind;
  j["content_hash"] = e.content_hash;
  j["body"] = e.body;
  j["recorded_at"] = e.recorded_at;
  j["recorded_by"] = e.recorded_by;
  return zelk::json::dump(j);
}

Result<Entry> parse_entry(std::string_view line) {
  auto node = zelk::json::parse_node(line);
  if (!node) return std::unexpected(node.error());
  auto fields = zelk::json::Fields::of(*node, "struct Entry");
  if (!fields) return std::unexpected(fields.error());
  Entry e;
  ZELK_TAKE(e.file_path, fields->text("file_path"));
  ZELK_TAKE(e.function_name, fields->text("function_name"));
  ZELK_TAKE(e.function_kind, fields->field_or("function_kind", zelk::json::as_text, std::string()));
  ZELK_TAKE(e.content_hash, fields->text("content_hash"));
  ZELK_TAKE(e.body, fields->text("body"));
  ZELK_TAKE(e.recorded_by, fields->field_or("recorded_by", zelk::json::as_text, std::string()));
  ZELK_TAKE(e.recorded_at, fields->u64("recorded_at"));
  return e;
}

stdfs::path FunctionHistory::log_path(std::string_view file_path) const {
  std::string key(file_path);
  const stdfs::path path(file_path);
  if (path.is_absolute()) {
    std::error_code ec;
    stdfs::path file = stdfs::canonical(path, ec);
    if (ec) file = path;
    // A relative store names no root to key against.
    std::optional<stdfs::path> root = dir_.is_absolute() ? grandparent(dir_) : std::nullopt;
    if (root) {
      stdfs::path canon_root = stdfs::canonical(*root, ec);
      if (ec) canon_root = *root;
      if (auto rest = strip_prefix(file, canon_root)) key = zelk::json::utf8_lossy(rest->string());
    }
  }
  std::string flat;
  for (char c : key) {
    if (c == '/' || c == '\\')
      flat += "__";
    else
      flat.push_back(c);
  }
  return dir_ / (flat + ".jsonl");
}

stdfs::path FunctionHistory::lock_path(const stdfs::path& log) { return log.string() + ".lock"; }

Result<std::size_t> FunctionHistory::record(const std::vector<Entry>& entries) const {
  std::map<std::string, std::vector<const Entry*>> groups;
  for (const Entry& e : entries) groups[e.file_path].push_back(&e);

  std::size_t total = 0;
  for (const auto& [file_path, group] : groups) {
    // The (name, hash) of each log line read, so that the lines read again
    // under the lock are parsed only when they are new.
    std::unordered_map<std::string, std::optional<std::pair<std::string, std::string>>> parsed;
    // The lines to append, measured against the given log lines (oldest first):
    // an entry whose hash is the last one logged (or queued) for its name is skipped.
    auto pending = [&](const std::vector<std::string>& lines) {
      std::map<std::string, std::string, std::less<>> last;  // name -> hash, newest wins
      for (const std::string& line : lines) {
        if (trim_ascii(line).empty()) continue;
        auto [it, fresh] = parsed.try_emplace(line);
        if (fresh) {
          if (auto l = parse_entry(line)) it->second.emplace(std::move(l->function_name), std::move(l->content_hash));
        }
        if (it->second) last[it->second->first] = it->second->second;
      }
      std::vector<std::string> out;
      for (const Entry* e : group) {
        auto it = last.find(e->function_name);
        if (it != last.end() && it->second == e->content_hash) continue;
        out.push_back(entry_line(*e));
        last[e->function_name] = e->content_hash;
      }
      return out;
    };

    const stdfs::path path = log_path(file_path);
    zelk::fs::AppendOptions options;
    options.mode = 0666;
    const zelk::fs::LineLog log(path, lock_path(path), options);
    // Nothing new: no lock, and no lock file for a log that gets no line.
    auto unlocked = zelk::fs::read_lines(path);
    std::vector<std::string> added;
    if (unlocked) {
      added = pending(*unlocked);
      if (added.empty()) continue;
    }

    // The lock is a side file that no trim replaces; every writer waits for it,
    // and the log is measured again under it, so that two writers do not both
    // append the same version and none writes into a file a trim replaced.
    auto locked = log.lock();
    if (!locked) return std::unexpected(locked.error());
    auto lines = locked->lines();
    if (!lines) return std::unexpected(lines.error());
    // Unchanged since it was measured: the same lines to add.
    if (!unlocked || *lines != *unlocked) added = pending(*lines);
    if (added.empty()) continue;
    std::vector<std::string> kept;
    for (std::string& line : *lines) {
      if (!trim_ascii(line).empty()) kept.push_back(std::move(line));
    }
    if (kept.size() + added.size() > kMaxLogLines) {
      kept.insert(kept.end(), added.begin(), added.end());
      if (auto r = locked->replace(newest(std::move(kept))); !r) return std::unexpected(r.error());
    } else if (auto r = locked->append(added); !r) {
      return std::unexpected(r.error());
    }
    total += added.size();
  }
  return total;
}

std::vector<Entry> FunctionHistory::entries_for(std::string_view file_path) const {
  auto text = read_text(log_path(file_path));
  if (!text) return {};
  std::vector<Entry> out = parse_log(*text);
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Entry> FunctionHistory::entries_for_symbol(std::string_view function_name) const {
  std::vector<Entry> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir_, ec);
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".jsonl") continue;
    auto text = read_text(it->path());
    if (!text) continue;
    for (Entry& e : parse_log(*text))
      if (e.function_name == function_name) out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.recorded_at > b.recorded_at; });
  return out;
}

std::vector<Entry> FunctionHistory::differing(std::string_view file_path, std::string_view function_name,
                                              const std::optional<std::string>& current_body) const {
  std::optional<std::string_view> current;
  if (current_body) current = trim_ascii(*current_body);
  std::vector<Entry> out;
  for (Entry& e : entries_for(file_path)) {
    if (e.function_name != function_name) continue;
    if (current && trim_ascii(e.body) == *current) continue;
    bool seen = std::any_of(out.begin(), out.end(), [&](const Entry& k) { return k.content_hash == e.content_hash; });
    if (seen) continue;
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::size_t> record_files(const FunctionHistory& history, const zelk::repo::Context& context,
                                 const std::vector<std::string>& paths) {
  auto parser = zelk::parser::SemanticParser::create();
  if (!parser) return std::unexpected(parser.error());
  const std::string user = zelk::dev_identity::git_user(context);
  const std::uint64_t at = time::epoch_millis(context.now());
  std::vector<Entry> entries;
  for (const std::string& path : paths) {
    std::string ext = stdfs::path(path).extension().string();
    if (ext.size() <= 1 || !zelk::json::is_valid_utf8(ext)) continue;
    ext.erase(0, 1);
    auto content = zelk::fs::read_file(context.cwd / path);
    if (!content || !zelk::json::is_valid_utf8(*content)) continue;
    auto nodes = parser->parse_file(*content, ext);
    if (!nodes) continue;
    for (const auto& node : *nodes) {
      if (!node.identifier) continue;
      auto body = zelk::parser::extract_function_body(*content, *node.identifier);
      if (!body || trim_ascii(*body).empty()) continue;
      entries.push_back({path, *node.identifier, node.kind, node.content_hash, std::move(*body), user, at});
    }
  }
  return history.record(entries);
}

Result<std::size_t> record_for_intent(const FunctionHistory& history, const zelk::repo::Context& context,
                                      const stdfs::path& repo_root, const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  if (paths.empty()) {
    files = dirty_files(repo_root);
  } else {
    for (const std::string& p : paths) {
      std::error_code ec;
      if (stdfs::exists(context.cwd / p, ec))
        files.push_back(p);
      else
        files.push_back(zelk::json::utf8_lossy((repo_root / p).string()));
    }
  }
  return record_files(history, context, files);
}

std::vector<std::string> dirty_files(const stdfs::path& repo_root) {
  constexpr std::size_t kMax = 64;
  std::vector<std::string> out;
  auto repo = zelk::git::open(repo_root);
  if (!repo) return out;
  auto changes = zelk::git::dirty_changes(repo->get(), zelk::git::DirtySince::head);
  if (!changes) changes = zelk::git::dirty_changes(repo->get(), zelk::git::DirtySince::index);
  if (!changes) return out;
  for (const auto& change : *changes) {
    if (out.size() >= kMax) break;
    if (change.new_path.empty()) continue;
    out.push_back(zelk::json::utf8_lossy((repo_root / change.new_path).string()));
  }
  return out;
}

}  // namespace zelk::function_history
