/*
 * Builds the JSON records and code graph rows that go to the cloud, and sends them over two
 * routes. Single records are assembled by the small `push_` functions and leave through `post_v2`,
 * which checks the token and the sync switch, waits briefly and drops the result. The graph takes
 * two steps: `merkle_rows` picks and orders the nodes, then `push_merkle` sends them in batches,
 * reads each answer and reports on the caller's stream. No state is kept between calls, as token
 * and address are looked up again through the context each time.
 */
#include "cloud/global_sync/global_sync.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/global_sync/cloud_target.hpp"
#include "config/config.hpp"
#include "helpers/redact_paths/redact_paths.hpp"
#include "zelk/http.hpp"
#include "zelk/paint.hpp"
#include "zelk/text.hpp"
#include "zelk_repo_identity/repo_identity.hpp"

namespace zelk::global_sync {

namespace {

// A text of the service as it may be shown: control characters become U+FFFD.
std::string shown(std::string_view text) { return text::controls_replaced(text); }

using target::origin;
using target::token;

cloud_endpoint::CloudClient client() {
  // The library's defaults: the system's trust roots, 30 seconds.
  cloud_endpoint::CloudClient c;
  c.timeout = std::chrono::seconds(30);
  return c;
}

// Only builds the request; the caller must already hold a token, because the Authorization header
// is written unconditionally.
http::Request post(const std::string& url, const std::string& tok, const Json& body) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers.push_back({"Authorization", "Bearer " + tok, true});
  r.headers.push_back({"Content-Type", "application/json", false});
  r.body = json::dump(body);
  return r;
}

// An absent value is sent as an explicit null, so the key stays in the record. An empty string is
// a value and stays an empty string.
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json repo_or_null(const std::optional<std::string>& repo) {
  return repo ? Json(zelk_repo_identity::canonical(*repo)) : Json(nullptr);
}

}  // namespace

// The token is checked before the switch, and either one missing ends the call silently before a
// request is built. Callers can't tell a skipped record from a sent or failed one.
void post_v2(const Sync& s, std::string_view kind, Json body) {
  const auto tok = token(s.context);
  if (!tok) return;
  if (!config::ConfigDerudur::load(s.context).sync_enabled) return;
  while (kind.starts_with('/')) kind.remove_prefix(1);
  // Leading slashes of `kind` are gone by now, so `/notes` and `notes` both give `/api/v2/notes`.
  http::Request r = post(fmt::format("{}/api/v2/{}", origin(s.context), kind), *tok, body);
  cloud_endpoint::CloudClient c = client();
  // Shortens the 30 seconds set by `client`, since the caller waits while a single record is sent.
  c.timeout = std::chrono::seconds(5);
  (void)c.send(std::move(r));  // best effort: the local record stays the reference
}

// Sorts twice: first by age to decide which nodes stay, then by id to fix the order of the rows.
// The node pointers are only borrowed and must stay valid during the call; the rows hold their own
// JSON and may outlive the nodes.
MerkleRows merkle_rows(const NodeMap& nodes, const ParentMap& parents) {
  std::vector<std::pair<std::uint64_t, const models::AstNode*>> list;
  list.reserve(nodes.size());
  // Entries without a node are skipped here, which lets the comparison and the row building below
  // dereference freely. They don't count towards `held_back` either.
  for (const auto& [id, entry] : nodes)
    if (entry.second) list.push_back(entry);
  // Newest first, with equal times ordered by ascending id. The cut below therefore drops the
  // oldest nodes and, among equals, the larger ids: with 2001 nodes whose two oldest share a time,
  // the larger id of those two goes.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->node_id < b.second->node_id;
  });
  MerkleRows out;
  if (list.size() > kMerkleNodes) {
    out.held_back = list.size() - kMerkleNodes;
    list.resize(kMerkleNodes);
  }
  // The id is kept beside its row as the sort key, so the second sort needn't look into the JSON.
  std::vector<std::pair<std::string, Json>> rows;
  rows.reserve(list.size());
  for (const auto& [ts, node] : list) {
    Json row = Json::object();
    row["node_id"] = node->node_id;
    row["content_hash"] = node->content_hash;
    row["identifier"] = text_or_null(node->identifier);
    row["node_type"] = node->kind;
    row["file_path"] = text_or_null(node->file_path);
    // Parents are looked up by content hash, not by node id, so nodes with identical content get
    // the same `parent_hash`. A node that no other lists as a child gets null.
    auto parent = parents.find(node->content_hash);
    row["parent_hash"] = parent == parents.end() ? Json(nullptr) : Json(parent->second);
    rows.emplace_back(node->node_id, std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [id, row] : rows) out.rows.push_back(std::move(row));
  return out;
}

