#include "mcp/notices.hpp"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "intent/scope/repo_identity.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

namespace {

// Marker files are written by other programs into a folder a cloned
// repository controls: read them only when they are regular files, never
// through a link, and only up to a small size.
std::optional<std::string> read_marker(const stdfs::path& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

std::uint64_t read_count(const stdfs::path& path) {
  auto text = read_marker(path, 256);
  return text ? parse_count(*text) : 0;
}

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

void add(Json& result, std::string text) {
  auto it = result.find("content");
  if (it == result.end() || !it->is_array()) return;
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  it->push_back(std::move(item));
}

struct RepoInfo {
  std::vector<std::string> changed;  // index against work tree, raw paths
  std::optional<stdfs::path> shared_zelk;
};

// What the notices after this call use of the repository: the changed files
// (`changes`) and the shared `.zelk` of the main checkout (`shared`); the
// work-tree comparison, by far the costlier, is made only when asked for.
RepoInfo inspect_repo(const stdfs::path& cwd, bool changes, bool shared) {
  RepoInfo info;
  if (!changes && !shared) return info;
  // Every call asks from the server's directory: the thread's open repository serves again while
  // that directory still finds it (libgit2 reloads the index and references when they change).
  const scope::OpenedRepository* opened = scope::open_repository_reused(cwd);
  if (!opened) return info;
  git_repository* raw = opened->repo.get();
  if (const char* common = git_repository_commondir(raw)) {
    stdfs::path c(common);
    if (!c.has_filename()) c = c.parent_path();
    if (c.filename() == ".git") info.shared_zelk = zelk::repo::Layout(c.parent_path()).dir();
  }
  if (!changes || git_repository_is_bare(raw)) return info;
  git_diff* diff_raw = nullptr;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  if (git_diff_index_to_workdir(&diff_raw, raw, nullptr, &opts) != 0) return info;
  git::Diff diff(diff_raw);
  std::size_t n = git_diff_num_deltas(diff_raw);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff_raw, i);
    const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (p && *p) info.changed.emplace_back(p);
  }
  return info;
}

std::string snapshot_key(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' || c == '\\') out += "__";
    else out += c;
  }
  return out;
}

// The names in the snapshot folder, listed once for all the changed files:
// none when it is no directory or cannot be listed, and those read before an
// error in the listing.
std::vector<std::string> snapshot_names(const stdfs::path& snapdir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!stdfs::is_directory(snapdir, ec)) return names;
  stdfs::directory_iterator it(snapdir, ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().native());
  return names;
}

bool covered(const std::vector<std::string>& names, const std::string& key) {
  for (const std::string& name : names)
    if (name.starts_with(key)) return true;
  return false;
}

}  // namespace

