#include "session/session_age/session_age.hpp"

#include <git2.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "session/record_files/record_files.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::session_age {

namespace {

using session::AgentSession;
using session::SessionPhase;

constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kActiveQuiet = 3600;
constexpr std::uint64_t kIdleQuiet = 86400;
constexpr int kSquashWalk = 50;

// Whole seconds since the epoch; nothing when the clock reads before it.
std::optional<std::uint64_t> epoch_seconds(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

std::uint64_t idle(std::uint64_t now, const AgentSession& s) {
  return s.last_activity > now ? 0 : now - s.last_activity;
}

// The records, read without making the folder.
std::vector<AgentSession> records(const session::SessionDerudur& store) {
  std::vector<AgentSession> out;
  for (const auto& p : record_files::json_files(store.sessions_dir())) {
    if (p.extension() != ".json") continue;
    if (auto s = session::read_session_file(p)) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

std::vector<std::string> stale_sessions(const repo::Context& ctx, const session::SessionDerudur& store,
                                        std::uint64_t days) {
  std::vector<std::string> out;
  const auto now = epoch_seconds(ctx);
  if (!now) return out;
  // days * 86400 saturates: an age no record can reach is never passed.
  const std::uint64_t limit = days > UINT64_MAX / kDay ? UINT64_MAX : days * kDay;
  for (const AgentSession& s : records(store))
    if (s.phase == SessionPhase::Ended && idle(*now, s) > limit) out.push_back(s.session_id);
  return out;
}

std::uint64_t cleanup_stale(const repo::Context& ctx, const session::SessionDerudur& store, std::uint64_t days) {
  std::uint64_t count = 0;
  const auto now = epoch_seconds(ctx);
  if (!now) return count;
  const std::uint64_t limit = days > UINT64_MAX / kDay ? UINT64_MAX : days * kDay;
  // The file listed is the one deleted: the id inside a record is the
  // record's own word, and a hand-made one may name another session's files.
  for (const auto& p : record_files::json_files(store.sessions_dir())) {
    if (p.extension() != ".json") continue;
    auto s = session::read_session_file(p);
    if (!s || s->phase != SessionPhase::Ended || idle(*now, *s) <= limit) continue;
    const std::string id = s->session_id;
    // An id that could name a file outside the folders is left alone.
    if (id.empty() || id.find('/') != std::string::npos || id.find('\\') != std::string::npos || id == "." ||
        id == "..")
      continue;
    if (auto r = fs::remove_file(p); r && *r) ++count;
    // The transcript goes with the record only when the record's file is named after its id.
    // The count is of records; a transcript left behind names no session and is never read.
    if (p.stem().string() == id) (void)fs::remove_file(store.transcript_path(id));
  }
  return count;
}

std::vector<StuckSession> find_stuck_sessions(const repo::Context& ctx, const session::SessionDerudur& store) {
  const std::uint64_t now = epoch_seconds(ctx).value_or(0);
  // The store's listing order: newest start first, ties as the folder lists them.
  std::vector<AgentSession> all = records(store);
  std::stable_sort(all.begin(), all.end(),
                   [](const AgentSession& a, const AgentSession& b) { return a.started_at > b.started_at; });
  std::vector<StuckSession> out;
  for (AgentSession& s : all) {
    const std::uint64_t quiet = idle(now, s);
    if (s.phase == SessionPhase::Active && quiet > kActiveQuiet) {
      std::string reason = "Active but no interaction for " + std::to_string(quiet / 60) + " minutes";
      out.push_back({std::move(s), std::move(reason)});
    } else if (s.phase == SessionPhase::Idle && quiet > kIdleQuiet) {
      std::string reason = "Idle for " + std::to_string(quiet / 3600) + " hours";
      out.push_back({std::move(s), std::move(reason)});
    }
  }
  return out;
}

std::optional<std::string> detect_squash_merge(const repo::Context& ctx, std::string_view branch) {
  // Every message "contains" the empty name: no branch has it.
  if (branch.empty()) return std::nullopt;
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), ctx.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::nullopt;
  const std::string name(branch);
  git::Reference existing;
  if (git_branch_lookup(git::out_ptr(existing), repo.get(), name.c_str(), GIT_BRANCH_LOCAL) == 0) return std::nullopt;
  git::Revwalk walk;
  // The handle is the walk's only once the statement that made it ends.
  if (git_revwalk_new(git::out_ptr(walk), repo.get()) != 0) return std::nullopt;
  if (git_revwalk_push_head(walk.get()) != 0) return std::nullopt;
  git_oid oid;
  for (int seen = 0; seen < kSquashWalk && git_revwalk_next(&oid, walk.get()) == 0; ++seen) {
    git::Commit commit;
    if (git_commit_lookup(git::out_ptr(commit), repo.get(), &oid) != 0) return std::nullopt;
    const char* raw = git_commit_message(commit.get());
    if (!raw) continue;
    const std::string message(raw);
    if (!json::is_valid_utf8(message)) continue;
    if (message.find(name) != std::string::npos || message.find("(#") != std::string::npos) return message;
  }
  return std::nullopt;
}

}  // namespace zelk::session_age
