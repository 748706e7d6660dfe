/*
 * Adds one reported agent turn to the stored record of its session. The id is checked before it
 * becomes part of a path, and an empty turn returns before any folder or lock is touched. After
 * that the order is fixed: folders, lock, read or create, add, save, with the lock held until the
 * function returns.
 */
#include "session/usage_record/usage_record.hpp"

#include <fmt/format.h>

#include <chrono>

#include "identity/dev_identity/dev_identity.hpp"
#include "intent/scope/scope.hpp"
#include "zelk/fs.hpp"

namespace zelk::usage_record {

namespace {

std::uint64_t now_secs(const repo::Context& ctx) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The project is the last component of the working directory and stays unset when that is empty,
// as for a root path. Scope needs a repository root.
session::AgentSession fresh(const repo::Context& ctx, const Turn& turn, std::uint64_t now) {
  session::AgentSession s;
  s.session_id = turn.session_id;
  s.agent_id = turn.agent_id;
  s.phase = session::SessionPhase::Active;
  s.started_at = now;
  s.last_activity = now;
  s.model_name = turn.model;
  const std::string last = ctx.cwd.filename().string();
  if (!last.empty()) s.project = last;
  if (ctx.root) s.scope = scope::scope_value(*ctx.root, turn.agent_id, turn.session_id, ctx);
  return s;
}

}  // namespace

bool usable_session_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The bytes are compared as unsigned, so those of UTF-8 letters (0x80 and up) pass; as signed
  // values they would be negative and fall under 0x20.
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

Result<void> record_turn_usage(const repo::Context& ctx, const session::SessionDerudur& store, const Turn& turn) {
  if (!usable_session_id(turn.session_id))
    return fail(fmt::format("session id `{}` cannot name a session record", turn.session_id));
  if (turn.input == 0 && turn.output == 0 && turn.cache_read == 0) return {};
  if (auto made = store.make_dirs(); !made) return made;
  // Held from the read to the rename of the write: two turns of one session
  // reported at once both land.
  auto lock = fs::FileLock::acquire(store.sessions_lock());
  if (!lock) return std::unexpected(lock.error());
  const std::uint64_t now = now_secs(ctx);
  auto read = session::read_session_file(store.sessions_dir() / (turn.session_id + ".json"));
  session::AgentSession s = read ? std::move(*read) : fresh(ctx, turn, now);
  // A record without usage starts from zeros, so the counts are running totals.
  session::TokenUsage u = s.token_usage.value_or(session::TokenUsage{});
  u.input_tokens += turn.input;
  u.output_tokens += turn.output;
  u.cache_read_tokens += turn.cache_read;
  u.api_call_count += 1;
  s.token_usage = u;
  s.last_activity = now;
  if (!turn.agent_id.empty()) s.agent_id = turn.agent_id;
  // The first known model stays, whereas the agent id above follows the latest turn.
  if (turn.model && !s.model_name) s.model_name = turn.model;
  // Looked up only until an email is found; with none, the next turn tries again.
  if (!s.developer) {
    const dev_identity::DevIdentity who = dev_identity::dev_identity(ctx.root.value_or(ctx.cwd));
    if (!who.email.empty()) {
      s.developer = who.email;
      s.developer_handle = who.handle;
    }
  }
  return store.save_session(s);
}

}  // namespace zelk::usage_record
