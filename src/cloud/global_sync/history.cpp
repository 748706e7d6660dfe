// Global sync of the repository's history: checkpoints, commits, snapshots
// and the working tree's code graph.

#include <fmt/format.h>

#include <system_error>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/commit_mirror/commit_mirror.hpp"
#include "cloud/global_sync/cloud_target.hpp"
#include "cloud/global_sync/global_sync.hpp"
#include "code/checkpoint/store.hpp"
#include "code/worktree_scan/worktree_scan.hpp"
#include "config/config.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/http.hpp"
#include "zelk/paint.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_repo_identity/repo_identity.hpp"

namespace zelk::global_sync {

namespace {

// A text of the service as it may be shown: control characters become U+FFFD.
std::string shown(std::string_view text) { return text::controls_replaced(text); }

using target::origin;
using target::token;

// Without a token the Authorization header is left out entirely, which the token-less road relies
// on. An error result means that no response came back; a response of any status is a success
// here, so callers must check for 2xx themselves.
Result<http::Response> post(const std::string& url, const std::optional<std::string>& tok, const Json& body,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  if (tok) r.headers.push_back({"Authorization", "Bearer " + *tok, true});
  r.headers.push_back({"Content-Type", "application/json", false});
  r.body = json::dump(body);
  cloud_endpoint::CloudClient c;  // the system's trust roots
  c.timeout = timeout;
  return c.send(std::move(r));
}

// Brings times to milliseconds so that checkpoints can be compared. Values below 10^12 are taken
// as seconds: 1'700'000'000 becomes 1'700'000'000'000, while 1'700'000'000'000 stays as it is.
std::uint64_t as_ms(std::uint64_t ts) { return ts < 1'000'000'000'000ull ? ts * 1000 : ts; }

// The token-less road: the newest checkpoint's nodes to the vault, and the
// shared checkpoint branch fetched from the repository's remote.
void sync_remote_and_fetch(const Sync& s, std::string_view repo, const checkpoint::CheckpointStore& store,
                           const term::Paint& paint) {
  auto latest = store.latest_checkpoints(1);
  if (!latest) {
    s.out << fmt::format("{} Failed to read checkpoints: {}\n", paint.red("✗"), latest.error().message);
    return;
  }
  // With no checkpoint there are no nodes to push, but the fetch below still runs, so an empty
  // repository can still receive the shared branch.
  if (!latest->empty()) {
    s.out << fmt::format("  {} Pushing local Merkle-Graph to Duvavoded Eduru...\n", paint.dim("↳"));
    s.out.flush();
    Json nodes = Json::array();
    for (const auto& n : latest->front().ast_nodes) {
      Json row = Json::object();
      row["node_id"] = n.node_id;
      row["content_hash"] = n.content_hash;
      row["identifier"] = n.identifier ? Json(*n.identifier) : Json(nullptr);
      nodes.push_back(std::move(row));
    }
    Json body = Json::object();
    // The repository is sent as the caller wrote it, not in the canonical form that the requests
    // with a token use.
    body["repo_id"] = std::string(repo);
    body["nodes"] = std::move(nodes);
    auto res = post(origin(s.context) + "/v1/sync", std::nullopt, body);
    if (!res || res->status < 200 || res->status > 299)
      s.out << fmt::format("{} Failed to sync with cloud vault. Operating in offline mode.\n", paint.yellow("⚠️"));
    else
      s.out << fmt::format("{} Local brain synced to cloud vault successfully.\n", paint.bold_green("✓"));
  }
  std::string name(repo);
  for (std::string_view scheme : {"https://", "http://"})
    for (auto at = name.find(scheme); at != std::string::npos; at = name.find(scheme)) name.erase(at, scheme.size());
  for (char& c : name)
    if (c == '/') c = '_';
  // Runs git in the context's folder, with the arguments passed as a list, so each name or address
  // stays one argument. The limit of 120 seconds keeps a stalled remote from blocking the caller
  // for good.
  auto git = [&](std::vector<std::string> args) {
    proc::Command cmd;
    cmd.program = "git";
    cmd.args = std::move(args);
    cmd.cwd = s.context.cwd;
    cmd.timeout = std::chrono::seconds(120);
    (void)proc::run(cmd);  // an existing remote or a missing branch changes nothing
  };
  s.out << fmt::format("  {} Connecting to remote Git microservice...\n", paint.dim("↳"));
  s.out.flush();
  // The names come from outside: after --end-of-options git reads them as names only.
  git({"remote", "add", "--end-of-options", name, std::string(repo)});
  s.out << fmt::format("  {} Fetching remote semantic metadata...\n", paint.dim("↳"));
  s.out.flush();
  // The explicit refspec stores the shared branch under `refs/remotes/zelk_global/`, apart from
  // the local branch of checkpoints, so fetching doesn't touch the user's own record.
  git({"fetch", "--end-of-options", name, "refs/heads/zelk/checkpoints/v1:refs/remotes/zelk_global/checkpoints/v1"});
  s.out << fmt::format("{} Merkle-Graph extended. External DependencyURIs will now resolve locally.\n",
                       paint.bold_green("✓"));
}

}  // namespace

// The token picks the road. With one, the checkpoint summaries go in a single request and their
// nodes follow through `merkle_rows` and `push_merkle`; without one, `sync_remote_and_fetch` does
// the work. The repository must open in either case, as both roads read the checkpoint store.
void sync_checkpoints(const Sync& s, std::string_view repo) {
  const term::Paint paint{s.colour};
  const auto tok = token(s.context);
  if (!tok)
    s.out << fmt::format("{} {} {}\n", paint.bold("🌐"), paint.bold("Zelk Global Brain: Syncing semantic checkpoints from"),
                         paint.yellow(repo));
  auto opened = git::open(s.context.cwd);
  if (!opened) {
    s.out << fmt::format("{} Failed to open local repository: {}\n", paint.red("✗"), opened.error().message);
    return;
  }
  // The store is given the raw handle, so `opened` has to stay in scope for as long as the store
  // is used.
  const checkpoint::CheckpointStore store(opened->get());
  if (!tok) {
    sync_remote_and_fetch(s, repo, store, paint);
    s.out.flush();
    return;
  }
  // This list must live until `merkle_rows` has returned, because the node map built below points
  // straight into its checkpoints.
  auto all = store.get_all_checkpoints();
  if (!all) {
    s.out << fmt::format("{} Failed to read checkpoints: {}\n", paint.red("✗"), all.error().message);
    return;
  }
  if (all->empty()) {
    s.out << fmt::format("  {} No checkpoints to sync\n", paint.dim("↳"));
    return;
  }
  Json rows = Json::array();
  for (const auto& cp : *all) {
    Json row = Json::object();
    row["commit_id"] = cp.id;
    row["branch"] = nullptr;
    row["summary"] = cp.intent;
    // Only the number of nodes goes with the checkpoint; the nodes themselves travel in the graph
    // push further down, where they can be batched.
    row["ast_node_count"] = cp.ast_nodes.size();
    Json data = Json::object();
    data["agent_id"] = cp.agent_id;
    data["timestamp"] = cp.timestamp;
    row["data"] = std::move(data);
    rows.push_back(std::move(row));
  }
  Json body = Json::object();
  body["repo_full_name"] = zelk_repo_identity::canonical(repo);
  body["checkpoints"] = std::move(rows);
  s.out << fmt::format("  {} Syncing {} checkpoints to Zelk Cloud...\n", paint.dim("↳"), all->size());
  s.out.flush();
  auto res = post(origin(s.context) + "/api/v1/sync/checkpoints", tok, body);
  if (!res)
    s.out << fmt::format("{} Cloud sync error: {}. Operating offline.\n", paint.yellow("⚠️"), res.error().message);
  else if (res->status < 200 || res->status > 299)
    s.out << fmt::format("{} Cloud sync failed ({}). Data saved locally.\n", paint.yellow("⚠️"),
                         cloud_request::status_line(res->status));
  else
    s.out << fmt::format("{} Checkpoints synced to Zelk Cloud.\n", paint.bold_green("✓"));
  // The graph is built and pushed whichever way the checkpoint request ended, as the two use
  // separate endpoints.
  NodeMap nodes;
  ParentMap parents;
  for (const auto& cp : *all) {
    const std::uint64_t ts = as_ms(cp.timestamp);
    for (const auto& n : cp.ast_nodes) {
      // Links run from a child's content hash to its parent's. If several nodes list the same
      // child, the one visited last is kept.
      for (const auto& child : n.children) parents[child] = n.content_hash;
      // A node found in several checkpoints is sent once, in its newest form. If it was stored
      // with time 100, a copy at 200 replaces it and a copy at 50 doesn't. At equal times the copy
      // seen first stays, since the comparison is strict.
      auto [it, fresh] = nodes.try_emplace(n.node_id, ts, &n);
      if (!fresh && it->second.first < ts) it->second = {ts, &n};
    }
  }
  MerkleRows built = merkle_rows(nodes, parents);
  // Best effort: the count is shown only by the caller that asks.
  (void)push_merkle(s, repo, std::move(built.rows), built.held_back);
}

// Sends one request and returns 0 when there is no token, no commit, a failure or a refusal. The
// caller owns `repository` and keeps it open during the call.
std::uint64_t sync_commits(const Sync& s, std::string_view repo, git_repository* repository, std::uint64_t limit) {
  const term::Paint paint{s.colour};
  const auto tok = token(s.context);
  if (!tok) return 0;
  const auto commits = commit_mirror::read_commits(repository, limit);
  if (commits.empty()) return 0;
  Json rows = Json::array();
  for (auto& row : commit_mirror::payload(commits)) rows.push_back(std::move(row));
  Json body = Json::object();
  body["repo_full_name"] = zelk_repo_identity::canonical(repo);
  // Commits go to the same endpoint and under the same key as checkpoints, so the body must keep
  // the shape that `sync_checkpoints` uses.
  body["checkpoints"] = std::move(rows);
  s.out << fmt::format("  {} Mirroring {} commit{} to Zelk Cloud...\n", paint.dim("↳"), commits.size(),
                       commits.size() == 1 ? "" : "s");
  s.out.flush();
  auto res = post(origin(s.context) + "/api/v1/sync/checkpoints", tok, body);
  if (!res) {
    s.out << fmt::format("{} Commit mirror error: {}. Operating offline.\n", paint.yellow("⚠️"), res.error().message);
    return 0;
  }
  if (res->status < 200 || res->status > 299) {
    s.out << fmt::format("{} Commit mirror failed ({}). The commits are still in git.\n", paint.yellow("⚠️"),
                         cloud_request::status_line(res->status));
    return 0;
  }
  const Json answer = json::parse(res->body).value_or(Json::object());
  if (!answer.is_object()) return 0;
  // A 2xx status isn't enough: a string under `error` means the service turned the commits down.
  if (auto e = answer.find("error"); e != answer.end() && e->is_string()) {
    auto m = answer.find("message");
    s.out << fmt::format("{} Commit mirror refused: {}\n", paint.yellow("⚠️"),
                         shown(m != answer.end() && m->is_string() ? m->get<std::string>() : e->get<std::string>()));
    return 0;
  }
  // Only a count given by the service is returned. `{"synced":12}` gives 12 and `{}` gives 0,
  // whereas `push_merkle` assumes the full batch when the count is missing.
  if (auto n = answer.find("synced"); n != answer.end() && n->is_number_unsigned()) return n->get<std::uint64_t>();
  return 0;
}

// Repeats the token and switch checks of `post_v2` rather than calling it, because that function
// hides the outcome and this one has to count successes. It also says why it skips, where
// `post_v2` stays silent.
std::uint64_t backfill_snapshots(const Sync& s, const std::optional<std::string>& repo) {
  const term::Paint paint{s.colour};
  const auto tok = token(s.context);
  if (!tok) {
    s.out << fmt::format("  {} No cloud token configured — skipping backfill\n", paint.dim("↳"));
    return 0;
  }
  if (!config::ConfigDerudur::load(s.context).sync_enabled) {
    s.out << fmt::format("  {} Cloud sync disabled — skipping backfill\n", paint.dim("↳"));
    return 0;
  }
  const auto dir = s.context.cwd / ".zelk" / "snapshots";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return 0;
  const std::string url = origin(s.context) + "/api/v2/snapshots";
  // The overloads taking an error code are used throughout, so a folder that can't be opened or
  // read further ends the backfill without an exception.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::uint64_t accepted = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (entry.path().extension() != ".json") continue;
    auto text = fs::read_file(entry.path());  // regular files only, bounded
    if (!text) continue;
    auto snap = json::parse(*text);
    // A damaged file is passed over and the loop goes on, so one bad snapshot doesn't keep the
    // others from being sent.
    if (!snap || !snap->is_object()) continue;
    // A key that is missing and a key holding something other than a string look the same to the
    // callers below, which then supply a default.
    auto str = [&](const char* key) -> std::optional<std::string> {
      auto m = snap->find(key);
      return m != snap->end() && m->is_string() ? std::optional(m->get<std::string>()) : std::nullopt;
    };
    const std::string file_path = str("file_path").value_or("");
    // The path is the one field without a usable default, so a snapshot lacking it is skipped.
    if (file_path.empty()) continue;
    const std::string content = str("content").value_or("");
    Json body = Json::object();
    body["file_path"] = file_path;
    // Hash and size are worked out from the stored text here, so the text itself needn't be part
    // of the body.
    body["content_sha256"] = crypto::sha256_hex(content);
    body["size_bytes"] = content.size();
    body["trigger"] = str("trigger").value_or("backfill");
    body["agent_id"] = str("agent_id").value_or("cli");
    body["repo_full_name"] = repo ? Json(zelk_repo_identity::canonical(*repo)) : Json(nullptr);
    // One request per snapshot, each waiting 10 seconds at most. A failure is left out of the
    // count and doesn't stop the loop, unlike the batches of `push_merkle`.
    auto res = post(url, tok, body, std::chrono::seconds(10));
    if (res && res->status >= 200 && res->status <= 299) ++accepted;
  }
  return accepted;
}

// Scans first and leaves the token check to `push_merkle`, so without a token the tree is still
// read but nothing is sent and 0 comes back.
std::uint64_t sync_graph_worktree(const Sync& s, std::string_view repo, const std::filesystem::path& root) {
  const term::Paint paint{s.colour};
  worktree_scan::ScanOptions options;
  const std::vector<models::AstNode> scanned = worktree_scan::scan_worktree(root, options);
  if (scanned.empty()) {
    s.out << fmt::format("  {} No source files found to graph under {}\n", paint.dim("↳"), root.string());
    return 0;
  }
  NodeMap nodes;
  ParentMap parents;
  for (const auto& n : scanned) {
    for (const auto& child : n.children) parents[child] = n.content_hash;
    // A plain scan has no change times, so all nodes get 0 and the choice in `merkle_rows` falls
    // to the id alone: of 2100 nodes, the 100 with the largest ids are held back. A repeated id
    // keeps the node scanned last. The pointers lead into `scanned`, which must not be changed
    // before the rows are built.
    nodes[n.node_id] = {0, &n};
  }
  MerkleRows built = merkle_rows(nodes, parents);
  return push_merkle(s, repo, std::move(built.rows), built.held_back);
}

}  // namespace zelk::global_sync
