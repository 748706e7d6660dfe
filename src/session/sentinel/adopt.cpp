// The sentinel files that linked checkouts kept in their own private
// directories before the sentinel moved to the shared plane, carried over
// once per repository. The legacy files stay where they are; a shared file
// of the same name is never replaced.

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "session/sentinel/sentinel.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::sentinel {

namespace {

constexpr std::string_view kMarker = ".adopted-shared-v1";

bool is_real_dir(const stdfs::path& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Present in any form, a link or a dangling one included.
bool entry_exists(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// The plain files of a folder (no links followed), in path order.
std::vector<stdfs::path> json_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json" && it->symlink_status(ec).type() == stdfs::file_type::regular)
      out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void set_if_absent(Json& value, std::string_view key, std::string_view text) {
  if (!value.is_object()) return;
  const std::string k(key);
  if (auto it = value.find(k); it != value.end() && !it->is_null()) return;
  value[k] = std::string(text);
}

std::string adopted_claim_path(std::string_view path, std::string_view checkout, const stdfs::path& root) {
  if (path.empty() || path.front() != '/') return std::string(path);
  const std::string needle = "/" + std::string(checkout) + "/";
  if (const auto at = path.rfind(needle); at != std::string_view::npos)
    return std::string(path.substr(at + needle.size()));
  const std::string r = root.lexically_normal().string();
  const std::string prefix = r.ends_with("/") ? r : r + "/";
  if (path.starts_with(prefix) && path.size() > prefix.size()) return std::string(path.substr(prefix.size()));
  return std::string(path);
}

std::uint64_t adopt_legacy_sentinel_state(const stdfs::path& cwd) {
  const auto root = worktree_paths::repo_root_from(cwd);
  if (!root) return 0;
  const stdfs::path shared = worktree_paths::shared_zelk_path(cwd) / "sentinel";
  const stdfs::path marker = shared / kMarker;
  if (entry_exists(marker)) return 0;

  std::uint64_t adopted = 0;
  const stdfs::path checkouts = repo::Layout(*root).dir() / "worktrees";
  std::error_code ec;
  std::vector<stdfs::directory_entry> entries;
  if (is_real_dir(checkouts))
    for (stdfs::directory_iterator it(checkouts, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  static constexpr std::string_view kKinds[] = {"claims", "zones", "messages"};
  for (const auto& entry : entries) {
    std::error_code kind_ec;
    if (entry.symlink_status(kind_ec).type() != stdfs::file_type::directory) continue;
    const std::string name = entry.path().filename().string();
    const stdfs::path legacy = entry.path() / "sentinel";
    if (!is_real_dir(legacy)) continue;
    for (const std::string_view kind : kKinds) {
      const stdfs::path from = legacy / kind;
      if (!is_real_dir(from)) continue;
      const stdfs::path to = shared / kind;
      for (const stdfs::path& file : json_files(from)) {
        const stdfs::path target = to / file.filename();
        if (entry_exists(target)) continue;
        fs::ReadOptions opts;
        opts.max_bytes = 4u << 20;
        auto text = fs::read_file(file, opts);
        if (!text) continue;
        auto value = json::parse(*text);
        if (!value) continue;
        if (kind == "messages") {
          set_if_absent(*value, "from_worktree", name);
        } else if (kind == "zones") {
          set_if_absent(*value, "worktree", name);
        } else {
          set_if_absent(*value, "worktree", name);
          if (value->is_object())
            if (auto claims = value->find("claims"); claims != value->end() && claims->is_array())
              for (Json& claim : *claims)
                if (claim.is_object())
                  if (auto fp = claim.find("file_path"); fp != claim.end() && fp->is_string())
                    *fp = adopted_claim_path(fp->get<std::string>(), name, *root);
        }
        if (!is_real_dir(to)) (void)fs::create_directories(to);
        if (sentinel_write(target, json::dump_pretty(*value))) ++adopted;
      }
    }
  }
  // A folder that cannot be made fails the marker's write below, and adoption is tried again next time.
  if (!is_real_dir(shared)) (void)fs::create_directories(shared);
  // Without the marker adoption runs again next time; it never replaces a shared file, so nothing is copied twice.
  (void)sentinel_write(marker, std::to_string(adopted) + "\n");
  return adopted;
}

}  // namespace zelk::sentinel
