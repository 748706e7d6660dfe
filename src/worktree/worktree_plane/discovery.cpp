/*
 * Lists a repository's checkouts by parsing git's porcelain listing, and can add live status to
 * each. The plain listing feeds both the status reader and the name list. The status reader
 * settles the trunk name first, then runs one thread per existing checkout and joins them all
 * before returning. A git command that fails leaves the defaults in place, so callers see empty
 * lists or zeros and not errors.
 */
#include "worktree/worktree_plane/discovery.hpp"

#include <charconv>
#include <thread>

#include <nlohmann/json.hpp>

#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::worktree_plane {

namespace stdfs = std::filesystem;

namespace {

// git's output trimmed, or none when it cannot start or does not succeed.
// A bound keeps a wedged git from holding the caller for ever.
std::optional<std::string> git(const stdfs::path& cwd, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = cwd;
  c.timeout = std::chrono::seconds(30);
  auto out = proc::run(c);
  if (!out || !out->success()) return std::nullopt;
  return std::string(text::trim(json::utf8_lossy(out->out)));
}

// Counts UTF-8 characters, not bytes, so a multi-byte character is not cut in half; a shorter text
// comes back whole.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < s.size(); ++i) at = text::utf8_next(s, at);
  return std::string(s.substr(0, at));
}

// The whole text must be a number: "+5" gives 5, while "12x", an empty text or a value too large
// for 64 bits gives 0. The plus is removed by hand because from_chars does not accept one.
std::uint64_t read_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

}  // namespace

Json to_json(const WorktreeInfo& w) {
  Json o = Json::object();
  // Absent optionals are written as null, so the object has the same keys for every checkout.
  o["name"] = w.name ? Json(*w.name) : Json(nullptr);
  o["path"] = w.path;
  o["head"] = w.head;
  o["branch"] = w.branch ? Json(*w.branch) : Json(nullptr);
  o["is_main"] = w.is_main;
  o["missing"] = w.missing;
  o["locked"] = w.locked;
  o["dirty_files"] = w.dirty_files;
  o["ahead"] = w.ahead;
  o["behind"] = w.behind;
  o["last_commit_at"] = w.last_commit_at ? Json(*w.last_commit_at) : Json(nullptr);
  return o;
}

std::vector<WorktreeInfo> parse_porcelain(std::string_view text) {
  std::vector<WorktreeInfo> out;
  std::optional<WorktreeInfo> current;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty()) {
      if (current) out.push_back(std::move(*current));
      current.reset();
      continue;
    }
    const std::size_t sp = line.find(' ');
    const std::string_view key = line.substr(0, sp);
    const std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (key == "worktree") {
      // A record ends at a blank line, at the next "worktree" line or at the end of the text,
      // whichever comes first.
      if (current) out.push_back(std::move(*current));
      current.emplace();
      current->path = std::string(value);
      const std::string leaf = stdfs::path(std::string(value)).filename().string();
      if (!leaf.empty()) current->name = leaf;
      std::error_code ec;
      // The error_code overload does not throw; a path that cannot be examined gives false and so
      // counts as missing.
      current->missing = !stdfs::exists(stdfs::path(std::string(value)), ec);
    } else if (!current) {
      continue;
    } else if (key == "HEAD") {
      current->head = first_chars(value, 8);
    } else if (key == "branch") {
      std::string_view b = value;
      while (b.starts_with("refs/heads/")) b.remove_prefix(11);
      // "refs/heads/feat/x" becomes "feat/x". A detached checkout has no branch line, so its
      // branch stays empty.
      current->branch = std::string(b);
    } else if (key == "locked") {
      current->locked = true;
    }
  }
  // The git helper trims the output, which removes the blank line after the last record, so that
  // record is still open here.
  if (current) out.push_back(std::move(*current));
  if (!out.empty()) {
    // git lists the main checkout first. Its name is cleared because it is known by its role, not
    // its directory.
    out.front().is_main = true;
    out.front().name.reset();
  }
  return out;
}

std::vector<WorktreeInfo> list(const stdfs::path& cwd) {
  auto root = worktree_paths::repo_root_from(cwd);
  if (!root) return {};
  auto text = git(*root, {"worktree", "list", "--porcelain"});
  if (!text) return {};
  return parse_porcelain(*text);
}

std::string trunk(const stdfs::path& root) {
  for (const char* candidate : {"main", "master"})
    if (auto v = git(root, {"rev-parse", "--verify", "--quiet", std::string("refs/heads/") + candidate}); v && !v->empty())
      return candidate;
  return "main";
}

std::vector<WorktreeInfo> list_with_status(const stdfs::path& cwd) {
  std::vector<WorktreeInfo> all = list(cwd);
  auto root = worktree_paths::repo_root_from(cwd);
  if (!root) return all;
  // The threads hold references to this string and to the records, so neither may be changed in
  // size or go away before the joins.
  const std::string base = trunk(*root);
  // One probe per checkout, all at once; each writes only its own record.
  std::vector<std::thread> probes;
  probes.reserve(all.size());
  for (WorktreeInfo& w : all) {
    // git cannot run in a directory that is gone, so such a record keeps its zeros.
    if (w.missing) continue;
    probes.emplace_back([&w, &base] {
      const stdfs::path at(w.path);
      if (auto s = git(at, {"status", "--porcelain"})) {
        std::string_view rest = *s;
        while (!rest.empty()) {
          const std::size_t nl = rest.find('\n');
          // Only whether a line is blank matters, so trimming the status columns does not change
          // the count.
          if (!text::trim(rest.substr(0, nl)).empty()) ++w.dirty_files;
          rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
      }
      if (auto counts = git(at, {"rev-list", "--left-right", "--count", base + "...HEAD"})) {
        std::string_view c = *counts;
        const std::size_t ws = c.find_first_of(" \t");
        // The left side counts commits only on the trunk, the right side those only on HEAD: "2",
        // a tab and "5" mean 2 behind and 5 ahead.
        w.behind = read_u64(c.substr(0, ws));
        if (ws != std::string_view::npos) w.ahead = read_u64(text::trim(c.substr(ws)));
      }
      if (auto t = git(at, {"log", "-1", "--format=%ct"})) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
        // The time is the committer date in Unix seconds, and it is stored only if the whole
        // output is a number.
        if (ec == std::errc() && p == t->data() + t->size()) w.last_commit_at = v;
      }
    });
  }
  for (std::thread& t : probes) t.join();
  return all;
}

std::vector<std::string> checkout_names(const stdfs::path& cwd) {
  std::vector<std::string> names;
  for (const WorktreeInfo& w : list(cwd))
    if (w.name) names.push_back(*w.name);
  // Added without a condition, since the main checkout has no name of its own; outside a
  // repository it is the only entry.
  names.push_back("main");
  return names;
}

}  // namespace zelk::worktree_plane
