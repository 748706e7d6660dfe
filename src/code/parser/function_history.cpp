#include "code/parser/function_history.hpp"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "code/parser/symbol_text.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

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

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Opens the log for appending under an exclusive lock. A trim renames a new
// file over the log; a writer that locked the old file meanwhile reopens, so
// no append lands in a file that is no longer the log.
zelk::fs::UniqueFd open_locked_for_append(const stdfs::path& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    zelk::fs::UniqueFd fd(zelk::fs::open_retry(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd || !zelk::fs::flock_retry(fd.get(), LOCK_EX)) return zelk::fs::UniqueFd();
    struct stat held {}, current {};
    if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
        held.st_dev == current.st_dev)
      return fd;
  }
  return zelk::fs::UniqueFd();
}

// Keeps the newest lines of the log; called with the log's lock held.
void trim_log(const stdfs::path& path) {
  auto text = read_text(path);
  if (!text) return;
  std::vector<std::string_view> lines = non_blank_lines(*text);
  if (lines.size() <= kMaxLogLines) return;
  std::string kept;
  for (std::size_t i = lines.size() - kMaxLogLines; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept.push_back('\n');
  }
  zelk::fs::WriteOptions options;
  options.create_dirs = false;
  (void)zelk::fs::write_bytes(path, kept, options);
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
    stdfs::path dir = dir_;
    bool usable = true;
    if (!dir.is_absolute()) {
      stdfs::path cwd = stdfs::current_path(ec);
      if (ec)
        usable = false;
      else
        dir = cwd / dir;
    }
    std::optional<stdfs::path> root = usable ? grandparent(dir) : std::nullopt;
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

std::size_t FunctionHistory::record(const std::vector<Entry>& entries) const {
  std::map<std::string, std::vector<const Entry*>> groups;
  for (const Entry& e : entries) groups[e.file_path].push_back(&e);

  std::size_t total = 0;
  for (const auto& [file_path, group] : groups) {
    std::error_code ec;
    stdfs::create_directories(dir_, ec);
    if (ec && !stdfs::is_directory(dir_)) continue;

    // The lines to append, measured against the log as it is now.
    auto pending = [&](std::string& text) {
      std::vector<Entry> logged = entries_for(file_path);
      std::vector<std::pair<std::string, std::string>> queued;  // (name, hash)
      text.clear();
      for (const Entry* e : group) {
        std::optional<std::string> last;
        for (const auto& [name, hash] : queued) {
          if (name == e->function_name) {
            last = hash;
            break;
          }
        }
        if (!last) {
          for (const Entry& l : logged) {
            if (l.function_name == e->function_name) {
              last = l.content_hash;
              break;
            }
          }
        }
        if (last && *last == e->content_hash) continue;
        text += entry_line(*e);
        text.push_back('\n');
        queued.emplace_back(e->function_name, e->content_hash);
      }
      return queued.size();
    };

    const stdfs::path log = log_path(file_path);
    std::string text;
    if (pending(text) == 0) continue;
    const zelk::fs::UniqueFd fd = open_locked_for_append(log);
    if (!fd) continue;
    // Measured again under the lock, so that two writers do not both append
    // the same version.
    std::size_t lines = pending(text);
    if (lines > 0 && zelk::fs::write_all(fd.get(), text)) {
      total += lines;
      trim_log(log);
    }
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

std::string git_user() {
  zelk::git::init();
  std::optional<std::string> name;
  zelk::git::Repository repo;
  if (git_repository_open_ext(zelk::git::out_ptr(repo), ".", 0, nullptr) == 0) {
    zelk::git::Config cfg;
    if (git_repository_config_snapshot(zelk::git::out_ptr(cfg), repo.get()) == 0) {
      const char* value = nullptr;
      if (git_config_get_string(&value, cfg.get(), "user.name") == 0 && value) name = value;
    }
  }
  if (name) return *name;
  // Set but empty is still a value; only an unset USER falls through.
  if (auto user = zelk::fs::env_raw("USER")) return *user;
  return "unknown";
}

std::size_t record_files(const FunctionHistory& history, const std::vector<std::string>& paths) {
  auto parser = zelk::parser::SemanticParser::create();
  if (!parser) return 0;
  const std::string user = git_user();
  const std::uint64_t at = now_ms();
  std::vector<Entry> entries;
  for (const std::string& path : paths) {
    std::string ext = stdfs::path(path).extension().string();
    if (ext.size() <= 1 || !zelk::json::is_valid_utf8(ext)) continue;
    ext.erase(0, 1);
    auto content = zelk::fs::read_file(path);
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

std::size_t record_for_intent(const FunctionHistory& history, const stdfs::path& repo_root,
                              const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  if (paths.empty()) {
    files = dirty_files(repo_root);
  } else {
    for (const std::string& p : paths) {
      std::error_code ec;
      if (stdfs::exists(p, ec))
        files.push_back(p);
      else
        files.push_back(zelk::json::utf8_lossy((repo_root / p).string()));
    }
  }
  return record_files(history, files);
}

std::vector<std::string> dirty_files(const stdfs::path& repo_root) {
  constexpr std::size_t kMax = 64;
  zelk::git::init();
  std::vector<std::string> out;
  zelk::git::Repository repo;
  if (git_repository_open(zelk::git::out_ptr(repo), repo_root.c_str()) != 0) return out;
  zelk::git::Object tree_obj;
  git_tree* tree = nullptr;
  if (git_revparse_single(zelk::git::out_ptr(tree_obj), repo.get(), "HEAD^{tree}") == 0)
    tree = reinterpret_cast<git_tree*>(tree_obj.get());
  zelk::git::Diff diff;
  if (git_diff_tree_to_workdir_with_index(zelk::git::out_ptr(diff), repo.get(), tree, nullptr) != 0) {
    if (git_diff_index_to_workdir(zelk::git::out_ptr(diff), repo.get(), nullptr, nullptr) != 0) diff.reset();
  }
  if (diff) {
    std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count && out.size() < kMax; ++i) {
      const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
      if (!delta || !delta->new_file.path) continue;
      out.push_back(zelk::json::utf8_lossy((repo_root / delta->new_file.path).string()));
    }
  }
  return out;
}

}  // namespace zelk::function_history