std::uint64_t parse_count(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && ws(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return 0;
  return v;
}

void post_call(const ToolCall& call, Json& result) {
  const McpServer& server = call.server;
  const std::string_view tool = call.name;
  const stdfs::path& cwd = server.context().cwd;
  const stdfs::path zelk = ::zelk::repo::Layout(cwd).dir();
  const auto pid = static_cast<std::uint32_t>(server.context().pid);
  const session::SessionDerudur& sessions = call.sessions;
  const sentinel::SentinelDerudur& sentinel = call.sentinel;

  // The calling agent's session, started for the agent the client named, and
  // its presence claim: one agent, one session, one presence record. It is
  // the session the unread-message count below is for.
  session::AgentSession own;
  {
    auto active = sessions.get_active_session();
    own = active && active->pid == pid ? std::move(*active) : sessions.start_session(server.caller_agent_id());
    // The claim refreshes the record's heartbeat itself, so the separate
    // heartbeat rewrite that would follow it is left out.
    (void)sentinel.claim_functions(own.session_id, own.agent_id, pid, "__presence__", {});
  }

  const bool snapshot_notice = tool != "zelk_snapshot" && tool != "zelk_snapshot_list";
  const bool collision_notice = tool != "zelk_sentinel_status" && tool != "zelk_sentinel_release";
  RepoInfo repo = inspect_repo(cwd, snapshot_notice, collision_notice);

  if (tool != "zelk_log_intent" && tool != "zelk_read_history") {
    struct stat st{};
    if (::lstat((zelk / ".intent_logged").c_str(), &st) != 0)
      add(result,
          "\n⚠️ REMINDER: You have not logged your intent yet. Call `zelk_log_intent` with a description of your "
          "changes BEFORE committing. Without intent, the pre-commit hook will flag Intent Poisoning.");
  }

  if (snapshot_notice) {
    std::vector<std::string> missing;
    const std::vector<std::string> names =
        repo.changed.empty() ? std::vector<std::string>() : snapshot_names(zelk / "snapshots");
    for (const std::string& path : repo.changed)
      if (!covered(names, snapshot_key(path))) missing.push_back(path);
    if (!missing.empty()) {
      std::string list;
      for (std::size_t i = 0; i < missing.size() && i < 5; ++i) {
        if (i) list += ", ";
        list += json::utf8_lossy(missing[i]);
      }
      std::string more = missing.size() > 5 ? fmt::format(" (+{} more)", missing.size() - 5) : std::string();
      add(result, fmt::format("\n🛡️ SNAPSHOT MISSING: {} modified file{} without a snapshot: {}{}. Call "
                              "`zelk_snapshot` on these files NOW — without a snapshot, `zelk rewind` cannot "
                              "recover them if something goes wrong.",
                              missing.size(), plural(missing.size()), list, more));
    }
  }

  if (tool != "zelk_log_intent") {
    const stdfs::path backfill = ::zelk::repo::Layout(cwd).pending_backfill();
    struct stat st{};
    if (::lstat(backfill.c_str(), &st) == 0) {
      if (auto text = read_marker(backfill, 1 << 20)) {
        if (auto parsed = json::parse(*text); parsed && parsed->is_object()) {
          auto ask = parsed->find("ask");
          if (ask != parsed->end() && ask->is_string()) add(result, "\n📝 INTENT BACKFILL: " + ask->get<std::string>());
        }
        std::error_code ec;
        stdfs::remove(backfill, ec);
      }
    }
  }

  // The three live-sync counts lie in one folder, which most checkouts do not
  // have: when it cannot be reached, no file in it can be read either.
  struct stat live_dir{};
  const bool live = ::stat((zelk / "live").c_str(), &live_dir) == 0;
  auto read_live = [&](const char* name) -> std::uint64_t { return live ? read_count(zelk / "live" / name) : 0; };

  if (tool != "zelk_live_impacts" && tool != "zelk_live_resolve") {
    if (auto n = read_live("impacts_pending"))
      add(result, fmt::format("\n🔴 CROSS-BRANCH ALERT: {} unresolved impact alert{}. Functions you depend on were "
                              "modified or deleted on other branches. Call `zelk_live_impacts` immediately to review.",
                              n, plural(n)));
  }

  if (tool != "zelk_live_sync_push" && tool != "zelk_live_sync_pull" && tool != "zelk_live_sync_status") {
    if (auto n = read_live("sync_pending"))
      add(result, fmt::format("\n🔄 SYNC: {} function update{} from teammates available. Call `zelk_live_sync_pull` "
                              "to apply.",
                              n, plural(n)));
  }

  if (tool != "zelk_sentinel_inbox" && tool != "zelk_sentinel_send") {
    {
      if (auto n = sentinel.unread_count(own.session_id))
        add(result, fmt::format("\n📨 SENTINEL: {} unread message{} from another AI agent working in this repo. You "
                                "MUST call `zelk_sentinel_inbox` to read and reply. Do NOT ignore — another agent is "
                                "trying to coordinate with you.",
                                n, plural(n)));
    }
  }

  if (collision_notice) {
    stdfs::path shared = repo.shared_zelk.value_or(zelk);
    if (auto n = read_count(shared / "sentinel" / "collisions_pending"))
      add(result, fmt::format("\n⚠️ SENTINEL: {} function collision{}! Another agent session is editing the same "
                              "functions. Call `zelk_sentinel_status` to see details.",
                              n, plural(n)));
  }

  if (tool != "zelk_msg_list") {
    if (auto n = read_live("unread_messages"))
      add(result, fmt::format("\n💬 TEAM: {} unread message{}. Call `zelk_msg_list` to read.", n, plural(n)));
  }
}

}  // namespace zelk::mcp