// Needs a token and at least one row, otherwise it returns 0 without printing. `sync_enabled` is
// not consulted on this route. `held_back` only feeds the message and has no effect on what is
// sent.
std::uint64_t push_merkle(const Sync& s, std::string_view repo, std::vector<Json> rows, std::uint64_t held_back) {
  const term::Paint paint{s.colour};
  const auto tok = token(s.context);
  if (!tok || rows.empty()) return 0;
  if (held_back > 0)
    s.out << fmt::format("  {} Graph sync is sending the {} most recently changed nodes; {} older ones wait for a later commit.\n",
                         paint.dim("↳"), rows.size(), held_back);
  const std::string url = origin(s.context) + "/api/v1/sync/merkle";
  const std::string slug = zelk_repo_identity::canonical(repo);
  s.out << fmt::format("  {} Syncing {} graph nodes to Zelk Cloud...\n", paint.dim("↳"), rows.size());
  s.out.flush();
  const cloud_endpoint::CloudClient c = client();
  std::uint64_t accepted = 0;
  // 600 rows go as 0 to 249, 250 to 499 and 500 to 599; `std::min` keeps the last batch inside the
  // vector.
  for (std::size_t at = 0; at < rows.size(); at += kMerkleBatch) {
    const std::size_t end = std::min(rows.size(), at + kMerkleBatch);
    Json body = Json::object();
    body["repo_full_name"] = slug;
    Json nodes = Json::array();
    // Moving empties the elements but leaves the vector's length alone, so `rows.size()` is still
    // the full total in the closing line.
    for (std::size_t i = at; i < end; ++i) nodes.push_back(std::move(rows[i]));
    body["nodes"] = std::move(nodes);
    auto res = c.send(post(url, *tok, body));
    if (!res) {
      s.out << fmt::format("{} Graph sync error: {}. Operating offline.\n", paint.yellow("⚠️"), res.error().message);
      break;
    }
    if (res->status < 200 || res->status > 299) {
      s.out << fmt::format("{} Graph sync failed ({}). Nodes stay local.\n", paint.yellow("⚠️"),
                           cloud_request::status_line(res->status));
      break;
    }
    // A body that isn't JSON is treated as an empty object, so a 2xx status with an empty body
    // counts as acceptance.
    const Json answer = json::parse(res->body).value_or(Json::object());
    if (answer.is_object()) {
      // A refusal can arrive with a 2xx status, as a string under `error`. The readable `message`
      // is preferred and `error` itself is the fallback; a non-string `error` is not a refusal.
      if (auto e = answer.find("error"); e != answer.end() && e->is_string()) {
        auto m = answer.find("message");
        s.out << fmt::format("{} Graph sync refused: {}\n", paint.yellow("⚠️"),
                             shown(m != answer.end() && m->is_string() ? m->get<std::string>() : e->get<std::string>()));
        break;
      }
    }
    // The whole batch counts as accepted unless the answer gives an unsigned `synced`. For a batch
    // of 250, `{"synced":240}` adds 240, while `{}` or `{"synced":-1}` adds 250.
    std::uint64_t batch = end - at;
    if (answer.is_object())
      if (auto n = answer.find("synced"); n != answer.end() && n->is_number_unsigned()) batch = n->get<std::uint64_t>();
    accepted += batch;
  }
  // Also reached after a break, so batches accepted before a failure are still reported, for
  // example 250 of 600.
  if (accepted > 0)
    s.out << fmt::format("{} Code graph synced to Zelk Cloud ({} of {} nodes).\n", paint.bold_green("✓"), accepted,
                         rows.size());
  s.out.flush();
  return accepted;
}

