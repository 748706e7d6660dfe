#include "history/subagents/subagents.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "history/readers/history.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::subagents {

namespace {

// The sidecar's member under its agent's own camel-case name, or the
// snake-case one.
const Json* member(const Json& meta, const char* camel, const char* snake) {
  if (!meta.is_object()) return nullptr;
  if (auto it = meta.find(camel); it != meta.end()) return &*it;
  if (auto it = meta.find(snake); it != meta.end()) return &*it;
  return nullptr;
}

// A sidecar text, trimmed; a blank one counts as absent.
std::optional<std::string> text_of(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string t(text::trim(v->get<std::string>()));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

Json Run::to_json() const {
  Json j = Json::object();
  j["agent_id"] = agent_id;
  j["agent_type"] = agent_type;
  j["description"] = description;
  j["spawn_depth"] = spawn_depth;
  j["is_fork"] = is_fork;
  if (parent_agent_id) j["parent_agent_id"] = *parent_agent_id;
  if (model) j["model"] = *model;
  if (worktree_branch) j["worktree_branch"] = *worktree_branch;
  if (last_write) j["last_write"] = *last_write;
  return j;
}

std::vector<Run> runs_of(const std::filesystem::path& session_transcript) {
  std::vector<Run> runs;
  const auto dir = session_transcript.parent_path() / session_transcript.stem() / "subagents";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() != ".jsonl") continue;
    std::error_code ec2;
    if (!std::filesystem::is_regular_file(p, ec2)) continue;
    Run r;
    r.transcript = p;
    // Claude Code names a worker's transcript "agent-<id>.jsonl".
    r.agent_id = p.stem().string();
    if (!json::is_valid_utf8(r.agent_id)) continue;
    if (r.agent_id.starts_with("agent-")) r.agent_id.erase(0, 6);
    if (r.agent_id.empty()) continue;
    Json meta;
    auto sidecar = p;
    sidecar.replace_extension(".meta.json");
    if (auto text = fs::read_file(sidecar, {})) {
      if (auto doc = json::parse(*text)) meta = std::move(*doc);
    }
    if (auto id = text_of(member(meta, "agentId", "agent_id"))) r.agent_id = *id;
    r.agent_type = text_of(member(meta, "agentType", "agent_type")).value_or("subagent");
    r.description = text_of(member(meta, "description", "description")).value_or("");
    // A worker is one level below its session unless the sidecar says more.
    if (const Json* d = member(meta, "spawnDepth", "spawn_depth"); d && d->is_number_unsigned())
      r.spawn_depth = std::min<std::uint64_t>(d->get<std::uint64_t>(), 0xFFFFFFFFu);
    r.model = text_of(member(meta, "model", "model"));
    if (const Json* f = member(meta, "isFork", "is_fork"); f && f->is_boolean()) r.is_fork = f->get<bool>();
    r.parent_agent_id = text_of(member(meta, "parentAgentId", "parent_agent_id"));
    r.worktree_branch = text_of(member(meta, "worktreeBranch", "worktree_branch"));
    if (const std::uint64_t m = history::mtime_secs(p); m != 0) r.last_write = m;
    runs.push_back(std::move(r));
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    if (a.last_write != b.last_write) return !a.last_write || (b.last_write && *a.last_write < *b.last_write);
    return a.agent_id < b.agent_id;
  });
  return runs;
}

transcript_sync::SyncOutcome sync_subagents(const repo::Context& ctx, const transcript_sync::Cloud& cloud,
                                            const std::string& session_id,
                                            const std::filesystem::path& session_transcript, bool backfill) {
  transcript_sync::SyncOutcome total;
  bool any_primed = false;
  for (const Run& r : runs_of(session_transcript)) {
    auto done = transcript_sync::sync_as(ctx, cloud, session_id, r.transcript, backfill,
                                         transcript_sync::Attribution{r.agent_id, r.agent_type, r.description});
    if (!done) continue;
    total.turns_read += done->turns_read;
    total.turns_sent += done->turns_sent;
    total.turns_deferred += done->turns_deferred;
    any_primed = any_primed || done->primed;
  }
  total.primed = any_primed && total.turns_sent == 0;
  return total;
}

namespace {

constexpr std::size_t kMaxLastMessage = 4000;

std::optional<std::string> branch_at(const std::filesystem::path& path) {
  auto repo = git::open(path, git::Search::upwards);
  if (!repo) return std::nullopt;
  auto name = git::head_shorthand(repo->get());
  if (!name || !json::is_valid_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace

bool push(const repo::Context& ctx, const transcript_sync::Cloud& cloud, const std::string& session_id, const Run& run,
          const std::optional<std::string>& last_message, const std::filesystem::path& repo_path) {
  if (!cloud.token || cloud.token->empty() || cloud.origin.empty()) return false;
  Json body = run.to_json();
  body["session_id"] = session_id;
  body["repo_full_name"] = repo_slug::of_cwd(ctx.cwd);
  if (auto branch = branch_at(repo_path)) body["branch"] = *branch;
  if (last_message) {
    std::string text(text::trim(*last_message));
    if (!text.empty()) {
      if (text.size() > kMaxLastMessage) {
        text.resize(text::floor_char_boundary(text, kMaxLastMessage));
        text += "\n\n… truncated";
      }
      body["last_message"] = text;
    }
  }
  std::string origin = cloud.origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  http::Request req = http::json_post(origin + "/api/v2/subagent-runs", json::dump(body), std::chrono::seconds(6));
  req.headers.push_back({"Authorization", "Bearer " + *cloud.token, true});
  auto res = http::send(req);
  return res && res->status >= 200 && res->status <= 299;
}

}  // namespace zelk::subagents