void push_handover(const Sync& s, const std::optional<std::string>& session_id, std::string_view agent_name,
                   std::string_view summary, std::int32_t token_count) {
  Json body = Json::object();
  body["session_id"] = text_or_null(session_id);
  body["agent_name"] = std::string(agent_name);
  // Local path names do not leave the machine.
  std::optional<std::string> home;
  // The home folder is handed to the redaction so that paths below it can be recognised in the
  // summary; without a known home the redaction runs with none.
  if (s.context.home) home = s.context.home->string();
  body["summary"] = redact_paths::redact_local_paths(summary, home);
  body["token_count"] = token_count;
  post_v2(s, "handovers", std::move(body));
}

// Takes the hash and size ready-made and has no parameter for the content, so the file's text
// can't slip into the record.
void push_snapshot(const Sync& s, std::string_view file_path, std::string_view content_sha256, std::int64_t size_bytes,
                   std::string_view trigger, std::string_view agent_id, const std::optional<std::string>& repo) {
  Json body = Json::object();
  body["file_path"] = std::string(file_path);
  body["content_sha256"] = std::string(content_sha256);
  body["size_bytes"] = size_bytes;
  body["trigger"] = std::string(trigger);
  body["agent_id"] = std::string(agent_id);
  body["repo_full_name"] = repo_or_null(repo);
  post_v2(s, "snapshots", std::move(body));
}

void push_memory_entry(const Sync& s, std::string_view kind, const std::optional<std::string>& title,
                       std::string_view body_text, const std::optional<std::string>& repo) {
  Json body = Json::object();
  body["kind"] = std::string(kind);
  body["title"] = text_or_null(title);
  body["body"] = std::string(body_text);
  body["repo_full_name"] = repo_or_null(repo);
  post_v2(s, "memory", std::move(body));
}

void push_orchestration(const Sync& s, std::string_view mode, Json agents, std::string_view status,
                        const std::optional<std::string>& session_id, bool ended) {
  Json body = Json::object();
  body["mode"] = std::string(mode);
  body["agents"] = std::move(agents);
  body["status"] = std::string(status);
  body["session_id"] = text_or_null(session_id);
  body["ended"] = ended;
  post_v2(s, "orchestrations", std::move(body));
}

void push_plan(const Sync& s, std::string_view objective, Json waves, std::string_view status,
               const std::optional<std::string>& repo) {
  Json body = Json::object();
  body["objective"] = std::string(objective);
  body["waves"] = std::move(waves);
  body["status"] = std::string(status);
  body["repo_full_name"] = repo_or_null(repo);
  post_v2(s, "plans", std::move(body));
}

void push_zone(const Sync& s, std::string_view zone_path, std::string_view claim_type) {
  Json body = Json::object();
  body["zone_path"] = std::string(zone_path);
  body["claim_type"] = std::string(claim_type);
  // The status is fixed: this function can only announce a claim, not end one.
  body["status"] = "active";
  post_v2(s, "zones", std::move(body));
}

snapshot::Announcer snapshot_announcer(const repo::Context& context) {
  // Captures a copy of the context because `Sync` holds just a reference. The announcer may be
  // called long after the caller's context is gone, and the reference then points at the copy
  // inside the lambda.
  return [context](const snapshot::SnapshotAnnouncement& a) {
    // A stream without a buffer discards what is written to it, which satisfies the `out`
    // reference of `Sync` without printing.
    std::ostream nowhere(nullptr);
    push_snapshot({context, nowhere, false}, a.file_path, a.content_sha256, static_cast<std::int64_t>(a.size_bytes),
                  a.trigger, a.agent_id, a.repo_url);
  };
}

}  // namespace zelk::global_sync
